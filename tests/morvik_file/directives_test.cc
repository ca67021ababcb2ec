// Tests of the dtree file loader's directives: options, the error
// identifier, the string cache, and comments.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "load_fixture.h"
#include "test_alloc.h"
#include "tree_dump.h"

namespace {

// ---- directives -----------------------------------------------------------

TEST_F(LoadTest, OptionDirectives)
{
    struct Case {
        const char *line;
        int sflags;
    };
    const Case cases[] = {
        {"#$Partial", DTREE_SFLAG_PARTIAL}, {"#$partia", DTREE_SFLAG_PARTIAL},
        {"#$REGEXP", DTREE_SFLAG_REGEX},    {"#$regex", DTREE_SFLAG_REGEX},
        {"#$dups please", DTREE_SFLAG_DUPS}, {"#$NoTrim", DTREE_SFLAG_NOTRIM},
        {"#$partialregex", DTREE_SFLAG_PARTIAL},  // the first word that matches
        {"#$parti", 0},                     {"#$ regex", 0},
        {"#$", 0},                          {"#$dup", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        morvik_free(&di);
        EXPECT_EQ(load(std::string(c.line) + "\n"), 1);
        EXPECT_EQ(di.dti.sflags, c.sflags);
    }

    // Options add up, and a file of options alone copies no string.
    morvik_free(&di);
    EXPECT_EQ(load("#$regex\n#$dups\n#$regex\n"), 3);
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS);
    EXPECT_EQ(di.dti.head, nullptr);
    EXPECT_STREQ(di.error.id, "serror");
}

TEST_F(LoadTest, OptionsGovernOnlyTheLinesAfterThem)
{
    ASSERT_EQ(load("a.b;d1;S;;\n x ;d2;S;;\n#$regex\n#$notrim\nc.d;d3;S;;\n y ;d4;S;;\n"), 6);
    const dtree_dt_index *h = &di.dti;
    const dtree_dt_node *a = dtree_node_ptr(h, h->head->nodes[dtree_hash_char('a')]);
    const dtree_dt_node *c = dtree_node_ptr(h, h->head->nodes[dtree_hash_char('c')]);
    EXPECT_NE(a->nodes[43], 0) << "before #$regex a '.' is the literal dot";
    EXPECT_EQ(a->nodes[DTREE_HASH_ANY], 0);
    EXPECT_NE(c->nodes[DTREE_HASH_ANY], 0) << "after #$regex a '.' is the wildcard";
    EXPECT_NE(record_of(&di, "x"), nullptr);
    EXPECT_NE(record_of(&di, " y "), nullptr);
}

TEST_F(LoadTest, ErrorIdentifier)
{
    struct Case {
        const char *text;
        const char *id;
    };
    const Case cases[] = {
        {"#@x\n#@ y \n", " y "},                    // the last one wins, nothing trimmed
        {"#@\n", ""},                               //
        {"#@x", "x"},                               // last line without newline
        {"#@unknown\r\n", "unknown\r"},             //
        {"abc\n\"p\";\"first\";S;;\n\"q\";\"second\";S;;\n", "first"},  // the first string copied
        {"\"\";\"emptyPattern\";S;;\n", "emptyPattern"},  // copied though not stored
        {"#!u,a,b\n\"p\";\"d1\";S;;\n", "u"},
        {"#!u\n#@serror\n", "u"},                   // "serror" is replaced
        {"# comment\n#$partial\n", "serror"},       // nothing copied
        {"", "serror"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        morvik_free(&di);
        ASSERT_GE(load(c.text), 0);
        ASSERT_NE(di.error.id, nullptr);
        EXPECT_STREQ(di.error.id, c.id);
    }
}

TEST_F(LoadTest, StringCacheDirective)
{
    ASSERT_EQ(load("#!u,a,b\n\"p\";\"a\";S;;\"k\"=\"v\"\n"), 2);
    EXPECT_STREQ(di.dti.dc_cache[0], "u");
    EXPECT_STREQ(di.dti.dc_cache[1], "a");
    EXPECT_STREQ(di.dti.dc_cache[2], "b");
    // The record made for "a" by "#!" is the one the entry line gets; its id
    // is the cached string itself.
    const morvik_keyvalue *a = record_of(&di, "p");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, di.dti.dc_cache[1]);
    EXPECT_EQ(test_record_text(a), "'a'{'k'='v'}");

    struct Case {
        const char *text;
        std::vector<const char *> cache;
    };
    const Case cases[] = {
        {"#!", {}},                    // nothing at all: no string
        {"#!\n", {""}},                // the newline: one empty string
        {"#!a,,b,\n", {"a", "", "b"}}, // empty members count ("" is cached once)
        {"#!x,y", {"x", "y"}},         // last line without newline
        {"#!x,y\n", {"x", "y"}},
        {"#!a,b,c,d,e,f,g,h\n", {"a", "b", "c", "d", "e", "f"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        morvik_free(&di);
        ASSERT_EQ(load(c.text), 1);
        size_t i = 0;
        for (; i < c.cache.size(); i++) EXPECT_STREQ(di.dti.dc_cache[i], c.cache[i]) << i;
        if (i < DTREE_DC_CACHE_SIZE) {
            EXPECT_EQ(di.dti.dc_cache[i], nullptr) << i;
        }
    }
}

// Distance of a record from the start of the first data slab.
std::ptrdiff_t offset_of(const morvik_index *di, const void *p)
{
    return static_cast<const char *>(p) - di->dti.dc_slabs[0];
}

TEST_F(LoadTest, RepeatedCacheStringMakesTwoRecords)
{
    ASSERT_EQ(load("#!a\n\"p\";\"a\";S;;\n"), 2);
    std::ptrdiff_t single = offset_of(&di, record_of(&di, "p"));
    morvik_free(&di);
    ASSERT_EQ(load("#!a,a\n\"p\";\"a\";S;;\n"), 2);
    // The entry line finds the second record, carved after the first one.
    EXPECT_EQ(offset_of(&di, record_of(&di, "p")), single + static_cast<std::ptrdiff_t>(sizeof(morvik_keyvalue)));
}

TEST_F(LoadTest, ManyCacheStrings)
{
    // 10,000 "#!" lines and one long list: every string gets a record, only
    // the first six are cached.
    std::string text;
    for (int i = 0; i < 10000; i++) text += "#!s" + std::to_string(i) + "\n";
    std::string list = "#!";
    for (int i = 0; i < 1500; i++) list += (i ? ",t" : "t") + std::to_string(i);
    ASSERT_LT(list.size(), 10238u);
    text += list + "\n\"p\";\"s9999\";S;;\"k\"=\"v\"\n\"q\";\"t1499\";S;;\n";
    ASSERT_EQ(load(text), 10003);
    for (int i = 0; i < 6; i++) EXPECT_STREQ(di.dti.dc_cache[i], ("s" + std::to_string(i)).c_str());
    EXPECT_STREQ(di.error.id, "s0");
    EXPECT_EQ(test_record_text(record_of(&di, "p")), "'s9999'{'k'='v'}");
    EXPECT_EQ(test_record_text(record_of(&di, "q")), "'t1499'{}");
}

TEST_F(LoadTest, Comments)
{
    struct Case {
        const char *text;
        const char *comment;
    };
    const Case cases[] = {
        {"# devices\n# second\n", "devices"}, {"#  two\n", " two"},
        {"#\n", ""},                          {"#", ""},
        {"#@x\n# real\n", "real"},            {"#!x\n#$regex\n", nullptr},
        {"p;d1;S;;\n#late\n", "late"},        {"# crlf\r\n", "crlf\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        morvik_free(&di);
        ASSERT_GE(load(c.text), 1);
        if (!c.comment) {
            EXPECT_EQ(di.dti.comment, nullptr);
        } else {
            ASSERT_NE(di.dti.comment, nullptr);
            EXPECT_STREQ(di.dti.comment, c.comment);
        }
    }
}

TEST_F(LoadTest, CommentWithoutMemoryIsLeftToTheNextCommentLine)
{
    // The first allocation of the load is the data slab the first comment asks
    // for; losing it costs the comment, not the load.
    test_alloc_guard g(1);
    ASSERT_EQ(load("# first\n# second\np;d1;S;;\n"), 3);
    ASSERT_NE(di.dti.comment, nullptr);
    EXPECT_STREQ(di.dti.comment, "second");
    EXPECT_NE(record_of(&di, "p"), nullptr);
}

}  // namespace
