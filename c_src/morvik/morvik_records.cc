/*
 * Tables keyed by record address (morvik_record_table), which the parser,
 * the NIF and the tool keep their per-record data by, and the walk over
 * the records of an index's entries.
 */
#include <stdlib.h>

#include "morvik_client.h"
#include "morvik_internal.h"

int morvik_record_table_init(morvik_record_table *t, size_t records)
{
    if (!t) return -1;
    *t = morvik_record_table{nullptr, 0, 0};
    size_t slots = 2;
    while (slots < 2 * records) slots *= 2;
    t->records = static_cast<const morvik_keyvalue **>(calloc(slots, sizeof *t->records));
    if (!t->records) return -1;
    t->mask = slots - 1;
    return 0;
}

void morvik_record_table_free(morvik_record_table *t)
{
    if (!t) return;
    free(t->records);
    *t = morvik_record_table{nullptr, 0, 0};
}

int morvik_each_record(const morvik_index *di, morvik_record_fn fn, void *ctx)
{
    if (!di || !fn) return 0;
    return morvik_each_entry_record(di, [fn, ctx](const morvik_keyvalue *record) { return fn(ctx, record) != 0; });
}
