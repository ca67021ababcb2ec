// The calloc wrapper behind test_fail_calloc_after(). The names with a double
// underscore are the ones the linker's --wrap option prescribes.
#include "test_alloc.h"

#include <atomic>

extern "C" void *__real_calloc(std::size_t n, std::size_t size);

namespace {
std::atomic<int> test_countdown{0};
std::atomic<std::size_t> test_calls{0};
}  // namespace

void test_fail_calloc_after(int nth) { test_countdown.store(nth); }

std::size_t test_calloc_calls() { return test_calls.load(); }

extern "C" void *__wrap_calloc(std::size_t n, std::size_t size)
{
    test_calls.fetch_add(1);
    int left = test_countdown.load();
    if (left > 0) {
        test_countdown.store(left - 1);
        if (left == 1) return nullptr;
    }
    return __real_calloc(n, size);
}
