/*
 * The character slots of the tree as a table, for the library's own files:
 * the matchers and insertion (dtree_core) and the classifier's look-ahead
 * (morvik_internal.h). dtree_hash_char gives the same slots to callers.
 */
#ifndef DTREE_SLOTS_H
#define DTREE_SLOTS_H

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

}  // namespace

#endif
