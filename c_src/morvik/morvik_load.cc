/*
 * What the loaders (morvik_file, openddr_client) share: the start of every
 * load, identifier tables, the accounting of one pattern, why a load ran
 * out of memory. (The creation order of records, which classification
 * reads too, stays beside the classifier in morvik_client.cc.)
 */
#include <stdint.h>
#include <string.h>

#include "morvik_client.h"
#include "morvik_internal.h"

int morvik_load_start(morvik_index *di, const char *path, morvik_load_info *info)
{
    memset(info, 0, sizeof *info);
    info->failure = MORVIK_LOAD_OPEN;
    if (!di) return -1;
    morvik_init_index(di);
    return path ? 0 : -1;
}

void morvik_ids_init(dtree_dt_index *ids)
{
    dtree_init_index(ids);
    ids->sflags = DTREE_SFLAG_DUPS;
}

morvik_keyvalue *morvik_ids_find(const dtree_dt_index *ids, const char *id)
{
    if (!id) return nullptr;
    morvik_keyvalue *found = nullptr;
    for (const dtree_dt_node *n = dtree_get_node(ids, id, DTREE_SFLAG_EXACT, 0); n && n->curr;
         n = n->dup ? dtree_node_ptr(ids, n->dup) : nullptr) {
        auto *kv = static_cast<morvik_keyvalue *>(n->payload);
        if (kv && kv->id && strcmp(kv->id, id) == 0) found = kv;
    }
    return found;
}

int morvik_failure_reason(const dtree_dt_index *h, const dtree_dt_index *other)
{
    const size_t all_nodes = static_cast<size_t>(DTREE_MAX_SLABS) * DTREE_SLAB_NODES;
    if (h->node_count >= all_nodes || (other && other->node_count >= all_nodes)) return MORVIK_LOAD_NODES;
    if (h->dc_slab_count >= DTREE_DC_MAX_SLABS) return MORVIK_LOAD_DATA;
    return MORVIK_LOAD_MEMORY;
}

void morvik_count_pattern(morvik_load_info *info, int rc, const dtree_add_report *rep, size_t pattern_len)
{
    info->entries++;
    if (rc > 0) {
        info->stored++;
        if (rep->cut) info->cut_patterns++;
    } else if (pattern_len > DTREE_MAX_PATTERN) {
        info->long_patterns++;
    } else if (rep->duplicates) {
        info->duplicates++;
    } else {
        info->unstored++;
    }
}

int morvik_ids_add(dtree_dt_index *ids, morvik_keyvalue *kv)
{
    dtree_dt_add_entry entry{};
    entry.data = kv;
    return dtree_add_entry(ids, kv->id, &entry);
}
