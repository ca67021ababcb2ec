/*
 * Helpers shared by the library's own files (records, loader, writer,
 * importer). Nothing here is exported or part of the public interface.
 */
#ifndef MORVIK_INTERNAL_H
#define MORVIK_INTERNAL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "morvik_client.h"
#include "morvik_signs.h"

/* The creation order of a block carved from the tree's data slabs: data
 * slabs are filled one after the other and each front to back, so (slab
 * number, offset) orders blocks as they were handed out, wherever the system
 * allocator put the slabs. A block outside every data slab orders after all
 * of them. */
uint64_t morvik_record_order(const dtree_dt_index *h, const void *block);

/* Starts a load into di from path: *info (not null) cleared, its failure
 * MORVIK_LOAD_OPEN until the loader opens its file, and di made an empty
 * index. -1 when di or path is missing (the load fails there), else 0. */
int morvik_load_start(morvik_index *di, const char *path, morvik_load_info *info, const morvik_load_options *opts);

/* The SHA-256 of what is left to read of f, as hex into out; -1 on a read error. */
int morvik_digest_stream(FILE *f, char out[MORVIK_DIGEST_TEXT]);
#ifdef __cplusplus
/* The digest of the n bytes at p, with the processor's SHA instructions
 * where it has them and accelerated is true, else in plain code. */
void morvik_digest_bytes(const void *p, size_t n, bool accelerated, char out[MORVIK_DIGEST_TEXT]);
#endif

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

/* The one stderr line of a load that lost lines or patterns: "WHO: 'PATH'
 * loaded with losses: ..."; nothing for a load without losses. */
void morvik_report_losses(const morvik_index *di, const char *who, const char *path, const morvik_load_info *info);

#ifdef __SSE2__
/* Bit i set when byte i of c is an ASCII letter or digit. Letters are the
 * bytes whose value with bit 5 set lies in 'a'..'z'; unsigned ranges are
 * tested as min(x, hi) == x. */
static inline uint64_t morvik_word_bits(__m128i c)
{
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(25)), l);
    return (uint64_t)(unsigned)_mm_movemask_epi8(_mm_or_si128(digit, letter));
}
#endif

/* Bit i set when s[i] is an ASCII letter or digit, for the n <= 64 bytes at
 * s: the tokens of a text read from a mask rather than byte by byte, whose
 * every token end would be a mispredicted branch. */
static inline uint64_t morvik_token_mask(const char *s, size_t n)
{
    uint64_t w = 0;
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) w |= morvik_word_bits(_mm_loadu_si128((const __m128i *)(s + i))) << i;
    if (i < n) {
        /* The tail is copied, so that no load reads past the text. */
        char tail[16] = {0};
        memcpy(tail, s + i, n - i);
        w |= morvik_word_bits(_mm_loadu_si128((const __m128i *)tail)) << i;
    }
#else
    for (; i < n; i++) {
        const unsigned char c = (unsigned char)s[i];
        const unsigned char l = (unsigned char)(c | 0x20);
        w |= (uint64_t)((c >= '0' && c <= '9') || (l >= 'a' && l <= 'z')) << i;
    }
#endif
    return w;
}

/* The mask of the 64-byte window from base of the len bytes at s. */
static inline uint64_t morvik_window_mask(const char *s, size_t len, size_t base)
{
    return morvik_token_mask(s + base, len - base < 64 ? len - base : 64);
}

/* A text read once for classifying it against several indexes: its length,
 * where its last token may start and, for a text of up to MORVIK_TEXT_MAX
 * bytes, its tokens: where each starts and the cell of the trees' start
 * tables (row and bit) its first three bytes fall in, so that a token no
 * pattern of an index can start costs that index one load. A longer text
 * has no list, and each classification finds its tokens as it goes. */
#define MORVIK_TEXT_MAX 1024
#define MORVIK_TEXT_TOKENS (MORVIK_TEXT_MAX / 2) /* a token and a separator each */

typedef struct morvik_text {
    const char *str;
    size_t len;
    size_t last_from; /* the first offset from which a token is the last one */
    int listed;       /* whether the arrays below hold the tokens */
    size_t tokens;
    uint16_t at[MORVIK_TEXT_TOKENS];  /* offset of each token's first byte */
    uint16_t row[MORVIK_TEXT_TOKENS]; /* start-table row of its first two bytes */
    uint8_t bit[MORVIK_TEXT_TOKENS];  /* bit of that row for its third */
    /* The signs found in the text already, for the index whose signs these
     * are (sign_index; null: none given, each index looks itself). */
    const morvik_signs *sign_index;
    const morvik_sign_match *sign_found;
    size_t sign_count;
} morvik_text;

/* Reads str (not null) into t. */
void morvik_text_read(morvik_text *t, const char *str);

/* morvik_classify_match of t's text. */
const morvik_keyvalue *morvik_classify_text(const morvik_index *di, const morvik_text *t, morvik_match *m);

/* morvik_expand_template against t's text, its length known. */
const char *morvik_expand_text(const char *value, const morvik_text *t, const morvik_match *m, char *out, size_t cap);

#ifdef __cplusplus
/* Calls f(at) with the offset of every token start (a letter or digit that
 * follows none) of the len bytes at s, in order, until f returns true;
 * whether one did. The starts come from the token masks, 64 bytes at a
 * time. */
template <typename F>
inline bool morvik_each_token(const char *s, size_t len, F f)
{
    uint64_t before = 0; /* 1 when the byte before the window is a token byte */
    for (size_t base = 0; base < len; base += 64) {
        const uint64_t w = morvik_window_mask(s, len, base);
        for (uint64_t starts = w & ~((w << 1) | before); starts; starts &= starts - 1) {
            if (f(base + static_cast<size_t>(__builtin_ctzll(starts)))) return true;
        }
        before = w >> 63;
    }
    return false;
}

/* Calls f on the record of every entry of the index's tree (dup nodes
 * included: they sit in the node slabs like the others), then on that of
 * every sign, until f returns false; whether every call returned true. Node
 * slabs are zero-filled, so slots never handed out carry no payload. The
 * error record is not an entry's. */
template <typename F>
bool morvik_each_entry_record(const morvik_index *index, F f)
{
    const dtree_dt_index *h = &index->dti;
    for (size_t s = 0; s < h->slab_count && s < DTREE_MAX_SLABS; s++) {
        for (size_t n = 0; n < DTREE_SLAB_NODES; n++) {
            const dtree_dt_node *node = &h->slabs[s][n];
            if ((node->flags & DTREE_FLAG_TOKEN) && node->payload &&
                !f(static_cast<const morvik_keyvalue *>(node->payload)))
                return false;
        }
    }
    for (uint32_t i = 0; index->signs && i < index->signs->count; i++) {
        const morvik_keyvalue *kv = index->signs->signs[i].record;
        if (kv && !f(kv)) return false;
    }
    return true;
}
#endif

#endif
