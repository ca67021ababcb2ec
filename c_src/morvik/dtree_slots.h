/*
 * The character slots of the tree as a table, for the library's own files:
 * the matchers and insertion (dtree_core) and the classifier's look-ahead
 * (morvik_internal.h). dtree_hash_char gives the same slots to callers.
 * Also the tree's start table, kept by insertion and read by the classifier.
 */
#ifndef DTREE_SLOTS_H
#define DTREE_SLOTS_H

#include <stddef.h>
#include <stdint.h>

#include "dtree_client.h"

namespace {

constexpr unsigned char DTREE_NO_SLOT = 0xFF;

struct dtree_slot_table {
    unsigned char slot[256];
};

constexpr dtree_slot_table dtree_make_slots()
{
    dtree_slot_table t{};
    for (int c = 0; c < 256; c++) {
        unsigned char s = DTREE_NO_SLOT;
        if (c >= '0' && c <= '9') s = static_cast<unsigned char>(c - '0');
        else if (c >= 'a' && c <= 'z') s = static_cast<unsigned char>(10 + c - 'a');
        else if (c >= 'A' && c <= 'Z') s = static_cast<unsigned char>(10 + c - 'A');
        else if (c == ' ') s = 36;
        else if (c == '-') s = 37;
        else if (c == '_') s = 38;
        else if (c == '/') s = 39;
        else if (c == '\\') s = 40;
        else if (c == '(') s = 41;
        else if (c == ')') s = 42;
        else if (c == '.') s = 43;
        else if (c >= 0x21 && c <= 0x7E) s = DTREE_HASH_ANY;
        t.slot[c] = s;
    }
    return t;
}

/* Slot of every byte; DTREE_NO_SLOT for NUL, control bytes and 0x80-0xFF. */
constexpr dtree_slot_table dtree_slots = dtree_make_slots();

inline unsigned dtree_slot(char c) { return dtree_slots.slot[static_cast<unsigned char>(c)]; }


/* ---- the start table -------------------------------------------------------- */

/* Which texts a pattern of the tree may match at all, by their first three
 * characters: bit s3 of row (s1, s2) is set when some path of the tree can
 * take a text that starts with a letter or digit of slot s1 followed by
 * characters of slots s2 and s3 (DTREE_START_NONE standing for a byte
 * without a slot or the end of the text). Most tokens of a User-Agent start
 * no pattern, and the table tells so in one load where the walk would take
 * two or three steps and their mispredicted exits. It errs only towards
 * set bits: insertion sets every bit a new node or entry can make true and
 * clears none (dtree_core). */
constexpr unsigned DTREE_START_NONE = DTREE_HASH_SIZE;
constexpr unsigned DTREE_START_SLOTS = DTREE_HASH_SIZE + 1;
constexpr unsigned DTREE_START_WORDS = 36; /* the slots of letters and digits */

/* The slot of every byte for the start table: DTREE_START_NONE where
 * dtree_slot has none. */
constexpr dtree_slot_table dtree_make_start_slots()
{
    dtree_slot_table t = dtree_make_slots();
    for (unsigned char &s : t.slot)
        if (s == DTREE_NO_SLOT) s = DTREE_START_NONE;
    return t;
}

constexpr dtree_slot_table dtree_start_slots = dtree_make_start_slots();

inline unsigned dtree_start_slot(char c) { return dtree_start_slots.slot[static_cast<unsigned char>(c)]; }

/* The table lies in the tree's reservation right after the address space of
 * its node slabs (dtree_mem), so it is reached from slabs[0] and freed with
 * them; its pages, like theirs, cost memory only once written. A tree has
 * it from its first node on. */
constexpr size_t dtree_slab_bytes = DTREE_SLAB_NODES * sizeof(dtree_dt_node);
constexpr size_t dtree_slabs_reserved = DTREE_MAX_SLABS * dtree_slab_bytes;
constexpr size_t dtree_start_bytes = DTREE_START_WORDS * DTREE_START_SLOTS * sizeof(uint64_t);
constexpr size_t dtree_reserved_bytes = dtree_slabs_reserved + dtree_start_bytes;
static_assert(dtree_slabs_reserved % alignof(uint64_t) == 0, "the table follows the slabs aligned");
static_assert(DTREE_START_WORDS * DTREE_START_SLOTS <= UINT16_MAX + 1, "a row number fits 16 bits");

/* The table, row s1 * DTREE_START_SLOTS + s2 for the first two bytes. */
inline uint64_t *dtree_starts(const dtree_dt_index *h)
{
    return reinterpret_cast<uint64_t *>(reinterpret_cast<char *>(h->slabs[0]) + dtree_slabs_reserved);
}

/* The cell of the start table for the text at byte i of str, a letter or
 * digit in slot s1: its row and the bit of that row. str has len bytes and
 * its NUL; the third byte is read at most at the NUL, which ends the text
 * for the table as a byte without a slot does. */
struct dtree_start_cell {
    unsigned row, bit;
};

inline dtree_start_cell dtree_start_cell_of(const char *str, size_t len, size_t i, unsigned s1)
{
    return {s1 * DTREE_START_SLOTS + dtree_start_slot(str[i + 1]), dtree_start_slot(str[i + 2 < len ? i + 2 : len])};
}

/* Whether a pattern may match a text whose first bytes fall in cell c. */
inline bool dtree_may_start(const uint64_t *starts, dtree_start_cell c) { return (starts[c.row] >> c.bit) & 1; }

}  // namespace

#endif
