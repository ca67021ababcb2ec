/*
 * The reference classifier: the classification rules written out as plainly
 * as they are stated (tokens byte by byte, the wildcard matcher as a
 * recursive search, one dup-chain walk per flag question), with lookups of
 * its own. The library's classifier is measured and checked against it:
 * whatever the library does for speed, it must give the same record and the
 * same match for every text.
 */
#include "reference_classify.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cstring>

#include "morvik_internal.h"

namespace {

/* ---- character slots ---------------------------------------------------- */

constexpr unsigned char REF_NO_SLOT = 0xFF;

struct ref_slot_table {
    unsigned char slot[256];
};

constexpr ref_slot_table ref_make_slots()
{
    ref_slot_table t{};
    for (int c = 0; c < 256; c++) {
        unsigned char s = REF_NO_SLOT;
        if (c >= '0' && c <= '9') s = static_cast<unsigned char>(c - '0');
        else if (c >= 'a' && c <= 'z') s = static_cast<unsigned char>(10 + c - 'a');
        else if (c >= 'A' && c <= 'Z') s = static_cast<unsigned char>(10 + c - 'A');
        else if (c == ' ') s = 36;
        else if (c == '-') s = 37;
        else if (c == '_') s = 38;
        else if (c == '/') s = 39;
        else if (c == '\\') s = 40;
        else if (c == '(') s = 41;
        else if (c == ')') s = 42;
        else if (c == '.') s = 43;
        else if (c >= 0x21 && c <= 0x7E) s = DTREE_HASH_ANY;
        t.slot[c] = s;
    }
    return t;
}

/* Slot of every byte; REF_NO_SLOT for NUL, control bytes and 0x80-0xFF. */
constexpr ref_slot_table ref_slots = ref_make_slots();

inline unsigned ref_slot(char c) { return ref_slots.slot[static_cast<unsigned char>(c)]; }

/* A word character (letter or digit) never ends a pattern. */
inline bool ref_is_word(char c) { return ref_slot(c) < 36; }

/* The position after a character is a boundary when the next one is the end
 * of the text, a byte without a slot, or a separator. */
inline bool ref_is_boundary(char next) { return !ref_is_word(next); }

/* A text character matches a node holding the same character, the same
 * letter in lower case, or the wildcard '.'; the end of the text matches
 * nothing. Only ASCII capitals fold, so no control byte can pass for a digit. */
inline bool ref_char_match(const dtree_dt_node *n, char c)
{
    if (c == '\0') return false;
    char d = n->data;
    return d == c || d == '.' || (c >= 'A' && c <= 'Z' && d == static_cast<char>(c + ('a' - 'A')));
}

inline bool ref_pos_match(dtree_pos_f a, dtree_pos_f b) { return a == 0 || b == 0 || a == b; }



const dtree_dt_node *ref_dtree_get_flag(const dtree_dt_index *h, const dtree_dt_node *n, dtree_flag_f flag,
                                    dtree_pos_f pos)
{
    if (!h || !n || !n->curr) return nullptr;
    for (;;) {
        if ((n->flags & flag) && ref_pos_match(n->pos, pos)) return n;
        if (!n->dup) return nullptr;
        n = dtree_node_ptr(h, n->dup);
    }
}

dtree_flag_f ref_dtree_get_flags(const dtree_dt_index *h, const dtree_dt_node *n, dtree_pos_f pos)
{
    if (!h || !n || !n->curr) return 0;
    dtree_flag_f flags = 0;
    for (;;) {
        if (ref_pos_match(n->pos, pos)) flags = static_cast<dtree_flag_f>(flags | n->flags);
        if (!n->dup) return flags;
        n = dtree_node_ptr(h, n->dup);
    }
}
/* ---- lookup --------------------------------------------------------------- */

/* The wildcard matcher: the node on which the best pattern starting with
 * node n and text t ends. The literal child is tried before the wildcard
 * child; when n and a longer match both end at a boundary, the pattern types
 * decide which one wins. A node at depth d is only ever paired with the
 * text's character d, and each node is tried once, so a search visits every
 * node at most once. */
const dtree_dt_node *ref_dtree_search_node(const dtree_dt_index *h, const dtree_dt_node *n, const char *t,
                                       dtree_pos_f pos)
{
    if (!n->curr || !ref_char_match(n, *t)) return nullptr;
    const char x = t[1];
    const unsigned xslot = ref_slot(x);
    if (xslot == REF_NO_SLOT) {
        if (ref_dtree_get_flag(h, n, DTREE_FLAG_STRONG, pos)) return n;
        if (!n->flags) return nullptr;
    }
    const dtree_dt_node *r = nullptr;
    if (x) {
        if (xslot != REF_NO_SLOT && n->nodes[xslot])
            r = ref_dtree_search_node(h, dtree_node_ptr(h, n->nodes[xslot]), t + 1, pos);
        /* When x itself falls in slot 44 the literal child is the wildcard
         * child; searching it twice would double the work at every level. */
        if (!r && xslot != DTREE_HASH_ANY && n->nodes[DTREE_HASH_ANY])
            r = ref_dtree_search_node(h, dtree_node_ptr(h, n->nodes[DTREE_HASH_ANY]), t + 1, pos);
    }
    if (!n->flags || ref_is_word(x)) return r;
    if (!r) return n;
    const dtree_flag_f fn = ref_dtree_get_flags(h, n, pos);
    const dtree_flag_f fr = ref_dtree_get_flags(h, r, pos);
    const dtree_flag_f chains = DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN;
    if (fn & DTREE_FLAG_STRONG) return (fr & DTREE_FLAG_STRONG) ? r : n;
    if (fr & DTREE_FLAG_STRONG) return r;
    if ((fn & chains) == DTREE_FLAG_CHAIN && !(fr & chains)) return n;
    if (fr & DTREE_FLAG_CHAIN) return r;
    if ((fn & DTREE_FLAG_WEAK) && !(fr & DTREE_FLAG_WEAK)) return n;
    return r;
}

/* The plain matcher: exact (the pattern covers the whole text) or partial
 * (the first pattern that ends at a boundary). */
const dtree_dt_node *ref_dtree_plain_match(const dtree_dt_index *h, const char *t, bool partial, dtree_pos_f pos)
{
    unsigned slot = ref_slot(*t);
    if (slot == REF_NO_SLOT || !h->head->nodes[slot]) return nullptr;
    const dtree_dt_node *n = dtree_node_ptr(h, h->head->nodes[slot]);
    for (;;) {
        if (!ref_char_match(n, *t)) return nullptr;
        const char next = t[1];
        if (ref_is_boundary(next)) {
            if (n->flags && (next == '\0' || partial) && ref_pos_match(n->pos, pos)) return n;
            if (next == '\0') return nullptr;
        }
        slot = ref_slot(next);
        if (slot == REF_NO_SLOT || !n->nodes[slot]) return nullptr;
        n = dtree_node_ptr(h, n->nodes[slot]);
        t++;
    }
}

const dtree_dt_node *ref_dtree_get_node(const dtree_dt_index *h, const char *t, dtree_flag_f sflags, dtree_pos_f pos)
{
    if (!h || !t || !h->head) return nullptr;
    if (!sflags) sflags = h->sflags;
    if (sflags & DTREE_SFLAG_REGEX) {
        if (!*t) return nullptr;
        const dtree_dt_node *head = h->head;
        const dtree_dt_node *r = nullptr;
        unsigned slot = ref_slot(*t);
        if (slot != REF_NO_SLOT && head->nodes[slot])
            r = ref_dtree_search_node(h, dtree_node_ptr(h, head->nodes[slot]), t, pos);
        if (!r && slot != DTREE_HASH_ANY && head->nodes[DTREE_HASH_ANY])
            r = ref_dtree_search_node(h, dtree_node_ptr(h, head->nodes[DTREE_HASH_ANY]), t, pos);
        return r;
    }
    if (!*t) return nullptr;
    return ref_dtree_plain_match(h, t, (sflags & DTREE_SFLAG_PARTIAL) != 0, pos);
}



/* Token positions handed to the tree: 1..253 count the tokens, 254 stands
 * for the last token and every token from the 254th on, 255 for a last token
 * that starts at the very first byte of the string. */
constexpr int morvik_pos_count_max = 253;
constexpr int morvik_pos_last = 254;
constexpr int morvik_pos_only = 255;

/* Slots of the chain list, the chain nodes seen so far in one call. */
constexpr int morvik_chain_slots = 10;

struct ref_cnode {
    int pos;                  /* token number at which the node was recorded */
    const dtree_dt_node *cn;  /* the chain node; null marks a free slot */
    const char *at;           /* where its match starts in the text */
};

/* A candidate and where its pattern matched: the token it was found from;
 * the match's length is the depth of its node, taken for the winner only. */
struct ref_hit {
    const dtree_dt_node *node; /* null while there is none */
    const char *at;
};

/* Working state of one classification. */
struct ref_state {
    const morvik_index *di;
    const char *token;                  /* first byte of the token being looked up */
    int rpos;                           /* token number, counted without limit */
    ref_hit wnode;                   /* best WEAK candidate */
    ref_hit nnode;                   /* best NONE candidate */
    ref_hit chain;                   /* best chain completion */
    ref_hit win;                     /* the node that ended classification early */
    ref_cnode cnodes[morvik_chain_slots];
};

const morvik_keyvalue *ref_get_kverror(const morvik_index *di) { return &di->error; }

/* The record a node stands for; a node without payload (which no loader
 * builds) counts as no match, so the classifier never hands out null. */
const morvik_keyvalue *ref_node_record(const morvik_index *di, const dtree_dt_node *n)
{
    const morvik_keyvalue *kv = static_cast<const morvik_keyvalue *>(n->payload);
    return kv ? kv : ref_get_kverror(di);
}

/* The same partition as dtree_hash_char: slots 1..35 and the digit '0'
 * (slot 0, which it shares with the bytes the tree cannot hold) are the
 * ASCII letters and digits. Tested inline because it runs once per byte. */
inline bool ref_token_byte(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    unsigned char l = static_cast<unsigned char>(u | 0x20);
    return (u >= '0' && u <= '9') || (l >= 'a' && l <= 'z');
}

/* A newcomer with the same rank (or, for NONE, any newcomer) replaces the
 * incumbent only when its record was created before the incumbent's. For
 * records in the first data slab that is the order of their storage offsets;
 * beyond it, the slab number decides before the offset, so the winner never
 * depends on where the system allocator put the slabs. */
bool ref_stored_before(const ref_state &st, const dtree_dt_node *n,
                          const dtree_dt_node *incumbent)
{
    if (n->payload == incumbent->payload) return false;
    const dtree_dt_index *h = &st.di->dti;
    return morvik_record_order(h, n->payload) < morvik_record_order(h, incumbent->payload);
}

void ref_chain_compete(ref_state &st, const dtree_dt_node *n, const char *at)
{
    if (!st.chain.node || n->rank > st.chain.node->rank) st.chain = ref_hit{n, at};
}

/* Ends classification with n, found from at. */
const morvik_keyvalue *ref_win(ref_state &st, const dtree_dt_node *n, const char *at)
{
    st.win = ref_hit{n, at};
    return ref_node_record(st.di, n);
}

/* One chain node n against the chain list. Returns the record that ends the
 * classification (a chain of rank 0 completed), or null to go on. A
 * completed chain's match is that of the pattern whose record wins: n when it
 * was waiting for an earlier entry, the earlier entry when that one was
 * waiting for n. */
const morvik_keyvalue *ref_chain_step(ref_state &st, const dtree_dt_node *n)
{
    if (n->cparam) {
    } else {
    }
    bool bcvalid = false;
    int i = 0;
    for (; i < morvik_chain_slots && st.cnodes[i].cn; i++) {
        const dtree_dt_node *e = st.cnodes[i].cn;
        int d = st.rpos - st.cnodes[i].pos;

        /* Backward: n waits for the record of e. A null chain parameter
         * waits for nothing, whatever the entry's payload. */
        if (n->cparam && e->payload == n->cparam && n->dir <= 0) {
            if (n->dir < 0 && d > -static_cast<int>(n->dir)) continue;
            if (n->flags & DTREE_FLAG_BCHAIN) {
                bcvalid = true;
            } else if (n->rank == 0) {
                return ref_win(st, n, st.token);
            } else {
                ref_chain_compete(st, n, st.token);
            }
        }

        /* Forward: e waits for the record of n, within e's dir tokens. */
        if (e->cparam && e->cparam == n->payload && e->dir > 0) {
            if (d > e->dir || n->cparam) continue;
            if (e->rank == 0) return ref_win(st, e, st.cnodes[i].at);
            ref_chain_compete(st, e, st.cnodes[i].at);
        }
    }

    if (bcvalid || !n->cparam || n->dir > 0) {
        /* i is the first free slot, or the slot count when the list is full,
         * in which case the node is silently not recorded. */
        if (i < morvik_chain_slots) {
            st.cnodes[i].pos = st.rpos;
            st.cnodes[i].cn = n;
            st.cnodes[i].at = st.token;
        }
    }
    return nullptr;
}

/* Looks up the text from token on at position pos and lets what it finds
 * compete. Returns the record that ends the classification, or null. */
const morvik_keyvalue *ref_classify_token(ref_state &st, const char *token, int pos)
{
    const dtree_dt_index *h = &st.di->dti;
    st.token = token;
    const dtree_dt_node *node = ref_dtree_get_node(h, token, 0, 0);
    if (!node) {
        return nullptr;
    }

    dtree_pos_f p = static_cast<dtree_pos_f>(pos);
    if (!ref_dtree_get_flag(h, node, DTREE_FLAG_TOKEN, p)) return nullptr;

    const dtree_dt_node *s = ref_dtree_get_flag(h, node, DTREE_FLAG_STRONG, p);
    if (s) return ref_win(st, s, token);

    const dtree_dt_node *w = ref_dtree_get_flag(h, node, DTREE_FLAG_WEAK, p);
    if (w) {
        const dtree_dt_node *in = st.wnode.node;
        if (!in || w->rank > in->rank || (w->rank == in->rank && ref_stored_before(st, w, in))) {
            st.wnode = ref_hit{w, token};
        }
    } else {
        const dtree_dt_node *n = ref_dtree_get_flag(h, node, DTREE_FLAG_NONE, p);
        if (n && (!st.nnode.node || ref_stored_before(st, n, st.nnode.node))) st.nnode = ref_hit{n, token};
    }

    const dtree_dt_node *c = ref_dtree_get_flag(h, node, DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN, p);
    if (c && c->curr) {
        /* The nodes after c on its dup chain count whatever their position. */
        for (const dtree_dt_node *n = c; n->curr; n = dtree_node_ptr(h, n->dup)) {
            if (n->flags & (DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN)) {
                const morvik_keyvalue *r = ref_chain_step(st, n);
                if (r) return r;
            }
            if (!n->dup) break;
        }
    }
    return nullptr;
}

/* The winner of a call whose text has been read to its end, or null. */
ref_hit ref_final(const ref_state &st)
{
    if (st.chain.node) {
        if (st.wnode.node && st.wnode.node->rank > st.chain.node->rank) return st.wnode;
        return st.chain;
    }
    if (st.wnode.node) return st.wnode;
    return st.nnode;
}

const morvik_keyvalue *ref_result(const morvik_index *di, const char *str, ref_hit hit, morvik_match *m);

/* ---- signs anywhere ------------------------------------------------------ */

inline char ref_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/* Whether sign g stands at str[at..]. */
bool ref_sign_at(const morvik_sign &g, const char *str, size_t len, size_t at)
{
    if (at + g.len > len) return false;
    for (size_t k = 0; k < g.len; k++)
        if (ref_fold(str[at + k]) != ref_fold(g.text[k])) return false;
    return true;
}

/* The sign that wins over the ordinary winner hit, by the rule as stated
 * (morvik_signs_pick): every match of every sign; of the candidates that
 * may beat the rival the best 32, of the exceptions the 32 that start first
 * (the longer at one start); a candidate inside an exception's match or
 * inside a WEAK or NONE winner's match does not count; S before W, higher
 * rank, earlier start, sign written first. -1 or the sign, *start set. */
int ref_sign_pick(const morvik_index *di, const char *str, ref_hit hit, size_t *start)
{
    const morvik_signs *g = di->signs;
    const size_t len = strlen(str);
    dtree_flag_f rflag = 0;
    unsigned rrank = 0;
    size_t rstart = 0, rend = 0;
    if (hit.node) {
        const dtree_flag_f f = hit.node->flags;
        rflag = (f & DTREE_FLAG_WEAK) ? DTREE_FLAG_WEAK : (f & DTREE_FLAG_NONE) ? DTREE_FLAG_NONE : DTREE_FLAG_CHAIN;
        rrank = hit.node->rank;
        rstart = static_cast<size_t>(hit.at - str);
        rend = rstart + static_cast<size_t>(dtree_node_depth(&di->dti, hit.node));
    }
    struct span {
        size_t a, e;
        uint32_t sign;
    };
    auto better = [g](const span &c, const span &d) {
        const morvik_sign &x = g->signs[c.sign], &y = g->signs[d.sign];
        const bool xs = x.flag == DTREE_FLAG_STRONG, ys = y.flag == DTREE_FLAG_STRONG;
        if (xs != ys) return xs;
        if (!xs && x.rank != y.rank) return x.rank > y.rank;
        if (c.a != d.a) return c.a < d.a;
        return c.sign < d.sign;
    };
    std::vector<span> except, cand;
    for (size_t at = 0; at < len; at++) {
        for (uint32_t i = 0; i < g->count; i++) {
            const morvik_sign &sg = g->signs[i];
            if (!ref_sign_at(sg, str, len, at)) continue;
            const span m{at, at + sg.len, i};
            if (sg.flag == DTREE_FLAG_NONE) except.push_back(m);
            else if (sg.flag == DTREE_FLAG_STRONG || rflag == 0 || rflag == DTREE_FLAG_NONE || sg.rank > rrank)
                cand.push_back(m);
        }
    }
    std::sort(cand.begin(), cand.end(), better);
    if (cand.size() > MORVIK_SIGN_KEEP) cand.resize(MORVIK_SIGN_KEEP);
    std::stable_sort(except.begin(), except.end(), [](const span &x, const span &y) { return x.a != y.a ? x.a < y.a : x.e > y.e; });
    if (except.size() > MORVIK_SIGN_KEEP) except.resize(MORVIK_SIGN_KEEP);
    for (const span &c : cand) {
        if ((rflag == DTREE_FLAG_WEAK || rflag == DTREE_FLAG_NONE) && rstart <= c.a && c.e <= rend) continue;
        bool out = false;
        for (const span &e : except) out = out || (e.a <= c.a && c.e <= e.e);
        if (out) continue;
        *start = c.a;
        return static_cast<int>(c.sign);
    }
    return -1;
}

/* The end of a call no strong entry decided: the ordinary winner, or a
 * sign. */
const morvik_keyvalue *ref_finish(const morvik_index *di, const char *str, ref_hit hit, morvik_match *m)
{
    size_t at = 0;
    const int sign = di->signs ? ref_sign_pick(di, str, hit, &at) : -1;
    if (sign < 0) return ref_result(di, str, hit, m);
    if (m) *m = morvik_match{at, di->signs->signs[sign].len};
    return di->signs->signs[sign].record;
}

/* The record of a call and, when m is given, where its pattern matched. */
const morvik_keyvalue *ref_result(const morvik_index *di, const char *str, ref_hit hit, morvik_match *m)
{
    if (!hit.node) return ref_get_kverror(di);
    if (m) {
        int depth = dtree_node_depth(&di->dti, hit.node);
        m->start = static_cast<size_t>(hit.at - str);
        m->length = depth > 0 ? static_cast<size_t>(depth) : 0;
    }
    return ref_node_record(di, hit.node);
}


}  // namespace

const morvik_keyvalue *ref_classify(const morvik_index *di, const char *str, morvik_match *m)
{
    if (m) *m = morvik_match{0, 0};
    if (!str || !*str) return ref_get_kverror(di);
    if (!di->dti.head) return di->signs ? ref_finish(di, str, ref_hit{nullptr, nullptr}, m) : ref_get_kverror(di);

    ref_state st;
    st.di = di;
    st.token = str;
    st.rpos = 0;
    st.wnode = st.nnode = st.chain = st.win = ref_hit{nullptr, nullptr};
    memset(st.cnodes, 0, sizeof st.cnodes);

    int pos = 0;
    bool on = false;
    const char *token = str;
    for (const char *p = str; *p; p++) {
        if (ref_token_byte(*p)) {
            if (!on) {
                st.rpos++;
                token = p;
                if (pos <= morvik_pos_count_max) pos++;
            }
            if (p[1] != '\0') {
                on = true;
                continue;
            }
        } else if (!on) {
            continue;
        }

        /* p is on the token's last byte (at the end of the string) or on the
         * separator after it. The last token is looked up once more, as the
         * last one, unless the positions have already run out at 254. */
        for (;;) {
            const morvik_keyvalue *r = ref_classify_token(st, token, pos);
            if (r) return ref_result(di, str, st.win, m);
            if (pos > morvik_pos_count_max || p[1] != '\0') break;
            pos = token == str ? morvik_pos_only : morvik_pos_last;
        }
        on = false;
    }
    return ref_finish(di, str, ref_final(st), m);
}
