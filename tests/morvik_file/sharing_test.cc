// Tests of how the dtree file loader shares records and key arrays between
// entry lines, and the limit on pairs per record.
#include <gtest/gtest.h>

#include <string>

#include "load_fixture.h"
#include "tree_dump.h"

namespace {

// ---- records ------------------------------------------------------------

TEST_F(LoadTest, RecordsAreSharedByIdentifier)
{
    ASSERT_EQ(load("p1;d1;S;;a=1\n"
                   "p2;d1;S;;a=2\n"
                   "p3;D2;S;;b=1\n"
                   "p4;d2;S;;b=2\n"),
              4);
    EXPECT_EQ(record_of(&di, "p1"), record_of(&di, "p2"));
    EXPECT_EQ(test_record_text(record_of(&di, "p2")), "'d1'{'a'='1'}");
    // Identifiers are told apart by their exact text, even where the tree
    // folds them onto one path.
    EXPECT_NE(record_of(&di, "p3"), record_of(&di, "p4"));
    EXPECT_EQ(test_record_text(record_of(&di, "p3")), "'D2'{'b'='1'}");
    EXPECT_EQ(test_record_text(record_of(&di, "p4")), "'d2'{'b'='2'}");
}

// Pairs of identifiers that fold together (the OpenDDR set has several):
// each keeps its own record, and later lines of either find their own one.
TEST_F(LoadTest, IdentifiersThatFoldTogetherKeepDistinctRecords)
{
    struct Case {
        const char *a, *b;
    } cases[] = {{"Foo", "foo"}, {"c++", "c##"}, {"a+b", "a;b"}, {"IDEOS S7", "Ideos S7"}, {"hero", "Hero"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        morvik_free(&di);
        std::string file = std::string("p1;\"") + c.a + "\";S;;k=a\np2;\"" + c.b + "\";S;;k=b\n" +
                           "p3;\"" + c.a + "\";S;;\np4;\"" + c.b + "\";S;;\n";
        ASSERT_EQ(load(file.c_str()), 4);
        EXPECT_EQ(test_record_text(record_of(&di, "p1")), std::string("'") + c.a + "'{'k'='a'}");
        EXPECT_EQ(test_record_text(record_of(&di, "p2")), std::string("'") + c.b + "'{'k'='b'}");
        EXPECT_EQ(record_of(&di, "p3"), record_of(&di, "p1"));
        EXPECT_EQ(record_of(&di, "p4"), record_of(&di, "p2"));
    }
}

TEST_F(LoadTest, IdentifiersTheTableCannotHoldAreNeverShared)
{
    const std::string long_id(128, 'i');
    ASSERT_EQ(load("p1;\"\";S;;\np2;\"\";S;;\n"
                   "p3;" + long_id + ";S;;\np4;" + long_id + ";S;;\n"
                   "p5;\"d\xe9\";S;;\np6;\"d\xe9\";S;;\n"),
              6);
    for (const char *p : {"p1", "p3", "p5"}) {
        SCOPED_TRACE(p);
        std::string next = std::string("p") + static_cast<char>(p[1] + 1);
        ASSERT_NE(record_of(&di, p), nullptr);
        EXPECT_NE(record_of(&di, p), record_of(&di, next.c_str()));
        EXPECT_STREQ(record_of(&di, p)->id, record_of(&di, next.c_str())->id);
    }
}

TEST_F(LoadTest, ChainRecordIsFilledByItsLaterLine)
{
    ASSERT_EQ(load("p1;d1;C;d9:-2;a=1\np2;d9;C;;v=9\np3;d1;C;d9;\n"), 3);
    const dtree_dt_node *n1 = node_of(&di, "p1");
    const dtree_dt_node *n3 = node_of(&di, "p3");
    ASSERT_NE(n1, nullptr);
    ASSERT_NE(n3, nullptr);
    EXPECT_EQ(n1->cparam, record_of(&di, "p2"));
    EXPECT_EQ(n3->cparam, record_of(&di, "p2"));
    EXPECT_EQ(test_record_text(record_of(&di, "p2")), "'d9'{'v'='9'}");
}

TEST_F(LoadTest, KeyArraysAreSharedByConsecutiveEqualKeyLists)
{
    ASSERT_EQ(load("p1;d1;S;;k1=a,k2=b\n"
                   "p2;d2;S;;K1=c,K2=d\n"  // same keys, other case
                   "p3;d1;S;;x=y\n"        // d1 has pairs already: no new array
                   "p4;d3;S;;k2=e,k1=f\n"  // other order
                   "p5;d4;S;;k1=g,k2=h\n"  // same as p1, but not the current array
                   "p6;d5;S;;k1=i\n"),     // other count
              6);
    const morvik_keyvalue *r1 = record_of(&di, "p1");
    const morvik_keyvalue *r2 = record_of(&di, "p2");
    const morvik_keyvalue *r4 = record_of(&di, "p4");
    const morvik_keyvalue *r5 = record_of(&di, "p5");
    const morvik_keyvalue *r6 = record_of(&di, "p6");
    EXPECT_EQ(r1->keys, r2->keys);
    EXPECT_EQ(test_record_text(r2), "'d2'{'k1'='c','k2'='d'}") << "the array keeps the first line's texts";
    EXPECT_NE(r4->keys, r1->keys);
    EXPECT_NE(r5->keys, r4->keys);
    EXPECT_NE(r5->keys, r1->keys);
    EXPECT_NE(r6->keys, r5->keys);
    EXPECT_NE(r1->values, r2->values);
    EXPECT_EQ(test_record_text(r5), "'d4'{'k1'='g','k2'='h'}");
}

TEST_F(LoadTest, AtMostThirtyPairs)
{
    std::string line = "p;d1;S;;";
    for (int i = 0; i < 31; i++) line += (i ? ",k" : "k") + std::to_string(i) + "=v" + std::to_string(i);
    ASSERT_EQ(load(line + "\n"), 1);
    const morvik_keyvalue *r = record_of(&di, "p");
    ASSERT_EQ(r->size, 30);
    EXPECT_STREQ(r->keys[29], "k29");
    EXPECT_STREQ(r->values[29], "v29");

    // The thirtieth pair may be a bare key; what follows it is ignored.
    line = "p;d1;S;;";
    for (int i = 0; i < 29; i++) line += "k" + std::to_string(i) + "=v,";
    morvik_free(&di);
    ASSERT_EQ(load(line + "bare,more=x\n"), 1);
    r = record_of(&di, "p");
    ASSERT_EQ(r->size, 30);
    EXPECT_STREQ(r->keys[29], "bare");
    EXPECT_EQ(r->values[29], nullptr);
}

}  // namespace
