/*
 * Signs anywhere: the automaton over all signs of an index (built once by
 * the loader), the one pass that finds them in a text, and the rule by
 * which a sign competes with what the ordinary entries found.
 */
#include "morvik_signs.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "dtree_trace.h"
#include "morvik_internal.h"

namespace {

unsigned char morvik_sign_fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

/* Copies n elements of v into a block of h's data slabs; null when it does
 * not fit one. */
template <typename T>
T *morvik_signs_copy(dtree_dt_index *h, const std::vector<T> &v)
{
    if (v.empty() || v.size() > DTREE_DC_SLAB_SIZE / sizeof(T)) return nullptr;
    T *block = static_cast<T *>(dtree_alloc_mem(h, v.size() * sizeof(T)));
    if (block) memcpy(block, v.data(), v.size() * sizeof(T));
    return block;
}

/* Calls f(sign, start) for every match of every sign in the len bytes at s,
 * in order of their end. One table load per byte; the sign lists are read
 * only at states that end a sign. */
template <typename F>
inline void morvik_signs_each(const morvik_signs *g, const char *s, size_t len, F f)
{
    const uint32_t *next = g->next;
    const uint8_t *cls = g->cls;
    uint32_t row = 0;
    for (size_t i = 0; i < len; i++) {
        const uint32_t t = next[row + cls[static_cast<unsigned char>(s[i])]];
        row = t & ~MORVIK_SIGN_OUT;
        if (!(t & MORVIK_SIGN_OUT)) continue;
        const uint32_t state = row / g->classes;
        for (uint32_t k = g->out_at[state]; k < g->out_at[state + 1]; k++) {
            const uint32_t sign = g->out[k];
            f(sign, i + 1 - g->signs[sign].len);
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

    /* Byte classes: one per (folded) byte some sign holds. */
    uint32_t classes = 1;
    for (size_t i = 0; i < n; i++) {
        for (uint16_t k = 0; k < list[i].len; k++) {
            const unsigned char c = morvik_sign_fold(static_cast<unsigned char>(list[i].text[k]));
            if (!g->cls[c]) g->cls[c] = static_cast<uint8_t>(classes++);
        }
    }
    for (int c = 'A'; c <= 'Z'; c++) g->cls[c] = g->cls[c + 32];
    g->classes = classes;

    /* The trie: goto[state * classes + class], -1 where it has no child. */
    std::vector<int32_t> go(classes, -1);
    std::vector<std::vector<uint16_t>> own(1);
    for (size_t i = 0; i < n; i++) {
        int32_t s = 0;
        for (uint16_t k = 0; k < list[i].len; k++) {
            const uint8_t c = g->cls[static_cast<unsigned char>(list[i].text[k])];
            int32_t &child = go[static_cast<size_t>(s) * classes + c];
            if (child < 0) {
                child = static_cast<int32_t>(own.size());
                own.emplace_back();
                go.resize(go.size() + classes, -1);
            }
            s = go[static_cast<size_t>(s) * classes + c];
        }
        own[static_cast<size_t>(s)].push_back(static_cast<uint16_t>(i));
    }
    const size_t states = own.size();
    if (states * classes > DTREE_DC_SLAB_SIZE / sizeof(uint32_t)) return nullptr;

    /* Breadth first: each state's failure link and full transitions from
     * those of shallower states; its signs are its own and its failure's. */
    std::vector<uint32_t> delta(states * classes, 0);
    std::vector<uint32_t> fail(states, 0);
    std::vector<std::vector<uint16_t>> outs(states);
    std::vector<uint32_t> queue;
    queue.reserve(states);
    queue.push_back(0);
    for (size_t qi = 0; qi < queue.size(); qi++) {
        const uint32_t s = queue[qi];
        std::vector<uint16_t> &o = outs[s];
        o = own[s];
        if (s != 0) {
            const std::vector<uint16_t> &inherited = outs[fail[s]];
            std::vector<uint16_t> merged(o.size() + inherited.size());
            std::merge(o.begin(), o.end(), inherited.begin(), inherited.end(), merged.begin());
            o.swap(merged);
        }
        for (uint32_t c = 0; c < classes; c++) {
            const int32_t child = go[static_cast<size_t>(s) * classes + c];
            const uint32_t via_fail = s == 0 ? 0 : delta[static_cast<size_t>(fail[s]) * classes + c];
            if (child >= 0) {
                fail[static_cast<size_t>(child)] = via_fail;
                delta[static_cast<size_t>(s) * classes + c] = static_cast<uint32_t>(child);
                queue.push_back(static_cast<uint32_t>(child));
            } else {
                delta[static_cast<size_t>(s) * classes + c] = via_fail;
            }
        }
    }

    /* The transitions hold row offsets, marked where the state ends a sign. */
    std::vector<uint32_t> out_at(states + 1, 0);
    std::vector<uint16_t> out;
    for (size_t s = 0; s < states; s++) {
        out_at[s] = static_cast<uint32_t>(out.size());
        out.insert(out.end(), outs[s].begin(), outs[s].end());
    }
    out_at[states] = static_cast<uint32_t>(out.size());
    for (uint32_t &t : delta) {
        const uint32_t target = t;
        t = target * classes | (outs[target].empty() ? 0 : MORVIK_SIGN_OUT);
    }

    std::vector<morvik_sign> signs(list, list + n);
    g->count = static_cast<uint32_t>(n);
    g->states = static_cast<uint32_t>(states);
    g->signs = morvik_signs_copy(h, signs);
    g->next = morvik_signs_copy(h, delta);
    g->out_at = morvik_signs_copy(h, out_at);
    g->out = morvik_signs_copy(h, out);
    if (!g->signs || !g->next || !g->out_at || !g->out) return failed();
    *why = MORVIK_LOAD_OK;
    dtree_trace(1, "DTREE: %zu signs, %zu states of %u classes\n", n, states, classes);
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

/* Matches one decision remembers: a text with more exceptions or more
 * candidates than this is decided on the first ones. */
constexpr int morvik_sign_keep = 32;

struct morvik_span {
    size_t start, end; /* end is one past the last byte */
};

bool morvik_inside(size_t start, size_t end, const morvik_span &outer)
{
    return outer.start <= start && end <= outer.end;
}

/* Whether candidate a (sign sa at start a) goes before b. */
bool morvik_sign_better(const morvik_sign &sa, size_t a, uint32_t na, const morvik_sign &sb, size_t b, uint32_t nb)
{
    const bool strong_a = sa.flag == DTREE_FLAG_STRONG, strong_b = sb.flag == DTREE_FLAG_STRONG;
    if (strong_a != strong_b) return strong_a;
    if (!strong_a && sa.rank != sb.rank) return sa.rank > sb.rank;
    if (a != b) return a < b;
    return na < nb;
}

/* Whether a sign may win over the rival at all. */
bool morvik_sign_beats(const morvik_sign &sg, const morvik_sign_rival &r)
{
    if (sg.flag == DTREE_FLAG_STRONG || r.flag == 0 || r.flag == DTREE_FLAG_NONE) return true;
    return sg.rank > r.rank;
}

}  // namespace

int morvik_signs_pick(const morvik_signs *g, const char *s, size_t len, const morvik_sign_rival *rival,
                      size_t *start)
{
    if (!g || !s) return -1;
    const morvik_sign_rival none{0, 0, 0, 0};
    const morvik_sign_rival &r = rival ? *rival : none;
    morvik_span except[morvik_sign_keep];
    morvik_sign_match cand[morvik_sign_keep];
    int nexcept = 0, ncand = 0;
    morvik_signs_each(g, s, len, [&](uint32_t sign, size_t at) {
        const morvik_sign &sg = g->signs[sign];
        if (sg.flag == DTREE_FLAG_NONE) {
            if (nexcept < morvik_sign_keep) except[nexcept++] = morvik_span{at, at + sg.len};
        } else if (ncand < morvik_sign_keep && morvik_sign_beats(sg, r)) {
            cand[ncand++] = morvik_sign_match{sign, at};
        }
    });
    if (ncand == 0) return -1;

    /* A WEAK or NONE rival's match is a named client's token: a sign word
     * inside it is part of that name. */
    const bool rival_token = r.flag == DTREE_FLAG_WEAK || r.flag == DTREE_FLAG_NONE;
    const morvik_span rival_span{r.start, r.start + r.len};
    int best = -1;
    for (int i = 0; i < ncand; i++) {
        const morvik_sign &sg = g->signs[cand[i].sign];
        const size_t a = cand[i].start, e = a + sg.len;
        if (rival_token && morvik_inside(a, e, rival_span)) continue;
        bool excepted = false;
        for (int k = 0; k < nexcept && !excepted; k++) excepted = morvik_inside(a, e, except[k]);
        if (excepted) continue;
        if (best < 0 || morvik_sign_better(sg, a, cand[i].sign, g->signs[cand[best].sign], cand[best].start,
                                           cand[best].sign))
            best = i;
    }
    if (best < 0) return -1;
    if (start) *start = cand[best].start;
    return static_cast<int>(cand[best].sign);
}
