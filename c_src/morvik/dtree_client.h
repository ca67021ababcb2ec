/*
 * dtree: a 45-way character tree of text patterns, held in slab memory.
 *
 * Every pattern is laid out one node per character. A node has one child
 * slot per character class, so a lookup costs one array index per character:
 *
 *     slot  0..9   digits '0'..'9'
 *     slot 10..35  letters, case folded ('A' and 'a' share slot 10)
 *     slot 36..43  ' ' '-' '_' '/' '\' '(' ')' '.'
 *     slot 44      every other printable ASCII character; its nodes hold '.'
 *                  and act as the wildcard in regex trees
 *
 * The patterns "foo", "foobar" and "fo.x" (regex: '.' is the wildcard):
 *
 *     head (data 0, never an entry)
 *      `- f
 *          `- o
 *              |- o [entry "foo"]
 *              |   `- b - a - r [entry "foobar"]
 *              `- . (slot 44)
 *                  `- x [entry "fo.x"]
 *
 * A node with an entry carries flags, pos, rank, dir, payload and cparam.
 * Further entries for the same path (DTREE_SFLAG_DUPS) hang off it as a
 * "dup chain" of child-less nodes linked through `dup`.
 *
 * Memory. Nodes are addressed by 16-bit handles:
 *
 *     handle = slab << 10 | slot       slab 0..63, slot 0..1023
 *
 * Handle 0 names slot 0 of slab 0, which the first allocation consumes and
 * never hands out: it stays all zero, so a zero handle resolves to a node
 * whose `curr` is 0, which every lookup treats as absent.
 *
 *     node slabs  up to 64 arrays of 1,024 nodes      (slabs[])
 *     data slabs  up to 512 blocks of 524,288 bytes   (dc_slabs[])
 *
 * The node slabs lie one after the other in one reservation of address
 * space taken with the first slab (its pages cost memory once written), so
 * slabs[s] is slabs[0] + s * 1,024 and a handle is also a node's index from
 * slabs[0]. `size` counts the slabs in use.
 *
 * Data slabs hold whatever the caller builds around the tree (records,
 * strings, arrays): bump allocation, zero filled, never freed one by one.
 * The tree owns both kinds of slab; dtree_free() releases everything.
 */
#ifndef DTREE_CLIENT_H
#define DTREE_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MORVIK_EXPORT __attribute__((visibility("default")))
#else
#define MORVIK_EXPORT
#endif

/* ---- limits ---------------------------------------------------------- */

#define DTREE_HASH_SIZE 45          /* child slots per node */
#define DTREE_HASH_ANY 44           /* slot of the wildcard / other printables */
#define DTREE_SLAB_NODES 1024       /* nodes per node slab */
#define DTREE_SLAB_SHIFT 10         /* handle >> 10 is the slab number */
#define DTREE_MAX_SLABS 64          /* node slabs per tree */
#define DTREE_DC_SLAB_SIZE 524288   /* bytes per data slab */
#define DTREE_DC_MAX_SLABS 512      /* data slabs per tree */
#define DTREE_DC_CACHE_SIZE 6       /* entries of the string cache */
#define DTREE_MAX_PATTERN 127       /* longest pattern, in characters */
#define DTREE_PATH_MAX 128          /* a path buffer that always suffices */
#define DTREE_MAX_WALKS 65536       /* walks one pattern may expand into */

/* ---- node flags (dtree_dt_node.flags) --------------------------------- */

#define DTREE_FLAG_TOKEN 0x01  /* an entry is stored on this node */
#define DTREE_FLAG_STRONG 0x02 /* type S; what flags 0 stand for */
#define DTREE_FLAG_WEAK 0x04   /* type W */
#define DTREE_FLAG_NONE 0x08   /* type N */
#define DTREE_FLAG_CHAIN 0x10  /* type C */
#define DTREE_FLAG_BCHAIN 0x20 /* type B */

/* ---- index flags (dtree_dt_index.sflags) ------------------------------ */

#define DTREE_SFLAG_EXACT 0x01   /* lookup option only: exact plain match */
#define DTREE_SFLAG_PARTIAL 0x02 /* a match may end at a word boundary */
#define DTREE_SFLAG_REGEX 0x04   /* pattern syntax on insert, wildcard lookup */
#define DTREE_SFLAG_DUPS 0x08    /* equal paths keep every entry (dup chain) */
#define DTREE_SFLAG_NOTRIM 0x10  /* read by the file loader only */

struct timespec; /* from <time.h>; declared here for strict C modes */

/* ---- types ------------------------------------------------------------ */

typedef uint8_t dtree_flag_f; /* a set of node or index flags */
typedef uint8_t dtree_pos_f;  /* token position; 0 = any */
typedef uint8_t dtree_rank_f; /* rank, kept for the caller */
typedef int8_t dtree_dir_f;   /* chain direction, kept for the caller */
typedef uint16_t packed_ptr;  /* node handle: slab << 10 | slot; 0 = none */

typedef struct dtree_dt_node {
    char data;                         /* the node's character; 0 in the head */
    dtree_flag_f flags;                /* 0, or DTREE_FLAG_TOKEN | type bits */
    dtree_pos_f pos;                   /* entry position; 0 = any */
    dtree_rank_f rank;                 /* entry rank */
    dtree_dir_f dir;                   /* entry direction */
    packed_ptr nodes[DTREE_HASH_SIZE]; /* children by slot; 0 = none */
    packed_ptr curr;                   /* own handle (tree node's, in a dup) */
    packed_ptr prev;                   /* parent's handle; 0 in the head */
    packed_ptr dup;                    /* next entry on the same path; 0 ends */
    void *payload;                     /* entry payload, opaque to the tree */
    void *cparam;                      /* second entry pointer, opaque */
} dtree_dt_node;

typedef struct dtree_dt_index {
    dtree_flag_f sflags;                      /* index flags */
    size_t node_count;                        /* node slots used, reserved one included */
    size_t size;                              /* bytes of slab memory obtained */
    size_t slab_count;                        /* node slabs obtained, 0..64 */
    size_t slab_pos;                          /* next free slot of the newest node slab */
    size_t dc_slab_count;                     /* data slab being filled; 512 once exhausted */
    size_t dc_slab_pos;                       /* first free byte of that data slab */
    size_t dc_count;                          /* data blocks handed out */
    dtree_dt_node *head;                      /* root node; null until the first insert */
    char *comment;                            /* description text, or null */
    dtree_dt_node *slabs[DTREE_MAX_SLABS];    /* node slabs */
    char *dc_slabs[DTREE_DC_MAX_SLABS];       /* data slabs */
    char *dc_cache[DTREE_DC_CACHE_SIZE];      /* the first six strings stored */
} dtree_dt_index;

/* What one insertion did, besides its result (dtree_add_entry_report). */
typedef struct dtree_add_report {
    long stored;     /* paths that got the entry */
    long duplicates; /* paths that already held exactly this entry */
    long cut;        /* variants left out because the pattern expands into
                        more than DTREE_MAX_WALKS walks; the main path (every
                        optional part present, first set members) never is */
} dtree_add_report;

typedef struct dtree_dt_add_entry {
    void *data;         /* becomes the node's payload */
    void *param;        /* becomes the node's cparam */
    dtree_flag_f flags; /* type bits; 0 means DTREE_FLAG_STRONG */
    dtree_pos_f pos;    /* becomes pos */
    dtree_rank_f rank;  /* becomes rank */
    dtree_dir_f dir;    /* becomes dir */
} dtree_dt_add_entry;

/* Resolves a handle. A handle whose slab does not exist resolves to an
 * all-zero node, so the result is never null and always reads as absent
 * when the handle names nothing. */
static inline const dtree_dt_node *dtree_node_ptr(const dtree_dt_index *h, packed_ptr p)
{
#ifdef __cplusplus
    static const dtree_dt_node dtree_zero_node{};
#else
    static const dtree_dt_node dtree_zero_node; /* static, so all zero */
#endif
    const dtree_dt_node *slab = h->slabs[p >> DTREE_SLAB_SHIFT];
    return slab ? slab + (p & (DTREE_SLAB_NODES - 1)) : &dtree_zero_node;
}

/* ---- lifecycle and memory (dtree_mem) -------------------------------- */

/* Makes h an empty tree without slabs. Allocates and frees nothing: a tree
 * that holds memory is released with dtree_free first. */
MORVIK_EXPORT void dtree_init_index(dtree_dt_index *h);
/* Releases every slab of h, then dtree_init_index: every node, block and
 * string obtained from the tree is gone. Harmless on an empty tree. */
MORVIK_EXPORT void dtree_free(dtree_dt_index *h);
/* A fresh zero-filled node's handle, or 0 when the 65,535 nodes are used up
 * or a slab cannot be had. The caller fills in curr, prev and data. */
MORVIK_EXPORT packed_ptr dtree_alloc_node(dtree_dt_index *h);
/* len zero-filled bytes, 8-byte aligned, from the data slabs; null for len
 * 0, for more than a slab (DTREE_DC_SLAB_SIZE), or when the 512 slabs are
 * used up or the system refuses one. Lives as long as the tree. */
MORVIK_EXPORT void *dtree_alloc_mem(dtree_dt_index *h, size_t len);
/* A copy of the first len characters of s (up to a NUL in s), or null for
 * a null s or no memory. The first six strings stored are cached and handed
 * out again to later requests for the same text, so every string from here
 * is shared and read-only. */
MORVIK_EXPORT char *dtree_alloc_string(dtree_dt_index *h, const char *s, int len);

/* ---- insertion (dtree_core) ------------------------------------------ */

/* Stores entry under the pattern key (at most DTREE_MAX_PATTERN characters;
 * with DTREE_SFLAG_REGEX, the syntax of docs/dtree-format.md, expanded into
 * every path it names). The result is the pattern's as written (its main
 * path: every optional part present, each set's first member): 1 stored,
 * 0 nothing stored there (a null or over-long key, a character the tree
 * cannot hold, an exact repeat of an entry the path holds), -1 when nodes
 * ran out (reported on standard error), which a variant's failure gives
 * too. An entry->flags of 0 becomes DTREE_FLAG_STRONG. Paths stored before
 * a failure stay. */
MORVIK_EXPORT int dtree_add_entry(dtree_dt_index *h, const char *key, dtree_dt_add_entry *entry);
/* dtree_add_entry, also saying what happened in *rep (which may be null). */
MORVIK_EXPORT int dtree_add_entry_report(dtree_dt_index *h, const char *key, dtree_dt_add_entry *entry,
                                         dtree_add_report *rep);
/* The child slot of character c (the table at the top of this file):
 * 0..44, letters folded; a byte the tree cannot hold gives 0, as '0' does,
 * so callers that need to tell them apart test the byte itself. */
MORVIK_EXPORT unsigned int dtree_hash_char(char c);

/* ---- lookup (dtree_core, dtree_util) ---------------------------------- */

/* The node of the pattern that matches the text t from its first
 * character, or null. sflags 0 takes the index's own modes (partial,
 * regex); DTREE_SFLAG_EXACT asks for a literal match of the whole text.
 * pos is the token position the entries must allow (0: any). The node may
 * carry no entry of the wanted kind: ask dtree_get_flag. */
MORVIK_EXPORT const dtree_dt_node *dtree_get_node(const dtree_dt_index *h, const char *t,
                                                  dtree_flag_f sflags, dtree_pos_f pos);
/* The first node of n's dup chain (n first) with a bit of flag set and a
 * position of 0 or pos (pos 0: any), or null; null for an absent n. */
MORVIK_EXPORT const dtree_dt_node *dtree_get_flag(const dtree_dt_index *h, const dtree_dt_node *n,
                                                  dtree_flag_f flag, dtree_pos_f pos);
/* The union of the flags of n's dup chain at position pos; 0 for null. */
MORVIK_EXPORT dtree_flag_f dtree_get_flags(const dtree_dt_index *h, const dtree_dt_node *n,
                                           dtree_pos_f pos);
/* The payload stored under exactly the text str, of an entry with a bit of
 * filter when filter is not 0; null when there is none. */
MORVIK_EXPORT void *dtree_get(const dtree_dt_index *h, const char *str, dtree_flag_f filter);

/* ---- walking and diagnostics (dtree_util) ----------------------------- */

/* The steps from n to the head (the head's children are at 1); -1 for an
 * absent node. */
MORVIK_EXPORT int dtree_node_depth(const dtree_dt_index *h, const dtree_dt_node *n);
/* The characters on the path from the head to n, NUL-terminated, in buf
 * (DTREE_PATH_MAX bytes suffice); buf untouched for an absent node. Returns
 * buf. */
MORVIK_EXPORT char *dtree_node_path(const dtree_dt_index *h, const dtree_dt_node *n, char *buf);
/* Walks every entry, dup entries included, depth first in slot order,
 * calling f (which may be null) on each payload; the number of entries.
 * What it finds goes to the trace hook. */
MORVIK_EXPORT long dtree_print(const dtree_dt_index *h, const char *(*f)(void *));
/* The trace hook every trace point calls, printf-style, at level 1
 * (loading), 2 (classification) or 4 (detail). It prints nothing unless
 * the library is built with MORVIK_TRACE_LEVEL. */
MORVIK_EXPORT void dtree_printd(int level, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* r = end - start, the nanoseconds kept within 0..999,999,999. */
MORVIK_EXPORT void dtree_timersubn(const struct timespec *end, const struct timespec *start,
                                   struct timespec *r);
/* The wall clock (CLOCK_REALTIME) into ts: clock_gettime's result, 0 on
 * success. */
MORVIK_EXPORT int dtree_gettime(struct timespec *ts);

#ifdef __cplusplus
}
#endif

#endif /* DTREE_CLIENT_H */
