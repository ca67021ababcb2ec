/*
 * The classifier index (morvik_index) and its record operations, and the
 * classification of a User-Agent against an index (morvik_classify).
 *
 * Classification cuts the text into tokens of ASCII letters and digits and
 * looks up the text from each token to the end of the string. The patterns
 * found compete by type:
 *
 *     STRONG  the first one in token order wins at once
 *     WEAK    best rank; equal ranks go to the record created first
 *     NONE    record created first; only for tokens without a WEAK match
 *     CHAIN   completes against patterns recorded at earlier tokens
 *
 * Everything a call needs lives in its frame; the index is only read, so any
 * number of threads may classify against one index at once.
 */
#include "morvik_client.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "dtree_match.h"
#include "dtree_trace.h"
#include "morvik_internal.h"
#include "morvik_signs.h"

namespace {

/* Token positions handed to the tree: 1..253 count the tokens, 254 stands
 * for the last token and every token from the 254th on, 255 for a last token
 * that starts at the very first byte of the string. */
constexpr int morvik_pos_count_max = 253;
constexpr int morvik_pos_last = 254;
constexpr int morvik_pos_only = 255;

/* Slots of the chain list, the chain nodes seen so far in one call. */
constexpr int morvik_chain_slots = 10;

struct morvik_cnode {
    int pos;                  /* token number at which the node was recorded */
    const dtree_dt_node *cn;  /* the chain node */
    const char *at;           /* where its match starts in the text */
    const char *end;          /* and its last byte */
};

/* A candidate and where its pattern matched: from the token it was found
 * from to the byte paired with its node. */
struct morvik_hit {
    const dtree_dt_node *node; /* null while there is none */
    const char *at;
    const char *end;
    const morvik_keyvalue *sign; /* the record of a sign that won, else null */
};

/* Working state of one classification. */
struct morvik_classify_state {
    const morvik_index *di;
    const char *token;                  /* first byte of the token being looked up */
    const char *token_end;              /* last byte of the pattern found from it */
    int rpos;                           /* token number, counted without limit */
    morvik_hit wnode;                   /* best WEAK candidate */
    morvik_hit nnode;                   /* best NONE candidate */
    morvik_hit chain;                   /* best chain completion */
    morvik_hit win;                     /* the node that ended classification early */
    int ncnodes;                        /* slots of cnodes in use */
    morvik_cnode cnodes[morvik_chain_slots];
};

const morvik_keyvalue *morvik_get_kverror(const morvik_index *di) { return &di->error; }

/* The record a node stands for; a node without payload (which no loader
 * builds) counts as no match, so the classifier never hands out null. */
const morvik_keyvalue *morvik_node_record(const morvik_index *di, const dtree_dt_node *n)
{
    const morvik_keyvalue *kv = static_cast<const morvik_keyvalue *>(n->payload);
    return kv ? kv : morvik_get_kverror(di);
}

/* The token bytes: exactly the ASCII letters and digits, the same partition
 * as dtree_hash_char's slots 0..35 ('0' shares slot 0 with the bytes the
 * tree cannot hold, so the test is by value). A table, because it runs once
 * per byte. */
struct morvik_word_table {
    bool word[256];
};

constexpr morvik_word_table morvik_make_words()
{
    morvik_word_table t{};
    for (int c = 0; c < 256; c++) t.word[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return t;
}

constexpr morvik_word_table morvik_words = morvik_make_words();

inline bool morvik_token_byte(char c) { return morvik_words.word[static_cast<unsigned char>(c)]; }

/* What a node's dup chain says at one position: the first entry of each
 * kind whose position is compatible, as dtree_get_flag finds it, gathered
 * in one walk instead of one walk per question. */
struct morvik_answers {
    const dtree_dt_node *token;  /* any entry */
    const dtree_dt_node *strong;
    const dtree_dt_node *weak;
    const dtree_dt_node *none;
    const dtree_dt_node *chain;  /* CHAIN or BCHAIN */
};

morvik_answers morvik_answers_of(const dtree_dt_index *h, const dtree_dt_node *node, dtree_pos_f pos)
{
    morvik_answers a{nullptr, nullptr, nullptr, nullptr, nullptr};
    for (const dtree_dt_node *n = node;; n = dtree_node_ptr(h, n->dup)) {
        if (n->pos == 0 || pos == 0 || n->pos == pos) {
            const dtree_flag_f f = n->flags;
            if (!a.token && (f & DTREE_FLAG_TOKEN)) a.token = n;
            /* A strong entry settles the token: nothing else is asked. */
            if (f & DTREE_FLAG_STRONG) {
                a.strong = n;
                return a;
            }
            if (!a.weak && (f & DTREE_FLAG_WEAK)) a.weak = n;
            if (!a.none && (f & DTREE_FLAG_NONE)) a.none = n;
            if (!a.chain && (f & (DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN))) a.chain = n;
        }
        if (!n->dup) return a;
    }
}

/* A newcomer with the same rank (or, for NONE, any newcomer) replaces the
 * incumbent only when its record was created before the incumbent's. For
 * records in the first data slab that is the order of their storage offsets;
 * beyond it, the slab number decides before the offset, so the winner never
 * depends on where the system allocator put the slabs. */
bool morvik_stored_before(const morvik_classify_state &st, const dtree_dt_node *n,
                          const dtree_dt_node *incumbent)
{
    if (n->payload == incumbent->payload) return false;
    const dtree_dt_index *h = &st.di->dti;
    return morvik_record_order(h, n->payload) < morvik_record_order(h, incumbent->payload);
}

void morvik_chain_compete(morvik_classify_state &st, morvik_hit h)
{
    if (!st.chain.node || h.node->rank > st.chain.node->rank) st.chain = h;
}

/* Ends classification with h. */
const morvik_keyvalue *morvik_win(morvik_classify_state &st, morvik_hit h)
{
    st.win = h;
    return morvik_node_record(st.di, h.node);
}

/* One chain node n against the chain list. Returns the record that ends the
 * classification (a chain of rank 0 completed), or null to go on. A
 * completed chain's match is that of the pattern whose record wins: n when it
 * was waiting for an earlier entry, the earlier entry when that one was
 * waiting for n. */
const morvik_keyvalue *morvik_chain_step(morvik_classify_state &st, const dtree_dt_node *n)
{
    if (n->cparam) {
        dtree_trace(2, "dtree_classify() looking for pchain %p at dir: %d\n", n->cparam,
                    static_cast<int>(n->dir));
    } else {
        dtree_trace(2, "dtree_classify() pchain candidate %p\n", n->payload);
    }
    bool bcvalid = false;
    int i = 0;
    for (; i < st.ncnodes; i++) {
        const dtree_dt_node *e = st.cnodes[i].cn;
        int d = st.rpos - st.cnodes[i].pos;

        /* Backward: n waits for the record of e. A null chain parameter
         * waits for nothing, whatever the entry's payload. */
        if (n->cparam && e->payload == n->cparam && n->dir <= 0) {
            dtree_trace(2, "dtree_classify() pchain match: %p('%d'):%d %d\n", e->payload, i,
                        st.cnodes[i].pos, st.rpos);
            if (n->dir < 0 && d > -static_cast<int>(n->dir)) continue;
            if (n->flags & DTREE_FLAG_BCHAIN) {
                bcvalid = true;
            } else if (n->rank == 0) {
                return morvik_win(st, morvik_hit{n, st.token, st.token_end, nullptr});
            } else {
                morvik_chain_compete(st, morvik_hit{n, st.token, st.token_end, nullptr});
            }
        }

        /* Forward: e waits for the record of n, within e's dir tokens. */
        if (e->cparam && e->cparam == n->payload && e->dir > 0) {
            dtree_trace(2, "dtree_classify() pchain forward match: %p('%d'):%d %d\n", e->cparam,
                        i, st.cnodes[i].pos, st.rpos);
            if (d > e->dir || n->cparam) continue;
            const morvik_hit waiting{e, st.cnodes[i].at, st.cnodes[i].end, nullptr};
            if (e->rank == 0) return morvik_win(st, waiting);
            morvik_chain_compete(st, waiting);
        }
    }

    if (bcvalid || !n->cparam || n->dir > 0) {
        /* i is the first free slot, or the slot count when the list is full,
         * in which case the node is silently not recorded. */
        if (i < morvik_chain_slots) {
            st.cnodes[i] = morvik_cnode{st.rpos, n, st.token, st.token_end};
            st.ncnodes++;
            dtree_trace(2, "dtree_classify() pchain added: %p('%d'):%d\n", n->payload, i,
                        st.rpos);
        }
    }
    return nullptr;
}

/* Lets what node (the lookup of the text from token on, not null) holds at
 * position pos compete. Returns the record that ends the classification, or
 * null. */
const morvik_keyvalue *morvik_classify_token(morvik_classify_state &st, const dtree_dt_node *node, const char *token,
                                             const char *end, int pos)
{
    st.token = token;
    st.token_end = end;
    const dtree_dt_index *h = &st.di->dti;
#if DTREE_TRACE_LEVEL >= 2
    char buf[DTREE_PATH_MAX];
    dtree_trace(2, "dtree_classify() token %d(%d): '%s' = '%s':%d\n", pos, st.rpos, token,
                dtree_node_path(h, node, buf), static_cast<int>(node->flags));
#endif

    const morvik_answers a = morvik_answers_of(h, node, static_cast<dtree_pos_f>(pos));
    if (!a.token) return nullptr;

    if (a.strong) return morvik_win(st, morvik_hit{a.strong, token, end, nullptr});

    if (const dtree_dt_node *w = a.weak) {
        const dtree_dt_node *in = st.wnode.node;
        if (!in || w->rank > in->rank || (w->rank == in->rank && morvik_stored_before(st, w, in))) {
            st.wnode = morvik_hit{w, token, end, nullptr};
        }
    } else if (const dtree_dt_node *n = a.none) {
        if (!st.nnode.node || morvik_stored_before(st, n, st.nnode.node)) st.nnode = morvik_hit{n, token, end, nullptr};
    }

    if (a.chain && a.chain->curr) {
        /* The nodes after the first chain entry on its dup chain count
         * whatever their position. */
        for (const dtree_dt_node *n = a.chain; n->curr; n = dtree_node_ptr(h, n->dup)) {
            if (n->flags & (DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN)) {
                const morvik_keyvalue *r = morvik_chain_step(st, n);
                if (r) return r;
            }
            if (!n->dup) break;
        }
    }
    return nullptr;
}

}  // namespace

/* ---- index lifecycle ---------------------------------------------------- */

void morvik_init_index(morvik_index *di)
{
    if (!di) return;
    di->error.id = "serror";
    di->error.keys = nullptr;
    di->error.values = nullptr;
    di->error.size = 0;
    di->data_version = nullptr;
    di->signs = nullptr;
    dtree_init_index(&di->dti);
}

void morvik_free(morvik_index *di)
{
    if (!di) return;
    dtree_free(&di->dti);
    morvik_init_index(di);
}

/* ---- records ------------------------------------------------------------ */

const morvik_keyvalue *morvik_get(const morvik_index *di, const char *str)
{
    if (!str || !di->dti.head) return morvik_get_kverror(di);
    const dtree_dt_node *n = dtree_get_node(&di->dti, str, DTREE_SFLAG_EXACT, 0);
    if (n && n->payload) return static_cast<const morvik_keyvalue *>(n->payload);
    return morvik_get_kverror(di);
}

namespace {

/* ASCII lower case, as strcasecmp compares. */
inline int morvik_fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

/* The slot of the first key equal to key ignoring ASCII case, or -1. */
int morvik_key_slot(const morvik_keyvalue *kvd, const char *key)
{
    if (!kvd || !key) return -1;
    /* Most keys differ in their first letter already; comparing it first
     * saves a call per key on the importer's every property. */
    const int first = morvik_fold(static_cast<unsigned char>(key[0]));
    for (uint16_t i = 0; i < kvd->size; i++) {
        const char *k = kvd->keys[i];
        if (k && morvik_fold(static_cast<unsigned char>(k[0])) == first && strcasecmp(k, key) == 0) return i;
    }
    return -1;
}

}  // namespace

const char *morvik_get_kvalue(const morvik_keyvalue *kvd, const char *key)
{
    int i = morvik_key_slot(kvd, key);
    return i < 0 ? nullptr : kvd->values[i];
}

const char **morvik_get_value_pos(morvik_keyvalue *kvd, const char *key)
{
    int i = morvik_key_slot(kvd, key);
    return i < 0 ? nullptr : &kvd->values[i];
}

const char *morvik_get_id(void *payload)
{
    return payload ? static_cast<const morvik_keyvalue *>(payload)->id : nullptr;
}

const char *morvik_get_version(void) { return MORVIK_VERSION; }

/* ---- shared with the loaders (morvik_load.cc holds the rest) ----------- */

uint64_t morvik_record_order(const dtree_dt_index *h, const void *block)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(block);
    for (size_t s = 0; s < DTREE_DC_MAX_SLABS && s <= h->dc_slab_count; s++) {
        uintptr_t base = reinterpret_cast<uintptr_t>(h->dc_slabs[s]);
        if (base && a >= base && a - base < DTREE_DC_SLAB_SIZE)
            return static_cast<uint64_t>(s) * DTREE_DC_SLAB_SIZE + (a - base);
    }
    return UINT64_MAX;
}

/* ---- classification ----------------------------------------------------- */

namespace {

/* The first offset from which a token of the len bytes at s runs into the
 * last byte or stops one before it, that is, one past the last separator
 * before the last byte. */
size_t morvik_last_token_from(const char *s, size_t len)
{
    size_t i = len < 2 ? 0 : len - 1;
    while (i > 0 && morvik_token_byte(s[i - 1])) i--;
    return i;
}

/* The winner of a call whose text has been read to its end, or null. */
morvik_hit morvik_final(const morvik_classify_state &st)
{
    if (st.chain.node) {
        if (st.wnode.node && st.wnode.node->rank > st.chain.node->rank) return st.wnode;
        return st.chain;
    }
    if (st.wnode.node) return st.wnode;
    return st.nnode;
}

/* The winner of a call that no strong entry decided: the ordinary entries'
 * (morvik_final), unless a sign of the index wins over it (morvik_signs_pick
 * has the rule). The signs are one pass over the whole text. */
morvik_hit morvik_final_signs(const morvik_classify_state &st, const morvik_text &t)
{
    const char *str = t.str;
    const morvik_hit fin = morvik_final(st);
    const morvik_signs *g = st.di->signs;
    /* Most texts hold no sign at all: the search made already says so. */
    if (!g || (t.sign_index == g && t.sign_count == 0)) return fin;
    morvik_sign_rival rival{0, 0, 0, 0};
    if (fin.node) {
        const dtree_flag_f f = fin.node->flags;
        rival.flag = (f & DTREE_FLAG_WEAK) ? DTREE_FLAG_WEAK : (f & DTREE_FLAG_NONE) ? DTREE_FLAG_NONE : DTREE_FLAG_CHAIN;
        rival.rank = fin.node->rank;
        rival.start = static_cast<size_t>(fin.at - str);
        rival.len = static_cast<size_t>(fin.end - fin.at) + 1;
    }
    size_t at = 0;
    const int sign = t.sign_index == g ? morvik_signs_pick_from(g, t.sign_found, t.sign_count, &rival, &at)
                                       : morvik_signs_pick(g, str, t.len, &rival, &at);
    if (sign < 0) return fin;
    const morvik_sign &sg = g->signs[sign];
    dtree_trace(2, "dtree_classify() sign '%s' at %zu wins\n", sg.text, at);
    return morvik_hit{nullptr, str + at, str + at + sg.len - 1, sg.record};
}

/* The record of a call and, when m is given, where its pattern matched. */
const morvik_keyvalue *morvik_result(const morvik_index *di, const char *str, morvik_hit hit, morvik_match *m)
{
    if (hit.sign) {
        if (m) *m = morvik_match{static_cast<size_t>(hit.at - str), static_cast<size_t>(hit.end - hit.at) + 1};
        return hit.sign;
    }
    if (!hit.node) return morvik_get_kverror(di);
    if (m) {
        m->start = static_cast<size_t>(hit.at - str);
        m->length = static_cast<size_t>(hit.end - hit.at) + 1;
    }
    return morvik_node_record(di, hit.node);
}

}  // namespace

const morvik_keyvalue *morvik_classify(const morvik_index *di, const char *str)
{
    return morvik_classify_match(di, str, nullptr);
}

namespace {

/* The classification of a text that is not empty against an index with a
 * tree. */
const morvik_keyvalue *morvik_classify_run(const morvik_index *di, const morvik_text &t, morvik_match *m)
{
    const char *str = t.str;
    dtree_trace(2, "morvik_classify() UA: '%s'\n", str);
    morvik_classify_state st;
    st.di = di;
    st.token = str;
    st.rpos = 0;
    st.token_end = str;
    st.wnode = st.nnode = st.chain = st.win = morvik_hit{nullptr, nullptr, nullptr, nullptr};
    st.ncnodes = 0;

    /* Tokens are the runs of letters and digits. The text from each token
     * to the end of the string is looked up once; the last token's answers
     * are asked again at the last position (254, or 255 for a token at the
     * very first byte) when the byte after it is the end of the string, or
     * the one after its separator is, unless positions ran out at 254.
     *
     * The tokens are found from a bit mask of the token bytes, 64 bytes at a
     * time: a byte-by-byte scan would mispredict the end of almost every
     * token. A token is the last one exactly when no separator stands
     * between it and the string's last byte. A token no pattern can start,
     * as the tree's start table tells, is passed over without a walk. */
    const dtree_dt_index *h = &di->dti;
    const dtree_flag_f sflags = h->sflags;
    const bool regex = (sflags & DTREE_SFLAG_REGEX) != 0;
    const packed_ptr head_any = h->head->nodes[DTREE_HASH_ANY];
    const uint64_t *start_table = dtree_starts(h);
    const size_t len = t.len;
    int rpos = 0;
    /* The token at byte at, its start-table cell given: true once the call
     * is decided. */
    auto visit = [&](size_t at, dtree_start_cell cell) __attribute__((always_inline)) {
        const char *token = str + at;
        rpos++;
        const char *end;
        const dtree_dt_node *node = nullptr;
        if (dtree_may_start(start_table, cell)) {
            const unsigned slot = dtree_slot(*token);
            node = regex ? dtree_search_word(h, head_any, token, slot, &end)
                         : dtree_plain_match(h, token, (sflags & DTREE_SFLAG_PARTIAL) != 0, 0, &end);
        }
        /* Positions count to 254 and stay there. */
        int pos = rpos <= morvik_pos_count_max ? rpos : morvik_pos_last;
        if (!node) {
            dtree_trace(2, "dtree_classify() token %d(%d): '%s' = '%s':%d\n", pos, rpos, token, "", 0);
            return false;
        }
        st.rpos = rpos;
        if (morvik_classify_token(st, node, token, end, pos)) return true;
        if (pos <= morvik_pos_count_max && at >= t.last_from) {
            pos = token == str ? morvik_pos_only : morvik_pos_last;
            if (morvik_classify_token(st, node, token, end, pos)) return true;
        }
        return false;
    };
    if (t.listed) {
        for (size_t k = 0; k < t.tokens; k++) {
            if (visit(t.at[k], dtree_start_cell{t.row[k], t.bit[k]})) return morvik_result(di, str, st.win, m);
        }
        return morvik_result(di, str, morvik_final_signs(st, t), m);
    }
    const bool decided = morvik_each_token(
        str, len, [&](size_t at) { return visit(at, dtree_start_cell_of(str, len, at, dtree_slot(str[at]))); });
    return morvik_result(di, str, decided ? st.win : morvik_final_signs(st, t), m);
}

/* A text without its token list. */
void morvik_text_measure(morvik_text *t, const char *str)
{
    t->str = str;
    t->len = strlen(str);
    t->last_from = morvik_last_token_from(str, t->len);
    t->listed = 0;
    t->tokens = 0;
    t->sign_index = nullptr;
    t->sign_found = nullptr;
    t->sign_count = 0;
}

}  // namespace

static_assert(MORVIK_TEXT_MAX <= UINT16_MAX + 1, "a token's offset fits 16 bits");

void morvik_text_read(morvik_text *t, const char *str)
{
    morvik_text_measure(t, str);
    const size_t len = t->len;
    if (len > MORVIK_TEXT_MAX) return;
    size_t n = 0;
    morvik_each_token(str, len, [&](size_t at) {
        const dtree_start_cell c = dtree_start_cell_of(str, len, at, dtree_slot(str[at]));
        t->at[n] = static_cast<uint16_t>(at);
        t->row[n] = static_cast<uint16_t>(c.row);
        t->bit[n] = static_cast<uint8_t>(c.bit);
        n++;
        return false;
    });
    t->tokens = n;
    t->listed = 1;
}

namespace {

/* An index without a tree may still hold signs. */
const morvik_keyvalue *morvik_classify_any(const morvik_index *di, const morvik_text &t, morvik_match *m)
{
    if (di->dti.head) return morvik_classify_run(di, t, m);
    morvik_classify_state st{};
    st.di = di;
    return morvik_result(di, t.str, morvik_final_signs(st, t), m);
}

}  // namespace

const morvik_keyvalue *morvik_classify_text(const morvik_index *di, const morvik_text *t, morvik_match *m)
{
    if (m) *m = morvik_match{0, 0};
    if (!t || !t->str || t->len == 0) return morvik_get_kverror(di);
    return morvik_classify_any(di, *t, m);
}

const morvik_keyvalue *morvik_classify_match(const morvik_index *di, const char *str, morvik_match *m)
{
    if (m) *m = morvik_match{0, 0};
    if (!str || !*str) return morvik_get_kverror(di);
    morvik_text t;
    morvik_text_measure(&t, str);
    return morvik_classify_any(di, t, m);
}
