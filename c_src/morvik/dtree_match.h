/*
 * The two matchers of a pattern tree, as inline functions: dtree_core
 * builds dtree_get_node on them, and the classifier looks up every token
 * through dtree_lookup directly, so that the look-up of a token costs no
 * call into another file. Internal to the library.
 *
 * The plain matcher follows one path and accepts a pattern that covers the
 * whole text (exact) or the first one that ends at a boundary (partial).
 * The wildcard matcher, for regex trees, also follows the wildcard branch
 * and, when patterns of different lengths match, lets their types decide.
 */
#ifndef DTREE_MATCH_H
#define DTREE_MATCH_H

#include "dtree_client.h"
#include "dtree_slots.h"

namespace {

/* A word character (letter or digit) never ends a pattern. */
inline bool dtree_is_word(char c) { return dtree_slot(c) < 36; }

/* The position after a character is a boundary when the next one is the end
 * of the text, a byte without a slot, or a separator. */
inline bool dtree_is_boundary(char next) { return !dtree_is_word(next); }

/* A text character matches a node holding the same character, the same
 * letter in lower case, or the wildcard '.'; the end of the text matches
 * nothing. Only ASCII capitals fold, so no control byte can pass for a digit. */
inline bool dtree_char_match(const dtree_dt_node *n, char c)
{
    if (c == '\0') return false;
    char d = n->data;
    return d == c || d == '.' || (c >= 'A' && c <= 'Z' && d == static_cast<char>(c + ('a' - 'A')));
}

inline bool dtree_pos_match(dtree_pos_f a, dtree_pos_f b) { return a == 0 || b == 0 || a == b; }

/* The node of a child handle read from a node of the same tree: every such
 * handle names a node of an existing slab, so no check is needed, and the
 * slabs lie one after the other from slabs[0] (dtree_mem). */
inline const dtree_dt_node *dtree_child(const dtree_dt_index *h, packed_ptr p) { return h->slabs[0] + p; }

/* ---- lookup --------------------------------------------------------------- */

/* dtree_get_flag and dtree_get_flags for the matcher's own use, where a
 * call into another file for every decision would cost more than the walk. */
inline const dtree_dt_node *dtree_chain_flag(const dtree_dt_index *h, const dtree_dt_node *n, dtree_flag_f flag,
                                             dtree_pos_f pos)
{
    for (;;) {
        if ((n->flags & flag) && dtree_pos_match(n->pos, pos)) return n;
        if (!n->dup) return nullptr;
        n = dtree_child(h, n->dup);
    }
}

inline dtree_flag_f dtree_chain_flags(const dtree_dt_index *h, const dtree_dt_node *n, dtree_pos_f pos)
{
    dtree_flag_f flags = 0;
    for (;;) {
        if (dtree_pos_match(n->pos, pos)) flags = static_cast<dtree_flag_f>(flags | n->flags);
        if (!n->dup) return flags;
        n = dtree_child(h, n->dup);
    }
}

inline const dtree_dt_node *dtree_search_node(const dtree_dt_index *h, const dtree_dt_node *n, const char *t,
                                              dtree_pos_f pos, const char **end);

/* The wildcard matcher: the node on which the best pattern starting with
 * node n and text t ends. The literal child is tried before the wildcard
 * child; when n and a longer match both end at a boundary, the pattern types
 * decide which one wins. A node at depth d is only ever paired with the
 * text's character d, and each node is tried once, so a search visits every
 * node at most once. */
/* The decision at node n, where the walk of dtree_search_node stopped: n
 * carries an entry or has a wildcard child, or the text ends after it. x is
 * the character after n's, xslot its slot. Recursive; kept apart from the
 * walk so that the walk needs no stack frame of its own. */
__attribute__((noinline)) const dtree_dt_node *dtree_search_branch(const dtree_dt_index *h, const dtree_dt_node *n,
                                                                   const char *t, char x, unsigned xslot,
                                                                   dtree_pos_f pos, const char **end)
{
    if (xslot == DTREE_NO_SLOT) {
        if (dtree_chain_flag(h, n, DTREE_FLAG_STRONG, pos)) {
            *end = t;
            return n;
        }
        if (!n->flags) return nullptr;
    }
    const dtree_dt_node *r = nullptr;
    if (x) {
        if (xslot != DTREE_NO_SLOT && n->nodes[xslot])
            r = dtree_search_node(h, dtree_child(h, n->nodes[xslot]), t + 1, pos, end);
        /* When x itself falls in slot 44 the literal child is the wildcard
         * child; searching it twice would double the work at every level. */
        if (!r && xslot != DTREE_HASH_ANY && n->nodes[DTREE_HASH_ANY])
            r = dtree_search_node(h, dtree_child(h, n->nodes[DTREE_HASH_ANY]), t + 1, pos, end);
    }
    if (!n->flags || dtree_is_word(x)) return r;
    /* n itself: its match ends at t. */
    auto here = [n, t, end]() {
        *end = t;
        return n;
    };
    if (!r) return here();
    const dtree_flag_f fn = dtree_chain_flags(h, n, pos);
    const dtree_flag_f fr = dtree_chain_flags(h, r, pos);
    const dtree_flag_f chains = DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN;
    if (fn & DTREE_FLAG_STRONG) return (fr & DTREE_FLAG_STRONG) ? r : here();
    if (fr & DTREE_FLAG_STRONG) return r;
    if ((fn & chains) == DTREE_FLAG_CHAIN && !(fr & chains)) return here();
    if (fr & DTREE_FLAG_CHAIN) return r;
    if ((fn & DTREE_FLAG_WEAK) && !(fr & DTREE_FLAG_WEAK)) return here();
    return r;
}

/* Every node reaches the search as the child in the slot of its text's
 * character (or as the wildcard child), so that character always matches
 * it: the rule's character test holds by construction and is not repeated.
 * Where the next character has a slot and either n holds no entry or the
 * next character is a word character (so that n cannot end a pattern), n
 * has nothing to decide: its result is that of its children. With one child
 * to try (the literal one, the wildcard one, or one that is both) that is a
 * step of a loop; the search decides (dtree_search_branch) only where there
 * is an entry at a boundary, the text stops having slots, or two children
 * are to be tried in turn. */
inline __attribute__((always_inline)) const dtree_dt_node *dtree_search_node(const dtree_dt_index *h,
                                                                              const dtree_dt_node *n, const char *t,
                                                                              dtree_pos_f pos, const char **end)
{
    char x = t[1];
    unsigned xslot = dtree_slot(x);
    while (xslot != DTREE_NO_SLOT && (!n->flags || dtree_is_word(x))) {
        const packed_ptr c = n->nodes[xslot];
        const packed_ptr any = n->nodes[DTREE_HASH_ANY];
        /* Two different children are tried literal first; a child in slot
         * 44 is both at once. */
        if (c && any && c != any) break;
        const packed_ptr next = c | any;
        if (!next) return nullptr;
        n = dtree_child(h, next);
        t++;
        x = t[1];
        xslot = dtree_slot(x);
    }
    return dtree_search_branch(h, n, t, x, xslot, pos, end);
}

/* The plain matcher: exact (the pattern covers the whole text) or partial
 * (the first pattern that ends at a boundary). */
const dtree_dt_node *dtree_plain_match(const dtree_dt_index *h, const char *t, bool partial, dtree_pos_f pos,
                                       const char **end)
{
    unsigned slot = dtree_slot(*t);
    if (slot == DTREE_NO_SLOT || !h->head->nodes[slot]) return nullptr;
    const dtree_dt_node *n = dtree_node_ptr(h, h->head->nodes[slot]);
    for (;;) {
        if (!dtree_char_match(n, *t)) return nullptr;
        const char next = t[1];
        if (dtree_is_boundary(next)) {
            if (n->flags && (next == '\0' || partial) && dtree_pos_match(n->pos, pos)) {
                *end = t;
                return n;
            }
            if (next == '\0') return nullptr;
        }
        slot = dtree_slot(next);
        if (slot == DTREE_NO_SLOT || !n->nodes[slot]) return nullptr;
        n = dtree_node_ptr(h, n->nodes[slot]);
        t++;
    }
}

/* The wildcard matcher's dtree_lookup at any position for a text that starts
 * with a letter or digit (which always has a literal slot, given), the
 * head's wildcard child read once by the caller for all the texts it looks
 * up. */
inline __attribute__((always_inline)) const dtree_dt_node *dtree_search_word(const dtree_dt_index *h,
                                                                              packed_ptr head_any, const char *t,
                                                                              unsigned slot, const char **end)
{
    const packed_ptr c = h->head->nodes[slot];
    const dtree_dt_node *r = c ? dtree_search_node(h, dtree_child(h, c), t, 0, end) : nullptr;
    if (!r && head_any) r = dtree_search_node(h, dtree_child(h, head_any), t, 0, end);
    return r;
}

/* dtree_get_node for a tree with a head and a text that is not empty, the
 * index flags or lookup option given (not 0). A node found is the end of a
 * pattern matched from t, and *end is set to the text's character paired
 * with it: the match is the end - t + 1 bytes from t. */
inline const dtree_dt_node *dtree_lookup(const dtree_dt_index *h, const char *t, dtree_flag_f sflags, dtree_pos_f pos,
                                         const char **end)
{
    if (sflags & DTREE_SFLAG_REGEX) {
        const dtree_dt_node *head = h->head;
        const dtree_dt_node *r = nullptr;
        unsigned slot = dtree_slot(*t);
        if (slot != DTREE_NO_SLOT && head->nodes[slot])
            r = dtree_search_node(h, dtree_child(h, head->nodes[slot]), t, pos, end);
        if (!r && slot != DTREE_HASH_ANY && head->nodes[DTREE_HASH_ANY])
            r = dtree_search_node(h, dtree_child(h, head->nodes[DTREE_HASH_ANY]), t, pos, end);
        return r;
    }
    return dtree_plain_match(h, t, (sflags & DTREE_SFLAG_PARTIAL) != 0, pos, end);
}

}  // namespace

#endif
