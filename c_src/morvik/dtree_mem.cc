/*
 * Memory of a pattern tree: node slabs addressed by 16-bit handles, data
 * slabs handed out front to back for records and strings, and the six-entry
 * string cache that lets the most common strings be stored once.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <type_traits>

#include "dtree_client.h"
#include "dtree_slots.h"
#include "dtree_trace.h"

static_assert(std::is_trivially_copyable<dtree_dt_node>::value, "nodes are raw slab memory");
static_assert(std::is_trivially_copyable<dtree_dt_index>::value, "an index is cleared with memset");
static_assert((static_cast<size_t>(DTREE_MAX_SLABS) << DTREE_SLAB_SHIFT) - 1 == UINT16_MAX,
              "every handle of every slab fits a packed_ptr");
static_assert(DTREE_SLAB_NODES == 1 << DTREE_SLAB_SHIFT, "slot mask and slab shift agree");

void dtree_init_index(dtree_dt_index *h)
{
    if (h) std::memset(h, 0, sizeof *h);
}

void dtree_free(dtree_dt_index *h)
{
    if (!h) return;
    if (h->slab_count > 0 && h->slabs[0]) munmap(h->slabs[0], dtree_reserved_bytes);
    for (size_t i = 0; i < DTREE_DC_MAX_SLABS; i++) std::free(h->dc_slabs[i]);
    dtree_init_index(h);
}

/* The address space of all node slabs a tree may have (and of its start
 * table after them, dtree_slots.h) is reserved with its first slab. Its
 * pages stay the system's zero pages until a node is written, so a
 * reservation costs memory only for the slabs in use; in return the slabs
 * lie one after the other, and the node of a handle is slabs[0] + handle,
 * which spares the matchers a load of the slab table at every step. */
packed_ptr dtree_alloc_node(dtree_dt_index *h)
{
    if (!h) return 0;
    for (;;) {
        if (h->node_count >= h->slab_count * DTREE_SLAB_NODES) {
            if (h->slab_count >= DTREE_MAX_SLABS) {
                dtree_trace(4, "NALLOC: ERROR: all slabs allocated\n");
                return 0;
            }
            if (h->slab_count == 0) {
                void *space = mmap(nullptr, dtree_reserved_bytes, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                if (space == MAP_FAILED) {
                    dtree_trace(4, "NMALLOC: ERROR: cannot reserve %zu bytes of node slabs\n", dtree_reserved_bytes);
                    return 0;
                }
                h->slabs[0] = static_cast<dtree_dt_node *>(space);
            } else {
                h->slabs[h->slab_count] = h->slabs[0] + h->slab_count * DTREE_SLAB_NODES;
            }
            dtree_trace(4, "NALLOC: allocating new SLAB\n");
            h->size += dtree_slab_bytes;
            h->slab_count++;
            h->slab_pos = 0;
        }
        packed_ptr p = static_cast<packed_ptr>(((h->slab_count - 1) << DTREE_SLAB_SHIFT) | h->slab_pos);
        dtree_trace(4, "NALLOC: node %zu off of slab %zu p(%p) pp(%p)\n", h->slab_pos, h->slab_count,
                    static_cast<void *>(h->slabs[h->slab_count - 1] + h->slab_pos),
                    reinterpret_cast<void *>(static_cast<uintptr_t>(p)));
        h->slab_pos++;
        h->node_count++;
        /* Slot 0 of slab 0 is consumed but never handed out: handle 0 means "none". */
        if (p) return p;
    }
}

/* The block allocator behind dtree_alloc_mem() and dtree_alloc_string().
 * align is a power of two (1 or 8). A block never spans two slabs; the rest
 * of a slab too full for a request is given up for good, which keeps blocks
 * of one slab in creation order (classification breaks ties by it). */
static void *dtree_alloc_mem_align(dtree_dt_index *h, size_t len, size_t align)
{
    size_t gap = (align - (h->dc_slab_pos & (align - 1))) & (align - 1);
    if (gap) dtree_trace(4, "DMALLOC: unaligned(%zu) offset detected %zu => %zu\n", align, h->dc_slab_pos,
                         h->dc_slab_pos + gap);
    size_t s = h->dc_slab_count;
    for (;;) {
        if (s >= DTREE_DC_MAX_SLABS) {
            dtree_trace(4, "DMALLOC: ERROR: out of slabs: %zu\n", s);
            return nullptr;
        }
        if (!h->dc_slabs[s]) {
            void *slab = std::calloc(1, DTREE_DC_SLAB_SIZE);
            if (!slab) {
                dtree_trace(4, "DMALLOC: ERROR: calloc memory allocation failure: %d\n", DTREE_DC_SLAB_SIZE);
                return nullptr;
            }
            h->dc_slabs[s] = static_cast<char *>(slab);
            h->size += DTREE_DC_SLAB_SIZE;
            h->dc_slab_pos = 0;
            gap = 0;
        }
        /* Written as a subtraction so that a huge len cannot wrap around. */
        if (len == 0 || len > DTREE_DC_SLAB_SIZE - gap) {
            dtree_trace(4, "DMALLOC: ERROR: size too large: %zu\n", len);
            return nullptr;
        }
        if (h->dc_slab_pos + gap + len <= DTREE_DC_SLAB_SIZE) break;
        s++;
        h->dc_slab_count = s;
        h->dc_slab_pos = 0;
        gap = 0;
    }
    char *block = h->dc_slabs[s] + h->dc_slab_pos + gap;
    if (reinterpret_cast<uintptr_t>(block) & (align - 1)) {
        dtree_trace(4, "DMALLOC: ERROR: misalignment\n");
        return nullptr;
    }
    dtree_trace(4, "DMALLOC: memory: %zu,%zu+%zu,%zu(%p) align: %zu\n", s, h->dc_slab_pos, gap, len,
                static_cast<void *>(block), align);
    h->dc_count++;
    h->dc_slab_pos += gap + len;
    return block;
}

void *dtree_alloc_mem(dtree_dt_index *h, size_t len)
{
    return h ? dtree_alloc_mem_align(h, len, 8) : nullptr;
}

char *dtree_alloc_string(dtree_dt_index *h, const char *s, int len)
{
    if (!h || !s || len < 0) return nullptr;
    size_t n = static_cast<size_t>(len);
    for (int i = 0; i < DTREE_DC_CACHE_SIZE && h->dc_cache[i]; i++) {
        const char *e = h->dc_cache[i];
        /* The entry must be exactly len characters long; strnlen keeps the
         * test inside the entry even when len exceeds it. */
        if (strnlen(e, n + 1) == n && std::strncmp(s, e, n) == 0) {
            dtree_trace(4, "SALLOC: cache hit %d: '%s'\n", i, e);
            return h->dc_cache[i];
        }
    }
    char *copy = static_cast<char *>(dtree_alloc_mem_align(h, n + 1, 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s, strnlen(s, n)); /* the block is zeroed, so the copy ends in NUL */
    if (!h->dc_cache[DTREE_DC_CACHE_SIZE - 1]) {
        for (int i = 0; i < DTREE_DC_CACHE_SIZE; i++) {
            if (!h->dc_cache[i]) {
                h->dc_cache[i] = copy;
                dtree_trace(4, "SALLOC: cache store %d: '%s'\n", i, copy);
                break;
            }
        }
    }
    dtree_trace(4, "SALLOC: str allocated: '%s'(%p)\n", copy, static_cast<void *>(copy));
    return copy;
}
