#pragma once

// The threads that help a threaded measurement: a pool started on the
// first call that asks for helpers, whose threads outlive the call and
// sleep once they have had nothing to do for a short while. Only code that
// calls runOnPool links the pool in, so a program that makes no threaded
// call has no thread code at all.

#include <cstddef>

namespace objmeasure_detail {

// Runs work(context, 0) on the calling thread and at once work(context, k)
// on up to `helpers` threads of the pool, k from 1 on, and returns when
// work(context, 0) and every work(context, k) begun have returned; work
// shares itself out among them. A helper that has not begun by the time
// work(context, 0) returns never begins: the caller does not wait for
// threads still waking, so work must leave nothing undone for a
// participant that never comes (forEachBand's do not). Helper k is the
// same thread of the pool from call to call, so that a share of the work
// given to k finds its bytes in that thread's caches again. Fewer helpers
// run it where the system cannot start more, where the machine has fewer
// cores, or while another call has the pool (then the calling thread runs
// it alone). work must not throw.
void runOnPool(void (*work)(void* context, std::size_t participant), void* context,
               std::size_t helpers);

// The pool's threads now (0 before the first threaded call).
std::size_t poolThreads();

// Ends the pool's threads; the next call that asks for helpers starts
// them again. For the tests.
void stopPool();

}  // namespace objmeasure_detail
