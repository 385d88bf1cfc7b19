// concurrent_vector<T>: a vector that one thread appends to while other threads
// read elements already appended. Elements never move once appended, so
// references to them stay valid for the vector's lifetime.
//
// With MSVC this is the Concurrency Runtime's own concurrent_vector. Elsewhere
// it is ConcurrentVector below: storage in segments of doubling size that are
// never reallocated (segment k holds kFirstSegment << k elements).
//
// Threads: push_back from any thread (appends are serialised by `append_lock`);
// size, back, at and operator[] from any thread, for elements below size().
// `append_lock` guards the segment table's writes and the construction of the
// newest element; readers take no lock: `count` is published with release
// after the element is constructed and read with acquire.
#pragma once

#if defined(_MSC_VER)
#  include <concurrent_vector.h>
namespace platform {
template <typename T>
using concurrent_vector = Concurrency::concurrent_vector<T>;
}
#else

#  include <atomic>
#  include <cstddef>
#  include <memory>
#  include <mutex>
#  include <new>
#  include <stdexcept>
#  include <utility>

namespace platform {

template <typename T>
class ConcurrentVector {
public:
    ConcurrentVector() = default;
    ConcurrentVector(const ConcurrentVector&) = delete;
    ConcurrentVector& operator=(const ConcurrentVector&) = delete;
    ~ConcurrentVector()
    {
        const size_t n = count.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            element(i).~T();
        for (size_t k = 0; k < kSegments; ++k)
            if (T* segment = segments[k].load(std::memory_order_relaxed))
                std::allocator<T>().deallocate(segment, segment_length(k));
    }

    // Appends a copy of value; returns a reference to the new element.
    T& push_back(const T& value) { return emplace(value); }
    T& push_back(T&& value) { return emplace(std::move(value)); }

    size_t size() const { return count.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }

    T& operator[](size_t i) { return element(i); }
    const T& operator[](size_t i) const { return element(i); }
    T& at(size_t i)
    {
        check(i);
        return element(i);
    }
    const T& at(size_t i) const
    {
        check(i);
        return element(i);
    }
    T& back() { return at(size() - 1); }
    const T& back() const { return at(size() - 1); }

private:
    static constexpr size_t kFirstSegment = 8;
    static constexpr size_t kSegments = 48;  // room for more elements than memory holds

    struct Place {
        size_t segment;
        size_t offset;
    };

    static size_t segment_length(size_t k) { return kFirstSegment << k; }

    // Segment k starts at element kFirstSegment * (2^k - 1).
    static Place locate(size_t i)
    {
        size_t k = 0;
        size_t first = 0;
        while (i >= first + segment_length(k)) {
            first += segment_length(k);
            ++k;
        }
        return {k, i - first};
    }

    void check(size_t i) const
    {
        if (i >= size())
            throw std::out_of_range("invalid vector subscript");
    }

    T& element(size_t i) const
    {
        const Place p = locate(i);
        return segments[p.segment].load(std::memory_order_acquire)[p.offset];
    }

    template <typename U>
    T& emplace(U&& value)
    {
        std::lock_guard<std::mutex> guard(append_lock);
        const size_t i = count.load(std::memory_order_relaxed);
        const Place p = locate(i);
        if (p.segment >= kSegments)
            throw std::length_error("concurrent vector too long");
        T* segment = segments[p.segment].load(std::memory_order_relaxed);
        if (!segment) {
            segment = std::allocator<T>().allocate(segment_length(p.segment));
            segments[p.segment].store(segment, std::memory_order_release);
        }
        T* slot = new (segment + p.offset) T(std::forward<U>(value));
        count.store(i + 1, std::memory_order_release);
        return *slot;
    }

    std::atomic<T*> segments[kSegments] = {};
    std::atomic<size_t> count{0};
    std::mutex append_lock;
};

template <typename T>
using concurrent_vector = ConcurrentVector<T>;

}  // namespace platform

#endif
