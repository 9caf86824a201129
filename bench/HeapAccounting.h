#pragma once

// Heap accounting for the benchmarks: linking the library replaces the global operator new and
// delete with counting versions.

#include <cstddef>
#include <functional>

namespace bench {

// Peak heap growth, in bytes, while `work` runs.
std::size_t PeakExtraHeap(const std::function<void()>& work);

}  // namespace bench
