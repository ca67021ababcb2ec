/*
 * Pattern insertion and the two matchers of a pattern tree.
 *
 * Insertion expands the small pattern syntax of regex trees (escapes, the
 * wildcard '.', character sets, groups and optional parts) into plain paths,
 * so that lookups never interpret syntax: the plain matcher follows one path,
 * the wildcard matcher also tries the wildcard child of every node.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dtree_client.h"
#include "dtree_match.h"
#include "dtree_slots.h"
#include "dtree_trace.h"
#include "morvik_internal.h"

namespace {

/* ---- character slots ---------------------------------------------------- */

inline dtree_dt_node *dtree_node_mut(dtree_dt_index *h, packed_ptr p)
{
    return h->slabs[p >> DTREE_SLAB_SHIFT] + (p & (DTREE_SLAB_NODES - 1));
}

/* ---- the start table ----------------------------------------------------- */

/* The slot of node n among the children of its parent p: a '.' is the
 * wildcard's slot or the literal dot's. */
unsigned dtree_slot_in(const dtree_dt_node *p, const dtree_dt_node *n)
{
    if (n->data == '.' && p->nodes[DTREE_HASH_ANY] == n->curr) return DTREE_HASH_ANY;
    return dtree_slot(n->data);
}

/* Bits of start-table slots: one slot, or every slot for a wildcard child,
 * which the wildcard matcher tries for any character. */
uint64_t dtree_start_bits(unsigned slot)
{
    return slot == DTREE_HASH_ANY ? (UINT64_C(1) << DTREE_START_SLOTS) - 1 : UINT64_C(1) << slot;
}

/* Sets the start-table bits that node x, just created or just given an
 * entry, makes true: a level-3 node the texts of its path, an entry on a
 * level-1 or level-2 node the texts whose next character ends a token.
 * Deeper nodes change nothing the table tells. The insertion counts the
 * level (the head is 0), so that the many deeper nodes cost no walk up. */
void dtree_mark_start(dtree_dt_index *h, const dtree_dt_node *x, int level)
{
    const dtree_dt_node *path[4] = {h->head, nullptr, nullptr, nullptr}; /* by level */
    if (level == 0 || level > 3) return;
    int i = level;
    for (const dtree_dt_node *n = x; i > 0; n = dtree_node_mut(h, n->prev)) path[i--] = n;
    unsigned slots[4] = {0, 0, 0, 0};
    for (int l = 1; l <= level; l++) slots[l] = dtree_slot_in(path[l - 1], path[l]);

    /* A token starts with a letter or digit: a pattern that starts with a
     * separator is never looked up at one. */
    if (slots[1] >= DTREE_START_WORDS && slots[1] != DTREE_HASH_ANY) return;
    const uint64_t rows = slots[1] == DTREE_HASH_ANY ? (UINT64_C(1) << DTREE_START_WORDS) - 1 : UINT64_C(1) << slots[1];
    const uint64_t all = (UINT64_C(1) << DTREE_START_SLOTS) - 1;
    const uint64_t ends = all & ~((UINT64_C(1) << DTREE_START_WORDS) - 1); /* separators, no slot, the end */
    uint64_t second = 0, third = 0;
    if (level == 1 && x->flags) second = ends, third = all;
    else if (level == 2 && x->flags) second = dtree_start_bits(slots[2]), third = ends;
    else if (level == 3) second = dtree_start_bits(slots[2]), third = dtree_start_bits(slots[3]);
    if (!second) return;
    uint64_t *starts = dtree_starts(h);
    for (unsigned r = 0; r < DTREE_START_WORDS; r++) {
        if (!((rows >> r) & 1)) continue;
        for (unsigned s = 0; s < DTREE_START_SLOTS; s++)
            if ((second >> s) & 1) starts[r * DTREE_START_SLOTS + s] |= third;
    }
}

/* ---- insertion ---------------------------------------------------------- */

/* Each pattern may expand into at most DTREE_MAX_WALKS walks. Every optional
 * part doubles the walks and every set multiplies them, so a hostile
 * 127-character pattern such as "a?a?a?..." would otherwise run for years; no
 * tree of 65,535 nodes can use more end nodes than that anyway. */

struct dtree_insert {
    dtree_dt_index *h;
    const dtree_dt_add_entry *entry;
    long walks_left;
    bool main_only;         /* walk the main path alone, or every variant but it */
    dtree_add_report *rep;  /* counts of this insertion; never null */
};

int dtree_alloc_failed(const dtree_dt_index *h)
{
    dtree_message(h, "DTREE: allocation error detected, aborting: %zu", h->node_count);
    return -1;
}

bool dtree_pure_duplicate(const dtree_dt_node *n, const dtree_dt_add_entry *e)
{
    return (e->flags & ~n->flags) == 0 && n->payload == e->data && n->cparam == e->param &&
           n->pos == e->pos && n->dir == e->dir;
}

void dtree_store(dtree_dt_node *n, const dtree_dt_add_entry *e)
{
    n->flags = static_cast<dtree_flag_f>(e->flags | DTREE_FLAG_TOKEN);
    n->payload = e->data;
    n->cparam = e->param;
    n->pos = e->pos;
    n->rank = e->rank;
    n->dir = e->dir;
}

/* Stores the entry on the end node n of a path: 1 stored, 0 nothing to do
 * (a pure duplicate), -1 no node left for a dup chain. */
int dtree_set_payload(dtree_dt_index *h, dtree_dt_node *n, const dtree_dt_add_entry *entry)
{
    if (dtree_pure_duplicate(n, entry)) {
        dtree_trace(4, "ADD: PURE DUPLICATE detected, skipping\n");
        return 0;
    }
    if (!n->flags) {
        dtree_store(n, entry);
        return 1;
    }
    if (!(h->sflags & DTREE_SFLAG_DUPS)) {
        dtree_trace(4, "ADD: DUPLICATE detected, overwriting original\n");
        dtree_store(n, entry);
        return 1;
    }
    dtree_dt_node *last = n;
    while (last->dup) {
        last = dtree_node_mut(h, last->dup);
        if (dtree_pure_duplicate(last, entry)) {
            dtree_trace(4, "ADD: PURE DUPLICATE detected, skipping\n");
            return 0;
        }
    }
    dtree_trace(4, "ADD: DUPLICATE detected, adding\n");
    packed_ptr p = dtree_alloc_node(h);
    if (!p) return dtree_alloc_failed(h);
    dtree_dt_node *d = dtree_node_mut(h, p);
    last->dup = p;
    d->curr = n->curr;
    d->prev = n->prev;
    d->data = n->data;
    dtree_store(d, entry);
    return 1;
}

inline bool dtree_escaped(const char *t) { return t[-1] == '\\'; }

/* The ')' that closes the group opened at t, or null. */
char *dtree_group_end(char *t)
{
    int depth = 0;
    for (char *q = t + 1; *q; q++) {
        if (dtree_escaped(q)) continue;
        if (*q == '(') depth++;
        else if (*q == ')' && depth-- == 0) return q;
    }
    return nullptr;
}

/* The ']' that closes the set opened at t, or null. */
char *dtree_set_end(char *t)
{
    for (char *q = t + 1; *q; q++)
        if (*q == ']' && !dtree_escaped(q)) return q;
    return nullptr;
}

/* Inserts the rest t of a pattern below node n. The text lives in a buffer
 * whose byte before the pattern is NUL, so t[-1] is always readable. Variants
 * that leave an optional part out are inserted by recursion; their results
 * count only when they are -1.
 *
 * The main path is the pattern with every optional part present and the
 * first member of every set; on_main says whether this walk is on it. A
 * main_only insertion walks the main path alone; the other kind walks every
 * variant and stores nothing on the main path, which the first one did. */
int dtree_add_node(dtree_insert *in, dtree_dt_node *n, int level, char *t, bool on_main)
{
    dtree_dt_index *h = in->h;
    const bool regex = (h->sflags & DTREE_SFLAG_REGEX) != 0;
    if (--in->walks_left < 0) {
        in->rep->cut++;
        return 0;
    }
    for (;;) {
        dtree_trace(4, "ADD: tree: '%c' level: %d t: '%s' p(%p) pp(%p)\n", n->data ? n->data : '^',
                    dtree_node_depth(h, n), t, static_cast<void *>(n),
                    reinterpret_cast<void *>(static_cast<uintptr_t>(n->curr)));
        if (regex && *t == '\\' && !dtree_escaped(t)) t++;
        if (regex && *t && !dtree_escaped(t)) {
            if (*t == '(') {
                char *end = dtree_group_end(t);
                dtree_trace(4, "ADD: group detected: '%c' - '%c'\n", t[1] ? t[1] : '#',
                            end && end[1] ? end[1] : '#');
                if (end && end[1] == '?' && !in->main_only && dtree_add_node(in, n, level, end + 2, false) < 0)
                    return -1;
                t++;
                continue;
            }
            if (*t == ')') {
                t += t[1] == '?' ? 2 : 1;
                continue;
            }
            if (*t == '?') {
                if (n == h->head) return 0;
                dtree_dt_node *parent = dtree_node_mut(h, n->prev);
                dtree_trace(4, "ADD: optional: '%c' t: '%s'\n", parent->data ? parent->data : '^', t + 1);
                if (!in->main_only && dtree_add_node(in, parent, level - 1, t + 1, false) < 0) return -1;
                t++;
                continue;
            }
            if (*t == '[') {
                char *end = dtree_set_end(t);
                if (!end) return 0;
                /* The main path goes on with the first member only. */
                char *last = in->main_only && t + 1 < end ? t + 2 : end;
                for (char *m = t + 1; m < last; m++) {
                    *end = *m;
                    dtree_trace(4, "ADD: set: '%c' *t: '%c' t: '%s'\n", n->data ? n->data : '^', *m, end);
                    int r = dtree_add_node(in, n, level, end, on_main && m == t + 1);
                    *end = ']';
                    if (r < 0) return -1;
                }
                return 1;
            }
        }
        if (!*t) {
            if (n == h->head) return 0;
            dtree_trace(4, "ADD: EOT: '%c' level: %d p(%p) pp(%p) param(%p) flags: %d\n", n->data,
                        dtree_node_depth(h, n), static_cast<void *>(n),
                        reinterpret_cast<void *>(static_cast<uintptr_t>(n->curr)), in->entry->param,
                        in->entry->flags);
            if (on_main && !in->main_only) return 0;
            int r = dtree_set_payload(h, n, in->entry);
            if (r > 0) {
                dtree_mark_start(h, n, level);
                in->rep->stored++;
            } else if (r == 0) {
                in->rep->duplicates++;
            }
            return r;
        }
        unsigned slot = (regex && *t == '.' && !dtree_escaped(t)) ? DTREE_HASH_ANY : dtree_slot(*t);
        if (slot == DTREE_NO_SLOT) return 0;
        if (!n->nodes[slot]) {
            packed_ptr p = dtree_alloc_node(h);
            if (!p) return dtree_alloc_failed(h);
            dtree_dt_node *c = dtree_node_mut(h, p);
            c->curr = p;
            c->prev = n->curr;
            c->data = slot == DTREE_HASH_ANY ? '.'
                      : (*t >= 'A' && *t <= 'Z') ? static_cast<char>(*t + ('a' - 'A'))
                                                 : *t;
            n->nodes[slot] = p;
            dtree_mark_start(h, c, level + 1);
            dtree_trace(4, "ADD: new node '%c' created level: %d hash: %u p(%p) pp(%p)\n", c->data,
                        dtree_node_depth(h, n), slot, static_cast<void *>(c),
                        reinterpret_cast<void *>(static_cast<uintptr_t>(p)));
        }
        n = dtree_node_mut(h, n->nodes[slot]);
        level++;
        t++;
    }
}

}  // namespace

unsigned int dtree_hash_char(char c)
{
    unsigned s = dtree_slot(c);
    return s == DTREE_NO_SLOT ? 0 : s;
}

int dtree_add_entry(dtree_dt_index *h, const char *key, dtree_dt_add_entry *entry)
{
    return dtree_add_entry_report(h, key, entry, nullptr);
}

int dtree_add_entry_report(dtree_dt_index *h, const char *key, dtree_dt_add_entry *entry, dtree_add_report *rep)
{
    dtree_add_report unused;
    if (!rep) rep = &unused;
    *rep = dtree_add_report{0, 0, 0};
    if (!h || !key || !entry) return 0;
    char namebuf[DTREE_MAX_PATTERN + 2]; /* NUL, up to 127 characters, NUL */
    namebuf[0] = '\0';
    size_t len = strnlen(key, DTREE_MAX_PATTERN + 1);
    if (len > DTREE_MAX_PATTERN) return 0;
    std::memcpy(namebuf + 1, key, len);
    namebuf[1 + len] = '\0';
    dtree_trace(4, "ADD ENTRY: name '%s':%d\n", namebuf + 1, entry->flags);
    if (!h->head) {
        packed_ptr p = dtree_alloc_node(h);
        if (!p) return dtree_alloc_failed(h);
        h->head = dtree_node_mut(h, p);
        h->head->curr = p;
    }
    if (!entry->flags) entry->flags = DTREE_FLAG_STRONG;

    /* The main path is walked on its own first, so the walk budget can only
     * ever cut variants, never the pattern as written. Its result is the
     * pattern's; the variants count only when they give -1. */
    dtree_insert main_walk = {h, entry, DTREE_MAX_WALKS, true, rep};
    int r = dtree_add_node(&main_walk, h->head, 0, namebuf + 1, true);
    if (r < 0) return -1;
    const bool has_variants = (h->sflags & DTREE_SFLAG_REGEX) && std::strpbrk(namebuf + 1, "?[");
    dtree_insert variants = {h, entry, DTREE_MAX_WALKS, false, rep};
    if (has_variants && dtree_add_node(&variants, h->head, 0, namebuf + 1, true) < 0) return -1;
    return r;
}

const dtree_dt_node *dtree_get_node(const dtree_dt_index *h, const char *t, dtree_flag_f sflags, dtree_pos_f pos)
{
    if (!h || !t || !h->head || !*t) return nullptr;
    const char *end;
    return dtree_lookup(h, t, sflags ? sflags : h->sflags, pos, &end);
}

