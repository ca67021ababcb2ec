/*
 * Helpers shared by the library's own files (records, loader, writer,
 * importer). Nothing here is exported or part of the public interface.
 */
#ifndef MORVIK_INTERNAL_H
#define MORVIK_INTERNAL_H

#include <stdint.h>

#include "dtree_slots.h"
#include "morvik_client.h"

/* The creation order of a block carved from the tree's data slabs: data
 * slabs are filled one after the other and each front to back, so (slab
 * number, offset) orders blocks as they were handed out, wherever the system
 * allocator put the slabs. A block outside every data slab orders after all
 * of them. */
uint64_t morvik_record_order(const dtree_dt_index *h, const void *block);

/* Identifier tables map an identifier to its record by the identifier's
 * exact text: the tree folds case and slot-44 characters, so records whose
 * identifiers fold together share one path and are told apart on its dup
 * chain. */
void morvik_ids_init(dtree_dt_index *ids);
/* The record entered last under exactly this identifier, or null. */
morvik_keyvalue *morvik_ids_find(const dtree_dt_index *ids, const char *id);
/* Enters kv under its id; dtree_add_entry's result (0 for an identifier the
 * tree cannot hold, -1 when nodes run out). */
int morvik_ids_add(dtree_dt_index *ids, morvik_keyvalue *kv);

/* dtree_get_node for a tree with a head and a text that is not empty, the
 * index flags or lookup option given (not 0): the classifier's look-up of
 * each token, without the checks a caller from outside needs. */
const dtree_dt_node *dtree_lookup(const dtree_dt_index *h, const char *t, dtree_flag_f sflags, dtree_pos_f pos);

/* Whether a look-up of a text (which starts with a letter or a digit) can
 * find anything at all, judged from its first two characters: both
 * matchers start at the head's child for the first character (a regex tree
 * also at the head's wildcard child), and then need either an entry on that
 * node or a child for the second character (or a wildcard child). When it
 * says no, dtree_get_node(h, t, 0, pos) is null whatever pos; when it says
 * yes, the look-up decides. The classifier asks it before every token's
 * look-up, since most tokens of a User-Agent start no pattern; what it reads
 * of the tree once per text is kept in a dtree_starts. */
struct dtree_starts {
    const dtree_dt_index *h;
    const dtree_dt_node *head;
    bool regex; /* the tree's wildcards count */
    bool any;   /* a regex tree with a wildcard child at the head: anything may start */
};

static inline dtree_starts dtree_starts_of(const dtree_dt_index *h)
{
    const bool regex = (h->sflags & DTREE_SFLAG_REGEX) != 0;
    return dtree_starts{h, h->head, regex, regex && h->head->nodes[DTREE_HASH_ANY] != 0};
}

static inline bool dtree_can_start(const dtree_starts &s, const char *t)
{
    if (s.any) return true;
    const packed_ptr first = s.head->nodes[dtree_slot(t[0])];
    if (!first) return false;
    /* A handle read from a node of the tree names a node of an existing
     * slab. */
    const dtree_dt_node *n = s.h->slabs[first >> DTREE_SLAB_SHIFT] + (first & (DTREE_SLAB_NODES - 1));
    if (n->flags || (s.regex && n->nodes[DTREE_HASH_ANY])) return true;
    /* A second character without a slot (the end of the text among them)
     * ends the walk at the first node, whose entry was ruled out above. */
    const unsigned second = dtree_slot(t[1]);
    return second != DTREE_NO_SLOT && n->nodes[second] != 0;
}

/* Why a load that ran out of memory failed: MORVIK_LOAD_NODES when the tree
 * h or the helper table other used up its nodes, MORVIK_LOAD_DATA when h
 * used up its data slabs, else MORVIK_LOAD_MEMORY (the system allocator). */
int morvik_failure_reason(const dtree_dt_index *h, const dtree_dt_index *other);

/* Counts the outcome of one pattern handed to dtree_add_entry_report. */
void morvik_count_pattern(morvik_load_info *info, int rc, const dtree_add_report *rep, size_t pattern_len);

#endif
