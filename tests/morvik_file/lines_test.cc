// Tests of the dtree file loader's entry lines: the field syntax, the type
// and chain fields, anchors, skipped lines, and the limits of a line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "load_fixture.h"
#include "tree_dump.h"

namespace {

// ---- entry lines ----------------------------------------------------------

TEST_F(LoadTest, FieldSyntax)
{
    struct Case {
        const char *text;  // file content
        const char *dump;  // dump_index of the result
    };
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
        morvik_free(&di);
        ASSERT_GE(load(c.text), 1);
        EXPECT_EQ(test_dump_index(&di), c.dump);
    }
}

TEST_F(LoadTest, QuotedPatternKeepsItsBackslash)
{
    // The tree shows '"' and ';' alike; an exact lookup tells the pattern apart.
    ASSERT_EQ(load("\"a\\\";b\";\"d1\";S;;\n"), 1);
    ASSERT_NE(record_of(&di, "a\\\";b"), nullptr);
    EXPECT_STREQ(record_of(&di, "a\\\";b")->id, "d1");
    EXPECT_EQ(record_of(&di, "a\";b"), nullptr);
}

TEST_F(LoadTest, TypeField)
{
    struct Case {
        const char *line;
        int flag;
        int rank;
        int pos;
    };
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
    const std::string text = bytes("abc\n\"a;b\"\n\n   \n\0xyz;d1;S;;\n\"ok\";\"d1\";S;;\n");
    EXPECT_EQ(load(text), 6);
    EXPECT_EQ(test_dump_index(&di), "'ok' f=03 p=0 r=0 d=0 'd1'{}\n");
}

TEST_F(LoadTest, NulByteEndsTheLineText)
{
    // fgets reads past a NUL byte; the loader must not: the text stops there
    // and the next line is read as usual.
    const std::string text = bytes("\"abc\";\"d1\";S;;\"k\"=\"v\"\0;\"x\"=\"y\"\n#@err\0or\n\"def\";\"d2\";S;;\n");
    EXPECT_EQ(load(text), 3);
    EXPECT_EQ(test_dump_index(&di), "'abc' f=03 p=0 r=0 d=0 'd1'{'k'='v'}\n'def' f=03 p=0 r=0 d=0 'd2'{}\n");
    EXPECT_STREQ(di.error.id, "err");
}

// ---- lines ----------------------------------------------------------------

// An entry line "<pattern>;d1;S;;k=vvvv..." of exactly len characters.
std::string line_of(const std::string &pattern, size_t len)
{
    std::string s = pattern + ";d1;S;;k=";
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
        for (const char *p : {"abc", "def", "ghi", "tail"}) {
            if (node_of(&di, p)) paths += std::string(p) + " ";
        }
        EXPECT_EQ(paths, c.paths);
    }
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
    ASSERT_EQ(load("\"abc\";\"d1\";W5"), 1);
    ASSERT_NE(node_of(&di, "abc"), nullptr);
    EXPECT_EQ(node_of(&di, "abc")->rank, 5);
}

TEST_F(LoadTest, CarriageReturnStaysInTheLastField)
{
    ASSERT_EQ(load("#$regex\r\n\"abc\";\"d1\";W5\r\n\"def\";\"d2\";S;;\"k\"=\"v\"\r\n\"ghi\";\"d3\";S;;\r\n"), 4);
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_REGEX);
    ASSERT_NE(node_of(&di, "abc"), nullptr);
    EXPECT_EQ(node_of(&di, "abc")->rank, 5);
    EXPECT_EQ(test_record_text(record_of(&di, "def")), "'d2'{'k'='\"v\"\r'}");
    EXPECT_EQ(test_record_text(record_of(&di, "ghi")), "'d3'{}") << "a lone CR is a key without value, dropped";
}

}  // namespace
