/*
 * morvik: a User-Agent classifier on top of a dtree pattern tree.
 *
 *     morvik_index
 *      |- dti    the pattern tree; owns every byte of the index
 *      |          pattern node --payload--> morvik_keyvalue (the class)
 *      |                       --cparam---> morvik_keyvalue (chain partner) or null
 *      `- error  the record handed out when nothing matches ("serror" until a
 *                loader names it)
 *
 *     morvik_keyvalue { id, keys[size], values[size], size }
 *
 * All patterns of one identifier share one record, and consecutive records
 * with the same keys may share one keys array, so records are read-only once
 * the index is built. Everything lives in the tree's data slabs and goes with
 * morvik_free(). Lookups only read the index: any number of threads may
 * classify against one index while nobody loads or frees it.
 */
#ifndef MORVIK_CLIENT_H
#define MORVIK_CLIENT_H

#include <stdint.h>

#include "dtree_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MORVIK_VERSION "Morvik 2.2.10"

typedef struct morvik_keyvalue {
    const char *id;      /* class identifier; never null once reachable */
    const char **keys;   /* size attribute names */
    const char **values; /* size values; an entry may be null (key without value) */
    uint16_t size;       /* number of pairs; 0 allows null arrays */
} morvik_keyvalue;

typedef struct morvik_index {
    dtree_dt_index dti;    /* the pattern tree and all memory of the index */
    morvik_keyvalue error; /* the record of "nothing matched"; size is always 0 */
} morvik_index;

/* ---- lifecycle ------------------------------------------------------- */

MORVIK_EXPORT void morvik_init_index(morvik_index *di);
MORVIK_EXPORT void morvik_free(morvik_index *di);

/* ---- loading and writing (morvik_file, openddr_client) --------------- */

/* Reads a dtree file; the number of lines read, or -1 (index left empty).
 * Both loaders start from a fresh index: what di held before is not
 * released, so call morvik_free on a loaded index before loading it again. */
MORVIK_EXPORT int morvik_load_file(morvik_index *di, const char *path);
/* Writes the index as a dtree file; the number of entry lines, or -1. */
MORVIK_EXPORT int morvik_write_file(const morvik_index *di, const char *outFile);
/* Builds the index from an OpenDDR resource directory; device elements
 * read from the builder files, or -1 (index left empty). */
MORVIK_EXPORT int openddr_load_resources(morvik_index *di, const char *path);

/* ---- lookups ---------------------------------------------------------- */

MORVIK_EXPORT const morvik_keyvalue *morvik_classify(const morvik_index *di, const char *str);
MORVIK_EXPORT const morvik_keyvalue *morvik_get(const morvik_index *di, const char *str);
MORVIK_EXPORT const char *morvik_get_kvalue(const morvik_keyvalue *kvd, const char *key);
MORVIK_EXPORT const char **morvik_get_value_pos(morvik_keyvalue *kvd, const char *key);
MORVIK_EXPORT const char *morvik_get_id(void *payload);
MORVIK_EXPORT const char *morvik_get_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK_CLIENT_H */
