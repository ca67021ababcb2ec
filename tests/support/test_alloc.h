/*
 * Allocation failure on demand. Every test binary links with
 * -Wl,--wrap=calloc,--wrap=mmap, so the library's calloc calls and the mmap
 * that reserves a tree's node slabs pass through the wrappers below, which
 * can be told to refuse one of the next calls.
 */
#ifndef MORVIK_TEST_ALLOC_H
#define MORVIK_TEST_ALLOC_H

#include <cstddef>

/* Makes the nth allocation call from now (1 = the next one) fail; 0
 * disarms. */
void test_fail_alloc_after(int nth);
/* Allocation calls seen since the binary started. */
std::size_t test_alloc_calls();

/* Disarms the wrapper when a scope ends, so a failing assertion cannot leave
 * it armed for the next test. */
struct test_alloc_guard {
    explicit test_alloc_guard(int nth) { test_fail_alloc_after(nth); }
    ~test_alloc_guard() { test_fail_alloc_after(0); }
    test_alloc_guard(const test_alloc_guard &) = delete;
    test_alloc_guard &operator=(const test_alloc_guard &) = delete;
};

#endif
