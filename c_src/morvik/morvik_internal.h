/*
 * Helpers shared by the library's own files (records, loader, writer,
 * importer). Nothing here is exported or part of the public interface.
 */
#ifndef MORVIK_INTERNAL_H
#define MORVIK_INTERNAL_H

#include <stdint.h>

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

/* Why a load that ran out of memory failed: MORVIK_LOAD_NODES when the tree
 * h or the helper table other used up its nodes, MORVIK_LOAD_DATA when h
 * used up its data slabs, else MORVIK_LOAD_MEMORY (the system allocator). */
int morvik_failure_reason(const dtree_dt_index *h, const dtree_dt_index *other);

/* Counts the outcome of one pattern handed to dtree_add_entry_report. */
void morvik_count_pattern(morvik_load_info *info, int rc, const dtree_add_report *rep, size_t pattern_len);

#endif
