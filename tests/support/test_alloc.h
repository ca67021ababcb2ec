/*
 * Allocation failure on demand. Every test binary links with
 * -Wl,--wrap=calloc, so the library's calloc calls pass through the wrapper
 * below, which can be told to refuse one of the next calls.
 */
#ifndef MORVIK_TEST_ALLOC_H
#define MORVIK_TEST_ALLOC_H

#include <cstddef>

/* Makes the nth calloc call from now (1 = the next one) return null;
 * 0 disarms. */
void test_fail_calloc_after(int nth);
/* calloc calls seen since the binary started. */
std::size_t test_calloc_calls();

/* Disarms the wrapper when a scope ends, so a failing assertion cannot leave
 * it armed for the next test. */
struct test_calloc_guard {
    explicit test_calloc_guard(int nth) { test_fail_calloc_after(nth); }
    ~test_calloc_guard() { test_fail_calloc_after(0); }
    test_calloc_guard(const test_calloc_guard &) = delete;
    test_calloc_guard &operator=(const test_calloc_guard &) = delete;
};

#endif
