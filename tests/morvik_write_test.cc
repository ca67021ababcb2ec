// Tests of the dtree file writer: directive lines, entry lines in walk
// order, escaping, type and chain forms, the path limit, write errors, and
// round trips through the loader.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dtree_client.h"
#include "morvik_client.h"
#include "../bench/ua_corpus.h"
#include "test_dir.h"
#include "tree_dump.h"

namespace {

// ---- helpers ------------------------------------------------------------

// The entry lines of a written file: everything after the directives.
std::string entry_lines(const std::string &file)
{
    std::string out;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '#') out += line + "\n";
    }
    return out;
}

class WriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        morvik_init_index(&di);
        morvik_init_index(&back);
    }
    void TearDown() override
    {
        morvik_free(&di);
        morvik_free(&back);
    }

    int load(morvik_index *into, const std::string &text)
    {
        return morvik_load_file(into, dir.write("in" + std::to_string(files++) + ".dtree", text).c_str());
    }

    // Writes from into a fresh file; the result goes to *count.
    std::string write(const morvik_index *from, int *count)
    {
        std::string p = dir.path("out" + std::to_string(files++) + ".dtree");
        *count = morvik_write_file(from, p.c_str());
        return test_read_file(p);
    }

    // Stores pattern in di's tree as the entry given.
    void add(const char *pattern, const morvik_keyvalue *kv, dtree_flag_f flags, int rank = 0, int pos = 0,
             int dir_ = 0, const morvik_keyvalue *chain = nullptr)
    {
        dtree_dt_add_entry e{};
        e.data = const_cast<morvik_keyvalue *>(kv);
        e.param = const_cast<morvik_keyvalue *>(chain);
        e.flags = flags;
        e.rank = static_cast<dtree_rank_f>(rank);
        e.pos = static_cast<dtree_pos_f>(pos);
        e.dir = static_cast<dtree_dir_f>(dir_);
        ASSERT_EQ(dtree_add_entry(&di.dti, pattern, &e), 1) << pattern;
    }

    test_dir dir;
    morvik_index di;
    morvik_index back;  // what a written file loads back as
    int files = 0;
};

const char *k_keys[] = {"k1", "k2"};
const char *k_values[] = {"one", nullptr};
const morvik_keyvalue rec_d1 = {"d1", k_keys, k_values, 2};
const morvik_keyvalue rec_d0 = {"d0", nullptr, nullptr, 0};

// ---- directive lines --------------------------------------------------------

TEST_F(WriteTest, EmptyIndex)
{
    int n = -2;
    EXPECT_EQ(write(&di, &n), "# dtree dump\n");
    EXPECT_EQ(n, 0);

    // An existing file is replaced, not appended to or overwritten in part.
    std::string p = dir.write("old.dtree", std::string(500, 'x') + "\n");
    EXPECT_EQ(morvik_write_file(&di, p.c_str()), 0);
    EXPECT_EQ(test_read_file(p), "# dtree dump\n");
}

TEST_F(WriteTest, DirectiveLinesComeFirstInTheirOwnOrder)
{
    // The entry line only names cached strings, so the cache stays as "#!" set it.
    ASSERT_EQ(load(&di, "#!fallback,true,false\n#$dups\n#@fallback\n# devices\n#$regex\n#$notrim\n#$partial\n"
                        "\"abc\";\"true\";S;;\"false\"=\"fallback\"\n"),
              8);
    int n = 0;
    EXPECT_EQ(write(&di, &n),
              "# devices\n#$partial\n#$regex\n#$dups\n#@fallback\n#!fallback,true,false\n"
              "\"abc\";\"true\";S;;\"false\"=\"fallback\"\n");
    EXPECT_EQ(n, 1);
}

TEST_F(WriteTest, ErrorIdentifierLine)
{
    struct Case {
        const char *id;
        const char *file;
    };
    const Case cases[] = {
        {"serror", "# dtree dump\n"},
        {nullptr, "# dtree dump\n"},
        {"", "# dtree dump\n#@\n"},
        {"unknown", "# dtree dump\n#@unknown\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "null");
        di.error.id = c.id;
        int n = -2;
        EXPECT_EQ(write(&di, &n), c.file);
        EXPECT_EQ(n, 0);
    }
}

TEST_F(WriteTest, CacheLineHoldsTheCachedStrings)
{
    for (const char *s : {"s0", "s1", "s2", "s3", "s4", "s5", "s6"}) ASSERT_NE(dtree_alloc_string(&di.dti, s, 2), nullptr);
    di.dti.comment = dtree_alloc_string(&di.dti, "", 0);
    int n = -2;
    EXPECT_EQ(write(&di, &n), "# \n#!s0,s1,s2,s3,s4,s5\n");
}

// ---- entry lines ------------------------------------------------------------

TEST_F(WriteTest, EntriesInWalkOrder)
{
    ASSERT_EQ(load(&di, "b;d;S;;\na+b;d;S;;\na.b;d;S;;\na)b;d;S;;\na(b;d;S;;\na\\b;d;S;;\na/b;d;S;;\na_b;d;S;;\n"
                        "a-b;d;S;;\na b;d;S;;\nab;d;S;;\na1;d;S;;\na;d;S;;\n1x;d;S;;\n"),
              14);
    int n = 0;
    EXPECT_EQ(entry_lines(write(&di, &n)),
              "\"1x\";\"d\";S;;\n\"a\";\"d\";S;;\n\"a1\";\"d\";S;;\n\"ab\";\"d\";S;;\n\"a b\";\"d\";S;;\n"
              "\"a-b\";\"d\";S;;\n\"a_b\";\"d\";S;;\n\"a/b\";\"d\";S;;\n\"a\\b\";\"d\";S;;\n\"a(b\";\"d\";S;;\n"
              "\"a)b\";\"d\";S;;\n\"a.b\";\"d\";S;;\n\"a;b\";\"d\";S;;\n\"b\";\"d\";S;;\n");
    EXPECT_EQ(n, 14);
}

TEST_F(WriteTest, DupChainFollowsItsNode)
{
    ASSERT_EQ(load(&di, "#$dups\nab;d4;S;;\na;d1;S;;\na;d2;W;;\na;d3;N;;\n"), 5);
    int n = 0;
    EXPECT_EQ(entry_lines(write(&di, &n)),
              "\"a\";\"d1\";S;;\n\"a\";\"d2\";W;;\n\"a\";\"d3\";N;;\n\"ab\";\"d4\";S;;\n");
    EXPECT_EQ(n, 4);
}

TEST_F(WriteTest, EscapingInRegexTrees)
{
    const std::string text = "#$regex\na\\.b;d;S;;\na.b;d;S;;\na\\\\x;d;S;;\na\\\\y;d;S;;\na\\(c\\);d;S;;\n";
    ASSERT_EQ(load(&di, text), 6);
    int n = 0;
    std::string file = write(&di, &n);
    EXPECT_EQ(entry_lines(file), "\"a\\\\x\";\"d\";S;;\n\"a\\\\y\";\"d\";S;;\n\"a\\(c\\)\";\"d\";S;;\n"
                                 "\"a\\.b\";\"d\";S;;\n\"a.b\";\"d\";S;;\n");
    // Read back, the escapes store the same characters in the same slots.
    ASSERT_EQ(load(&back, file), 9);  // "#@d" and "#!d" came with the first id
    EXPECT_EQ(test_dump_index(&back), test_dump_index(&di));
    const dtree_dt_node *a = dtree_node_ptr(&back.dti, back.dti.head->nodes[dtree_hash_char('a')]);
    EXPECT_NE(a->nodes[43], 0);
    EXPECT_NE(a->nodes[DTREE_HASH_ANY], 0);
}

TEST_F(WriteTest, NoEscapingWithoutRegex)
{
    ASSERT_EQ(load(&di, "a.b;d;S;;\na\\x;d;S;;\na\\y;d;S;;\na(c);d;S;;\na+b;d;S;;\n"), 5);
    int n = 0;
    EXPECT_EQ(entry_lines(write(&di, &n)), "\"a\\x\";\"d\";S;;\n\"a\\y\";\"d\";S;;\n\"a(c)\";\"d\";S;;\n"
                                           "\"a.b\";\"d\";S;;\n\"a;b\";\"d\";S;;\n");
}

TEST_F(WriteTest, TypeRankPositionAndChainForms)
{
    add("p01", &rec_d1, DTREE_FLAG_WEAK);
    add("p02", &rec_d1, DTREE_FLAG_WEAK, 7, 1);
    add("p03", &rec_d1, DTREE_FLAG_STRONG, 7);
    add("p04", &rec_d1, DTREE_FLAG_STRONG | DTREE_FLAG_WEAK);
    add("p05", &rec_d1, DTREE_FLAG_CHAIN, 3);
    add("p06", &rec_d1, DTREE_FLAG_BCHAIN, 7, 2);
    add("p07", &rec_d1, DTREE_FLAG_NONE, 9, 254);
    add("p08", &rec_d1, DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN, 4);
    add("p09", &rec_d1, 0x40);  // no type bit at all
    add("p10", &rec_d1, DTREE_FLAG_WEAK, 255, 255);
    add("p11", &rec_d0, DTREE_FLAG_CHAIN, 0, 0, 0, &rec_d0);
    add("p12", &rec_d0, DTREE_FLAG_CHAIN, 2, 0, -3, &rec_d0);
    add("p13", &rec_d0, DTREE_FLAG_BCHAIN, 0, 3, 127, &rec_d1);
    add("p14", &rec_d0, DTREE_FLAG_CHAIN, 0, 0, -127, &rec_d1);
    add("p15", &rec_d0, DTREE_FLAG_CHAIN, 0, 0, 5);  // a direction without chain parameter
    int n = 0;
    EXPECT_EQ(entry_lines(write(&di, &n)),
              "\"p01\";\"d1\";W;;\"k1\"=\"one\",\"k2\",\n"
              "\"p02\";\"d1\";W7:1;;\"k1\"=\"one\",\"k2\",\n"
              "\"p03\";\"d1\";S;;\"k1\"=\"one\",\"k2\",\n"
              "\"p04\";\"d1\";S;;\"k1\"=\"one\",\"k2\",\n"
              "\"p05\";\"d1\";C3;;\"k1\"=\"one\",\"k2\",\n"
              "\"p06\";\"d1\";B:2;;\"k1\"=\"one\",\"k2\",\n"
              "\"p07\";\"d1\";N:254;;\"k1\"=\"one\",\"k2\",\n"
              "\"p08\";\"d1\";B;;\"k1\"=\"one\",\"k2\",\n"
              "\"p09\";\"d1\";N;;\"k1\"=\"one\",\"k2\",\n"
              "\"p10\";\"d1\";W255:255;;\"k1\"=\"one\",\"k2\",\n"
              "\"p11\";\"d0\";C;\"d0\";\n"
              "\"p12\";\"d0\";C2;\"d0:-3\";\n"
              "\"p13\";\"d0\";B:3;\"d1:127\";\n"
              "\"p14\";\"d0\";C;\"d1:-127\";\n"
              "\"p15\";\"d0\";C;;\n");
    EXPECT_EQ(n, 15);
}

TEST_F(WriteTest, TextsAreWrittenAsTheyAre)
{
    // Quotes, separators and backslashes in identifiers, keys and values go
    // out unescaped.
    static const char *keys[] = {"k,=;", "q\"k", "tail"};
    static const char *values[] = {"a;b,c=d", "x\"y", "ends\\"};
    const morvik_keyvalue odd = {"i\"d;1", keys, values, 3};
    const morvik_keyvalue chain = {"c,=", nullptr, nullptr, 0};
    add("p", &odd, DTREE_FLAG_CHAIN, 0, 0, 2, &chain);
    int n = 0;
    std::string file = write(&di, &n);
    EXPECT_EQ(entry_lines(file), "\"p\";\"i\"d;1\";C;\"c,=:2\";\"k,=;\"=\"a;b,c=d\",\"q\"k\"=\"x\"y\",\"tail\"=\"ends\\\"\n");
    EXPECT_EQ(n, 1);

    // Read back, separators inside quotes and quotes before ordinary text
    // survive; a value ending in a backslash keeps its quotes, since its
    // closing quote counts as escaped.
    ASSERT_GT(load(&back, file), 0);
    const dtree_dt_node *p = dtree_get_node(&back.dti, "p", DTREE_SFLAG_EXACT, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dir, 2);
    ASSERT_NE(p->cparam, nullptr);
    EXPECT_STREQ(static_cast<const morvik_keyvalue *>(p->cparam)->id, "c,=");
    EXPECT_EQ(test_record_text(static_cast<const morvik_keyvalue *>(p->payload)),
              "'i\"d;1'{'k,=;'='a;b,c=d','q\"k'='x\"y','tail'='\"ends\\\"'}");
}

TEST_F(WriteTest, PathLimit)
{
    // 127 characters fit the 128-byte path buffer with their NUL.
    const std::string longest(127, 'x');
    add(longest.c_str(), &rec_d0, DTREE_FLAG_STRONG);
    int n = 0;
    EXPECT_EQ(entry_lines(write(&di, &n)), "\"" + longest + "\";\"d0\";S;;\n");
    EXPECT_EQ(n, 1);

    // In a regex tree every '(' takes two bytes: 63 of them fit, the 64th
    // does not, and everything below it is left out.
    morvik_free(&di);
    const std::string p63(63, '('), p64(64, '('), p65 = p64 + "x";
    add(p63.c_str(), &rec_d0, DTREE_FLAG_STRONG);
    add(p64.c_str(), &rec_d0, DTREE_FLAG_STRONG);
    add(p65.c_str(), &rec_d0, DTREE_FLAG_STRONG);
    di.dti.sflags = DTREE_SFLAG_REGEX;
    std::string escaped;
    for (int i = 0; i < 63; i++) escaped += "\\(";
    EXPECT_EQ(entry_lines(write(&di, &n)), "\"" + escaped + "\";\"d0\";S;;\n");
    EXPECT_EQ(n, 1);
}

// ---- failures ---------------------------------------------------------------

TEST_F(WriteTest, WriteErrorsAreReported)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    // Small: the error shows when the stream is flushed at the close.
    EXPECT_EQ(morvik_write_file(&di, "/dev/full"), -1);
    // Large: it shows while the lines are written.
    for (int i = 0; i < 2000; i++) add(("pattern" + std::to_string(i)).c_str(), &rec_d1, DTREE_FLAG_WEAK, i % 9);
    EXPECT_EQ(morvik_write_file(&di, "/dev/full"), -1);
}

TEST_F(WriteTest, CannotOpen)
{
    std::string p = dir.path("no/such/dir.dtree");
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_write_file(&di, p.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DTREE: cannot open '" + p + "'\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_write_file(nullptr, dir.path("x.dtree").c_str()), -1);
    EXPECT_EQ(morvik_write_file(&di, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(access(dir.path("x.dtree").c_str(), F_OK), 0) << "a null index writes nothing";
}

// ---- round trips ------------------------------------------------------------

// UAs built from every stored path, so that both indexes are asked about
// every pattern they hold.
std::vector<std::string> probe_uas(const std::string &dump)
{
    std::vector<std::string> uas;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        std::string path = line.substr(1, line.find("' f=") - 1);
        uas.push_back(path);
        uas.push_back("Mozilla/5.0 (" + path + "; x) " + path + " end");
    }
    return uas;
}

// Every fixture and bundled file, written and read back, gives the same
// whole record (identifier and every pair) for every text: texts built from
// each stored path and the User-Agents of the benchmark corpus when it is
// cached.
TEST_F(WriteTest, FilesSurviveARoundTrip)
{
    const std::vector<std::string> corpus = ua_corpus_read(ua_corpus_path());
    if (corpus.empty()) std::printf("[ roundtrip] no User-Agent corpus at %s; stored paths only\n", ua_corpus_path().c_str());
    for (const std::string name : {MORVIK_FIXTURE_DIR "/generic_devices.dtree", MORVIK_FIXTURE_DIR "/browsers.dtree",
                                   MORVIK_SOURCE_DIR "/priv/devices.dtree", MORVIK_SOURCE_DIR "/priv/browsers.dtree",
                                   MORVIK_SOURCE_DIR "/priv/os.dtree", MORVIK_SOURCE_DIR "/test/data/parse_devices.dtree",
                                   MORVIK_SOURCE_DIR "/test/data/parse_browsers.dtree"}) {
        SCOPED_TRACE(name);
        morvik_free(&di);
        morvik_free(&back);
        ASSERT_GT(morvik_load_file(&di, name.c_str()), 0);
        int n = 0;
        std::string file = write(&di, &n);
        ASSERT_GT(n, 0);
        ASSERT_GT(load(&back, file), n);

        EXPECT_EQ(test_dump_index(&back), test_dump_index(&di));
        EXPECT_EQ(back.dti.sflags, di.dti.sflags & ~DTREE_SFLAG_NOTRIM);
        EXPECT_STREQ(back.dti.comment, di.dti.comment);
        EXPECT_STREQ(back.error.id, di.error.id);
        for (int i = 0; i < DTREE_DC_CACHE_SIZE; i++) EXPECT_STREQ(back.dti.dc_cache[i], di.dti.dc_cache[i]) << i;
        std::vector<std::string> texts = probe_uas(test_dump_index(&di));
        texts.insert(texts.end(), corpus.begin(), corpus.end());
        int differ = 0;
        for (const std::string &ua : texts) {
            std::string a = test_record_text(morvik_classify(&di, ua.c_str()));
            std::string b = test_record_text(morvik_classify(&back, ua.c_str()));
            if (a != b && differ++ < 20) ADD_FAILURE() << ua << ": " << a << " -> " << b;
        }
        EXPECT_EQ(differ, 0) << "of " << texts.size() << " texts";
        // Written again, the file is the same.
        int n2 = 0;
        EXPECT_EQ(write(&back, &n2), file);
        EXPECT_EQ(n2, n);
    }
}

// Equal-rank WEAK and NONE entries are decided by the record created first.
// The writer lists entries in walk order, so when that is not the creation
// order it names the records first, and the reloaded index decides the ties
// as the original did.
TEST_F(WriteTest, RoundTripKeepsTheCreationOrderOfCompetingRecords)
{
    // The cache line's six strings come first, so the records are created
    // by the entry lines, in file order.
    const std::string text = "#$partial\n#!c0,c1,c2,c3,c4,c5\n"
                             "zz;late;W3;;k=late\n"
                             "aa;early;W3;;k=early\n"
                             "yy;nlate;N;;k=nlate\n"
                             "bb;nearly;N;;k=nearly\n";
    ASSERT_EQ(load(&di, text), 6);
    ASSERT_STREQ(morvik_classify(&di, "aa zz")->id, "late");
    ASSERT_STREQ(morvik_classify(&di, "bb yy")->id, "nlate");
    int n = 0;
    std::string file = write(&di, &n);
    EXPECT_NE(file.find("\n#!c0,c1,c2,c3,c4,c5\n#!late,early,nlate,nearly\n\"aa\""), std::string::npos) << file;
    ASSERT_GT(load(&back, file), n);
    EXPECT_STREQ(morvik_classify(&back, "aa zz")->id, "late");
    EXPECT_STREQ(morvik_classify(&back, "zz aa")->id, "late");
    EXPECT_STREQ(morvik_classify(&back, "bb yy")->id, "nlate");
    EXPECT_EQ(test_dump_index(&back), test_dump_index(&di));

    // Where walk order already is the creation order nothing is added.
    morvik_free(&di);
    morvik_free(&back);
    ASSERT_EQ(load(&di, "#$partial\n#!c0,c1,c2,c3,c4,c5\naa;early;W3;;\nzz;late;W3;;\n"), 4);
    EXPECT_EQ(write(&di, &n), "# dtree dump\n#$partial\n#@c0\n#!c0,c1,c2,c3,c4,c5\n"
                              "\"aa\";\"early\";W3;;\n\"zz\";\"late\";W3;;\n");
}

TEST_F(WriteTest, RoundTripKeepsRecordsAndLosesOnlyWhatTheFormatCannotHold)
{
    static const char *bare_last_keys[] = {"a", "b"};
    static const char *bare_last_values[] = {"1", nullptr};
    static const char *bare_first_keys[] = {"b", "a"};
    static const char *bare_first_values[] = {nullptr, "1"};
    static const char *up_values[] = {"up", nullptr};
    const morvik_keyvalue bare_last = {"bareLast", bare_last_keys, bare_last_values, 2};
    const morvik_keyvalue bare_first = {"bareFirst", bare_first_keys, bare_first_values, 2};
    const morvik_keyvalue upper = {"D1", k_keys, up_values, 2};
    const morvik_keyvalue lower = {"d1", k_keys, k_values, 2};

    di.dti.sflags = DTREE_SFLAG_NOTRIM;
    add("a+b", &rec_d0, DTREE_FLAG_STRONG);                          // slot 44: back in slot 44
    add("ab\\", &rec_d0, DTREE_FLAG_STRONG);                         // ends with a backslash
    add("b1", &bare_last, DTREE_FLAG_STRONG);                        // bare last key kept
    add("b2", &bare_first, DTREE_FLAG_STRONG);                       // a bare key inside stays
    add("c1", &rec_d0, DTREE_FLAG_STRONG, 7);                        // S rank lost
    add("c2", &rec_d0, DTREE_FLAG_NONE, 3);                          // N rank lost
    add("c3", &rec_d0, DTREE_FLAG_WEAK, 4);                          // W rank kept
    add("c4", &rec_d0, DTREE_FLAG_CHAIN, 5, 0, 6);                   // direction without chain lost
    add("c5", &rec_d0, DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN, 0, 0, -2, &rec_d0);  // back as B alone
    add("d1", &upper, DTREE_FLAG_STRONG);                            // "D1" and "d1" stay two records
    add("d2", &lower, DTREE_FLAG_STRONG);
    ASSERT_NE(dtree_alloc_string(&di.dti, "first", 5), nullptr);     // the error id becomes "first"

    int n = 0;
    std::string file = write(&di, &n);
    ASSERT_EQ(n, 11);
    ASSERT_EQ(load(&back, file), 13);
    EXPECT_EQ(back.dti.sflags, 0);
    EXPECT_STREQ(back.dti.comment, "dtree dump");
    EXPECT_STREQ(back.error.id, "first");
    EXPECT_EQ(test_dump_index(&back),
              "'ab\\...d0' f=09 p=0 r=0 d=0 'S'{}\n"
              "'a.b' f=03 p=0 r=0 d=0 'd0'{}\n"
              "'b1' f=03 p=0 r=0 d=0 'bareLast'{'a'='1','b'}\n"
              "'b2' f=03 p=0 r=0 d=0 'bareFirst'{'b','a'='1'}\n"
              "'c1' f=03 p=0 r=0 d=0 'd0'{}\n"
              "'c2' f=09 p=0 r=0 d=0 'd0'{}\n"
              "'c3' f=05 p=0 r=4 d=0 'd0'{}\n"
              "'c4' f=11 p=0 r=5 d=0 'd0'{}\n"
              "'c5' f=21 p=0 r=0 d=-2 'd0'{} c='d0'\n"
              "'d1' f=03 p=0 r=0 d=0 'D1'{'k1'='up','k2'}\n"
              "'d2' f=03 p=0 r=0 d=0 'd1'{'k1'='one','k2'}\n");
    // "a+b" came back in slot 44, not as the literal dot of "a.b".
    EXPECT_STREQ(morvik_get(&back, "a;b")->id, "d0");
    EXPECT_EQ(morvik_get(&back, "a.b"), &back.error);
}

TEST_F(WriteTest, ErrorIdentifierTakesTheFirstCacheSlotOnReload)
{
    ASSERT_NE(dtree_alloc_string(&di.dti, "c0", 2), nullptr);
    ASSERT_NE(dtree_alloc_string(&di.dti, "c1", 2), nullptr);
    di.error.id = "zz";
    int n = 0;
    std::string file = write(&di, &n);
    EXPECT_EQ(file, "# dtree dump\n#@zz\n#!c0,c1\n");
    ASSERT_EQ(load(&back, file), 3);
    EXPECT_STREQ(back.error.id, "zz");
    EXPECT_STREQ(back.dti.dc_cache[0], "zz");
    EXPECT_STREQ(back.dti.dc_cache[1], "c0");
    EXPECT_STREQ(back.dti.dc_cache[2], "c1");
}

}  // namespace
