#pragma once

// The bytes held through the global operator new, which a test binary that
// links counting_new.cpp counts (with every thread's allocations), so that
// a test bounds the memory a call takes.

#include <cstddef>

namespace objmeasure_test {

// Bytes allocated and not yet freed.
std::size_t bytesHeld();

// The most bytes held at once since the last call (and starts over from
// those held now).
std::size_t mostBytesHeldSinceLast();

}  // namespace objmeasure_test
