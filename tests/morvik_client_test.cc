// Tests of the classifier index, its record functions and the classification
// of User-Agents. Indexes are built directly through the tree interface: each
// record is carved from the index's data slabs and each pattern is stored with
// dtree_add_entry, so every fixture states exactly the types, positions, ranks,
// directions and chain partners it relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvik_client.h"

namespace {

// ---- fixture helpers --------------------------------------------------------

struct test_index {
    morvik_index di;
    std::map<std::string, morvik_keyvalue *> records;

    explicit test_index(dtree_flag_f sflags = DTREE_SFLAG_PARTIAL)
    {
        morvik_init_index(&di);
        di.dti.sflags = sflags;
    }
    ~test_index() { morvik_free(&di); }
    test_index(const test_index &) = delete;
    test_index &operator=(const test_index &) = delete;

    // A record carved from the index's data slabs: the id string and the
    // arrays first, the record itself last, so records are laid out in the
    // order this is called.
    morvik_keyvalue *record(const char *id,
                            std::initializer_list<std::pair<const char *, const char *>> kv = {})
    {
        dtree_dt_index *h = &di.dti;
        char *sid = dtree_alloc_string(h, id, static_cast<int>(std::strlen(id)));
        const char **keys = nullptr;
        const char **values = nullptr;
        if (kv.size() > 0) {
            keys = static_cast<const char **>(dtree_alloc_mem(h, kv.size() * sizeof(char *)));
            values = static_cast<const char **>(dtree_alloc_mem(h, kv.size() * sizeof(char *)));
        }
        auto *rec = static_cast<morvik_keyvalue *>(dtree_alloc_mem(h, sizeof(morvik_keyvalue)));
        if (!sid || !rec || (kv.size() > 0 && (!keys || !values))) {
            ADD_FAILURE() << "out of index memory for record " << id;
            return nullptr;
        }
        size_t i = 0;
        for (const auto &p : kv) {
            keys[i] = p.first;
            values[i] = p.second;
            i++;
        }
        rec->id = sid;
        rec->keys = keys;
        rec->values = values;
        rec->size = static_cast<uint16_t>(kv.size());
        records[id] = rec;
        return rec;
    }

    morvik_keyvalue *rec(const char *id)
    {
        auto it = records.find(id);
        if (it == records.end()) {
            ADD_FAILURE() << "fixture names unknown record " << id;
            return nullptr;
        }
        return it->second;
    }

    void add(const char *pattern, void *payload, dtree_flag_f type, int pos = 0, int rank = 0,
             int dir = 0, void *cparam = nullptr)
    {
        dtree_dt_add_entry e{};
        e.data = payload;
        e.param = cparam;
        e.flags = type;
        e.pos = static_cast<dtree_pos_f>(pos);
        e.rank = static_cast<dtree_rank_f>(rank);
        e.dir = static_cast<dtree_dir_f>(dir);
        EXPECT_EQ(1, dtree_add_entry(&di.dti, pattern, &e)) << "pattern " << pattern;
    }

    const char *classify(const char *ua) const { return morvik_classify(&di, ua)->id; }
};

dtree_flag_f type_flag(char t)
{
    switch (t) {
    case 'S': return DTREE_FLAG_STRONG;
    case 'W': return DTREE_FLAG_WEAK;
    case 'N': return DTREE_FLAG_NONE;
    case 'C': return DTREE_FLAG_CHAIN;
    case 'B': return DTREE_FLAG_BCHAIN;
    default: ADD_FAILURE() << "bad type " << t; return 0;
    }
}

struct pattern_row {
    const char *text;
    const char *id;
    char type;
    int pos;
    int rank;
    int dir;
    const char *chain;  // id of the cparam record, or null
};

struct check_row {
    const char *ua;
    const char *want;  // "serror": nothing matched
};

struct scenario {
    const char *name;
    dtree_flag_f sflags;
    std::vector<const char *> records;  // created in this order (storage order)
    std::vector<pattern_row> patterns;  // inserted in this order
    std::vector<check_row> checks;
};

void build(test_index &ix, const scenario &s)
{
    for (const char *id : s.records) ix.record(id);
    for (const pattern_row &p : s.patterns) {
        ix.add(p.text, ix.rec(p.id), type_flag(p.type), p.pos, p.rank, p.dir,
               p.chain ? ix.rec(p.chain) : nullptr);
    }
}

std::string repeat_tokens(const char *tok, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += tok;
        s += ' ';
    }
    return s;
}

constexpr dtree_flag_f P = DTREE_SFLAG_PARTIAL;

// ---- classification rules, one fixture per rule --------------------------------

const std::vector<scenario> &rule_scenarios()
{
    static const std::vector<scenario> all = {
        {"first strong in token order wins over everything gathered",
         P,
         {"A", "B", "G"},
         {{"alpha", "A", 'S', 0, 0, 0, nullptr},
          {"beta", "B", 'S', 0, 0, 0, nullptr},
          {"gamma", "G", 'W', 0, 200, 0, nullptr}},
         {{"Mozilla/5.0 (beta; alpha)", "B"},
          {"alpha beta", "A"},
          {"gamma alpha", "A"},
          {"gamma", "G"}}},

        {"weak: higher rank wins whichever token came first; ranks are unsigned",
         P,
         {"LO", "HI"},
         {{"lo", "LO", 'W', 0, 100, 0, nullptr}, {"hi", "HI", 'W', 0, 200, 0, nullptr}},
         {{"lo hi", "HI"}, {"hi lo", "HI"}, {"lo", "LO"}}},

        // Y's pattern goes in first, but X's record was stored first.
        {"weak: equal ranks go to the record stored first",
         P,
         {"X", "Y"},
         {{"yy", "Y", 'W', 0, 2, 0, nullptr}, {"xx", "X", 'W', 0, 2, 0, nullptr}},
         {{"yy xx", "X"}, {"xx yy", "X"}, {"yy yy", "Y"}}},

        {"none: record stored first wins, rank plays no part",
         P,
         {"X", "Y"},
         {{"yy", "Y", 'N', 0, 9, 0, nullptr}, {"xx", "X", 'N', 0, 1, 0, nullptr}},
         {{"yy xx", "X"}, {"xx yy", "X"}}},

        // The NONE record is stored first, so only the type can make W win.
        {"weak beats none",
         P,
         {"NN", "WW"},
         {{"nn", "NN", 'N', 0, 0, 0, nullptr}, {"ww", "WW", 'W', 0, 0, 0, nullptr}},
         {{"nn ww", "WW"}, {"ww nn", "WW"}, {"nn", "NN"}}},

        {"entries of one pattern are picked by the token's position",
         P | DTREE_SFLAG_DUPS,
         {"S2", "W3", "N0"},
         {{"dd", "S2", 'S', 2, 0, 0, nullptr},
          {"dd", "W3", 'W', 3, 0, 0, nullptr},
          {"dd", "N0", 'N', 0, 0, 0, nullptr}},
         {{"dd", "N0"}, {"x dd", "S2"}, {"x y dd", "W3"}, {"x y z dd", "N0"}}},

        {"chain result against weak: weak needs a greater rank",
         P,
         {"A", "C", "W3", "W4"},
         {{"an", "A", 'C', 0, 0, 0, nullptr},
          {"ch", "C", 'C', 0, 3, 0, "A"},
          {"wthree", "W3", 'W', 0, 3, 0, nullptr},
          {"wfour", "W4", 'W', 0, 4, 0, nullptr}},
         {{"an ch wthree", "C"},
          {"wthree an ch", "C"},
          {"an ch wfour", "W4"},
          {"wfour an ch", "W4"},
          {"an wthree", "W3"},
          {"an", "serror"},
          {"ch an", "serror"}}},

        {"chain of rank 0 returns at once, before later tokens are read",
         P,
         {"A", "C0", "C1", "S"},
         {{"an", "A", 'C', 0, 0, 0, nullptr},
          {"czero", "C0", 'C', 0, 0, 0, "A"},
          {"cone", "C1", 'C', 0, 1, 0, "A"},
          {"st", "S", 'S', 0, 0, 0, nullptr}},
         {{"an czero st", "C0"}, {"an cone st", "S"}, {"an cone", "C1"}}},

        {"backward chain: dir -2 reaches 2 tokens back, dir 0 any distance",
         P,
         {"A", "C", "Z"},
         {{"an", "A", 'C', 0, 0, 0, nullptr},
          {"ch", "C", 'C', 0, 1, -2, "A"},
          {"cz", "Z", 'C', 0, 1, 0, "A"}},
         {{"an ch", "C"},
          {"an x ch", "C"},
          {"an x y ch", "serror"},
          {"an x an y ch", "C"},
          {"an a b c d e f g h cz", "Z"}}},

        {"forward chain: the earlier pattern's record, within dir tokens",
         P,
         {"F", "F0", "T", "Q", "S"},
         {{"fa", "F", 'C', 0, 1, 3, "T"},
          {"fzero", "F0", 'C', 0, 0, 3, "T"},
          {"tt", "T", 'C', 0, 0, 0, nullptr},
          {"tc", "T", 'C', 0, 0, 0, "Q"},
          {"st", "S", 'S', 0, 0, 0, nullptr}},
         {{"fa tt", "F"},
          {"fa a b tt", "F"},
          {"fa a b c tt", "serror"},
          {"tt fa", "serror"},
          {"fa tc", "serror"},
          {"fzero tt st", "F0"},
          {"fa tt st", "S"}}},

        {"bchain: a met requirement makes a link, never a result",
         P,
         {"A", "B", "C"},
         {{"an", "A", 'C', 0, 0, 0, nullptr},
          {"bl", "B", 'B', 0, 1, 0, "A"},
          {"ch", "C", 'C', 0, 1, 0, "B"}},
         {{"an bl ch", "C"}, {"bl ch", "serror"}, {"an bl", "serror"}, {"bl an ch", "serror"}}},

        {"chain candidates: greater rank wins, equal rank keeps the earlier",
         P,
         {"A", "C1", "C2", "C3"},
         {{"an", "A", 'C', 0, 0, 0, nullptr},
          {"cone", "C1", 'C', 0, 2, 0, "A"},
          {"ctwo", "C2", 'C', 0, 2, 0, "A"},
          {"cthree", "C3", 'C', 0, 5, 0, "A"}},
         {{"an cone ctwo", "C1"},
          {"an ctwo cone", "C2"},
          {"an cone cthree", "C3"},
          {"an cthree cone", "C3"}}},

        // Ten recorded anchors fill the chain list; the eleventh is dropped.
        {"chain list holds 10 nodes",
         P,
         {"K", "A", "C"},
         {{"k", "K", 'C', 0, 0, 0, nullptr},
          {"an", "A", 'C', 0, 0, 0, nullptr},
          {"ch", "C", 'C', 0, 1, 0, "A"}},
         {{"k k k k k k k k k an ch", "C"}, {"k k k k k k k k k k an ch", "serror"}}},

        {"token positions: 1..n, 254 for the last, 255 for a lone first token",
         P,
         {"P1", "P2", "PL", "PO"},
         {{"pone", "P1", 'S', 1, 0, 0, nullptr},
          {"ptwo", "P2", 'S', 2, 0, 0, nullptr},
          {"plast", "PL", 'S', 254, 0, 0, nullptr},
          {"ponly", "PO", 'S', 255, 0, 0, nullptr}},
         {{"pone x", "P1"},
          {"x pone", "serror"},
          {"x ptwo", "P2"},
          {"ptwo", "serror"},
          {"x y ptwo", "serror"},
          {"x plast", "PL"},
          {"x plast/", "PL"},
          {" plast", "PL"},
          {"plast", "serror"},
          {"plast x", "serror"},
          {"ponly", "PO"},
          {"ponly;", "PO"},
          {" ponly", "serror"},
          {"x ponly", "serror"}}},

        {"partial literal index: a pattern may end at a token boundary",
         P,
         {"AC", "AB", "ABCD"},
         {{"acme", "AC", 'S', 0, 0, 0, nullptr},
          {"ab", "AB", 'S', 2, 0, 0, nullptr},
          {"ab cd", "ABCD", 'S', 0, 0, 0, nullptr}},
         {{"acme phone", "AC"},
          {"x acme-1", "AC"},
          {"acmephone", "serror"},
          // The shortest match "ab" is bound to position 2, so the first
          // token yields nothing although "ab cd" would fit.
          {"ab cd", "serror"},
          {"x ab cd", "AB"}}},

        {"exact literal index: a pattern must reach the end of the string",
         0,
         {"AC", "AB", "ABCD"},
         {{"acme", "AC", 'S', 0, 0, 0, nullptr},
          {"ab", "AB", 'S', 2, 0, 0, nullptr},
          {"ab cd", "ABCD", 'S', 0, 0, 0, nullptr}},
         {{"acme phone", "serror"}, {"my acme", "AC"}, {"ab cd", "ABCD"}, {"x ab", "AB"}}},

        {"regex index: wildcards, and matches may end at a boundary",
         DTREE_SFLAG_REGEX,
         {"R"},
         {{"ac.e", "R", 'S', 0, 0, 0, nullptr}},
         {{"my ACxE phone", "R"}, {"acme", "R"}, {"ace", "serror"}, {"acmes", "serror"}}},
    };
    return all;
}

TEST(MorvikClassify, RuleScenarios)
{
    for (const scenario &s : rule_scenarios()) {
        SCOPED_TRACE(s.name);
        test_index ix(s.sflags);
        build(ix, s);
        for (const check_row &c : s.checks) {
            EXPECT_STREQ(c.want, ix.classify(c.ua)) << "UA '" << c.ua << "'";
        }
    }
}

// Every chain node on the dup chain after the first one found counts,
// whatever its own position; the first one still has to fit the position.
TEST(MorvikClassify, ChainDupNodesCountWhateverTheirPosition)
{
    test_index ix(P | DTREE_SFLAG_DUPS);
    morvik_keyvalue *d1 = ix.record("D1");
    morvik_keyvalue *d2 = ix.record("D2");
    morvik_keyvalue *w = ix.record("W");
    morvik_keyvalue *c = ix.record("C");
    ix.add("dd", d1, DTREE_FLAG_CHAIN, 1);
    ix.add("dd", w, DTREE_FLAG_WEAK, 3);  // not a chain node: skipped by the chain step
    ix.add("dd", d2, DTREE_FLAG_CHAIN, 3);
    ix.add("cc", c, DTREE_FLAG_CHAIN, 0, 1, 0, d2);
    EXPECT_STREQ("C", ix.classify("dd cc"));
    EXPECT_STREQ("serror", ix.classify("x dd cc"));
}

// The last token is looked up a second time as "the last one" only while
// positions still count (253 tokens or fewer). The fixture makes a second
// look-up visible: the first look-up of "z" records the anchor Y after its
// chain node Z has looked for it, so only a second look-up completes Z.
TEST(MorvikClassify, LastTokenLookedUpTwiceOnlyUpTo253Tokens)
{
    test_index ix(P | DTREE_SFLAG_DUPS);
    morvik_keyvalue *y = ix.record("Y");
    morvik_keyvalue *z = ix.record("Z");
    ix.add("z", z, DTREE_FLAG_CHAIN, 0, 0, 0, y);
    ix.add("z", y, DTREE_FLAG_CHAIN);

    struct {
        int tokens_before;
        const char *want;
    } cases[] = {{0, "Z"}, {1, "Z"}, {252, "Z"}, {253, "serror"}, {299, "serror"}};
    for (const auto &c : cases) {
        std::string ua = repeat_tokens("a", c.tokens_before) + "z";
        EXPECT_STREQ(c.want, ix.classify(ua.c_str())) << c.tokens_before << " tokens before z";
    }
}

TEST(MorvikClassify, PositionsStopAt254AndDistancesUseTokenNumbers)
{
    test_index ix;
    morvik_keyvalue *q = ix.record("Q");
    morvik_keyvalue *m = ix.record("M");
    morvik_keyvalue *a = ix.record("A");
    morvik_keyvalue *c = ix.record("C");
    ix.add("q", q, DTREE_FLAG_STRONG, 253);
    ix.add("m", m, DTREE_FLAG_STRONG, 254);
    ix.add("an", a, DTREE_FLAG_CHAIN);
    ix.add("ch", c, DTREE_FLAG_CHAIN, 0, 1, -5, a);

    // 300 tokens: the 253rd has position 253, tokens 254 to 300 all 254.
    struct {
        int at;  // token number of the interesting token
        const char *tok;
        const char *want;
    } cases[] = {{253, "q", "Q"}, {252, "q", "serror"}, {254, "q", "serror"}, {254, "m", "M"},
                 {280, "m", "M"},  {253, "m", "serror"}};
    for (const auto &cs : cases) {
        std::string ua = repeat_tokens("x", cs.at - 1) + cs.tok + " " + repeat_tokens("x", 300 - cs.at);
        EXPECT_STREQ(cs.want, ix.classify(ua.c_str())) << cs.tok << " at token " << cs.at;
    }

    // Anchor at token 250, chain at token 256 with dir -5: six tokens apart
    // although their capped positions (250, 254) are only four apart.
    std::string far = repeat_tokens("x", 249) + "an " + repeat_tokens("x", 5) + "ch";
    EXPECT_STREQ("serror", ix.classify(far.c_str()));
    std::string near = repeat_tokens("x", 249) + "an " + repeat_tokens("x", 4) + "ch";
    EXPECT_STREQ("C", ix.classify(near.c_str()));
}

// Equal-rank WEAK records in two data slabs. The tie goes to the record
// created first, slab number before offset, wherever the system allocator
// put the slabs: the two slabs are handed to the tree in a chosen address
// order, so the second one lies below or above the first.
TEST(MorvikClassify, WeakTieAcrossTwoDataSlabs)
{
    for (bool second_below : {true, false}) {
        SCOPED_TRACE(second_below ? "second slab below the first" : "second slab above the first");
        test_index ix;
        char *s1 = static_cast<char *>(std::calloc(1, DTREE_DC_SLAB_SIZE));
        char *s2 = static_cast<char *>(std::calloc(1, DTREE_DC_SLAB_SIZE));
        ASSERT_TRUE(s1 && s2);
        uintptr_t u1 = reinterpret_cast<uintptr_t>(s1), u2 = reinterpret_cast<uintptr_t>(s2);
        char *lo = u1 < u2 ? s1 : s2;
        char *hi = u1 < u2 ? s2 : s1;
        dtree_dt_index *h = &ix.di.dti;
        h->dc_slabs[0] = second_below ? hi : lo;
        h->dc_slabs[1] = second_below ? lo : hi;
        h->size += 2 * DTREE_DC_SLAB_SIZE;

        morvik_keyvalue *x = ix.record("X");
        ASSERT_NE(nullptr, dtree_alloc_mem(h, DTREE_DC_SLAB_SIZE - h->dc_slab_pos));
        ASSERT_EQ(0u, h->dc_slab_count);
        morvik_keyvalue *y = ix.record("Y");
        ASSERT_EQ(1u, h->dc_slab_count);
        uintptr_t uy = reinterpret_cast<uintptr_t>(y);
        uintptr_t base1 = reinterpret_cast<uintptr_t>(h->dc_slabs[1]);
        ASSERT_TRUE(uy >= base1 && uy < base1 + DTREE_DC_SLAB_SIZE);

        ix.add("xx", x, DTREE_FLAG_WEAK, 0, 1);
        ix.add("yy", y, DTREE_FLAG_WEAK, 0, 1);
        EXPECT_STREQ("X", ix.classify("xx yy"));
        EXPECT_STREQ("X", ix.classify("yy xx"));
    }
}

// ---- tokens and hostile input --------------------------------------------------

// A byte separates tokens exactly when the tree gives it no word slot: "a",
// byte, "a" is two tokens (and matches the position-2 pattern) or one.
TEST(MorvikClassify, TokenBytesAreTheTreesWordCharacters)
{
    test_index ix(0);
    ix.add("a", ix.record("A2"), DTREE_FLAG_STRONG, 2);
    // Exactly the ASCII letters and digits join a token; every other byte,
    // the bytes above 127 included, separates.
    for (int b = 1; b < 256; b++) {
        char c = static_cast<char>(b);
        bool word = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        char ua[4] = {'a', c, 'a', '\0'};
        EXPECT_STREQ(word ? "serror" : "A2", ix.classify(ua)) << "byte " << b;
    }
}

TEST(MorvikClassify, NothingToClassifyGivesTheErrorRecord)
{
    test_index ix;
    ix.add("acme", ix.record("ACME"), DTREE_FLAG_STRONG);
    const char *cases[] = {"", "/;()", " \t\r\n-_./\\()[]{}<>;:,!?*+=&%$#@~^`'\"|",
                           "\x01\x02\x1f\x7f", "\x80\xc3\xa9\xff\xfe", "zzz 123 nothing here"};
    for (const char *ua : cases) {
        EXPECT_EQ(&ix.di.error, morvik_classify(&ix.di, ua)) << "UA '" << ua << "'";
    }
    EXPECT_EQ(&ix.di.error, morvik_classify(&ix.di, nullptr));

    test_index empty;
    EXPECT_EQ(&empty.di.error, morvik_classify(&empty.di, "acme"));
    EXPECT_STREQ("serror", morvik_classify(&empty.di, "acme")->id);
}

TEST(MorvikClassify, ControlAndHighBytesSeparateTokens)
{
    test_index ix;
    ix.add("phone", ix.record("PH2"), DTREE_FLAG_STRONG, 2);
    ix.add("acme", ix.record("AC254"), DTREE_FLAG_STRONG, 254);
    struct {
        const char *ua;
        const char *want;
    } cases[] = {
        {"acme\xc3\xa9phone", "PH2"},
        {"x\x01phone\x7f", "PH2"},
        {"\x01" "acme", "AC254"},     // not at the first byte: 254 for the last token
        {"\xff" "acme\xfe", "AC254"},
        {"x\tphone\r\n", "PH2"},
    };
    for (const auto &c : cases) EXPECT_STREQ(c.want, ix.classify(c.ua)) << "UA '" << c.ua << "'";
}

TEST(MorvikClassify, HugeInputs)
{
    test_index ix;
    morvik_keyvalue *a = ix.record("A");
    ix.add("aaa", ix.record("AAA"), DTREE_FLAG_WEAK);
    ix.add("end", ix.record("END"), DTREE_FLAG_STRONG, 254);
    ix.add("an", a, DTREE_FLAG_CHAIN);
    ix.add("ch", ix.record("C"), DTREE_FLAG_CHAIN, 0, 0, -2, a);

    // One token of 1 MB, then the same size of short tokens.
    std::string one(1 << 20, 'a');
    EXPECT_STREQ("serror", ix.classify(one.c_str()));
    std::string many;
    while (many.size() < (1u << 20)) many += "aaa/";
    many += "end";
    EXPECT_STREQ("END", ix.classify(many.c_str()));

    // 10,000 tokens: token numbers keep counting past the positions.
    std::string ua = repeat_tokens("x", 9997) + "an x ch";
    EXPECT_STREQ("C", ix.classify(ua.c_str()));
    ua = repeat_tokens("x", 9996) + "an x x ch";
    EXPECT_STREQ("serror", ix.classify(ua.c_str()));

    std::string seps(1 << 20, '/');
    EXPECT_EQ(&ix.di.error, morvik_classify(&ix.di, seps.c_str()));
}

// A pattern stored without payload never turns into a null result.
TEST(MorvikClassify, PatternWithoutPayloadGivesTheErrorRecord)
{
    test_index ix;
    ix.add("ghost", nullptr, DTREE_FLAG_STRONG);
    ix.add("shade", nullptr, DTREE_FLAG_WEAK);
    EXPECT_EQ(&ix.di.error, morvik_classify(&ix.di, "ghost"));
    EXPECT_EQ(&ix.di.error, morvik_classify(&ix.di, "x shade"));
    EXPECT_EQ(&ix.di.error, morvik_get(&ix.di, "ghost"));
}

// Many threads classify against one index and see what one thread sees.
TEST(MorvikClassify, ConcurrentClassificationMatchesSingleThreaded)
{
    test_index ix;
    for (const scenario &s : rule_scenarios()) {
        if (s.sflags != P) continue;
        // One index of all partial scenarios; records get unique names.
        std::map<std::string, morvik_keyvalue *> local;
        for (const char *id : s.records) {
            std::string uid = std::string(s.name).substr(0, 8) + ":" + id;
            local[id] = ix.record(uid.c_str());
        }
        for (const pattern_row &p : s.patterns) {
            dtree_dt_add_entry e{};
            e.data = local[p.id];
            e.param = p.chain ? local[p.chain] : nullptr;
            e.flags = type_flag(p.type);
            e.pos = static_cast<dtree_pos_f>(p.pos);
            e.rank = static_cast<dtree_rank_f>(p.rank);
            e.dir = static_cast<dtree_dir_f>(p.dir);
            dtree_add_entry(&ix.di.dti, p.text, &e);  // later scenarios may replace earlier patterns
        }
    }
    const char *words[] = {"alpha", "beta", "gamma", "lo", "hi", "xx", "yy", "nn", "ww", "an",
                           "ch",    "cz",   "fa",    "tt", "tc", "st", "bl", "k",  "cone",
                           "ctwo",  "acme", "ab",    "cd", "x",  "Mozilla/5.0", "(Linux;"};
    std::vector<std::string> uas;
    uint32_t seed = 12345;
    for (int i = 0; i < 400; i++) {
        std::string ua;
        int n = 1 + static_cast<int>(seed % 12);
        for (int t = 0; t < n; t++) {
            seed = seed * 1103515245u + 12345u;
            ua += words[(seed >> 16) % (sizeof words / sizeof words[0])];
            ua += (seed & 1) ? " " : "; ";
        }
        uas.push_back(ua);
    }
    std::vector<const morvik_keyvalue *> want;
    for (const std::string &ua : uas) want.push_back(morvik_classify(&ix.di, ua.c_str()));
    // The fixture must not collapse to one answer.
    size_t distinct = 0;
    {
        std::map<const morvik_keyvalue *, int> seen;
        for (auto *r : want) seen[r]++;
        distinct = seen.size();
    }
    ASSERT_GT(distinct, 5u);

    constexpr int threads = 8;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 25; round++) {
                for (size_t i = 0; i < uas.size(); i++) {
                    if (morvik_classify(&ix.di, uas[i].c_str()) != want[i]) mismatches[t]++;
                }
            }
        });
    }
    for (std::thread &th : pool) th.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

// ---- index and record functions ---------------------------------------------

TEST(MorvikIndex, FreshAndFreedIndexAnswerWithTheErrorRecord)
{
    morvik_index di;
    morvik_init_index(&di);
    EXPECT_STREQ("serror", di.error.id);
    EXPECT_EQ(nullptr, di.error.keys);
    EXPECT_EQ(nullptr, di.error.values);
    EXPECT_EQ(0, di.error.size);
    EXPECT_EQ(&di.error, morvik_get(&di, "x"));
    EXPECT_EQ(&di.error, morvik_get(&di, nullptr));

    // Load, rename the error record as a loader may, free, load again.
    for (int round = 0; round < 2; round++) {
        dtree_dt_add_entry e{};
        auto *kv = static_cast<morvik_keyvalue *>(dtree_alloc_mem(&di.dti, sizeof(morvik_keyvalue)));
        ASSERT_NE(nullptr, kv);
        kv->id = "nokia";
        e.data = kv;
        di.dti.sflags = P;
        ASSERT_EQ(1, dtree_add_entry(&di.dti, "nokia", &e));
        di.error.id = "unknown";
        EXPECT_EQ(kv, morvik_get(&di, "nokia"));
        EXPECT_EQ(kv, morvik_classify(&di, "x nokia 6"));
        EXPECT_STREQ("unknown", morvik_classify(&di, "acme")->id);

        morvik_free(&di);
        EXPECT_STREQ("serror", di.error.id);
        EXPECT_EQ(nullptr, di.dti.head);
        EXPECT_EQ(0u, di.dti.size);
        EXPECT_EQ(&di.error, morvik_get(&di, "nokia"));
        EXPECT_EQ(&di.error, morvik_classify(&di, "x nokia 6"));
    }
    morvik_free(&di);  // twice in a row is harmless
    EXPECT_STREQ("serror", di.error.id);
    morvik_init_index(nullptr);  // as harmless as free(NULL)
    morvik_free(nullptr);
}

TEST(MorvikIndex, GetMatchesTheWholeStringOnly)
{
    test_index ix(P | DTREE_SFLAG_REGEX);
    morvik_keyvalue *n = ix.record("Nokia");
    ix.add("nokia", n, DTREE_FLAG_WEAK, 3);  // type and position do not matter
    struct {
        const char *str;
        bool found;
    } cases[] = {{"nokia", true}, {"NoKiA", true}, {"noki", false}, {"nokia6", false},
                 {"nokia 6", false}, {"", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.found ? n : &ix.di.error, morvik_get(&ix.di, c.str)) << "'" << c.str << "'";
    }
}

TEST(MorvikIndex, KeyValueLookups)
{
    test_index ix;
    morvik_keyvalue *kv = ix.record(
        "dev", {{"vendor", "Acme"}, {"Model", "X1"}, {"vendor", "Other"}, {"flag", nullptr}});

    struct {
        const char *key;
        const char *want;  // null: no value
        int slot;          // index in values, -1: none
    } cases[] = {{"vendor", "Acme", 0}, {"VENDOR", "Acme", 0}, {"model", "X1", 1},
                 {"flag", nullptr, 3},  {"missing", nullptr, -1}, {"vend", nullptr, -1},
                 {"", nullptr, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(c.want, morvik_get_kvalue(kv, c.key));
        EXPECT_EQ(c.slot < 0 ? nullptr : &kv->values[c.slot], morvik_get_value_pos(kv, c.key));
    }

    // The value slot may be replaced through the returned address.
    const char **slot = morvik_get_value_pos(kv, "Flag");
    ASSERT_NE(nullptr, slot);
    *slot = "on";
    EXPECT_STREQ("on", morvik_get_kvalue(kv, "FLAG"));

    // The error record has no arrays to read.
    EXPECT_EQ(nullptr, morvik_get_kvalue(&ix.di.error, "vendor"));
    EXPECT_EQ(nullptr, morvik_get_value_pos(&ix.di.error, "vendor"));
}

TEST(MorvikIndex, IdAndVersion)
{
    test_index ix;
    morvik_keyvalue *kv = ix.record("AcmePhone");
    const char *(*describe)(void *) = morvik_get_id;  // the form dtree_print takes
    EXPECT_STREQ("AcmePhone", describe(kv));
    EXPECT_EQ(nullptr, morvik_get_id(nullptr));
    EXPECT_STREQ(MORVIK_VERSION, morvik_get_version());
    EXPECT_EQ(std::string("Morvik ") + std::to_string(MORVIK_VERSION_MAJOR) + "." + std::to_string(MORVIK_VERSION_MINOR) + "." +
                  std::to_string(MORVIK_VERSION_PATCH),
              morvik_get_version());
}

}  // namespace
