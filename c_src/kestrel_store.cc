/*
 * The store of published data sets: which one calls answer from, and when
 * a replaced one is freed.
 *
 * A store has two slots. The current slot's data set answers every call;
 * the other slot is empty except while a publish waits for the calls still
 * inside the data set it replaced. A call counts itself into the current
 * slot, in the stripe of counters its thread hashes to (so that schedulers
 * do not write one cache line), then reads the current slot again: if it
 * changed, the call counts itself out and starts over, having read nothing
 * of the slot. A publish, one at a time under the store's lock, puts the new
 * data set into the other slot, makes that slot current, waits until every
 * stripe of the old slot reads zero and frees the old data set.
 *
 * Why this is safe: all counter and slot accesses are sequentially
 * consistent. A call that found its slot current on the second read counted
 * itself in before the publish made the other slot current, so the publish,
 * reading the stripes after that, sees it until it counts itself out. A call
 * that counts itself in later finds the slot no longer current and leaves
 * without reading it. So a data set is freed only after the last call that
 * can use it has returned, and never more than two are published and alive:
 * the current one, and the one a publish is freeing.
 *
 * Calls never wait. Only a publish waits, on a dirty scheduler, for calls
 * already inside the old data set, each of which takes microseconds (a long
 * User-Agent on a dirty scheduler longer, in proportion to its length).
 */
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

#include <new>

#include "kestrel_nif.h"

namespace {

/* The stripe of the calling thread: threads hash apart, and two that
 * collide only share a counter. */
int kestrel_stripe_index()
{
    uint64_t x = static_cast<uint64_t>(pthread_self());
    x ^= x >> 31;
    x *= 0x9e3779b97f4a7c15ULL;
    return static_cast<int>(x >> 58) & (KESTREL_STRIPES - 1);
}

/* Waits until no call is inside slot: a few yields, then short sleeps. */
void kestrel_drain(kestrel_slot *slot)
{
    for (kestrel_stripe &stripe : slot->stripes) {
        for (int tries = 0; stripe.inside.load() != 0; tries++) {
            if (tries < 64) {
                sched_yield();
            } else {
                const struct timespec pause = {0, 50 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
    }
}

} // namespace

static_assert((KESTREL_STRIPES & (KESTREL_STRIPES - 1)) == 0 && KESTREL_STRIPES <= 64,
              "a power of two that the hash's top six bits can reach");

/* The stripes want cache-line alignment, which enif_alloc does not give:
 * the store sits at the first aligned address of a block a line longer. */
kestrel_store *kestrel_store_new()
{
    const size_t align = alignof(kestrel_store);
    void *block = enif_alloc(sizeof(kestrel_store) + align - 1);
    if (!block)
        return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + align - 1) & ~static_cast<uintptr_t>(align - 1);
    kestrel_store *store = new (reinterpret_cast<void *>(at)) kestrel_store;
    store->block = block;
    store->lock = enif_mutex_create(const_cast<char *>("kestrel_store"));
    if (!store->lock) {
        store->~kestrel_store();
        enif_free(block);
        return nullptr;
    }
    for (kestrel_slot &slot : store->slots) {
        for (kestrel_stripe &stripe : slot.stripes) stripe.inside.store(0);
        slot.state.store(nullptr);
    }
    store->current.store(-1);
    store->refs.store(1);
    return store;
}

void kestrel_store_keep(kestrel_store *store)
{
    store->refs.fetch_add(1);
}

/* The last reference frees the store and what it holds; no call can be
 * inside then, as every instance that could make one is unloaded. */
void kestrel_store_release(kestrel_store *store)
{
    if (!store || store->refs.fetch_sub(1) != 1)
        return;
    for (kestrel_slot &slot : store->slots) kestrel_free_state(slot.state.exchange(nullptr));
    enif_mutex_destroy(store->lock);
    void *block = store->block;
    store->~kestrel_store();
    enif_free(block);
}

const ua_state *kestrel_enter(kestrel_store *store, kestrel_stripe **held)
{
    const int stripe = kestrel_stripe_index();
    for (;;) {
        const int current = store->current.load();
        if (current < 0)
            return nullptr;
        kestrel_slot *slot = &store->slots[current];
        slot->stripes[stripe].inside.fetch_add(1);
        if (store->current.load() == current) {
            *held = &slot->stripes[stripe];
            return slot->state.load();
        }
        slot->stripes[stripe].inside.fetch_sub(1);
    }
}

void kestrel_leave(kestrel_stripe *held)
{
    held->inside.fetch_sub(1);
}

void kestrel_publish(kestrel_store *store, ua_state *state)
{
    const int old = store->current.load();
    const int next = old == 0 ? 1 : 0;
    /* The other slot is empty. A call that read its number long ago may
     * still count itself in; it reads the slot only once it is current,
     * and then finds the new state, stored first. */
    store->slots[next].state.store(state);
    store->current.store(state ? next : -1);
    if (old >= 0) {
        kestrel_drain(&store->slots[old]);
        kestrel_free_state(store->slots[old].state.exchange(nullptr));
    }
}

void kestrel_store_lock(kestrel_store *store)
{
    enif_mutex_lock(store->lock);
}

void kestrel_store_unlock(kestrel_store *store)
{
    enif_mutex_unlock(store->lock);
}
