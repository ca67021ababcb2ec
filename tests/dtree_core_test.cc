// Pattern insertion (syntax, duplicates, limits) and the plain and wildcard matchers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dtree_client.h"
#include "test_tree.h"
#include "test_alloc.h"
#include "tree_dump.h"

namespace {

// Short names that keep the case tables below readable. R is a flag of the index or of a lookup,
// while the others are types of an entry.
const dtree_flag_f R = DTREE_SFLAG_REGEX;
const dtree_flag_f S = DTREE_FLAG_STRONG, W = DTREE_FLAG_WEAK, N = DTREE_FLAG_NONE, C = DTREE_FLAG_CHAIN,
                   B = DTREE_FLAG_BCHAIN;

// ---- insertion ----------------------------------------------------------------

struct InsertCase {
    // One pattern added to a fresh tree that was made with sflags.
    dtree_flag_f sflags;
    std::string pattern;
    // What add() returns: 1 for success and 0 for a key that is refused. Success does not promise
    // a stored path, as "[]x" returns 1 and stores none.
    int result;
    // The walk goes by slot number, not by ASCII. In "x .netx" the x has slot 33 and the dot slot
    // 43, so x comes first although '.' is the smaller byte.
    const char *paths;  // every stored path, in walk order
};

TEST(DtreeInsert, PatternSyntax)
{
    // 127 characters are stored and 128 are refused. Both strings must outlive the table, since
    // paths points into k127.
    const std::string k127(127, 'k'), k128(128, 'k');
    const InsertCase cases[] = {
        {0, "Nokia", 1, "nokia"},
        {0, "NOKIA", 1, "nokia"},
        {0, k127, 1, k127.c_str()},
        {0, k128, 0, ""},
        {0, "a.b", 1, "a.b"},
        {0, "a+b", 1, "a.b"},
        {0, "a(b)?[c]\\", 1, "a(b)..c.\\"},  // no syntax without regex
        {0, "", 0, ""},
        {0, std::string("ab\x80" "c"), 0, ""},
        {0, std::string("a\x01" "b"), 0, ""},
        {R, "[Nn]okia", 1, "nokia"},
        {R, "[abc]x", 1, "ax bx cx"},
        {R, "ab?c", 1, "abc ac"},
        {R, "a(bc)?d", 1, "abcd ad"},
        {R, "(a)?", 1, "a"},
        {R, "\\.net", 1, ".net"},
        {R, ".net", 1, ".net"},
        {R, "(\\.net)?x", 1, "x .netx"},
        {R, "[ab]?c", 1, "ac bc c"},
        {R, "a(b|c)d", 1, "ab.cd"},
        {R, "?abc", 0, ""},
        {R, "[ab", 0, ""},
        {R, "[]x", 1, ""},
        {R, "a\\\\b", 1, "a\\b"},
        {R, "a\\\\.b", 1, "a\\.b"},        // the dot after an escaped backslash counts as escaped
        {R, "a\\\\\\b", 1, "a\\\\b"},       // and so does a third backslash
        {R, "ab\\", 1, "ab"},          // a lone backslash at the end escapes nothing
        {R, "ab)c", 1, "abc"},
        {R, "ab)?c", 1, "abc"},
        {R, "ab(c", 1, "abc"},
        {R, "a]b", 1, "a.b"},
        {R, "a\\(b\\)", 1, "a(b)"},
        {R, "((ab)?c)?d", 1, "abcd cd d"},
        {R, "", 0, ""},
    };
    for (const InsertCase &c : cases) {
        // A new tree for each case, so that the listed paths and the head come from this pattern
        // alone.
        test_tree t(c.sflags);
        EXPECT_EQ(t.add(c.pattern.c_str(), "p"), c.result) << c.pattern;
        EXPECT_EQ(test_tree_paths(t.get()), c.paths) << c.pattern;
        // Every key short enough to be read creates the head, even one that stores nothing.
        EXPECT_EQ(t->head != nullptr, c.pattern.size() <= DTREE_MAX_PATTERN) << c.pattern;
    }
}

TEST(DtreeInsert, SlotDistinguishesLiteralDotFromWildcard)
{
    test_tree lit(R), wild(R);
    ASSERT_EQ(lit.add("\\.net", "lit"), 1);
    ASSERT_EQ(wild.add(".net", "wild"), 1);
    // '.' is the last of the eight separators that start at slot 36, hence 43. An escaped dot goes
    // there, while a bare dot in a regex tree goes to the wildcard slot. Both print as '.', so the
    // path list cannot tell them apart and the slots are checked directly.
    EXPECT_NE(lit->head->nodes[43], 0);
    EXPECT_EQ(lit->head->nodes[DTREE_HASH_ANY], 0);
    EXPECT_EQ(wild->head->nodes[43], 0);
    EXPECT_NE(wild->head->nodes[DTREE_HASH_ANY], 0);
    EXPECT_EQ(lit.find(".net"), "lit");
    EXPECT_EQ(lit.find("xnet"), "-");
    EXPECT_EQ(wild.find("xnet"), "wild");
}

// The bad byte is met only after nodes for the characters before it were made, and these are not
// taken back. They carry no entry, so a lookup that ends on them finds nothing.
TEST(DtreeInsert, FailedPatternKeepsItsLeadingNodesWithoutEntry)
{
    test_tree t;
    EXPECT_EQ(t.add("ab\xff" "cd", "p"), 0);
    EXPECT_EQ(t->node_count, 4u);  // reserved slot, head, 'a', 'b'
    EXPECT_EQ(test_tree_paths(t.get()), "");
    EXPECT_EQ(t.find("ab"), "-");
}

TEST(DtreeInsert, CallerKeyIsNeverChanged)
{
    test_tree t(R);
    // A writable array, so that folding or expanding the key in place would show up as a changed
    // string. The set gives a or b and the optional d doubles each, which makes four paths.
    char key[] = "[Ab]Cd?";
    EXPECT_EQ(t.add(key, "p"), 1);
    EXPECT_STREQ(key, "[Ab]Cd?");
    EXPECT_EQ(test_tree_paths(t.get()), "ac acd bc bcd");
}

TEST(DtreeInsert, ExplosivePatternsAreCutShort)
{
    // 2^63 variants in principle; insertion must still end promptly and
    // store the main path.
    std::string p;
    // 63 times two characters is 126, just inside the length limit, so the walk budget has to end
    // this insertion and not a refusal of the key.
    for (int i = 0; i < 63; i++) p += "a?";
    test_tree t(R);
    EXPECT_EQ(t.add(p.c_str(), "p"), 1);
    EXPECT_EQ(t.find(std::string(63, 'a').c_str()), "p");
    test_tree sets(R);
    std::string q;
    for (int i = 0; i < 12; i++) q += "[abcdefghi]";
    EXPECT_LE(sets.add(q.c_str(), "p"), 1);  // what counts is that it returns
}

// The walk budget only ever cuts variants: the main path (every optional
// part present, the first member of every set) is stored first, and the
// report says that variants were left out.
TEST(DtreeInsert, WalkBudgetNeverCutsTheMainPath)
{
    // The budget counts the ways through a pattern, not the distinct paths. Twenty times [aA]
    // folds to one path but has 2^20 ways, so it is cut. Eight optional groups before a set of
    // nine have 2^8 * 9 = 2304 ways, which fits.
    struct Case {
        std::string pattern;
        std::string main_path;
        bool cut;
    } cases[] = {
        {[] { std::string p; for (int i = 0; i < 15; i++) p += "a?"; return p + "[bc]"; }(), std::string(15, 'a') + "b", true},
        {[] { std::string p; for (int i = 0; i < 8; i++) p += "(xy)?"; return p + "[bcdefghij]z"; }(), "xyxyxyxyxyxyxyxybz", false},
        {[] { std::string p; for (int i = 0; i < 20; i++) p += "[aA]"; return p; }(), std::string(20, 'a'), true},
        {"ab?c", "abc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        test_tree t(R);
        // The type is given here, because a type of 0 would be replaced in e by the first call.
        // The entry stays the same for the second call, which must see pure duplicates.
        dtree_dt_add_entry e = {const_cast<char *>("p"), nullptr, DTREE_FLAG_WEAK, 0, 0, 0};
        dtree_add_report rep;
        EXPECT_EQ(dtree_add_entry_report(t.get(), c.pattern.c_str(), &e, &rep), 1);
        EXPECT_EQ(t.find(c.main_path.c_str()), "p");
        EXPECT_EQ(rep.cut > 0, c.cut);
        EXPECT_GT(rep.stored, 0);
        // The same pattern again stores nothing new (a main path through a
        // set still reports 1).
        EXPECT_EQ(dtree_add_entry_report(t.get(), c.pattern.c_str(), &e, &rep),
                  c.pattern.find('[') != std::string::npos ? 1 : 0);
        EXPECT_EQ(rep.stored, 0);
        EXPECT_GT(rep.duplicates, 0);
    }
    dtree_add_report rep;
    // Without the regex flag the ? is an ordinary character, so there is one path to store and
    // nothing to cut.
    test_tree plain;
    dtree_dt_add_entry e = {const_cast<char *>("p"), nullptr, 0, 0, 0, 0};
    EXPECT_EQ(dtree_add_entry_report(plain.get(), "ab?c", &e, &rep), 1);
    EXPECT_EQ(rep.stored, 1);
    EXPECT_EQ(rep.cut, 0);
    // The report still holds stored = 1 from the call before. Zeros after a null key show that the
    // report is reset even when the key is refused.
    EXPECT_EQ(dtree_add_entry_report(plain.get(), nullptr, &e, &rep), 0);
    EXPECT_EQ(rep.stored + rep.duplicates + rep.cut, 0);
}

// Each call has one null argument and valid ones otherwise, so each check is reached on its own.
// The result is 0, as for a refused pattern, not the -1 of a failed allocation.
TEST(DtreeInsert, NullArguments)
{
    test_tree t;
    dtree_dt_add_entry e = {};
    EXPECT_EQ(dtree_add_entry(t.get(), nullptr, &e), 0);
    EXPECT_EQ(dtree_add_entry(t.get(), "abc", nullptr), 0);
    EXPECT_EQ(dtree_add_entry(nullptr, "abc", &e), 0);
}

// An entry of type 0 is stored as DTREE_FLAG_STRONG, and the caller's own struct is changed as
// well. Code that reuses one entry for several keys therefore passes the strong type from the
// second key on.
TEST(DtreeInsert, DefaultTypeIsWrittenBackToTheCaller)
{
    test_tree t;
    dtree_dt_add_entry e = {const_cast<char *>("p"), nullptr, 0, 0, 0, 0};
    ASSERT_EQ(dtree_add_entry(t.get(), "abc", &e), 1);
    EXPECT_EQ(e.flags, DTREE_FLAG_STRONG);
    EXPECT_EQ(test_dump_tree(t.get()), "abc flags=3 pos=0 rank=0 dir=0 p\n");
}

TEST(DtreeInsert, WithoutDupsTheLastEntryReplacesTheFirst)
{
    test_tree t;
    ASSERT_EQ(t.add("abc", "one", S | W, 1, 2, 3), 1);
    // The upper case key folds to the same path. The type is replaced and not merged: the dump
    // shows 9, which has none of the bits of the earlier S | W.
    ASSERT_EQ(t.add("ABC", "two", N, 4, 5, -6), 1);
    EXPECT_EQ(test_dump_tree(t.get()), "abc flags=9 pos=4 rank=5 dir=-6 two\n");
    // A pure duplicate (rank aside) changes nothing.
    EXPECT_EQ(t.add("abc", "two", N, 4, 99, -6), 0);
    EXPECT_EQ(test_dump_tree(t.get()), "abc flags=9 pos=4 rank=5 dir=-6 two\n");
}

// With DTREE_SFLAG_DUPS a new entry goes to the end of the node's chain. The whole chain is
// searched for an equal one first, so repeating "two" from the middle adds nothing. Rank takes no
// part in the comparison: "one" with rank 7 is still a duplicate and the stored rank stays 0.
TEST(DtreeInsert, WithDupsEntriesChainInInsertionOrder)
{
    test_tree t(DTREE_SFLAG_DUPS);
    ASSERT_EQ(t.add("ab", "one", W), 1);
    ASSERT_EQ(t.add("ab", "two", S), 1);
    ASSERT_EQ(t.add("ab", "three", N, 2), 1);
    EXPECT_EQ(t.add("ab", "two", S), 0);
    EXPECT_EQ(t.add("ab", "one", W, 0, 7), 0);
    EXPECT_EQ(test_dump_tree(t.get()),
              "ab flags=5 pos=0 rank=0 dir=0 one\n"
              "ab flags=3 pos=0 rank=0 dir=0 two\n"
              "ab flags=9 pos=2 rank=0 dir=0 three\n");
    // The lookup returns the node in the tree, which holds the first entry. Later entries are
    // reached through dup, and a dup of 0 ends the chain.
    const dtree_dt_node *n = dtree_get_node(t.get(), "ab", 0, 0);
    ASSERT_NE(n, nullptr);
    const dtree_dt_node *d1 = dtree_node_ptr(t.get(), n->dup);
    const dtree_dt_node *d2 = dtree_node_ptr(t.get(), d1->dup);
    EXPECT_EQ(d2->dup, 0);
    for (const dtree_dt_node *d : {d1, d2}) {
        // A dup node repeats the place of the tree node, so its curr is the index of that node and
        // not its own.
        EXPECT_EQ(d->curr, n->curr);
        EXPECT_EQ(d->prev, n->prev);
        EXPECT_EQ(d->data, n->data);
    }
}

// At one node per character, 16 + 256 + 4096 inner nodes are needed besides the 65,536 last ones,
// so the tree fills up before the loop ends. Roughly 61,000 keys fit, well above the 10,000 asked
// for.
TEST(DtreeInsert, OutOfNodesGivesMinusOneAndKeepsTheTree)
{
    test_tree t;
    char key[8];
    int r = 1, stored = 0;
    // 65,536 four-character keys need more than 65,535 nodes.
    testing::internal::CaptureStderr();
    // Keys are added in rising order and the loop stops at the first failure, so stored - 1 is the
    // number of the last key that went in.
    for (int i = 0; r == 1 && i < 65536; i++) {
        std::snprintf(key, sizeof key, "%04x", i);
        r = t.add(key, "p");
        if (r == 1) stored++;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DTREE: allocation error detected, aborting: 65536\n");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(t->node_count, 65536u);
    EXPECT_GT(stored, 10000);
    EXPECT_EQ(t.find("0000"), "p");
    std::snprintf(key, sizeof key, "%04x", stored - 1);
    EXPECT_EQ(t.find(key), "p");
    // With no stream to write to, dtree_print serves as a counter of the stored entries. The key
    // that failed must not be among them.
    EXPECT_EQ(static_cast<int>(dtree_print(t.get(), nullptr)), stored);
}

TEST(DtreeInsert, RefusedSlabGivesMinusOneAndTheMessage)
{
    test_tree t;
    testing::internal::CaptureStderr();
    int r;
    {
        // The guard ends with this block, so the allocations of the capture and of the last add()
        // are not affected.
        test_alloc_guard g(1);
        r = t.add("abc", "p");
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DTREE: allocation error detected, aborting: 0\n");
    // A failed first insertion leaves the tree empty and usable: the same key can be added once
    // memory is available.
    EXPECT_EQ(t->head, nullptr);
    EXPECT_EQ(t.add("abc", "p"), 1);
}

TEST(DtreeInsert, NoNodeLeftForADupNode)
{
    test_tree t(DTREE_SFLAG_DUPS);
    ASSERT_EQ(t.add("ab", "x"), 1);
    // The remaining nodes are taken directly. The path "ab" already exists, so the next add()
    // needs a single node, the one for the dup chain, and the failure can come from nowhere else.
    const size_t all = static_cast<size_t>(DTREE_MAX_SLABS) * DTREE_SLAB_NODES;
    while (t->node_count < all) ASSERT_NE(dtree_alloc_node(t.get()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.add("ab", "y"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DTREE: allocation error detected, aborting: 65536\n");
    // The failed add must leave the first entry and its path in place.
    EXPECT_EQ(test_tree_paths(t.get()), "ab");
    EXPECT_EQ(t->slab_count, static_cast<size_t>(DTREE_MAX_SLABS));
}

// Hostile patterns and texts: random bytes, syntax characters and control
// bytes, in every mode. The tree must keep its invariants throughout.
void check_invariants(const dtree_dt_index *h, const dtree_dt_node *n, int depth)
{
    // A path has one node per character, so the depth cannot exceed the pattern limit. This also
    // stops the recursion if links ever form a loop. A failed ASSERT leaves only the current call,
    // so the callers go on with their other children.
    ASSERT_LE(depth, DTREE_MAX_PATTERN);
    for (int s = 0; s < DTREE_HASH_SIZE; s++) {
        // Index 0 is the reserved slot, so a 0 here means that there is no child.
        if (!n->nodes[s]) continue;
        const dtree_dt_node *c = dtree_node_ptr(h, n->nodes[s]);
        // Links are kept in both directions: a child knows its own index in curr and its parent's
        // index in prev.
        ASSERT_EQ(c->curr, n->nodes[s]);
        ASSERT_EQ(c->prev, n->curr);
        // A wildcard node holds '.' but sits in DTREE_HASH_ANY, while '.' itself hashes to 43. For
        // such a node '+', a character of the wildcard slot, is hashed instead.
        ASSERT_EQ(dtree_hash_char(c->data == '.' && s == DTREE_HASH_ANY ? '+' : c->data), static_cast<unsigned>(s));
        for (packed_ptr d = c->dup; d; d = dtree_node_ptr(h, d)->dup) {
            ASSERT_EQ(dtree_node_ptr(h, d)->curr, c->curr);
            ASSERT_NE(dtree_node_ptr(h, d)->flags & DTREE_FLAG_TOKEN, 0);
        }
        check_invariants(h, c, depth + 1);
    }
}

TEST(DtreeInsert, RandomHostileInputKeepsInvariants)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(12345);
    const char syntax[] = "()[]?\\.|*+^$ab";
    // Used twice: as the flags of the tree and, further down, as lookup flags. Each tree is thus
    // also searched in modes it was not built for.
    const dtree_flag_f modes[] = {0, R, R | DTREE_SFLAG_DUPS, DTREE_SFLAG_PARTIAL};
    for (dtree_flag_f mode : modes) {
        test_tree t(mode);
        std::vector<std::string> keys;
        for (int i = 0; i < 1500; i++) {
            std::string k;
            // Nine of ten keys stay below 40 characters, and each tenth may have up to 139, past
            // the length limit. No byte is ever 0, since that would end the key early for add().
            int len = static_cast<int>(i % 10 ? rng() % 40 : rng() % 140);
            for (int j = 0; j < len; j++)
                k += (rng() % 3) ? syntax[rng() % (sizeof syntax - 1)] : static_cast<char>(rng() % 255 + 1);
            keys.push_back(k);
            // Exactly one of the bits 1 to 5, so an entry never has a mixed type.
            dtree_flag_f type = static_cast<dtree_flag_f>(1u << (1 + rng() % 5));
            int r = t.add(k.c_str(), "p", type, static_cast<dtree_pos_f>(rng() % 4));
            if (r < 0) break;  // out of nodes: the tree stays valid
        }
        ASSERT_NE(t->head, nullptr);
        check_invariants(t.get(), t->head, 0);
        // The lookup results are dropped, because what counts is that no key makes a matcher crash
        // or hang. Positions run from 0 to 4 while entries have 0 to 3, so 4 fits only entries
        // without a position.
        for (const std::string &k : keys) {
            for (dtree_flag_f sf : modes)
                (void)dtree_get_node(t.get(), k.c_str(), sf, static_cast<dtree_pos_f>(k.size() % 5));
            (void)dtree_get(t.get(), k.c_str(), DTREE_FLAG_WEAK);
        }
    }
}

// ---- lookup ---------------------------------------------------------------------

struct Pattern {
    const char *text;
    const char *payload;
    dtree_flag_f type;
    dtree_pos_f pos;
};

// One text looked up in a tree built from the patterns in their listed order.
struct LookupCase {
    const char *name;
    dtree_flag_f index_flags;
    std::vector<Pattern> patterns;
    dtree_flag_f sflags;  // 0: the index's own
    const char *text;
    dtree_pos_f pos;
    const char *want;  // payload, or "-"
};

TEST(DtreeLookup, Matchers)
{
    // P lets a match end before the end of the text, at a character that is neither a letter nor a
    // digit. X demands the whole text, even on an index made with P.
    const dtree_flag_f P = DTREE_SFLAG_PARTIAL, X = DTREE_SFLAG_EXACT;
    const std::vector<Pattern> abc = {{"abc", "abc", S, 0}};
    const std::vector<Pattern> ab_abcd_ww = {{"ab", "ab", W, 0}, {"ab cd", "ab cd", W, 0}};
    // In names such as "wildcard S W shorter" the letters are the types of "ab" and "ab cd", and
    // the last word says which one wins for the text "ab cd". The longer match is the usual
    // winner, but a strong "ab" holds against a weak longer one. The byte 0x10 hashes to slot 0
    // like the digit 0, so the matcher must tell them apart. Position 0 fits any position, on the
    // entry's side as well as on the lookup's.
    const LookupCase cases[] = {
        {"exact whole text", 0, abc, 0, "abc", 0, "abc"},
        {"exact folds case", 0, abc, 0, "ABC", 0, "abc"},
        {"exact prefix", 0, abc, 0, "ab", 0, "-"},
        {"exact longer", 0, abc, 0, "abcd", 0, "-"},
        {"exact boundary", 0, abc, 0, "abc def", 0, "-"},
        {"partial space", P, abc, 0, "abc def", 0, "abc"},
        {"partial dash", P, abc, 0, "abc-1", 0, "abc"},
        {"partial dot", P, abc, 0, "abc.x", 0, "abc"},
        {"partial control byte", P, abc, 0, "abc\x01zz", 0, "abc"},
        {"partial high byte", P, abc, 0, "abc\xe9", 0, "abc"},
        {"partial word", P, abc, 0, "abcdef", 0, "-"},
        {"partial prefix", P, abc, 0, "ab", 0, "-"},
        {"partial shortest wins", P, ab_abcd_ww, 0, "ab cd", 0, "ab"},
        {"exact option on partial index", P, abc, X, "abc def", 0, "-"},
        {"partial option on exact index", 0, abc, P, "abc def", 0, "abc"},
        {"control byte is not the digit 0", 0, {{"ab0", "ab0", S, 0}}, 0, "ab\x10", 0, "-"},
        {"plain slot 44", 0, {{"a+b", "a+b", S, 0}}, 0, "a;b", 0, "a+b"},
        {"plain literal dot", 0, {{"a.b", "a.b", S, 0}}, 0, "a+b", 0, "-"},
        {"plain pos equal", 0, {{"abc", "abc", S, 3}}, 0, "abc", 3, "abc"},
        {"plain pos any entry", 0, {{"abc", "abc", S, 0}}, 0, "abc", 3, "abc"},
        {"plain pos other", 0, {{"abc", "abc", S, 2}}, 0, "abc", 3, "-"},
        {"plain pos any lookup", 0, {{"abc", "abc", S, 2}}, 0, "abc", 0, "abc"},
        {"partial passes over another position", P, {{"ab", "ab", S, 2}, {"ab cd", "ab cd", S, 0}}, 0, "ab cd", 3,
         "ab cd"},
        {"empty text plain", 0, abc, 0, "", 0, "-"},
        {"empty text wildcard", R, abc, 0, "", 0, "-"},
        {"wildcard W W longer", R, ab_abcd_ww, 0, "ab cd", 0, "ab cd"},
        {"wildcard S W shorter", R, {{"ab", "ab", S, 0}, {"ab cd", "ab cd", W, 0}}, 0, "ab cd", 0, "ab"},
        {"wildcard S S longer", R, {{"ab", "ab", S, 0}, {"ab cd", "ab cd", S, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard C N shorter", R, {{"ab", "ab", C, 0}, {"ab cd", "ab cd", N, 0}}, 0, "ab cd", 0, "ab"},
        {"wildcard N N longer", R, {{"ab", "ab", N, 0}, {"ab cd", "ab cd", N, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard W S longer", R, {{"ab", "ab", W, 0}, {"ab cd", "ab cd", S, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard BC N longer", R, {{"ab", "ab", B | C, 0}, {"ab cd", "ab cd", N, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard C C longer", R, {{"ab", "ab", C, 0}, {"ab cd", "ab cd", C, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard N C longer", R, {{"ab", "ab", N, 0}, {"ab cd", "ab cd", C, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard W N shorter", R, {{"ab", "ab", W, 0}, {"ab cd", "ab cd", N, 0}}, 0, "ab cd", 0, "ab"},
        {"wildcard N W longer", R, {{"ab", "ab", N, 0}, {"ab cd", "ab cd", W, 0}}, 0, "ab cd", 0, "ab cd"},
        {"wildcard S at other pos", R, {{"ab", "ab", S, 2}, {"ab cd", "ab cd", W, 0}}, 0, "ab cd", 3, "ab cd"},
        {"wildcard a.c letter", R, {{"a.c", "a.c", S, 0}}, 0, "abc", 0, "a.c"},
        {"wildcard a.c dash", R, {{"a.c", "a.c", S, 0}}, 0, "a-c", 0, "a.c"},
        {"wildcard a.c space", R, {{"a.c", "a.c", S, 0}}, 0, "a c", 0, "a.c"},
        {"wildcard needs a character", R, {{"ab.", "ab.", S, 0}}, 0, "ab", 0, "-"},
        {"wildcard no partial flag needed", R, abc, 0, "abc def", 0, "abc"},
        {"wildcard word boundary", R, abc, 0, "abcdef", 0, "-"},
        {"wildcard literal first", R, {{"a.c", "wild", S, 0}, {"abc", "lit", S, 0}}, 0, "abc", 0, "lit"},
        {"wildcard falls back", R, {{"a.c", "wild", S, 0}, {"abc", "lit", S, 0}}, 0, "axc", 0, "wild"},
        {"wildcard at the head", R, {{".bc", "wild", S, 0}}, 0, "-bc", 0, "wild"},
        {"wildcard exact option", R, {{"a.c", "wild", S, 0}}, X, "abc", 0, "-"},
        {"wildcard case", R, {{"nokia", "nokia", S, 0}}, 0, "NOKIA6230", 0, "-"},
        {"wildcard case boundary", R, {{"nokia", "nokia", S, 0}}, 0, "NOKIA/6230", 0, "nokia"},
    };
    for (const LookupCase &c : cases) {
        test_tree t(c.index_flags);
        // Each add must return 1, so a table row cannot contain a pattern that is refused or
        // repeated.
        for (const Pattern &p : c.patterns) ASSERT_EQ(t.add(p.text, p.payload, p.type, p.pos), 1) << c.name;
        EXPECT_EQ(t.find(c.text, c.sflags, c.pos), c.want) << c.name;
    }
}

TEST(DtreeLookup, EmptyTreeAndNulls)
{
    test_tree t(R);
    // No head exists before the first insertion, so the matchers must cope with a tree that has no
    // root. Null texts are tried here and again after an insertion, when the missing head can no
    // longer hide a missing check.
    EXPECT_EQ(t.find("abc"), "-");
    EXPECT_EQ(dtree_get_node(t.get(), nullptr, 0, 0), nullptr);
    EXPECT_EQ(dtree_get_node(nullptr, "abc", 0, 0), nullptr);
    EXPECT_EQ(dtree_get(t.get(), "abc", 0), nullptr);
    EXPECT_EQ(dtree_get(t.get(), nullptr, 0), nullptr);
    ASSERT_EQ(t.add("abc", "p"), 1);
    EXPECT_EQ(dtree_get(t.get(), nullptr, 0), nullptr);
}

TEST(DtreeLookup, LongTextsAndAllBytes)
{
    test_tree plain(DTREE_SFLAG_PARTIAL), wild(R);
    for (test_tree *t : {&plain, &wild}) {
        ASSERT_EQ(t->add("abc", "abc"), 1);
        ASSERT_EQ(t->add("a.c.e", "ace"), 1);
    }
    // The match is complete at the space, and the 2^20 characters behind it must not change the
    // result.
    std::string big = "abc " + std::string(1 << 20, 'x');
    EXPECT_EQ(plain.find(big.c_str()), "abc");
    EXPECT_EQ(wild.find(big.c_str()), "abc");
    std::string bytes;
    for (int c = 1; c < 256; c++) bytes += static_cast<char>(c);
    // Starting at each offset puts each byte value at the front of a text once. The results do not
    // matter.
    for (int i = 0; i < 255; i++) {
        (void)plain.find(bytes.c_str() + i);
        (void)wild.find(bytes.c_str() + i);
    }
    // Both '+' and ';' are in slot 44, so they can pass through the wildcard nodes of "a.c.e".
    EXPECT_EQ(wild.find("a+c;e"), "ace");
    EXPECT_EQ(wild.find("a\x01" "c\x7f" "e"), "-");  // a byte without a slot ends every match
}

TEST(DtreeLookup, DeepWildcardChainsAreSearchedOnce)
{
    // 100 slot-44 characters: every level's literal child is its wildcard
    // child, which a naive search would try twice per level (2^100 steps).
    test_tree t;
    const std::string chain(100, '}');
    ASSERT_EQ(t.add(chain.c_str(), "chain"), 1);
    // The x continues the word, so the full chain is no match and the search has to exhaust its
    // other ways before it gives up. With a space instead, the chain ends at a boundary and is
    // found.
    EXPECT_EQ(t.find((chain + "x").c_str(), R), "-");
    EXPECT_EQ(t.find((chain + " x").c_str(), R), "chain");
}

// dtree_get ignores that the index was built with regex: it takes the text as a plain key that
// must match to its end, so "abc d" fails although a space is a boundary. A type of 0 accepts any
// entry, and a type that the entry lacks gives null.
TEST(DtreeLookup, GetFiltersByType)
{
    test_tree t(R);
    ASSERT_EQ(t.add("abc", "strong", S), 1);
    ASSERT_EQ(t.add("a.c", "wild", S), 1);
    EXPECT_EQ(dtree_get(t.get(), "abc", DTREE_FLAG_BCHAIN), nullptr);
    EXPECT_STREQ(static_cast<const char *>(dtree_get(t.get(), "abc", 0)), "strong");
    EXPECT_STREQ(static_cast<const char *>(dtree_get(t.get(), "ABC", DTREE_FLAG_STRONG)), "strong");
    // Always an exact plain match: the wildcard node matches slot-44 characters only.
    EXPECT_EQ(dtree_get(t.get(), "axc", 0), nullptr);
    EXPECT_STREQ(static_cast<const char *>(dtree_get(t.get(), "a+c", 0)), "wild");
    EXPECT_EQ(dtree_get(t.get(), "abc d", 0), nullptr);
}

TEST(DtreeLookup, DupChainEntriesByTypeAndPosition)
{
    test_tree t(DTREE_SFLAG_DUPS);
    // The weak entry is bound to position 2, while the strong one has position 0 and so fits any
    // position. At position 5 only the strong one can be returned, even when both types are asked
    // for.
    ASSERT_EQ(t.add("ab", "weak", W, 2), 1);
    ASSERT_EQ(t.add("ab", "strong", S, 0), 1);
    const dtree_dt_node *n = dtree_get_node(t.get(), "ab", 0, 0);
    ASSERT_NE(n, nullptr);
    auto name = [](const dtree_dt_node *x) { return x ? static_cast<const char *>(x->payload) : "-"; };
    EXPECT_STREQ(name(dtree_get_flag(t.get(), n, S, 5)), "strong");
    EXPECT_STREQ(name(dtree_get_flag(t.get(), n, W, 5)), "-");
    EXPECT_STREQ(name(dtree_get_flag(t.get(), n, W, 2)), "weak");
    EXPECT_STREQ(name(dtree_get_flag(t.get(), n, W | S, 5)), "strong");
    EXPECT_STREQ(name(dtree_get_flag(t.get(), n, N, 0)), "-");
    // The flags of the entries that fit the position are combined: both at 2, only the strong one
    // at 5.
    EXPECT_EQ(dtree_get_flags(t.get(), n, 2), DTREE_FLAG_TOKEN | W | S);
    EXPECT_EQ(dtree_get_flags(t.get(), n, 5), DTREE_FLAG_TOKEN | S);
    EXPECT_EQ(dtree_get_flags(t.get(), nullptr, 5), 0);
    EXPECT_EQ(dtree_get_flag(t.get(), nullptr, S, 0), nullptr);
    // Node index 0 is the reserved slot, which holds no entry, so the result is null just as for a
    // null node.
    EXPECT_EQ(dtree_get_flag(t.get(), dtree_node_ptr(t.get(), 0), S, 0), nullptr);
}

// Digits take slots 0 to 9, letters of either case 10 to 35, the eight separators 36 to 43, and
// the other printable characters tested share 44. Stored trees and the slot numbers in the tests
// above depend on this order.
TEST(DtreeHash, Slots)
{
    EXPECT_EQ(dtree_hash_char('0'), 0u);
    EXPECT_EQ(dtree_hash_char('9'), 9u);
    EXPECT_EQ(dtree_hash_char('a'), 10u);
    EXPECT_EQ(dtree_hash_char('Z'), 35u);
    const char seps[] = " -_/\\().";
    for (int i = 0; i < 8; i++) EXPECT_EQ(dtree_hash_char(seps[i]), 36u + i) << seps[i];
    for (char c : {'!', '"', '#', ';', '[', ']', '~', '+', '?'}) EXPECT_EQ(dtree_hash_char(c), 44u) << c;
    // Control bytes and bytes from 0x80 up have no slot of their own and give 0, the same value as
    // '0'. A caller cannot tell them from that digit by the slot and has to look at the character
    // too.
    for (int c : {0, 1, 0x1f, 0x7f, 0x80, 0xff}) EXPECT_EQ(dtree_hash_char(static_cast<char>(c)), 0u) << c;
}

}  // namespace
