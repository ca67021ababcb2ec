// Tests of the dtree file loader: directives, the field syntax of entry
// lines, records and their sharing, line limits, odd and hostile input,
// memory failure, and classification against the two fixture files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dtree_client.h"
#include "morvik_client.h"
#include "test_dir.h"
#include "tree_dump.h"
#include "test_alloc.h"

namespace {

// ---- helpers ------------------------------------------------------------

// A string literal with its embedded NUL bytes, without the final one.
template <size_t N>
std::string bytes(const char (&s)[N])
{
    // N counts the terminator the compiler appends to a literal, so N - 1 is the length of the
    // written text. Passing it explicitly keeps what follows an embedded NUL: the text "a\0b"
    // gives three characters, where a std::string built from the pointer alone would stop after
    // one.
    return std::string(s, N - 1);
}

// The node an exact plain lookup finds for a stored literal pattern.
const dtree_dt_node *node_of(const morvik_index *di, const char *pattern)
{
    // The result is null when the pattern is not stored. Tests use that both as a check of its own
    // and to build lists of the stored patterns, as LineLengthLimit does.
    return dtree_get_node(&di->dti, pattern, DTREE_SFLAG_EXACT, 0);
}

// Returns the address of the record inside the index, not a copy, so comparing two results with
// EXPECT_EQ or EXPECT_NE asks whether two patterns share one record. A pattern that is not stored
// gives null, and two nulls compare equal, so several tests assert one result non-null before they
// compare. The pointer goes stale once morvik_free runs.
const morvik_keyvalue *record_of(const morvik_index *di, const char *pattern)
{
    const dtree_dt_node *n = node_of(di, pattern);
    return n ? static_cast<const morvik_keyvalue *>(n->payload) : nullptr;
}

// Whether the index is as after morvik_free: no memory, no tree, "serror".
void expect_empty(const morvik_index *di)
{
    EXPECT_EQ(di->dti.head, nullptr);
    EXPECT_EQ(di->dti.slab_count, 0u);
    EXPECT_EQ(di->dti.size, 0u);
    EXPECT_EQ(di->dti.dc_slabs[0], nullptr);
    EXPECT_EQ(di->dti.dc_cache[0], nullptr);
    EXPECT_EQ(di->dti.comment, nullptr);
    EXPECT_EQ(di->dti.sflags, 0);
    // In a void helper a failed ASSERT returns from the helper alone. It keeps a null id from
    // reaching the string comparison below, while the calling test runs on.
    ASSERT_NE(di->error.id, nullptr);
    EXPECT_STREQ(di->error.id, "serror");
    EXPECT_EQ(di->error.size, 0);
    // Compares addresses: an empty index must answer with its own error record, not merely with
    // some record whose id reads the same.
    EXPECT_EQ(morvik_classify(di, "Mozilla/5.0 (iPhone; CPU iPhone OS 16_5)"), &di->error);
}

// Holds one index for the length of a test. SetUp initialises it once; a test that loads several
// texts calls morvik_free between the loads and reuses the index without initialising it again.
// Googletest builds a new fixture object for each test, so no index or file counter carries over
// from one test to the next.
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        morvik_init_index(&di);
    }
    void TearDown() override { morvik_free(&di); }

    // Loads text as a file into di and returns the loader's result.
    int load(const std::string &text)
    {
        // Each call writes a new file, in0.dtree, in1.dtree and so on, so a later load in the same
        // test does not overwrite an earlier input. The text travels as a std::string so that NUL
        // bytes built with bytes() are part of it.
        std::string p = dir.write("in" + std::to_string(files++) + ".dtree", text);
        // The result is the number of lines read, counting those that store nothing, or -1 when
        // the load fails.
        return morvik_load_file(&di, p.c_str());
    }

    test_dir dir;
    morvik_index di;
    // Number of files load() has written so far, which is also the number in the next file's name.
    int files = 0;
};

// ---- entry lines ----------------------------------------------------------

TEST_F(LoadTest, FieldSyntax)
{
    struct Case {
        const char *text;  // file content
        // A dump line gives the pattern, then the flags in hex (f), position (p), rank (r), chain
        // direction (d), the id, the pairs in braces and, where there is one, the chain id (c).
        // f=03 is the token flag with strong, 05 with weak, 09 with none. So W12:3 with chain
        // "d0:-1" shows as f=05 p=3 r=12 d=-1 and c='d0'. Patterns that are not stored leave the
        // dump empty.
        const char *dump;  // dump_index of the result
    };
    // A key without '=' is kept when a comma follows it and dropped when the line ends there: "k2"
    // survives between two pairs, a final "b" does not, and neither does the empty key after
    // "a=1,". An '=' with nothing behind it does make a pair, with an empty value. A second '='
    // ends the value, so k=v=w stores v and loses w.
    const Case cases[] = {
        {"\"abc\";\"d1\";W12:3;\"d0:-1\";\"k1\"=\"one\",\"k2\",\"k3\"=\"three\"\n",
         "'abc' f=05 p=3 r=12 d=-1 'd1'{'k1'='one','k2','k3'='three'} c='d0'\n"},
        // Blanks go from both ends of unquoted fields; quotes protect them.
        {" abc ; d1 ;S;;k = v \n", "'abc' f=03 p=0 r=0 d=0 'd1'{'k'='v'}\n"},
        {"#$notrim\n abc ; d1 ;S;;k = v \n", "' abc ' f=03 p=0 r=0 d=0 ' d1 '{'k '=' v '}\n"},
        {"\" a \";\"d1\";S;;\" k \"=\" v \"\n", "' a ' f=03 p=0 r=0 d=0 'd1'{' k '=' v '}\n"},
        {"\t\"abc\"\t;\t\"d1\" ;S;;\n", "'abc' f=03 p=0 r=0 d=0 'd1'{}\n"},
        // A quoted field runs on over its own separators; ';' and '"' fall
        // in slot 44 and show as '.'.
        {"\"a;b\";\"d1\";S;;\n", "'a.b' f=03 p=0 r=0 d=0 'd1'{}\n"},
        {"\"a\\\";b\";\"d1\";S;;\n", "'a\\..b' f=03 p=0 r=0 d=0 'd1'{}\n"},
        {"\"a ;b\";\"d1\";S;;\n", "'a .b' f=03 p=0 r=0 d=0 'd1'{}\n"},
        {"\"a;b\" ; d1 ;S;;\n", "'a.b' f=03 p=0 r=0 d=0 'd1'{}\n"},  // trimmed again at each separator
        {"\"abc\";\"d1\";S;;\"a,b\"=\"x=y\",\"c\"=\"1;2\"\n", "'abc' f=03 p=0 r=0 d=0 'd1'{'a,b'='x=y','c'='1;2'}\n"},
        // ',' and '=' are ordinary before the fourth ';', ';' after it.
        {"a=b,c;d,1;S;;k=x;y\n", "'a.b.c' f=03 p=0 r=0 d=0 'd,1'{'k'='x;y'}\n"},
        // Quotes that do not close: kept as they stand at the end of the line.
        {"\"abc\";\"d1\";S;;\"k\"=\"v\n", "'abc' f=03 p=0 r=0 d=0 'd1'{'k'='\"v'}\n"},
        {"\"abc\";\"d1\";S;;\"k\"=\"v\\\"\n", "'abc' f=03 p=0 r=0 d=0 'd1'{'k'='\"v\\\"'}\n"},
        {"abc;\"d1;S;;k=v\n", "'abc' f=09 p=0 r=0 d=0 '\"d1;S;;k=v'{}\n"},
        {"ab\"c;d1;S;;\n", "'ab.c' f=03 p=0 r=0 d=0 'd1'{}\n"},
        {"\";d1;S;;\n", ""},  // the pattern swallows the line: no id field
        // Missing fields.
        {"abc;d1\n", "'abc' f=09 p=0 r=0 d=0 'd1'{}\n"},
        {"\"abc\";\n", "'abc' f=09 p=0 r=0 d=0 ''{}\n"},
        {"\"\";\"d1\";S;;\n", ""},  // an empty pattern is not stored
        // The key/value list.
        {"p;d1;S;;\"a\"=\"1\",\"b\",\"c\"=\"2\"\n", "'p' f=03 p=0 r=0 d=0 'd1'{'a'='1','b','c'='2'}\n"},
        {"p;d1;S;;\"a\"=\"1\",\"b\"\n", "'p' f=03 p=0 r=0 d=0 'd1'{'a'='1'}\n"},
        {"p;d1;S;;a=1,\n", "'p' f=03 p=0 r=0 d=0 'd1'{'a'='1'}\n"},
        {"p;d1;S;;k=v=w\n", "'p' f=03 p=0 r=0 d=0 'd1'{'k'='v'}\n"},
        {"p;d1;S;;,k=\n", "'p' f=03 p=0 r=0 d=0 'd1'{'','k'=''}\n"},
        {"p;d1;S;;\n", "'p' f=03 p=0 r=0 d=0 'd1'{}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Empties the index so that the dump below shows the patterns of this case's text and none
        // from the case before.
        morvik_free(&di);
        // Lines that store nothing still count, so even the cases that expect an empty dump must
        // return at least 1. Asserting it separates "read but not stored" from a failed load,
        // which would also leave the dump empty.
        ASSERT_GE(load(c.text), 1);
        EXPECT_EQ(test_dump_index(&di), c.dump);
    }
}

TEST_F(LoadTest, QuotedPatternKeepsItsBackslash)
{
    // The tree shows '"' and ';' alike; an exact lookup tells the pattern apart.
    ASSERT_EQ(load("\"a\\\";b\";\"d1\";S;;\n"), 1);
    // In the file the pattern is the five characters a, backslash, quote, semicolon, b. The
    // backslash keeps the quote from closing the field, so the semicolon belongs to the pattern,
    // and the backslash itself is stored. The lookup without it must therefore miss.
    ASSERT_NE(record_of(&di, "a\\\";b"), nullptr);
    EXPECT_STREQ(record_of(&di, "a\\\";b")->id, "d1");
    EXPECT_EQ(record_of(&di, "a\";b"), nullptr);
}

TEST_F(LoadTest, TypeField)
{
    // The expected flag leaves out the token bit, which the check below adds for each case. rank
    // and pos are the values after limiting, not the numbers written in the line.
    struct Case {
        const char *line;
        int flag;
        int rank;
        int pos;
    };
    // The first known capital letter before the ':' picks the flag, so SW is strong and xWy is
    // weak. Digits directly behind it set the rank for W and C, while S300, B7 and N5 keep rank 0.
    // Ranks stop at 255. Positions that are negative or above 255 become 254, yet 255 itself
    // stands. The value 4294967297 is 2^32 + 1: cut to 32 bits it would pass as 1, which is why
    // both number fields are tried with it.
    const Case cases[] = {
        {"abc;d1;;;", DTREE_FLAG_NONE, 0, 0},
        {"abc;d1", DTREE_FLAG_NONE, 0, 0},
        {"abc;d1;X;;", DTREE_FLAG_NONE, 0, 0},
        {"abc;d1;s;;", DTREE_FLAG_NONE, 0, 0},
        {"abc;d1;SW;;", DTREE_FLAG_STRONG, 0, 0},
        {"abc;d1;xWy;;", DTREE_FLAG_WEAK, 0, 0},
        {"abc;d1;:7;;", DTREE_FLAG_NONE, 0, 7},
        {"abc;d1;W:4;;", DTREE_FLAG_WEAK, 0, 4},
        {"abc;d1;S300;;", DTREE_FLAG_STRONG, 0, 0},
        {"abc;d1;B7;;", DTREE_FLAG_BCHAIN, 0, 0},
        {"abc;d1;N5;;", DTREE_FLAG_NONE, 0, 0},
        {"abc;d1;W12:3;;", DTREE_FLAG_WEAK, 12, 3},
        {"abc;d1;C3;;", DTREE_FLAG_CHAIN, 3, 0},
        {"abc;d1;SW3;;", DTREE_FLAG_STRONG, 0, 0},   // the rank belongs to the first letter only
        {"abc;d1;W 5;;", DTREE_FLAG_WEAK, 0, 0},     // a digit must follow the letter directly
        {"abc;d1;W-5;;", DTREE_FLAG_WEAK, 0, 0},
        {"abc;d1;W999;;", DTREE_FLAG_WEAK, 255, 0},
        {"abc;d1;W4294967297;;", DTREE_FLAG_WEAK, 255, 0},  // huge, not wrapped into range
        {"abc;d1;S:300;;", DTREE_FLAG_STRONG, 0, 254},
        {"abc;d1;S:-1;;", DTREE_FLAG_STRONG, 0, 254},
        {"abc;d1;S:4294967297;;", DTREE_FLAG_STRONG, 0, 254},
        {"abc;d1;S:255;;", DTREE_FLAG_STRONG, 0, 255},
        {"abc;d1;S:+5;;", DTREE_FLAG_STRONG, 0, 5},
        {"abc;d1;S:x;;", DTREE_FLAG_STRONG, 0, 0},
        {"abc;d1;W12:3:9;;", DTREE_FLAG_WEAK, 12, 3},
        {"abc;d1;:3S;;", DTREE_FLAG_NONE, 0, 3},  // letters after the ':' do not count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        morvik_free(&di);
        ASSERT_EQ(load(std::string(c.line) + "\n"), 1);
        const dtree_dt_node *n = node_of(&di, "abc");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->flags, DTREE_FLAG_TOKEN | c.flag);
        EXPECT_EQ(n->rank, c.rank);
        EXPECT_EQ(n->pos, c.pos);
    }
}

TEST_F(LoadTest, ChainField)
{
    struct Case {
        const char *field;
        const char *chain;  // id of the chain record, or null
        int dir;
    };
    // The id ends at the first ':', and in d0:a:5 the direction is the number behind the second
    // one. Directions are limited to -127..127, so -200 becomes -127 and 300 becomes 127. A field
    // such as ":5" sets the direction although it names no chain record.
    const Case cases[] = {
        {"\"d0\"", "d0", 0},         {"\"d0:-1\"", "d0", -1},     {"d0:+3", "d0", 3},
        {"\"d0:-200\"", "d0", -127}, {"\"d0:300\"", "d0", 127},   {"d0:-127", "d0", -127},
        {"d0:a:5", "d0", 5},         {"d0:", "d0", 0},            {":5", nullptr, 5},
        {"", nullptr, 0},            {"d0:99999999999", "d0", 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        morvik_free(&di);
        ASSERT_EQ(load(std::string("abc;d1;C;") + c.field + ";\n"), 1);
        const dtree_dt_node *n = node_of(&di, "abc");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->dir, c.dir);
        if (!c.chain) {
            EXPECT_EQ(n->cparam, nullptr);
        } else {
            // Guards the dereference in the next check: a chain that was not set fails this case
            // instead of crashing the whole test program.
            ASSERT_NE(n->cparam, nullptr);
            EXPECT_STREQ(static_cast<const morvik_keyvalue *>(n->cparam)->id, c.chain);
        }
    }
}

TEST_F(LoadTest, Anchors)
{
    struct Case {
        const char *line;
        const char *dump;
    };
    // The '^' is handled before the '$'. A leading '^' is removed and sets position 1, replacing a
    // written 7. A trailing '$' is removed and turns position 1 into 255, other positions into
    // 254. Thus ^abc$ with S:5 goes from 5 to 1 to 255, while abc$ with S:7 goes from 7 to 254. A
    // pattern made of anchors alone has no text left and is not stored.
    const Case cases[] = {
        {"\"^abc$\";d1;S:5;;", "'abc' f=03 p=255 r=0 d=0 'd1'{}\n"},
        {"\"^abc\";d1;S:7;;", "'abc' f=03 p=1 r=0 d=0 'd1'{}\n"},
        {"\"abc$\";d1;S:7;;", "'abc' f=03 p=254 r=0 d=0 'd1'{}\n"},
        {"\"abc$\";d1;S:1;;", "'abc' f=03 p=255 r=0 d=0 'd1'{}\n"},
        // The anchor sees the limited position: 257 is 254, not 1.
        {"\"abc$\";d1;S:257;;", "'abc' f=03 p=254 r=0 d=0 'd1'{}\n"},
        // An escaped '$' stays, backslash and all ('$' is a slot-44 '.').
        {"\"abc\\$\";d1;S:5;;", "'abc\\.' f=03 p=5 r=0 d=0 'd1'{}\n"},
        {"\"^ab\\$\";d1;S;;", "'ab\\.' f=03 p=1 r=0 d=0 'd1'{}\n"},
        {"\"a^b\";d1;S;;", "'a.b' f=03 p=0 r=0 d=0 'd1'{}\n"},
        {"\"^$\";d1;S;;", ""},
        {"\"$\";d1;S;;", ""},
        {"\"^\";d1;S;;", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        morvik_free(&di);
        ASSERT_EQ(load(std::string(c.line) + "\n"), 1);
        EXPECT_EQ(test_dump_index(&di), c.dump);
    }
}

TEST_F(LoadTest, BadLinesAreSkippedAndCounted)
{
    // Six lines, five of which store nothing: one without a ';', one whose ';' is inside quotes,
    // an empty one, one of blanks, and one whose leading NUL leaves it no text. The good line
    // comes last, so it also shows that none of them stops the reading.
    const std::string text = bytes("abc\n\"a;b\"\n\n   \n\0xyz;d1;S;;\n\"ok\";\"d1\";S;;\n");
    EXPECT_EQ(load(text), 6);
    EXPECT_EQ(test_dump_index(&di), "'ok' f=03 p=0 r=0 d=0 'd1'{}\n");
}

TEST_F(LoadTest, NulByteEndsTheLineText)
{
    // fgets reads past a NUL byte; the loader must not: the text stops there
    // and the next line is read as usual.
    const std::string text = bytes("\"abc\";\"d1\";S;;\"k\"=\"v\"\0;\"x\"=\"y\"\n#@err\0or\n\"def\";\"d2\";S;;\n");
    // Three lines, not four or five: a NUL ends the text of its line but does not start a new one.
    // The pair "x"="y" behind the first NUL is dropped, and "#@err" keeps what stands before the
    // second.
    EXPECT_EQ(load(text), 3);
    EXPECT_EQ(test_dump_index(&di), "'abc' f=03 p=0 r=0 d=0 'd1'{'k'='v'}\n'def' f=03 p=0 r=0 d=0 'd2'{}\n");
    EXPECT_STREQ(di.error.id, "err");
}

// ---- directives -----------------------------------------------------------

TEST_F(LoadTest, OptionDirectives)
{
    struct Case {
        const char *line;
        int sflags;
    };
    // The text right after "#$" is compared without regard to case and only for its beginning, so
    // REGEXP and "dups please" match. "partia" is enough for the partial option where "parti" is
    // not. A blank after "#$" is not skipped, so "#$ regex" sets nothing. Unknown words still
    // count as a line and cause no failure.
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
        // Compares the whole flag word, so an option that sets a second bit by mistake fails as
        // well.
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
    // Each node holds one child reference per character slot, and 0 means no child. These two
    // lines step from the head to the nodes reached by 'a' and by 'c'; the checks then look at
    // which slot the second character, the dot, was filed under.
    const dtree_dt_node *a = dtree_node_ptr(h, h->head->nodes[dtree_hash_char('a')]);
    const dtree_dt_node *c = dtree_node_ptr(h, h->head->nodes[dtree_hash_char('c')]);
    EXPECT_NE(a->nodes[43], 0) << "before #$regex a '.' is the literal dot";
    EXPECT_EQ(a->nodes[DTREE_HASH_ANY], 0);
    EXPECT_NE(c->nodes[DTREE_HASH_ANY], 0) << "after #$regex a '.' is the wildcard";
    // Both patterns were written with a blank on each side. The one before "#$notrim" is stored as
    // "x", the one after it keeps its blanks, so each has to be looked up by the text it was
    // stored with.
    EXPECT_NE(record_of(&di, "x"), nullptr);
    EXPECT_NE(record_of(&di, " y "), nullptr);
}

TEST_F(LoadTest, ErrorIdentifier)
{
    struct Case {
        const char *text;
        const char *id;
    };
    // Two sources feed the error id: the last "#@" line, or, while the id still reads "serror",
    // the first string the load copied. That string may come from a "#!" list or from an entry
    // line, even one whose pattern is not stored. With neither, "serror" remains.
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
        // Zero is a good result here, since an empty file has no lines. Only -1 means failure.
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
    // Address comparison: the record points at the cached text. A second copy of "a" would have
    // equal characters but fail here.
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
        // A list shorter than the cache must leave the next slot null, which shows that no extra
        // string was added. With a full cache there is no next slot, and reading one would run
        // past the array.
        if (i < DTREE_DC_CACHE_SIZE) {
            EXPECT_EQ(di.dti.dc_cache[i], nullptr) << i;
        }
    }
}

// Distance of a record from the start of the first data slab.
std::ptrdiff_t offset_of(const morvik_index *di, const void *p)
{
    // Meaningful only for a record in the first slab, since subtracting pointers into different
    // blocks is undefined. The two loads compared with it are tiny and fit there. An offset rather
    // than an address is used because the slab may land elsewhere on the second load.
    return static_cast<const char *>(p) - di->dti.dc_slabs[0];
}

TEST_F(LoadTest, RepeatedCacheStringMakesTwoRecords)
{
    ASSERT_EQ(load("#!a\n\"p\";\"a\";S;;\n"), 2);
    std::ptrdiff_t single = offset_of(&di, record_of(&di, "p"));
    morvik_free(&di);
    // The same file except for the repeated string. The repeat finds its text in the cache and
    // copies nothing, so the one thing it adds to the slab is a record. That is why the shift
    // checked below is exactly one record and not a record plus two bytes of text.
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
    // The list comes to 7,891 characters. Were it longer than 10,238, the loader would skip the
    // line and the lookup of t1499 would fail for a reason this test is not about.
    ASSERT_LT(list.size(), 10238u);
    text += list + "\n\"p\";\"s9999\";S;;\"k\"=\"v\"\n\"q\";\"t1499\";S;;\n";
    // 10,000 single lines, the list, and two entry lines.
    ASSERT_EQ(load(text), 10003);
    for (int i = 0; i < 6; i++) EXPECT_STREQ(di.dti.dc_cache[i], ("s" + std::to_string(i)).c_str());
    EXPECT_STREQ(di.error.id, "s0");
    // Neither s9999 nor t1499 is among the six cached strings, so both records are reached through
    // the identifier lookup and not through the cache.
    EXPECT_EQ(test_record_text(record_of(&di, "p")), "'s9999'{'k'='v'}");
    EXPECT_EQ(test_record_text(record_of(&di, "q")), "'t1499'{}");
}

TEST_F(LoadTest, Comments)
{
    struct Case {
        const char *text;
        const char *comment;
    };
    // The first plain comment line wins and later ones are ignored. One blank after the '#' is
    // dropped, further ones stay, and "#late" needs none. Lines that begin with "#@", "#!" or "#$"
    // are directives and do not count as comments. An empty comment is stored as "", which differs
    // from the null left when a file has no comment line.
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
    // The guard lets the second allocation through, so the next comment line gets the slab the
    // first one was refused. All three lines still count.
    ASSERT_EQ(load("# first\n# second\np;d1;S;;\n"), 3);
    ASSERT_NE(di.dti.comment, nullptr);
    EXPECT_STREQ(di.dti.comment, "second");
    EXPECT_NE(record_of(&di, "p"), nullptr);
}

// ---- records ------------------------------------------------------------

TEST_F(LoadTest, RecordsAreSharedByIdentifier)
{
    ASSERT_EQ(load("p1;d1;S;;a=1\n"
                   "p2;d1;S;;a=2\n"
                   "p3;D2;S;;b=1\n"
                   "p4;d2;S;;b=2\n"),
              4);
    // The second line for d1 finds a record that already has pairs, so its a=2 is ignored and both
    // patterns show a=1.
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
        // Lines p1 and p2 create the two records with different values, so a mix-up shows in the
        // text. Lines p3 and p4 come when both identifiers are stored, so each lookup has a wrong
        // candidate on the same path that it must pass over.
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
    // One character more than the 127 a tree pattern may have. The other two kinds tried are the
    // empty identifier and one with a byte above 0x7f.
    const std::string long_id(128, 'i');
    ASSERT_EQ(load("p1;\"\";S;;\np2;\"\";S;;\n"
                   "p3;" + long_id + ";S;;\np4;" + long_id + ";S;;\n"
                   "p5;\"d\xe9\";S;;\np6;\"d\xe9\";S;;\n"),
              6);
    for (const char *p : {"p1", "p3", "p5"}) {
        SCOPED_TRACE(p);
        // Each pattern is compared with its neighbour, p1 with p2, p3 with p4 and p5 with p6. The
        // records must differ while their ids read the same.
        std::string next = std::string("p") + static_cast<char>(p[1] + 1);
        ASSERT_NE(record_of(&di, p), nullptr);
        EXPECT_NE(record_of(&di, p), record_of(&di, next.c_str()));
        EXPECT_STREQ(record_of(&di, p)->id, record_of(&di, next.c_str())->id);
    }
}

TEST_F(LoadTest, ChainRecordIsFilledByItsLaterLine)
{
    // The first line names d9 as its chain before any line has d9 as its own id, so an empty
    // record is made for it. The second line must fill that same record, and the third must find
    // it. A new record on the second line would leave the first pattern chained to one without
    // values.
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
    // The loader compares a key list with the most recent array alone. At p5 that is the k2,k1
    // array of p4, so a third array is made although the one from p1 would fit.
    EXPECT_NE(r5->keys, r4->keys);
    EXPECT_NE(r5->keys, r1->keys);
    EXPECT_NE(r6->keys, r5->keys);
    EXPECT_NE(r1->values, r2->values);
    EXPECT_EQ(test_record_text(r5), "'d4'{'k1'='g','k2'='h'}");
}

TEST_F(LoadTest, AtMostThirtyPairs)
{
    std::string line = "p;d1;S;;";
    // Pairs k0 to k30, one more than a record takes. The last one kept is k29, at index 29.
    for (int i = 0; i < 31; i++) line += (i ? ",k" : "k") + std::to_string(i) + "=v" + std::to_string(i);
    ASSERT_EQ(load(line + "\n"), 1);
    const morvik_keyvalue *r = record_of(&di, "p");
    ASSERT_EQ(r->size, 30);
    EXPECT_STREQ(r->keys[29], "k29");
    EXPECT_STREQ(r->values[29], "v29");

    // The thirtieth pair may be a bare key; what follows it is ignored.
    line = "p;d1;S;;";
    // 29 full pairs and a trailing comma, so the next field is the thirtieth. "bare" fills that
    // place with a null value, and "more=x" has no room left.
    for (int i = 0; i < 29; i++) line += "k" + std::to_string(i) + "=v,";
    morvik_free(&di);
    ASSERT_EQ(load(line + "bare,more=x\n"), 1);
    r = record_of(&di, "p");
    ASSERT_EQ(r->size, 30);
    EXPECT_STREQ(r->keys[29], "bare");
    EXPECT_EQ(r->values[29], nullptr);
}

// ---- lines ----------------------------------------------------------------

// An entry line "<pattern>;d1;S;;k=vvvv..." of exactly len characters.
std::string line_of(const std::string &pattern, size_t len)
{
    std::string s = pattern + ";d1;S;;k=";
    // len counts the prefix but not the newline, which callers add. It must not be smaller than
    // the prefix, because the unsigned difference would wrap to a huge count. For "abc" the prefix
    // has 12 characters, so a length of 10,238 leaves 10,226 for the value.
    return s + std::string(len - s.size(), 'v');
}

TEST_F(LoadTest, LineLengthLimit)
{
    struct Case {
        const char *name;
        std::string text;
        int lines;
        const char *paths;  // the stored patterns, in walk order
    };
    // The length that counts is that of the raw line, bytes behind a NUL included: 10,238
    // characters plus a NUL are over the limit, 10,237 plus a NUL are not. Lines are read in
    // pieces of 10,239. A line of exactly two pieces leaves its newline alone in a third, which
    // must not be counted as a further blank line, hence the 2. An overlong line counts once
    // however many pieces it takes.
    const Case cases[] = {
        {"10,238 read, 10,239 skipped", line_of("abc", 10238) + "\n" + line_of("def", 10239) + "\nghi;d2;S;;\n", 3,
         "abc ghi "},
        {"10,238 without newline at the end", "ghi;d2;S;;\n" + line_of("abc", 10238), 2, "abc ghi "},
        {"10,239 without newline at the end", "ghi;d2;S;;\n" + line_of("abc", 10239), 2, "ghi "},
        {"megabytes", line_of("abc", 3 * 1024 * 1024) + "\nghi;d2;S;;\n", 2, "ghi "},
        {"exactly two pieces", line_of("abc", 2 * 10239) + "\nghi;d2;S;;\n", 2, "ghi "},
        {"NUL byte at the limit", line_of("abc", 10238) + std::string(1, '\0') + "tail;d3;S;;\nghi;d2;S;;\n", 2,
         "ghi "},
        {"NUL byte just inside the limit", line_of("abc", 10237) + std::string(1, '\0') + "\nghi;d2;S;;\n", 2,
         "abc ghi "},
        {"overlong cache line", "#!" + std::string(20000, 'x') + "\nghi;d2;S;;\n", 2, "ghi "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        morvik_free(&di);
        EXPECT_EQ(load(c.text), c.lines);
        std::string paths;
        // Probes fixed names in a fixed order, so the result does not depend on the order of lines
        // in the file: the case that has ghi first still gives "abc ghi ". "tail" would turn up if
        // the rest of an overlong line were taken for a line of its own.
        for (const char *p : {"abc", "def", "ghi", "tail"}) {
            if (node_of(&di, p)) paths += std::string(p) + " ";
        }
        EXPECT_EQ(paths, c.paths);
    }
    // Looks at the index left by the last case of the table, so that case has to stay last. The
    // first string copied there is the id of the ghi line.
    EXPECT_STREQ(di.dti.dc_cache[0], "d2") << "the overlong cache line copied no string";

    // The longest line keeps every character.
    morvik_free(&di);
    ASSERT_EQ(load(line_of("abc", 10238) + "\n"), 1);
    ASSERT_NE(record_of(&di, "abc"), nullptr);
    EXPECT_EQ(strlen(record_of(&di, "abc")->values[0]), 10238u - strlen("abc;d1;S;;k="));
}

TEST_F(LoadTest, LastLineWithoutNewline)
{
    ASSERT_EQ(load("#!x,y\n\"abc\";\"d1\";S;;\"k\"=\"v\""), 2);
    EXPECT_EQ(test_record_text(record_of(&di, "abc")), "'d1'{'k'='v'}");
    morvik_free(&di);
    // The rank digit is the very last byte of the file. A loader that cut off the final character
    // without checking that it is a newline would lose it and give rank 0.
    ASSERT_EQ(load("\"abc\";\"d1\";W5"), 1);
    ASSERT_NE(node_of(&di, "abc"), nullptr);
    EXPECT_EQ(node_of(&di, "abc")->rank, 5);
}

TEST_F(LoadTest, CarriageReturnStaysInTheLastField)
{
    // The option word still matches because only its beginning is compared, and the number behind
    // W ends at the first character that is not a digit, so the carriage return harms neither. In
    // the quoted value it stands behind the closing quote, so the quotes are not at both ends of
    // the field and stay in the text.
    ASSERT_EQ(load("#$regex\r\n\"abc\";\"d1\";W5\r\n\"def\";\"d2\";S;;\"k\"=\"v\"\r\n\"ghi\";\"d3\";S;;\r\n"), 4);
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_REGEX);
    ASSERT_NE(node_of(&di, "abc"), nullptr);
    EXPECT_EQ(node_of(&di, "abc")->rank, 5);
    EXPECT_EQ(test_record_text(record_of(&di, "def")), "'d2'{'k'='\"v\"\r'}");
    EXPECT_EQ(test_record_text(record_of(&di, "ghi")), "'d3'{}") << "a lone CR is a key without value, dropped";
}

// ---- failures -------------------------------------------------------------

TEST_F(LoadTest, CannotOpen)
{
    std::string p = dir.path("missing.dtree");
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file(&di, p.c_str()), -1);
    // Ends with the message: a trace build may print its trace points first.
    const std::string err = testing::internal::GetCapturedStderr(), msg = "DTREE: cannot open '" + p + "'\n";
    EXPECT_GE(err.size(), msg.size());
    // Compares just the tail of the captured text. The min() keeps the start position from
    // wrapping when the output is shorter than the message, where substr would throw instead of
    // letting the check fail.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), msg.size())), msg);
    expect_empty(&di);

    EXPECT_EQ(morvik_load_file(&di, nullptr), -1);
    expect_empty(&di);
    EXPECT_EQ(morvik_load_file(nullptr, p.c_str()), -1);
}

TEST_F(LoadTest, ReadErrorFailsTheLoad)
{
    // A directory opens for reading but cannot be read.
    EXPECT_EQ(morvik_load_file(&di, dir.path("").c_str()), -1);
    expect_empty(&di);
}

// A file that needs several node slabs and several data slabs in both trees.
std::string big_file()
{
    // These three directives and the 400 entry lines below make the 403 lines that the test
    // expects.
    std::string text = "#$dups\n#@fallback\n#!fallback,true,false\n";
    for (int i = 0; i < 400; i++) {
        std::string n = std::to_string(i);
        // The values alone come to 400 x 2,000 = 800,000 bytes, more than the 524,288 of one data
        // slab. The 90 letters in front of each number make long paths, one for each of 26
        // letters, which fill the first node slab. Each line also has its own id, so its values
        // are stored and not ignored as a repeat.
        text += "\"" + std::string(90, static_cast<char>('a' + i % 26)) + n + "\";\"id" + n + "\";W" +
                std::to_string(i % 7) + ":" + std::to_string(i % 5) + ";\"id" + std::to_string(i / 2) +
                ":-2\";\"k" + std::to_string(i % 3) + "\"=\"" + std::string(2000, 'v') + "\",\"bare\"," +
                "\"vendor\"=\"true\"\n";
    }
    return text;
}

TEST_F(LoadTest, MemoryFailureLeavesAnEmptyIndex)
{
    const std::string text = big_file();
    std::string p = dir.write("big.dtree", text);

    // The first, undisturbed load measures how many allocations this file takes. That count is the
    // upper end of the loop, so the refusals run from the first allocation to the last.
    size_t before = test_alloc_calls();
    ASSERT_EQ(morvik_load_file(&di, p.c_str()), 403);
    size_t used = test_alloc_calls() - before;
    // These checks show that the file really makes both kinds of slab grow. Were it to fit in the
    // first ones, the loop would never test a refusal halfway through a load.
    ASSERT_GT(di.dti.slab_count, 1u);
    ASSERT_NE(di.dti.dc_slabs[1], nullptr);
    ASSERT_GE(used, 4u);

    // Every slab the load asks for is needed: refusing any one fails it.
    for (size_t n = 1; n <= used; n++) {
        SCOPED_TRACE(n);
        morvik_free(&di);
        testing::internal::CaptureStderr();
        {
            // Refuses the nth allocation while the guard is alive. Its scope ends before
            // expect_empty and before the next round, so nothing outside the load is affected.
            test_alloc_guard g(static_cast<int>(n));
            EXPECT_EQ(morvik_load_file(&di, p.c_str()), -1);
        }
        testing::internal::GetCapturedStderr();
        expect_empty(&di);
    }
    // And the index loads again afterwards.
    EXPECT_EQ(morvik_load_file(&di, p.c_str()), 403);
    EXPECT_STREQ(di.error.id, "fallback");
}

// Every kind of loss is counted where callers can read it, and
// morvik_load_file says it in one line on standard error; what loses
// nothing (blank lines, exact repeats) is counted but not reported.
TEST_F(LoadTest, LossesAreCountedAndReported)
{
    std::string cut;
    // With "#$regex" each "a?" can be taken or left out, so fifteen of them double the ways
    // through the pattern up to 2^15 = 32,768 before the set is reached. The case expects one cut
    // and one stored: the pattern is kept in part and reported.
    for (int i = 0; i < 15; i++) cut += "a?";
    cut += "[bc]";
    struct Case {
        std::string name, text;
        // The rows below give these counts in the order declared here. In the "clean" row two
        // blank lines and one exact repeat leave one stored pattern and no message. In the "long
        // pattern" row 128 characters are refused and 127 are stored, and in the "unstored" row
        // the four are an empty pattern, a lone '?', an open '[' and a byte above 0x7f.
        long bad, overlong, long_patterns, unstored, cut, blank, duplicates, stored;
        const char *message; /* the description after "loaded with losses: ", or null for none */
    } cases[] = {
        {"clean", "#$regex\nab;d1;S;;\n\n  \t\nab;d1;S;;\n", 0, 0, 0, 0, 0, 2, 1, 1, nullptr},
        {"bad line", "no id field\nab;d1;S;;\n", 1, 0, 0, 0, 0, 0, 0, 1, "1 bad lines"},
        {"overlong line", std::string(10239, 'x') + "\nab;d1;S;;\n", 0, 1, 0, 0, 0, 0, 0, 1,
         "1 lines over 10238 characters"},
        {"long pattern", std::string(128, 'p') + ";d1;S;;\n" + std::string(127, 'p') + ";d1;S;;\n", 0, 0, 1, 0, 0,
         0, 0, 1, "1 patterns over 127 characters"},
        {"unstored", "#$regex\n;d1;S;;\n?;d1;S;;\n[ab;d1;S;;\nd\xe9;d1;S;;\nok;d2;S;;\n", 0, 0, 0, 4, 0, 0, 0, 1,
         "4 patterns not stored"},
        {"cut by the walk budget", "#$regex\n" + cut + ";d1;S;;\n", 0, 0, 0, 0, 1, 0, 0, 1,
         "1 patterns cut by the walk budget"},
        {"several", "bad\n" + std::string(128, 'p') + ";d1;S;;\nbad\nok;d2;S;;\n", 2, 0, 1, 0, 0, 0, 0, 1,
         "2 bad lines, 1 patterns over 127 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir.write("loss.dtree", c.text);
        // Left without values on purpose of the checks: each field read below has to be set by the
        // load.
        morvik_load_info info;
        testing::internal::CaptureStderr();
        // This call keeps quiet and hands the counts back. The same file is loaded again further
        // down with morvik_load_file, which must print them, so the two results can be compared
        // line count for line count.
        int lines = morvik_load_file_info(&di, p.c_str(), &info);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports";
        ASSERT_GT(lines, 0);
        EXPECT_EQ(info.lines, lines);
        EXPECT_EQ(info.failure, MORVIK_LOAD_OK);
        EXPECT_EQ(info.bad_lines, c.bad);
        EXPECT_EQ(info.overlong_lines, c.overlong);
        EXPECT_EQ(info.long_patterns, c.long_patterns);
        EXPECT_EQ(info.unstored, c.unstored);
        EXPECT_EQ(info.cut_patterns, c.cut);
        EXPECT_EQ(info.blank_lines, c.blank);
        EXPECT_EQ(info.duplicates, c.duplicates);
        EXPECT_EQ(info.stored, c.stored);
        EXPECT_EQ(info.truncated_files, 0);
        char what[MORVIK_LOSSES_TEXT];
        EXPECT_STREQ(morvik_describe_losses(&info, what, sizeof what), c.message ? c.message : "");
        // The loss total must agree with the message. Blank lines and repeats are counted above
        // but do not make it positive, as the "clean" row shows.
        EXPECT_EQ(morvik_load_losses(&info) > 0, c.message != nullptr);
        morvik_free(&di);

        testing::internal::CaptureStderr();
        EXPECT_EQ(morvik_load_file(&di, p.c_str()), lines);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.message ? "DTREE: '" + p + "' loaded with losses: " + c.message + "\n" : "");
        morvik_free(&di);
    }
    // The description is cut to the buffer, never past it.
    morvik_load_info many{};
    many.bad_lines = many.overlong_lines = many.unstored = 123456789;
    char small[24];
    // The first item has 19 characters and the buffer has room for 23, yet nothing of the second
    // item appears: the cut falls between items, so no number is ever shown with digits lost.
    EXPECT_EQ(std::strlen(morvik_describe_losses(&many, small, sizeof small)), std::strlen("123456789 bad lines"));
    EXPECT_EQ(morvik_load_losses(nullptr), 0);
}

// What is not a dtree file is refused by the loads the binding and the tool
// use, with the reason; the plain loader reads every file of lines.
TEST_F(LoadTest, FilesThatAreNotDtreeFilesAreRefused)
{
    // 200,000 bytes of a fixed pseudo-random sequence, with and without NUL.
    std::string noise, noise_no_nul;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; i++) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on each
        // platform. The top byte is used because the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245u + 12345u;
        char c = static_cast<char>(x >> 24);
        noise += c;
        noise_no_nul += c ? c : '\x01';
    }
    const std::string good = "#$partial\n#@unknown\nacmephone;AcmePhone;S;;vendor=Acme\n";
    std::string lost9, lost10;
    for (int i = 0; i < 9; i++) lost9 += "no id field\n";
    // Adds a loss of another kind, a pattern of 128 characters, so the tenth loss counts only if
    // the different kinds are summed.
    lost10 = lost9 + std::string(128, 'p') + ";d;S;;\n";
    // A NUL byte anywhere refuses the file, and nul_offset is its place counted from the start of
    // the file: three bytes into the last line, or behind 70,000 '#' and a newline, which is
    // 70,001. Otherwise stored patterns are weighed against lost ones. One stored and nine lost
    // loads, one stored and ten lost is refused, and a repeat beside the stored one makes ten
    // losses acceptable again.
    struct Case {
        const char *name;
        std::string text;
        int failure;     /* of morvik_load_file_info; MORVIK_LOAD_OK loads */
        long nul_offset; /* with MORVIK_LOAD_BINARY */
    } cases[] = {
        {"a good file", good, MORVIK_LOAD_OK, 0},
        {"random bytes", noise, MORVIK_LOAD_BINARY, static_cast<long>(noise.find('\0'))},
        {"a good file with a binary last line", good + bytes("x\x01\x02\x00\xff\n"), MORVIK_LOAD_BINARY,
         static_cast<long>(good.size() + 3)},
        {"a NUL beyond the first 64 KiB", good + std::string(70000, '#') + bytes("\n\0\n"), MORVIK_LOAD_BINARY,
         static_cast<long>(good.size() + 70001)},
        {"random bytes without NUL", noise_no_nul, MORVIK_LOAD_NOTHING, 0},
        {"an empty file", "", MORVIK_LOAD_NOTHING, 0},
        {"directives only", "#$regex\n# a comment\n", MORVIK_LOAD_NOTHING, 0},
        {"no line stores a pattern", "no id field\n;d;S;;\n", MORVIK_LOAD_NOTHING, 0},
        {"one stored, nine lost", good + lost9, MORVIK_LOAD_OK, 0},
        {"one stored, ten lost", good + lost10, MORVIK_LOAD_NOTHING, 0},
        {"exact repeats count as stored", good + "acmephone;AcmePhone;S;;\n" + lost10, MORVIK_LOAD_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir.write("policy.dtree", c.text);
        morvik_load_info info;
        int r = morvik_load_file_info(&di, p.c_str(), &info);
        EXPECT_EQ(info.failure, c.failure);
        if (c.failure == MORVIK_LOAD_OK) {
            EXPECT_GT(r, 0);
            // Proves that the loaded index works, not just that the count is positive. The pattern
            // is written in lower case and the text in mixed case, so the match also depends on
            // the tree folding case.
            EXPECT_STREQ(morvik_classify(&di, "Mozilla/5.0 (AcmePhone; Build 42)")->id, "AcmePhone");
        } else {
            EXPECT_EQ(r, -1);
            expect_empty(&di);
        }
        if (c.failure == MORVIK_LOAD_BINARY) {
            EXPECT_EQ(info.nul_offset, c.nul_offset);
            EXPECT_EQ(info.lines, 0) << "refused before any line is read";
        }
        morvik_free(&di);

        // The plain loader keeps reading any file as lines.
        testing::internal::CaptureStderr();
        // The expected result is the number of newlines, plus one when the last line has none. It
        // holds for the random bytes too, since a NUL or an overlong line does not change how many
        // lines are counted.
        EXPECT_EQ(morvik_load_file(&di, p.c_str()), static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n') +
                                                                       (!c.text.empty() && c.text.back() != '\n')));
        testing::internal::GetCapturedStderr();
        morvik_free(&di);
    }
}

// A failed load says why, and distinguishes the tree's two limits from a
// refusal of the system allocator.
TEST_F(LoadTest, FailureReasons)
{
    morvik_load_info info;
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file_info(&di, dir.path("missing.dtree").c_str(), &info), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.failure, MORVIK_LOAD_OPEN);
    EXPECT_EQ(morvik_load_file_info(&di, dir.path("").c_str(), &info), -1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_READ);

    // 70,000 distinct patterns of ten characters need more than 65,535 nodes.
    std::string nodes;
    // The products stay below the modulus, the largest being 69,999 x 7,919 = 554,322,081, so no
    // number repeats and no pattern is dropped as a duplicate. The lines share the id d, which
    // keeps the data small, so that the node limit is the one reached.
    for (int i = 0; i < 70000; i++) nodes += "z" + std::to_string(1000000000 + i * 7919LL % 1000000000) + ";d;S;;\n";
    std::string p = dir.write("nodes.dtree", nodes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.failure, MORVIK_LOAD_NODES);
    expect_empty(&di);

    // 512 data slabs of 524,288 bytes hold less than 27,000 values of 10,000 bytes.
    p = dir.path("data.dtree");
    {
        FILE *f = fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string value(10000, 'v');
        // Pattern and id change with each line. With a shared id the later pairs would be ignored
        // and use no data. The limit is 512 x 524,288 = 268,435,456 bytes, or 26,843 values of
        // 10,000, so the load fails shortly before the last line. Some 27,000 short patterns stay
        // well under the node limit.
        for (int i = 0; i < 27000; i++) fprintf(f, "p%d;d%d;S;;k=%s%d\n", i, i, value.c_str(), i);
        // A write that ran out of disk space may show up only at fclose. A shortened file could
        // load without reaching the limit and blame the loader.
        ASSERT_EQ(fclose(f), 0);
    }
    EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), -1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_DATA);
    expect_empty(&di);

    p = dir.write("small.dtree", "p;d;S;;k=v\n");
    {
        test_alloc_guard g(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), -1);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(info.failure, MORVIK_LOAD_MEMORY);
    // The same index and file succeed as soon as the guard is gone, without a morvik_free between,
    // so a failed load must leave the index ready for use.
    EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), 1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_OK);
}

// Equal-rank WEAK records spread over three data slabs: the record created
// first wins, on every load, wherever the slabs land. Between loads other
// blocks are held so the allocator hands out different addresses.
TEST_F(LoadTest, TiesAcrossThreeDataSlabsFollowCreationOrder)
{
    std::string text = "#$partial\n";
    const std::string pad(9000, 'x');
    // About 58 of these 9,000-byte values fit in one slab, so r0 lies in the first, r75 in the
    // second and r120 to r149 in the third.
    for (int i = 0; i < 150; i++)
        text += "t" + std::to_string(i) + ";r" + std::to_string(i) + ";W5;;pad=" + pad + std::to_string(i) + "\n";
    std::string p = dir.write("slabs.dtree", text);
    std::vector<void *> held;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        morvik_free(&di);
        ASSERT_EQ(morvik_load_file(&di, p.c_str()), 151);
        ASSERT_NE(di.dti.dc_slabs[2], nullptr) << "the records span three slabs";
        // The text names the tokens in the reverse of their creation order. A rule that took the
        // first token seen would answer r149, and one that compared record addresses could answer
        // differently from round to round.
        EXPECT_STREQ(morvik_classify(&di, "t149 t75 t0")->id, "r0");
        EXPECT_STREQ(morvik_classify(&di, "t149 t75")->id, "r75");
        EXPECT_STREQ(morvik_classify(&di, "t149 t120 t140")->id, "r120");
        held.push_back(std::malloc(DTREE_DC_SLAB_SIZE * (round + 1)));
    }
    for (void *b : held) std::free(b);
}

TEST_F(LoadTest, FreeTwiceAndReuse)
{
    ASSERT_EQ(load("#@none\np;d1;S;;k=v\n"), 2);
    morvik_free(&di);
    // The second call meets an index that is already empty and must leave it so.
    morvik_free(&di);
    expect_empty(&di);
    ASSERT_EQ(load("#$partial\nq;d2;S;;\n"), 2);
    // Nothing of the first load may survive: neither its pattern nor, as the next check needs a
    // match inside a longer text, its lack of the partial option.
    EXPECT_EQ(record_of(&di, "p"), nullptr);
    EXPECT_STREQ(morvik_classify(&di, "x q y")->id, "d2");
}

// Bytes chosen to hit the parser's special characters often.
std::string garbage(uint32_t seed, size_t len)
{
    // Characters that appear several times are drawn more often, newlines and separators above
    // all. The array holds a NUL in the middle, so its length has to come from sizeof, less one
    // for the terminator; strlen would cut the choice short.
    static const char special[] = "\n\n\n;;;;\"\"\",,==#$@!^$:\\ \t\r\0SWBCN0123456789-.+()?[]";
    std::string s;
    s.reserve(len);
    // An xorshift generator stays at 0 once its state is 0. The added 1 gives even seed 0 another
    // start value.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The remainder picks the kind of character: 45 in 100 are special, 5 are bytes from 0x80
        // up, 50 are small letters. The choice within a kind uses x / 100, so it does not depend
        // on the same digits.
        uint32_t r = x % 100;
        // Now and then a run of 10,237 to 10,240 letters goes in, on both sides of the 10,238
        // limit. The second condition keeps a run from starting near the end. The index is moved
        // on by 10,239 and the loop adds one more, so the text can differ from len by a few
        // characters.
        if (x % 16384 == 7 && i + 12000 < len) {
            s += std::string(10237 + x / 16384 % 4, 'L');  // around the line limit
            i += 10239;
        } else if (r < 45) {
            s += special[x / 100 % (sizeof special - 1)];
        } else if (r < 50) {
            s += static_cast<char>(0x80 + x / 100 % 128);
        } else {
            s += static_cast<char>('a' + x / 100 % 26);
        }
    }
    return s;
}

size_t count_lines(const std::string &s)
{
    size_t n = 0;
    for (char c : s) n += c == '\n';
    // A last line without newline counts as one, an empty text as none, which is how the loader
    // counts.
    return n + (!s.empty() && s.back() != '\n');
}

TEST_F(LoadTest, GarbageIsReadLineByLine)
{
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE(seed);
        // Odd seeds read the garbage as regular expressions with duplicates allowed, even seeds as
        // partial patterns, so both ways of storing patterns meet the same kind of input.
        std::string text = (seed % 2 ? "#$regex\n#$dups\n" : "#$partial\n") + garbage(seed, 60000);
        morvik_free(&di);
        ASSERT_EQ(load(text), static_cast<int>(count_lines(text)));
        // Classify the garbage itself; the sanitizers watch.
        size_t start = 0;
        for (int i = 0; i < 200 && start < text.size(); i++) {
            size_t end = text.find('\n', start);
            // The piece may contain NUL bytes. c_str() hands over all of them, but a reader of C
            // strings sees the text up to the first.
            std::string ua = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const morvik_keyvalue *r = morvik_classify(&di, ua.c_str());
            // Whatever the text, a record with an id must come back: either a match or the index's
            // error record. expect_classes relies on this when it reads the id without a check.
            ASSERT_NE(r, nullptr);
            ASSERT_NE(r->id, nullptr);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

// ---- the fixture files ------------------------------------------------------

struct ua_case {
    const char *ua;
    const char *id;
};

// DeviceFixture also reads entry 4 by its index to check the key values of a phone, so a row added
// before it would shift that check to another device. Rows that expect "unknown" match no pattern
// and get the error id of the fixture.
const ua_case device_cases[] = {
    {"Mozilla/5.0 (AcmePhone; Build 42)", "AcmePhone"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/16.5 Mobile/15E148 Safari/604.1",
     "appleIPhone"},
    {"Mozilla/5.0 (iPad; CPU OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.5 "
     "Mobile/15E148 Safari/604.1",
     "appleIPad"},
    {"Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 Mobile "
     "Safari/537.36",
     "googlePixel7"},
    {"Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 Mobile "
     "Safari/537.36",
     "genericAndroidPhone"},
    {"Mozilla/5.0 (Android 13; Mobile; rv:109.0) Gecko/115.0 Firefox/115.0", "genericAndroidPhone"},
    {"Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 "
     "Safari/537.36",
     "genericAndroidTablet"},
    {"Mozilla/5.0 (Android 13; Tablet; rv:109.0) Gecko/115.0 Firefox/115.0", "genericAndroidTablet"},
    // "Mobile" 22 tokens after "Android": too far for the backward chain.
    {"Mozilla/5.0 (Linux; Android 13) a b c d e f g h i j k l m n o p q r s t u Mobile", "genericAndroidTablet"},
    {"Dalvik/2.1.0 (Linux; U; Android 11; Pixel 4 Build/RQ3A.210805.001.A1)", "genericAndroidPhone"},
    {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; Lumia 950) AppleWebKit/537.36 (KHTML, like "
     "Gecko) Chrome/52.0.2743.116 Mobile Safari/537.36 Edge/15.14977",
     "genericWindowsPhone"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 "
     "Safari/537.36",
     "genericWindowsDesktop"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.5 "
     "Safari/605.1.15",
     "genericMacDesktop"},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0", "genericLinuxDesktop"},
    {"Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko)", "sonyPlayStation"},
    {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "genericCrawler"},
    {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "genericCrawler"},
    {"Mozilla/5.0 (compatible; Example Crawler/1.0; +https://example.com/about)", "genericCrawler"},
    {"SAMSUNG-SGH-E250/1.0 Profile/MIDP-2.0 Configuration/CLDC-1.1 UP.Browser/6.2.3.3.c.1.101 (GUI) MMP/2.0",
     "genericWapPhone"},
    {"Nokia6300/2.0 (05.00) Profile/MIDP-2.0 Configuration/CLDC-1.1", "genericFeaturePhone"},
    {"Mozilla", "bareMozillaClient"},
    {"Mozilla/5.0", "unknown"},
    {"curl/7.88.1", "unknown"},
    {"", "unknown"},
};

// Many of these texts name several browsers at once, for example Chrome, Safari and Edg in one
// line, and the expected id is the most specific of them. BrowserFixture reads entry 0 by its
// index for the vendor check, so that row has to stay first.
const ua_case browser_cases[] = {
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 "
     "Safari/537.36",
     "chrome"},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/115.0.5790.170 "
     "Safari/537.36",
     "chrome"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "CriOS/115.0.5790.160 Mobile/15E148 Safari/604.1",
     "chrome"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 "
     "Safari/537.36 Edg/115.0.1901.188",
     "edge"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
     "Safari/537.36 Edge/18.19041",
     "edge"},
    {"Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 Mobile "
     "Safari/537.36 EdgA/115.0.1901.183",
     "edge"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/115.0.0.0 "
     "Safari/537.36 OPR/101.0.0.0",
     "opera"},
    {"Opera/9.80 (Windows NT 6.1; WOW64) Presto/2.12.388 Version/12.18", "opera"},
    {"Opera/9.80 (J2ME/MIDP; Opera Mini/9.80 (S60; SymbOS; Opera Mobi/23.348; U; en) Presto/2.5.25 "
     "Version/10.54",
     "operaMini"},
    {"Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/21.0 "
     "Chrome/110.0.5481.154 Mobile Safari/537.36",
     "samsungInternet"},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0", "firefox"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "FxiOS/115.0 Mobile/15E148 Safari/605.1.15",
     "firefox"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.5 "
     "Safari/605.1.15",
     "safari"},
    {"Mozilla/5.0 (Linux; U; Android 4.0.3; en-us; GT-I9100 Build/IML74K) AppleWebKit/534.30 (KHTML, like Gecko) "
     "Version/4.0 Mobile Safari/534.30",
     "safari"},
    {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", "ie"},
    {"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)", "ie"},
    {"Mozilla/5.0 (Linux; Android 13; Pixel 7 Build/TQ3A.230805.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Version/4.0 Chrome/115.0.5790.166 Mobile Safari/537.36",
     "androidWebView"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Mobile/15E148 [FBAN/FBIOS;FBAV/420.0.0.33.107;FBBV/512345678;FBDV/iPhone14,2;FBMD/iPhone;FBSN/iOS]",
     "facebookApp"},
    {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "googlebot"},
    {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot"},
    {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", "genericBot"},
    {"Mozilla/5.0 (compatible; ExampleFetcher/2.0; +https://fetcher.example.com/bot)", "genericBot"},
    {"Mozilla/5.0 (compatible; bot; rv:1.0) Gecko/20100101", "unknown"},  // "bot" is not the last token
    {"curl/7.88.1", "curl"},
    {"Mozilla/5.0 curl", "unknown"},  // "curl" is not the first token
    {"Wget/1.21.3", "wget"},
    {"Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko)", "genericWebKit"},
    {"", "unknown"},
};

std::string fixture(const char *name) { return std::string(MORVIK_FIXTURE_DIR) + "/" + name; }

// The range is half open: end points one past the last case and is not read. The trace adds the
// text being classified to a failure, which would otherwise show the two ids alone.
void expect_classes(const morvik_index *di, const ua_case *begin, const ua_case *end)
{
    for (const ua_case *c = begin; c != end; c++) {
        SCOPED_TRACE(c->ua);
        EXPECT_STREQ(morvik_classify(di, c->ua)->id, c->id);
    }
}

TEST_F(LoadTest, DeviceFixture)
{
    // The result counts comments, directives and blank lines too, so a line of any kind added to
    // the fixture changes this number.
    ASSERT_EQ(morvik_load_file(&di, fixture("devices.dtree").c_str()), 32);
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_PARTIAL);
    EXPECT_STREQ(di.error.id, "unknown");
    ASSERT_NE(di.dti.comment, nullptr);
    EXPECT_NE(strstr(di.dti.comment, "kestrel test fixture"), nullptr);
    expect_classes(&di, std::begin(device_cases), std::end(device_cases));

    // The record belongs to the index and may be read until TearDown frees it.
    const morvik_keyvalue *phone = morvik_classify(&di, device_cases[4].ua);
    EXPECT_STREQ(morvik_get_kvalue(phone, "displayWidth"), "360");
    EXPECT_STREQ(morvik_get_kvalue(phone, "is_tablet"), "false");
    EXPECT_STREQ(morvik_get_kvalue(phone, "is_wireless_device"), "true");
}

TEST_F(LoadTest, BrowserFixture)
{
    ASSERT_EQ(morvik_load_file(&di, fixture("browsers.dtree").c_str()), 35);
    // Equality, not a bit test: the browser file must switch on regular expressions and nothing
    // else, while the device file uses partial matching alone.
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_REGEX);
    EXPECT_STREQ(di.error.id, "unknown");
    expect_classes(&di, std::begin(browser_cases), std::end(browser_cases));
    EXPECT_STREQ(morvik_get_kvalue(morvik_classify(&di, browser_cases[0].ua), "vendor"), "Google");
}

}  // namespace
