// A replaced global operator new that counts every allocation, for the
// benchmarks that report allocations per call. Include it in exactly one
// source file of a benchmark program: it defines the replacement operators.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_support {
// Allocations made through operator new (and new[]) since the program began.
inline std::atomic<size_t> allocations{0};
}  // namespace bench_support

// Kept out of line: once inlined, GCC pairs the callers' new with this free
// and reports a mismatch that is not there.
#if defined(__GNUC__)
#  define OUT_OF_LINE __attribute__((noinline))
#else
#  define OUT_OF_LINE
#endif

OUT_OF_LINE void* operator new(size_t size)
{
    bench_support::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The array forms too: a sanitizer runtime replaces them on its own, and they
// would then bypass the count.
OUT_OF_LINE void* operator new[](size_t size) { return operator new(size); }
OUT_OF_LINE void operator delete(void* p) noexcept { std::free(p); }
OUT_OF_LINE void operator delete(void* p, size_t) noexcept { std::free(p); }
OUT_OF_LINE void operator delete[](void* p) noexcept { std::free(p); }
OUT_OF_LINE void operator delete[](void* p, size_t) noexcept { std::free(p); }

#undef OUT_OF_LINE
