#pragma once

// The ends of the runs of equal labels in a row of labels side by side, in
// the build of the kernel in use (the AVX2 one where it names it).

#include <cstddef>
#include <cstdint>

namespace objmeasure_detail {

// Writes into ends (room for cols entries) one past the last column of each
// run of row[0..cols), in order, the last cols; returns how many.
template <class T>
std::size_t runEndsOf(const T* row, std::size_t cols, std::uint32_t* ends);

}  // namespace objmeasure_detail
