// Tests of morvik_load_file_lint: every line reaches the callback with the
// kind and the values the loader gave it, and the load itself is the one
// morvik_load_file_info makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "test_dir.h"
#include "tree_dump.h"

namespace {

// What a test keeps of one reported line (the report's texts die with the
// callback).
struct seen_line {
    long number;
    int kind;
    std::string text;
    std::string pattern, id, type, chain, dropped;
    unsigned pos, rank;
    int dir;
    // These three keep the numbers as the line wrote them, while pos, rank and dir hold what the
    // loader made of them: W999 gives type_rank 999 but rank 255.
    long type_pos, type_rank, chain_dir;
    int pairs, pairs_cut, pairs_taken, result;
    long stored, duplicates;
    std::vector<std::string> keys, values;
    // Borrowed from the index that lint() has already freed when a test sees it. Compare it with
    // another line's pointer, but never follow it.
    const morvik_keyvalue *record;
};

// A std::string cannot be built from a null pointer, so null becomes a visible marker. That also
// lets a test tell a missing value from an empty one.
std::string str(const char *s) { return s ? s : "<null>"; }

// ctx has to be a std::vector<seen_line> pointer, since the cast at the end checks nothing. Each
// call appends one copy, so the vector's order is the order of reporting.
void collect(void *ctx, const morvik_line *l)
{
    seen_line s{};
    s.number = l->number;
    s.kind = l->kind;
    // Takes exactly text_len bytes, so the copy does not depend on a terminator.
    s.text.assign(l->text, l->text_len);
    s.pattern = str(l->pattern);
    s.id = str(l->id);
    s.type = str(l->type);
    s.chain = str(l->chain);
    s.dropped = str(l->dropped_key);
    s.pos = l->pos;
    s.rank = l->rank;
    s.dir = l->dir;
    s.type_pos = l->type_pos;
    s.type_rank = l->type_rank;
    s.chain_dir = l->chain_dir;
    s.pairs = l->pairs;
    s.pairs_cut = l->pairs_cut;
    s.pairs_taken = l->pairs_taken;
    s.result = l->result;
    s.stored = l->add.stored;
    s.duplicates = l->add.duplicates;
    // Only the first pairs elements of keys and values are read. A key written without a value has
    // a null value, which is stored as "<null>".
    for (int i = 0; i < l->pairs; i++) {
        s.keys.push_back(str(l->keys[i]));
        s.values.push_back(str(l->values[i]));
    }
    s.record = l->record;
    static_cast<std::vector<seen_line> *>(ctx)->push_back(s);
}

class LintTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // Loads text through the lint call and, separately, through
    // morvik_load_file_info, and checks that both loads agree.
    std::vector<seen_line> lint(const std::string &text)
    {
        std::string p = dir.write("lint.dtree", text);
        std::vector<seen_line> lines;
        morvik_index a, b;
        morvik_load_info ia, ib;
        int ra = morvik_load_file_lint(&a, p.c_str(), &ia, collect, &lines);
        int rb = morvik_load_file_info(&b, p.c_str(), &ib);
        EXPECT_EQ(ra, rb);
        // Compares every byte of the two structures, so a field added to morvik_load_info is
        // covered without a change here, and both loads have to fill it alike.
        EXPECT_EQ(memcmp(&ia, &ib, sizeof ia), 0);
        // The two indexes are separate objects, so their content is compared as dumped text and
        // not byte by byte.
        EXPECT_EQ(test_dump_index(&a), test_dump_index(&b));
        // A load that succeeds returns its number of lines, which has to equal the number of
        // callbacks. For a refused load the size is compared with itself, so this check says
        // nothing and the test itself must look at the count.
        EXPECT_EQ(static_cast<long>(lines.size()), ra < 0 ? static_cast<long>(lines.size()) : ra);
        morvik_free(&a);
        morvik_free(&b);
        return lines;
    }

    test_dir dir;
};

TEST_F(LintTest, EveryLineWithItsKind)
{
    // Twelve lines, the last without a newline, which must still be reported. The run of 10239
    // letters is there to be longer than the loader's line buffer.
    const std::string text = "# a comment\n"
                             "#$regex\n"
                             "#$regexx-not-really\n"
                             "#$frobnicate\n"
                             "#@unknown\n"
                             "#!a,b\n"
                             "\n"
                             "   \t\n"
                             "no separator here\n" +
                             std::string(10239, 'x') + "\n" +
                             "\"abc\";\"d1\";S;;\"k\"=\"v\"\n"
                             "# another comment";
    auto lines = lint(text);
    // One row per line, in file order. A null text means that the loop does not compare it; the
    // overlong line is checked after the loop.
    struct {
        int kind;
        const char *text;
    } want[] = {
        {MORVIK_LINE_COMMENT, "# a comment"},
        {MORVIK_LINE_OPTION, "#$regex"},
        {MORVIK_LINE_OPTION, "#$regexx-not-really"}, // "regex" is compared over five letters
        {MORVIK_LINE_OPTION_UNKNOWN, "#$frobnicate"},
        {MORVIK_LINE_ERROR_ID, "#@unknown"},
        {MORVIK_LINE_CACHE, "#!a,b"},
        {MORVIK_LINE_BLANK, ""},
        {MORVIK_LINE_BLANK, "   \t"},
        {MORVIK_LINE_BAD, "no separator here"},
        {MORVIK_LINE_OVERLONG, nullptr},
        {MORVIK_LINE_ENTRY, "\"abc\";\"d1\";S;;\"k\"=\"v\""},
        {MORVIK_LINE_COMMENT, "# another comment"},
    };
    // Stops here on a wrong count, because the loop and lines[9] index by position.
    ASSERT_EQ(lines.size(), std::size(want));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(i);
        // Numbers start at 1 and every kind of line counts once: the overlong line is number 10
        // and the entry after it number 11, however many reads the long one took.
        EXPECT_EQ(lines[i].number, static_cast<long>(i + 1));
        EXPECT_EQ(lines[i].kind, want[i].kind);
        if (want[i].text) {
            EXPECT_EQ(lines[i].text, want[i].text);
        }
    }
    EXPECT_EQ(lines[9].text, std::string(10238, 'x')); // the part the buffer held
}

TEST_F(LintTest, EntryLineAsTheLoaderReadsIt)
{
    // The option line is lines[0], so the four entries are lines[1] to lines[4].
    auto lines = lint("#$regex\n"
                      "\"^abc$\";\"d1\";W999:300;\"d0:-200\";\"k1\"=\"one\",\"k2\",\"k3\"\n"
                      "\"abc\";\"d1\";SW;;\"k1\"=\"two\"\n"
                      "\"x\\.y\";\"d2\";C3:-1;\"d1:4\";\"k\"=\"v\",\"last\",\n"
                      "\"" + std::string(130, 'q') + "\";\"d3\";S;;\n");
    ASSERT_EQ(lines.size(), 5u);
    const seen_line &a = lines[1];
    EXPECT_EQ(a.kind, MORVIK_LINE_ENTRY);
    // The anchors of "^abc$" are taken off the reported pattern and show up in pos instead.
    EXPECT_EQ(a.pattern, "abc");
    EXPECT_EQ(a.id, "d1");
    EXPECT_EQ(a.type, "W999:300");
    EXPECT_EQ(a.chain, "d0");
    EXPECT_EQ(a.pos, 255u); // both anchors
    EXPECT_EQ(a.type_pos, 300);
    // Written as 999 and held as 255; type_rank still has the 999.
    EXPECT_EQ(a.rank, 255u);
    EXPECT_EQ(a.type_rank, 999);
    // The chain "d0:-200" is split at the colon: the name goes to chain, -200 to chain_dir, and
    // dir gets it limited to -127.
    EXPECT_EQ(a.dir, -127);
    EXPECT_EQ(a.chain_dir, -200);
    // Three keys were written, but k3 ends the line with neither a value nor a comma, so it is
    // reported as dropped and not counted. The bare k2 has a comma after it and stays, with a null
    // value.
    EXPECT_EQ(a.pairs, 2);
    EXPECT_EQ(a.keys, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(a.values, (std::vector<std::string>{"one", "<null>"}));
    EXPECT_EQ(a.dropped, "k3");
    // A yes or no, not a number of pairs: this line has two pairs and the value is 1.
    EXPECT_EQ(a.pairs_taken, 1);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.stored, 1);

    // The same identifier again: the same record, this line's pairs ignored.
    const seen_line &b = lines[2];
    EXPECT_EQ(b.record, a.record);
    EXPECT_EQ(b.pairs_taken, 0);
    EXPECT_EQ(b.pairs, 1);
    // The pairs are reported as read even though the record did not take them.
    EXPECT_EQ(b.values, (std::vector<std::string>{"two"}));
    EXPECT_EQ(b.type_rank, 0);

    // A bare last key followed by a comma is kept; nothing is dropped.
    const seen_line &c = lines[3];
    // The C++ literal doubles the backslash; the pattern in the file and in the report is x\.y,
    // with its escape still in place.
    EXPECT_EQ(c.pattern, "x\\.y");
    EXPECT_EQ(c.rank, 3u);
    // The written -1 stays visible here, while pos gets 254.
    EXPECT_EQ(c.type_pos, -1);
    EXPECT_EQ(c.pos, 254u);
    EXPECT_EQ(c.dir, 4);
    EXPECT_EQ(c.pairs, 2);
    EXPECT_EQ(c.dropped, "<null>");
    EXPECT_EQ(c.pairs_cut, 0);

    // A pattern over 127 characters stores nothing.
    EXPECT_EQ(lines[4].result, 0);
    EXPECT_EQ(lines[4].stored, 0);
}

TEST_F(LintTest, PairsBeyondThirtyAreCut)
{
    std::string pairs, exact;
    // Builds "k0"="v" to "k29"="v", with a comma before each pair but the first, so exact has no
    // trailing comma.
    for (int i = 0; i < 30; i++) exact += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\"=\"v\"";
    pairs = exact + ",\"extra\"=\"x\"";
    // Three cases around the limit: 31 pairs, exactly 30, and 30 with a trailing comma. Only the
    // first loses something.
    auto lines = lint("\"a\";\"d1\";S;;" + pairs + "\n\"b\";\"d2\";S;;" + exact + "\n\"c\";\"d3\";S;;" + exact + ",\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].pairs, 30);
    EXPECT_EQ(lines[0].pairs_cut, 1);
    EXPECT_EQ(lines[1].pairs_cut, 0);
    EXPECT_EQ(lines[2].pairs_cut, 0); // a trailing comma holds nothing more
}

// A file the load refuses still shows every line it read, and then the
// refusal; a binary file is refused before any line is read.
TEST_F(LintTest, RefusedFilesShowWhatTheLoadRead)
{
    std::string text = "ab;d1;S;;\n";
    for (int i = 0; i < 10; i++) text += "no id field\n";
    // Both loads inside lint() have to return the same negative result here; the eleven lines are
    // counted below because lint() cannot do it for a refused load.
    auto lines = lint(text);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].kind, MORVIK_LINE_ENTRY);
    EXPECT_EQ(lines[10].kind, MORVIK_LINE_BAD);
    morvik_index di;
    morvik_load_info info;
    std::string p = dir.write("refused.dtree", text);
    // The same file without a callback: the refusal does not depend on anyone listening.
    EXPECT_EQ(morvik_load_file_lint(&di, p.c_str(), &info, nullptr, nullptr), -1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_NOTHING);

    // The length is given because the text holds a zero byte: ten bytes for the first line and
    // four for the second. Without it the string would end after the x and the file would not be
    // binary.
    EXPECT_TRUE(lint(std::string("ab;d1;S;;\nx\0y\n", 14)).empty());
}

TEST_F(LintTest, MissingFileAndNoCallback)
{
    morvik_index di;
    morvik_load_info info;
    std::vector<seen_line> lines;
    // This call takes no message options, so the failure is said on standard error, which is
    // captured here to be checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file_lint(&di, dir.path("absent.dtree").c_str(), &info, collect, &lines), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
    EXPECT_EQ(info.failure, MORVIK_LOAD_OPEN);
    EXPECT_TRUE(lines.empty());

    std::string p = dir.write("one.dtree", "\"a\";\"d1\";S;;\n");
    // Both the load info and the callback may be null. The same di that failed to open a file
    // above is loaded here, and the lookup below shows that it works.
    EXPECT_EQ(morvik_load_file_lint(&di, p.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(morvik_classify(&di, "a")->id, "d1");
    morvik_free(&di);
}

} // namespace
