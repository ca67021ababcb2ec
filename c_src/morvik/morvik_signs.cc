/*
 * Signs anywhere: the filter over all signs of an index (built once by the
 * loader), the one pass that finds them in a text, and the rule by which a
 * sign competes with what the ordinary entries found.
 */
#include "morvik_signs.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "dtree_trace.h"
#include "morvik_internal.h"

namespace {

inline unsigned char morvik_sign_fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

/* Copies v into a block of h's data slabs; null when it does not fit one. */
template <typename T>
T *morvik_signs_copy(dtree_dt_index *h, const std::vector<T> &v)
{
    if (v.empty() || v.size() > DTREE_DC_SLAB_SIZE / sizeof(T)) return nullptr;
    T *block = static_cast<T *>(dtree_alloc_mem(h, v.size() * sizeof(T)));
    if (block) memcpy(block, v.data(), v.size() * sizeof(T));
    return block;
}

/* Sets bit in the filter's tables lo and hi for the folded start key: the
 * text is read as it is, so a letter is allowed in both cases; a start
 * shorter than the filter allows any byte after it. */
void morvik_sign_mark(uint8_t lo[MORVIK_SIGN_PREFIX][16], uint8_t hi[MORVIK_SIGN_PREFIX][16], const std::string &key,
                      uint8_t bit)
{
    for (size_t k = 0; k < MORVIK_SIGN_PREFIX; k++) {
        if (k < key.size()) {
            const unsigned char c = static_cast<unsigned char>(key[k]);
            lo[k][c & 15] |= bit;
            hi[k][c >> 4] |= bit;
            if (c >= 'a' && c <= 'z') hi[k][(c - 32) >> 4] |= bit;
        } else {
            for (int x = 0; x < 16; x++) {
                lo[k][x] |= bit;
                hi[k][x] |= bit;
            }
        }
    }
}

/* Tokens that nearly every browser's User-Agent holds: the filter's
 * buckets are laid out to let few of their positions through. */
const char morvik_sign_sample[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36 Edg/120.0 (Macintosh; Intel Mac OS X 10_15_7) Version/17.1 Mobile Safari/604.1 "
    "(X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0 (Linux; Android 13; SM-S918B Build/TP1A) "
    "(iPhone; CPU iPhone OS 17_1 like Mac OS X) Mobile/15E148 (iPad; U; wv) OPR/105.0 SamsungBrowser/23.0 "
    "YaBrowser/23.11 Pixel 7 Redmi Note";

/* Bytes of one window of the filter, and what the filter and the first
 * word of a comparison may read past them. */
constexpr size_t morvik_window = 64;
constexpr size_t morvik_window_read = morvik_window + 4;

/* The buckets of each of the 64 positions of the window at p (p[0..65]
 * readable) into buckets[]; bit j of the result set where position j has
 * any. Byte by byte, for machines without SSSE3. */
uint64_t morvik_signs_filter_plain(const morvik_signs *g, const unsigned char *p, uint8_t *buckets)
{
    uint64_t any = 0;
    for (size_t j = 0; j < morvik_window; j++) {
        uint8_t b = 0xFF;
        for (int k = 0; k < MORVIK_SIGN_PREFIX; k++) {
            const unsigned char c = p[j + static_cast<size_t>(k)];
            b = static_cast<uint8_t>(b & g->lo[k][c & 15] & g->hi[k][c >> 4]);
        }
        buckets[j] = b;
        any |= static_cast<uint64_t>(b != 0) << j;
    }
    return any;
}

#ifdef __x86_64__
/* The same, 16 positions at a time: each of the three byte offsets is one
 * load, split into its two halves and looked up in its two tables by byte
 * shuffles. */
__attribute__((target("ssse3"))) uint64_t morvik_signs_filter_ssse3(const morvik_signs *g, const unsigned char *p,
                                                                     uint8_t *buckets)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i lo[MORVIK_SIGN_PREFIX], hi[MORVIK_SIGN_PREFIX];
#pragma GCC unroll 3
    for (int k = 0; k < MORVIK_SIGN_PREFIX; k++) {
        lo[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g->lo[k]));
        hi[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g->hi[k]));
    }
    uint64_t any = 0;
#pragma GCC unroll 4
    for (size_t base = 0; base < morvik_window; base += 16) {
        __m128i b = _mm_set1_epi8(-1);
#pragma GCC unroll 3
        for (int k = 0; k < MORVIK_SIGN_PREFIX; k++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + base + static_cast<size_t>(k)));
            const __m128i l = _mm_and_si128(v, nibble);
            const __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
            b = _mm_and_si128(b, _mm_and_si128(_mm_shuffle_epi8(lo[k], l), _mm_shuffle_epi8(hi[k], h)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buckets + base), b);
        const unsigned none = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
        any |= static_cast<uint64_t>(~none & 0xFFFFu) << base;
    }
    return any;
}

/* The same, 32 positions at a time (the shuffles look up within each
 * 16-byte half, so the tables are given to both). */
__attribute__((target("avx2"))) uint64_t morvik_signs_filter_avx2(const morvik_signs *g, const unsigned char *p,
                                                                   uint8_t *buckets)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i lo[MORVIK_SIGN_PREFIX], hi[MORVIK_SIGN_PREFIX];
#pragma GCC unroll 3
    for (int k = 0; k < MORVIK_SIGN_PREFIX; k++) {
        lo[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g->lo[k])));
        hi[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g->hi[k])));
    }
    uint64_t any = 0;
#pragma GCC unroll 2
    for (size_t base = 0; base < morvik_window; base += 32) {
        __m256i b = _mm256_set1_epi8(-1);
#pragma GCC unroll 3
        for (int k = 0; k < MORVIK_SIGN_PREFIX; k++) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + base + static_cast<size_t>(k)));
            const __m256i l = _mm256_and_si256(v, nibble);
            const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            b = _mm256_and_si256(b, _mm256_and_si256(_mm256_shuffle_epi8(lo[k], l), _mm256_shuffle_epi8(hi[k], h)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buckets + base), b);
        const uint32_t none = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_setzero_si256())));
        any |= static_cast<uint64_t>(~none) << base;
    }
    return any;
}
#endif

/* The slot of a start key. */
inline uint32_t morvik_start_hash(uint32_t key, uint32_t mask) { return (key * 0x9E3779B1u >> 16) & mask; }

/* The signs that start with key, or null. */
inline const morvik_sign_start *morvik_start_find(const morvik_signs *g, uint32_t key)
{
    for (uint32_t i = morvik_start_hash(key, g->start_mask);; i = (i + 1) & g->start_mask) {
        const morvik_sign_start &st = g->starts[i];
        if (st.key == key) return &st;
        if (!st.key) return nullptr;
    }
}

/* The text's four bytes at p as one word, in memory order. */
inline uint32_t morvik_word_at(const unsigned char *p)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

/* Calls f(sign, start) for every match of every sign in the len bytes at s,
 * in order of their start: the filter passes a window of 64 bytes at a
 * time, and where it lets a position through, the signs that start with
 * its first one, two and three bytes are compared. */
template <typename F>
inline void morvik_signs_each(const morvik_signs *g, const char *s, size_t len, F f)
{
    const unsigned char *text = reinterpret_cast<const unsigned char *>(s);
    uint8_t buckets[morvik_window];
    unsigned char pad[morvik_window_read];
    for (size_t base = 0; base < len; base += morvik_window) {
        const size_t n = std::min(morvik_window, len - base);
        const unsigned char *p = text + base;
        if (len - base < morvik_window_read) {
            /* The window's tail is copied, so that no load reads past the text. */
            memcpy(pad, p, len - base);
            memset(pad + (len - base), 0, sizeof pad - (len - base));
            p = pad;
        }
#ifdef __x86_64__
        uint64_t any = g->simd == 2   ? morvik_signs_filter_avx2(g, p, buckets)
                       : g->simd == 1 ? morvik_signs_filter_ssse3(g, p, buckets)
                                      : morvik_signs_filter_plain(g, p, buckets);
#else
        uint64_t any = morvik_signs_filter_plain(g, p, buckets);
#endif
        if (n < morvik_window) any &= (UINT64_C(1) << n) - 1;
        for (; any; any &= any - 1) {
            const size_t j = static_cast<size_t>(__builtin_ctzll(any));
            const size_t at = base + j;
            const uint32_t word = morvik_word_at(p + j);
            const uint32_t folded = static_cast<uint32_t>(morvik_sign_fold(p[j])) |
                                    static_cast<uint32_t>(morvik_sign_fold(p[j + 1])) << 8 |
                                    static_cast<uint32_t>(morvik_sign_fold(p[j + 2])) << 16;
            unsigned lens = 0;
            for (unsigned bits = buckets[j]; bits; bits &= bits - 1) lens |= g->start_lens[__builtin_ctz(bits)];
            for (unsigned plen = 1; plen <= MORVIK_SIGN_PREFIX; plen++) {
                if (!((lens >> plen) & 1)) continue;
                const uint32_t key = plen << 24 | (folded & ((1u << (8 * plen)) - 1));
                const morvik_sign_start *st = morvik_start_find(g, key);
                for (uint32_t m = st ? st->begin : 0; st && m < st->end; m++) {
                    const morvik_sign_member &mb = g->members[m];
                    if (((word | mb.fold) & mb.mask) != mb.want) continue;
                    const morvik_sign &sg = g->signs[mb.sign];
                    if (sg.len > len - at) continue;
                    uint16_t k = 4;
                    while (k < sg.len && morvik_sign_fold(text[at + k]) == morvik_sign_fold(static_cast<unsigned char>(sg.text[k]))) k++;
                    if (k >= sg.len) f(mb.sign, at);
                }
            }
        }
    }
}

}  // namespace

const morvik_signs *morvik_signs_build(dtree_dt_index *h, const morvik_sign *list, size_t n, int *why)
{
    int unused;
    if (!why) why = &unused;
    *why = MORVIK_LOAD_DATA;
    if (!h || !list || n == 0 || n > MORVIK_SIGNS_MAX) return nullptr;
    /* Out of data slabs, or refused by the system allocator. */
    auto failed = [h, why]() -> const morvik_signs * {
        *why = morvik_failure_reason(h, nullptr);
        return nullptr;
    };
    auto *g = static_cast<morvik_signs *>(dtree_alloc_mem(h, sizeof(morvik_signs)));
    if (!g) return failed();

    /* Signs that start with one byte share a bucket, so that a bucket's
     * tables allow few first bytes; the first bytes, those with the most
     * different starts first, each go to the bucket with the fewest starts
     * so far. */
    auto start_of = [list](size_t i) {
        std::string key;
        for (uint16_t k = 0; k < list[i].len && k < MORVIK_SIGN_PREFIX; k++)
            key += static_cast<char>(morvik_sign_fold(static_cast<unsigned char>(list[i].text[k])));
        return key;
    };
    std::vector<std::string> starts;
    for (size_t i = 0; i < n; i++) starts.push_back(start_of(i));
    std::vector<std::string> distinct = starts;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    size_t per_first[256] = {0};
    for (const std::string &d : distinct) per_first[static_cast<unsigned char>(d[0])]++;
    std::vector<unsigned> firsts;
    for (unsigned c = 0; c < 256; c++)
        if (per_first[c]) firsts.push_back(c);
    std::stable_sort(firsts.begin(), firsts.end(), [&](unsigned a, unsigned b) { return per_first[a] > per_first[b]; });
    /* Each first byte goes to the bucket where the filter lets the fewest
     * positions of the common browser tokens through (morvik_sign_sample),
     * the least loaded one among equals: those tokens stand in nearly every
     * User-Agent, and every position let through costs a look-up. */
    unsigned bucket_of[256] = {0};
    size_t load[MORVIK_SIGN_BUCKETS] = {0};
    /* The positions of the sample, as bit sets, whose byte k has each low
     * and each high four bits, so that what a bucket's tables let through
     * is a few unions and one count instead of a walk over the sample. */
    const size_t sample_len = strlen(morvik_sign_sample);
    constexpr size_t sample_words = (sizeof morvik_sign_sample + 63) / 64;
    struct positions {
        uint64_t w[sample_words];
    };
    static_assert(sizeof morvik_sign_sample - 1 <= 64 * sample_words, "the sample fits its bit sets");
    std::vector<positions> by_lo(MORVIK_SIGN_PREFIX * 16, positions{}), by_hi(MORVIK_SIGN_PREFIX * 16, positions{});
    for (size_t j = 0; j < sample_len; j++) {
        for (size_t k = 0; k < MORVIK_SIGN_PREFIX; k++) {
            const unsigned char c = j + k < sample_len ? static_cast<unsigned char>(morvik_sign_sample[j + k]) : 0;
            by_lo[k * 16 + (c & 15)].w[j / 64] |= uint64_t{1} << (j % 64);
            by_hi[k * 16 + (c >> 4)].w[j / 64] |= uint64_t{1} << (j % 64);
        }
    }
    struct filter_tables {
        uint8_t lo[MORVIK_SIGN_PREFIX][16], hi[MORVIK_SIGN_PREFIX][16];
    };
    positions every = {};
    for (size_t x = 0; x < sample_len; x++) every.w[x / 64] |= uint64_t{1} << (x % 64);
    /* The positions of the sample that tables t let through. */
    auto passes = [&](const filter_tables &t) {
        positions let = every;
        for (size_t k = 0; k < MORVIK_SIGN_PREFIX; k++) {
            positions lo = {}, hi = {};
            for (unsigned v = 0; v < 16; v++) {
                for (size_t x = 0; x < sample_words; x++) {
                    if (t.lo[k][v]) lo.w[x] |= by_lo[k * 16 + v].w[x];
                    if (t.hi[k][v]) hi.w[x] |= by_hi[k * 16 + v].w[x];
                }
            }
            for (size_t x = 0; x < sample_words; x++) let.w[x] &= lo.w[x] & hi.w[x];
        }
        size_t count = 0;
        for (size_t x = 0; x < sample_words; x++) count += static_cast<size_t>(__builtin_popcountll(let.w[x]));
        return count;
    };
    std::vector<filter_tables> bucket_tables(MORVIK_SIGN_BUCKETS, filter_tables{});
    std::vector<size_t> bucket_cost(MORVIK_SIGN_BUCKETS, 0);
    for (unsigned c : firsts) {
        filter_tables mine = {};
        size_t count = 0;
        for (const std::string &d : distinct) {
            if (static_cast<unsigned char>(d[0]) != c) continue;
            morvik_sign_mark(mine.lo, mine.hi, d, 1);
            count++;
        }
        unsigned best = 0;
        size_t best_cost = SIZE_MAX, best_with = 0;
        filter_tables best_tables = {};
        for (unsigned x = 0; x < MORVIK_SIGN_BUCKETS; x++) {
            filter_tables with = bucket_tables[x];
            for (size_t k = 0; k < MORVIK_SIGN_PREFIX; k++) {
                for (unsigned v = 0; v < 16; v++) {
                    with.lo[k][v] |= mine.lo[k][v];
                    with.hi[k][v] |= mine.hi[k][v];
                }
            }
            const size_t with_cost = passes(with), cost = with_cost - bucket_cost[x];
            if (cost < best_cost || (cost == best_cost && load[x] < load[best])) {
                best = x;
                best_cost = cost;
                best_with = with_cost;
                best_tables = with;
            }
        }
        bucket_of[c] = best;
        load[best] += count;
        bucket_tables[best] = best_tables;
        bucket_cost[best] = best_with;
    }
    std::vector<std::vector<morvik_sign_member>> members(distinct.size());
    for (size_t i = 0; i < n; i++) {
        const unsigned b = bucket_of[static_cast<unsigned char>(starts[i][0])];
        const std::string &key = starts[i];
        morvik_sign_mark(g->lo, g->hi, key, static_cast<uint8_t>(1u << b));
        /* A letter's byte of the text, with 0x20 set, is the lower-case
         * letter exactly when it is that letter in either case. */
        morvik_sign_member mb{0, 0, 0, static_cast<uint32_t>(i)};
        unsigned char want[4] = {0, 0, 0, 0}, fold[4] = {0, 0, 0, 0}, mask[4] = {0, 0, 0, 0};
        for (uint16_t k = 0; k < list[i].len && k < 4; k++) {
            const unsigned char c = morvik_sign_fold(static_cast<unsigned char>(list[i].text[k]));
            want[k] = c;
            fold[k] = c >= 'a' && c <= 'z' ? 0x20 : 0;
            mask[k] = 0xFF;
        }
        memcpy(&mb.want, want, 4);
        memcpy(&mb.fold, fold, 4);
        memcpy(&mb.mask, mask, 4);
        const size_t d = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), key) - distinct.begin());
        members[d].push_back(mb);
    }
    /* The members by start, and a table from each start to its run, never
     * more than half full. */
    std::vector<morvik_sign_member> all;
    uint32_t slots = 2;
    while (slots < 2 * distinct.size()) slots *= 2;
    std::vector<morvik_sign_start> table(slots, morvik_sign_start{0, 0, 0});
    for (size_t d = 0; d < distinct.size(); d++) {
        const std::string &key = distinct[d];
        uint32_t k = static_cast<uint32_t>(key.size()) << 24;
        for (size_t x = 0; x < key.size(); x++) k |= static_cast<uint32_t>(static_cast<unsigned char>(key[x])) << (8 * x);
        g->start_lens[bucket_of[static_cast<unsigned char>(key[0])]] |= static_cast<uint8_t>(1u << key.size());
        uint32_t at = morvik_start_hash(k, slots - 1);
        while (table[at].key) at = (at + 1) & (slots - 1);
        table[at] = morvik_sign_start{k, static_cast<uint32_t>(all.size()), static_cast<uint32_t>(all.size() + members[d].size())};
        all.insert(all.end(), members[d].begin(), members[d].end());
    }
    g->start_mask = slots - 1;

    std::vector<morvik_sign> signs(list, list + n);
    g->count = static_cast<uint32_t>(n);
    g->signs = morvik_signs_copy(h, signs);
    g->members = morvik_signs_copy(h, all);
    g->starts = morvik_signs_copy(h, table);
    if (!g->signs || !g->members || !g->starts) return failed();
#ifdef __x86_64__
    g->simd = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
#endif
    *why = MORVIK_LOAD_OK;
    dtree_trace(1, "DTREE: %zu signs in %zu buckets of starts\n", n, distinct.size());
    return g;
}

size_t morvik_signs_find(const morvik_signs *signs, const char *s, size_t len, morvik_sign_match *out, size_t cap)
{
    if (!signs || !s) return 0;
    size_t found = 0;
    morvik_signs_each(signs, s, len, [&](uint32_t sign, size_t start) {
        if (found < cap && out) out[found] = morvik_sign_match{sign, start};
        found++;
    });
    return found;
}

namespace {

struct morvik_span {
    size_t start, end; /* end is one past the last byte */
};

bool morvik_inside(size_t start, size_t end, const morvik_span &outer)
{
    return outer.start <= start && end <= outer.end;
}

/* Whether candidate a (sign na at start a) goes before b. */
bool morvik_sign_better(const morvik_signs *g, const morvik_sign_match &a, const morvik_sign_match &b)
{
    const morvik_sign &sa = g->signs[a.sign], &sb = g->signs[b.sign];
    const bool strong_a = sa.flag == DTREE_FLAG_STRONG, strong_b = sb.flag == DTREE_FLAG_STRONG;
    if (strong_a != strong_b) return strong_a;
    if (!strong_a && sa.rank != sb.rank) return sa.rank > sb.rank;
    if (a.start != b.start) return a.start < b.start;
    return a.sign < b.sign;
}

/* Whether exception a is kept before b: the earlier, then the longer. */
bool morvik_except_before(const morvik_span &a, const morvik_span &b)
{
    return a.start != b.start ? a.start < b.start : a.end > b.end;
}

/* Whether a sign may win over the rival at all. */
bool morvik_sign_beats(const morvik_sign &sg, const morvik_sign_rival &r)
{
    if (sg.flag == DTREE_FLAG_STRONG || r.flag == 0 || r.flag == DTREE_FLAG_NONE) return true;
    return sg.rank > r.rank;
}

}  // namespace

namespace {

/* The rule of morvik_signs_pick over the matches that each(f) hands to f. */
template <typename Each>
int morvik_signs_decide(const morvik_signs *g, Each each, const morvik_sign_rival *rival, size_t *start)
{
    const morvik_sign_rival none{0, 0, 0, 0};
    const morvik_sign_rival &r = rival ? *rival : none;
    morvik_span except[MORVIK_SIGN_KEEP];
    morvik_sign_match cand[MORVIK_SIGN_KEEP];
    int nexcept = 0, ncand = 0;
    /* Full lists keep the best: a newcomer replaces the worst one it beats. */
    each([&](uint32_t sign, size_t at) {
        const morvik_sign &sg = g->signs[sign];
        if (sg.flag == DTREE_FLAG_NONE) {
            const morvik_span e{at, at + sg.len};
            if (nexcept < MORVIK_SIGN_KEEP) {
                except[nexcept++] = e;
                return;
            }
            int worst = 0;
            for (int i = 1; i < nexcept; i++)
                if (morvik_except_before(except[worst], except[i])) worst = i;
            if (morvik_except_before(e, except[worst])) except[worst] = e;
        } else if (morvik_sign_beats(sg, r)) {
            const morvik_sign_match c{sign, at};
            if (ncand < MORVIK_SIGN_KEEP) {
                cand[ncand++] = c;
                return;
            }
            int worst = 0;
            for (int i = 1; i < ncand; i++)
                if (morvik_sign_better(g, cand[worst], cand[i])) worst = i;
            if (morvik_sign_better(g, c, cand[worst])) cand[worst] = c;
        }
    });
    if (ncand == 0) return -1;

    /* A WEAK or NONE rival's match is a named client's token: a sign word
     * inside it is part of that name. */
    const bool rival_token = r.flag == DTREE_FLAG_WEAK || r.flag == DTREE_FLAG_NONE;
    const morvik_span rival_span{r.start, r.start + r.len};
    int best = -1;
    for (int i = 0; i < ncand; i++) {
        const size_t a = cand[i].start, e = a + g->signs[cand[i].sign].len;
        if (rival_token && morvik_inside(a, e, rival_span)) continue;
        bool excepted = false;
        for (int k = 0; k < nexcept && !excepted; k++) excepted = morvik_inside(a, e, except[k]);
        if (excepted) continue;
        if (best < 0 || morvik_sign_better(g, cand[i], cand[best])) best = i;
    }
    if (best < 0) return -1;
    if (start) *start = cand[best].start;
    return static_cast<int>(cand[best].sign);
}

}  // namespace

int morvik_signs_pick(const morvik_signs *g, const char *s, size_t len, const morvik_sign_rival *rival,
                      size_t *start)
{
    if (!g || !s) return -1;
    return morvik_signs_decide(
        g, [&](auto f) { morvik_signs_each(g, s, len, f); }, rival, start);
}

int morvik_signs_pick_from(const morvik_signs *g, const morvik_sign_match *found, size_t n,
                           const morvik_sign_rival *rival, size_t *start)
{
    if (!g || (!found && n)) return -1;
    return morvik_signs_decide(
        g,
        [&](auto f) {
            for (size_t i = 0; i < n; i++)
                if (found[i].sign < g->count) f(found[i].sign, found[i].start);
        },
        rival, start);
}
