// The allocation wrappers behind test_fail_alloc_after(): calloc, and mmap,
// which reserves a tree's node slabs. The names with a double underscore are
// the ones the linker's --wrap option prescribes.
#include "test_alloc.h"

#include <atomic>

#include <sys/mman.h>

extern "C" void *__real_calloc(std::size_t n, std::size_t size);
extern "C" void *__real_mmap(void *addr, std::size_t len, int prot, int flags, int fd, off_t off);

namespace {
std::atomic<int> test_countdown{0};
std::atomic<std::size_t> test_calls{0};
}  // namespace

void test_fail_alloc_after(int nth) { test_countdown.store(nth); }

std::size_t test_alloc_calls() { return test_calls.load(); }

namespace {

/* Counts a call; whether it is the one to refuse. */
bool test_refuse()
{
    test_calls.fetch_add(1);
    int left = test_countdown.load();
    if (left > 0) {
        test_countdown.store(left - 1);
        if (left == 1) return true;
    }
    return false;
}

}  // namespace

extern "C" void *__wrap_calloc(std::size_t n, std::size_t size)
{
    return test_refuse() ? nullptr : __real_calloc(n, size);
}

extern "C" void *__wrap_mmap(void *addr, std::size_t len, int prot, int flags, int fd, off_t off)
{
    return test_refuse() ? MAP_FAILED : __real_mmap(addr, len, prot, flags, fd, off);
}
