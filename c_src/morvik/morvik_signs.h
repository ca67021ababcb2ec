/*
 * Signs anywhere: entries of a dtree file that match at any byte of a
 * User-Agent, not only where a token starts ("?bot" finds the "bot" of
 * "Examplebot/1.0" and of "my-crawlerbot"). They are written as entry lines
 * whose pattern starts with '?', a pattern the tree itself refuses.
 *
 * All signs of an index are found in one pass over the text, whatever their
 * number: a filter over the first three bytes of every sign looks at 16
 * bytes at a time, and only where it lets a byte through are the signs
 * compared. The signs are spread over eight buckets; for byte k (0..2) of a
 * sign's start, two tables give the buckets whose signs allow that byte by
 * its low and its high four bits:
 *
 *     text byte c at i+k --lo[k][c & 15] & hi[k][c >> 4]--> buckets  (a letter's both cases allowed)
 *     buckets of i = AND over k = 0..2           (a sign shorter than 3 allows any byte after it)
 *     buckets of i not 0: the first 1, 2 and 3 bytes at i --starts--> the signs that
 *                         start so, compared (their first four bytes as one word first)
 *
 * With AVX2 (or SSSE3) the tables are byte shuffles of 32 (16) bytes at
 * once; without them the same tables are read byte by byte, with the same
 * matches. The tables
 * and the sign list live in the index's data slabs and go with morvik_free.
 * Nothing here is exported; the loader builds, the classifier and the writer
 * read.
 */
#ifndef MORVIK_SIGNS_H
#define MORVIK_SIGNS_H

#include <stddef.h>
#include <stdint.h>

#include "morvik_client.h"

/* One sign as its entry line gave it. */
typedef struct morvik_sign {
    const char *text;               /* the text after '?', as written; NUL-terminated */
    uint16_t len;                   /* its length, 1..DTREE_MAX_PATTERN */
    dtree_flag_f flag;              /* DTREE_FLAG_STRONG, DTREE_FLAG_WEAK or DTREE_FLAG_NONE (an exception) */
    dtree_rank_f rank;              /* rank of a WEAK sign */
    const morvik_keyvalue *record;  /* the class it stands for */
} morvik_sign;

#define MORVIK_SIGN_BUCKETS 8 /* buckets of the filter: one bit each */
#define MORVIK_SIGN_PREFIX 3  /* bytes of a sign's start the filter reads */

typedef struct morvik_signs {
    uint32_t count;                               /* signs, in file order */
    const morvik_sign *signs;                     /* count signs */
    uint8_t lo[MORVIK_SIGN_PREFIX][16];           /* buckets allowing byte k by its low four bits */
    uint8_t hi[MORVIK_SIGN_PREFIX][16];           /* and by its high four bits */
    const struct morvik_sign_member *members;     /* the signs by start, each start in sign order */
    const struct morvik_sign_start *starts;       /* open addressing from a start to its members */
    uint32_t start_mask;                          /* slots of starts, less one (a power of two less one) */
    uint8_t start_lens[MORVIK_SIGN_BUCKETS];      /* bit n set: a start of the bucket's is n bytes long (1..3) */
    int simd;                                     /* 2 where the machine has AVX2, 1 with SSSE3 only */
} morvik_signs;

/* The signs that start with one text of 1 to 3 bytes: a position the
 * filter lets through is looked up by its own first bytes, so that what it
 * costs does not grow with the number of signs. */
typedef struct morvik_sign_start {
    uint32_t key;   /* the length << 24 | the folded bytes, first in the low byte; 0: a free slot */
    uint32_t begin; /* its members: members[begin .. end) */
    uint32_t end;
} morvik_sign_start;

/* A sign as a bucket lists it: its first four bytes as a word to compare
 * the text's with, so that most candidates are turned down in one step. */
typedef struct morvik_sign_member {
    uint32_t want;  /* the first min(len, 4) bytes, letters in lower case */
    uint32_t fold;  /* 0x20 in each byte of want that is a letter: the text's byte gets it too */
    uint32_t mask;  /* 0xFF in each byte of want */
    uint32_t sign;  /* its number */
} morvik_sign_member;

#define MORVIK_SIGNS_MAX 65535 /* signs per index (a sign number fits 16 bits) */

/* Builds the filter of the n signs at list (copied) in h's data slabs; null
 * when n is 0 or over MORVIK_SIGNS_MAX, with *why (may be null) set to
 * MORVIK_LOAD_DATA when the list would not fit one data slab or the slabs
 * ran out, MORVIK_LOAD_MEMORY when the system allocator refused one. */
const morvik_signs *morvik_signs_build(dtree_dt_index *h, const morvik_sign *list, size_t n, int *why);

/* One sign found in a text. */
typedef struct morvik_sign_match {
    uint32_t sign;  /* its number */
    size_t start;   /* offset of its first byte */
} morvik_sign_match;

/* Every match of every sign in the len bytes at s, in order of their start
 * (matches with one start in bucket order). Writes the first cap of them to
 * out and returns how many there are. */
size_t morvik_signs_find(const morvik_signs *signs, const char *s, size_t len, morvik_sign_match *out, size_t cap);

/* What the ordinary entries of a classification left: the winner's type
 * (0 when nothing matched; WEAK, NONE or CHAIN), its rank and its match. */
typedef struct morvik_sign_rival {
    dtree_flag_f flag;
    unsigned rank;
    size_t start;
    size_t len;
} morvik_sign_rival;

/* The sign that wins over rival in the len bytes at s, or -1, with its
 * match's start in *start. The rule:
 *  - a match of a sign that lies inside the match of an exception (an N
 *    sign), or inside the match of a WEAK or NONE rival (the token of a
 *    named client), does not count;
 *  - an S sign wins over every rival; a W sign wins over no rival, a NONE
 *    rival, and a WEAK or CHAIN rival of a lower rank;
 *  - among the signs that count, S before W, then the higher rank, then the
 *    earlier match, then the sign written first.
 * A text with more than MORVIK_SIGN_KEEP candidates (matches that may beat
 * the rival) keeps the best ones by that order, and of more than that many
 * exceptions those that start first (the longer at one start). A strong
 * ordinary match never gets here: it ends classification before the signs
 * are asked. */
#define MORVIK_SIGN_KEEP 32
int morvik_signs_pick(const morvik_signs *signs, const char *s, size_t len, const morvik_sign_rival *rival,
                      size_t *start);

/* morvik_signs_pick on the matches of the signs found already (all of
 * them, any order), as morvik_signs_find gives them: a caller that finds
 * the same signs for several indexes looks once. */
int morvik_signs_pick_from(const morvik_signs *signs, const morvik_sign_match *found, size_t n,
                           const morvik_sign_rival *rival, size_t *start);

#endif
