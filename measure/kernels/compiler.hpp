#pragma once

// What the scans ask of the compiler beyond the standard, in one place:
// GCC and Clang give it; another compiler gets the plain forms.

#if defined(__GNUC__) || defined(__clang__)
// The scans are small functions over lane operations: they are inlined
// into one loop at every optimization level, -O2 as much as -O3.
#define OBJMEASURE_INLINE [[gnu::always_inline]] inline
#define OBJMEASURE_LAMBDA_INLINE __attribute__((always_inline))
#define OBJMEASURE_KEEP_IN_REGISTER(constraint, v) __asm__("" : "+" constraint(v))
#define OBJMEASURE_PREFETCH(p) __builtin_prefetch(p)
#else
#define OBJMEASURE_INLINE inline
#define OBJMEASURE_LAMBDA_INLINE
#define OBJMEASURE_KEEP_IN_REGISTER(constraint, v) static_cast<void>(v)
#define OBJMEASURE_PREFETCH(p) static_cast<void>(p)
#endif
