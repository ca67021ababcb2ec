/*
 * Signs anywhere: entries of a dtree file that match at any byte of a
 * User-Agent, not only where a token starts ("?bot" finds the "bot" of
 * "Examplebot/1.0" and of "my-crawlerbot"). They are written as entry lines
 * whose pattern starts with '?', a pattern the tree itself refuses.
 *
 * All signs of an index are found in one pass over the text by one
 * automaton (Aho-Corasick, its failure links folded into a full transition
 * table), whatever their number:
 *
 *     byte --cls[256]--> class      (letters folded; bytes no sign holds: 0)
 *     state, class --next--> state  (row offsets, bit 31: the state ends a sign)
 *     state --out_at/out--> signs that end there, in file order
 *
 * The table and the sign list live in the index's data slabs and go with
 * morvik_free. Nothing here is exported; the loader builds, the classifier
 * and the writer read.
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

#define MORVIK_SIGN_OUT 0x80000000u /* bit of a transition: the state ends a sign */

typedef struct morvik_signs {
    uint32_t count;            /* signs, in file order */
    const morvik_sign *signs;  /* count signs */
    uint32_t states;           /* automaton states; state 0 is the start */
    uint32_t classes;          /* byte classes, 0 included */
    uint8_t cls[256];          /* class of each byte */
    const uint32_t *next;      /* states * classes: offset of the next state's row, | MORVIK_SIGN_OUT */
    const uint32_t *out_at;    /* states + 1: where each state's signs start in out */
    const uint16_t *out;       /* sign numbers, each state's in ascending order */
} morvik_signs;

/* The automaton's table must fit one data slab (512 KiB: some 2,000 states
 * of 60 byte classes): a file whose signs need more fails to load
 * (MORVIK_LOAD_DATA). */
#define MORVIK_SIGNS_MAX 65535 /* signs per index (a sign number fits 16 bits) */

/* Builds the automaton of the n signs at list (copied) in h's data slabs;
 * null when n is 0 or over MORVIK_SIGNS_MAX, with *why (may be null) set to
 * MORVIK_LOAD_DATA when the table would not fit one data slab or the slabs
 * ran out, MORVIK_LOAD_MEMORY when the system allocator refused one. */
const morvik_signs *morvik_signs_build(dtree_dt_index *h, const morvik_sign *list, size_t n, int *why);

/* One sign found in a text. */
typedef struct morvik_sign_match {
    uint32_t sign;  /* its number */
    size_t start;   /* offset of its first byte */
} morvik_sign_match;

/* Every match of every sign in the len bytes at s, in order of their end
 * (signs that end at one byte in sign order). Writes the first cap of them
 * to out and returns how many there are. */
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
 * A strong ordinary match never gets here: it ends classification before
 * the signs are asked. */
int morvik_signs_pick(const morvik_signs *signs, const char *s, size_t len, const morvik_sign_rival *rival,
                      size_t *start);

#endif
