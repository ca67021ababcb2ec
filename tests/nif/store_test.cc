// The NIF's store of published data sets: a call gets the current data set
// and keeps it until it leaves, a publish frees the one it replaced only
// after every call inside that one has left, and no more than two are ever
// alive. The runtime's few calls the store makes (memory, a mutex) are
// stood in for here, and freeing a data set is this test's own: it marks
// the state dead and frees it, so that a call still reading it shows up as
// a wrong value here, as a use after free under AddressSanitizer and as a
// race under ThreadSanitizer (make tsan-test runs this test too).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrel_nif.h"

struct ErlDrvMutex_ {
    std::mutex m;
};

// The runtime's allocator promises no more than 8-byte alignment: this one
// hands out addresses 16 bytes past a cache line, so that a store that
// relied on more would be misaligned here (and reported by UBSan).
extern "C" {
void *enif_alloc(size_t size)
{
    char *raw = static_cast<char *>(malloc(size + 96));
    if (!raw)
        return nullptr;
    char *at = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + 64 + 16) & ~static_cast<uintptr_t>(63)) + 16;
    reinterpret_cast<char **>(at)[-1] = raw;
    return at;
}
void enif_free(void *ptr)
{
    if (ptr)
        free(static_cast<char **>(ptr)[-1]);
}
ErlNifMutex *enif_mutex_create(char *) { return new ErlNifMutex; }
void enif_mutex_destroy(ErlNifMutex *mtx) { delete mtx; }
void enif_mutex_lock(ErlNifMutex *mtx) { mtx->m.lock(); }
void enif_mutex_unlock(ErlNifMutex *mtx) { mtx->m.unlock(); }
}

namespace {

std::atomic<long> made{0}, freed{0};

// A data set whose has_os field carries its number, 1 and up, while alive.
ua_state *make_state()
{
    ua_state *s = new ua_state();
    s->has_os = static_cast<int>(++made);
    return s;
}

} // namespace

void kestrel_free_state(ua_state *state)
{
    if (!state)
        return;
    state->has_os = -1;
    delete state;
    ++freed;
}

namespace {

long alive() { return made - freed; }

TEST(Store, PublishesReplacesAndWithdraws)
{
    const long base = alive();
    kestrel_store *store = kestrel_store_new();
    ASSERT_NE(store, nullptr);
    kestrel_stripe *held = nullptr;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(store) % alignof(kestrel_store), 0u) << "the stripes need their alignment";
    EXPECT_EQ(kestrel_enter(store, &held), nullptr) << "nothing published yet";

    ua_state *a = make_state(), *b = make_state();
    kestrel_store_lock(store);
    kestrel_publish(store, a);
    kestrel_store_unlock(store);
    const ua_state *got = kestrel_enter(store, &held);
    EXPECT_EQ(got, a);
    kestrel_leave(held);

    kestrel_store_lock(store);
    kestrel_publish(store, b);
    kestrel_store_unlock(store);
    EXPECT_EQ(alive() - base, 1) << "the replaced data set is freed at once when no call is inside";
    got = kestrel_enter(store, &held);
    EXPECT_EQ(got, b);
    kestrel_leave(held);

    kestrel_store_lock(store);
    kestrel_publish(store, nullptr);
    kestrel_store_unlock(store);
    EXPECT_EQ(kestrel_enter(store, &held), nullptr) << "withdrawn";
    EXPECT_EQ(alive() - base, 0);

    kestrel_store_lock(store);
    kestrel_publish(store, make_state());
    kestrel_store_unlock(store);
    kestrel_store_keep(store);
    kestrel_store_release(store);
    EXPECT_EQ(alive() - base, 1) << "a second reference keeps the store";
    kestrel_store_release(store);
    EXPECT_EQ(alive() - base, 0) << "the last reference frees what is published";
}

// A call that is inside when a publish comes keeps its data set until it
// leaves; the publish waits for it, and calls that start meanwhile get the
// new one.
TEST(Store, PublishWaitsForTheCallInside)
{
    kestrel_store *store = kestrel_store_new();
    ua_state *a = make_state(), *b = make_state();
    const int number = a->has_os;
    kestrel_store_lock(store);
    kestrel_publish(store, a);
    kestrel_store_unlock(store);
    kestrel_stripe *held = nullptr;
    const ua_state *inside = kestrel_enter(store, &held);
    ASSERT_EQ(inside, a);

    std::atomic<bool> published{false};
    std::thread publisher([&] {
        kestrel_store_lock(store);
        kestrel_publish(store, b);
        kestrel_store_unlock(store);
        published = true;
    });
    // The new data set answers new calls while the old call is inside.
    const ua_state *now = nullptr;
    for (int i = 0; i < 1000000 && now != b; i++) {
        kestrel_stripe *other = nullptr;
        now = kestrel_enter(store, &other);
        kestrel_leave(other);
        if (now != b)
            std::this_thread::yield();
    }
    EXPECT_EQ(now, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(published) << "the publish must wait for the call inside the old data set";
    EXPECT_EQ(inside->has_os, number) << "the old data set is still alive for its call";
    kestrel_leave(held);
    publisher.join();
    EXPECT_TRUE(published);
    kestrel_store_release(store);
}

// Callers on many threads while one thread publishes back to back: every
// call sees a live data set for as long as it is inside, and after each
// publish exactly one is alive.
TEST(Store, CallersAgainstBackToBackPublishes)
{
    const long base = alive();
    kestrel_store *store = kestrel_store_new();
    kestrel_store_lock(store);
    kestrel_publish(store, make_state());
    kestrel_store_unlock(store);

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, dead{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; t++) {
        callers.emplace_back([&] {
            long mine = 0;
            while (!stop) {
                kestrel_stripe *held = nullptr;
                const ua_state *s = kestrel_enter(store, &held);
                ASSERT_NE(s, nullptr);
                // Read the data set a few times while inside, as a call does.
                for (int k = 0; k < 16; k++) {
                    if (s->has_os <= 0)
                        ++dead;
                }
                kestrel_leave(held);
                mine++;
            }
            calls += mine;
        });
    }
    long wrong_count = 0;
    for (int i = 0; i < 2000; i++) {
        ua_state *next = make_state();
        kestrel_store_lock(store);
        kestrel_publish(store, next);
        kestrel_store_unlock(store);
        if (alive() - base != 1)
            wrong_count++;
    }
    stop = true;
    for (std::thread &c : callers) c.join();
    EXPECT_EQ(dead, 0) << "a call read a freed data set";
    EXPECT_EQ(wrong_count, 0) << "more than the current data set alive after a publish";
    EXPECT_GT(calls, 0);
    kestrel_store_release(store);
    EXPECT_EQ(alive() - base, 0);
}

} // namespace
