// alloc_count.h - counts the heap allocations made by the program, so that a benchmark
// can show that a path allocates nothing.  Include it in exactly one source file of a
// program: it replaces malloc, calloc and realloc by counting forwards to the C library's
// own allocator (operator new goes through malloc and is counted too).  Under
// AddressSanitizer, which owns malloc itself, nothing is replaced and the count stays 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic<uint64_t> bench_allocations{0};

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *ptr, size_t size);

extern "C" void *malloc(size_t size)
{
    bench_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    bench_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *ptr, size_t size)
{
    bench_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}
#endif

inline uint64_t allocation_count()
{
    return bench_allocations.load(std::memory_order_relaxed);
}
