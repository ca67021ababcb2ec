// Tests of the tool's input readers: access log lines (common and combined,
// nginx's and Apache's escapes), JSON lines, the --keep fields, malformed
// lines as errors, and lines read from a descriptor in bounded memory
// (overlong lines skipped whole, CRLF, a last line without a newline).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_input.h"
#include "test_dir.h"

namespace {

// Holds copies, not pointers: parse() fills it from an item whose text may lie in its local
// scratch buffer, which is gone once parse() returns.
struct parsed {
    bool ok;
    std::string ua, error;
    std::vector<std::string> keep;
};

// Runs one line through the combined or the JSON lines parser without the reader. The names in
// keep are copied into in.keep with no bounds check, so a list must fit that array; the longest
// list here has five names. The field argument matters to the JSON cases, while the combined ones
// leave it at its default.
parsed parse(morvik_input_kind kind, const std::string &line, std::vector<const char *> keep = {},
             const char *field = "ua")
{
    morvik_input in{};
    in.kind = kind;
    in.field = field;
    for (const char *k : keep) in.keep[in.nkeep++] = k;
    // The scratch space grows with the line and has MORVIK_INPUT_KEEP_MAX + 2 spare bytes, so even
    // an empty line gets a buffer that is not empty.
    std::vector<char> scratch(line.size() + MORVIK_INPUT_KEEP_MAX + 2);
    morvik_input_item item{};
    const int rc = kind == MORVIK_INPUT_COMBINED
                       ? morvik_input_combined(line.data(), line.size(), &in, scratch.data(), &item)
                       : morvik_input_jsonl(line.data(), line.size(), &in, scratch.data(), &item);
    // A null ua becomes "(null)", so it fails a comparison instead of crashing the std::string
    // constructor. The malformed cases expect "", which means that a failed parse must still set
    // ua to an empty string.
    parsed p{rc == 0, item.ua ? item.ua : "(null)", item.error ? item.error : "", {}};
    // The return code and the error text must agree: 0 comes with no error, and any other value
    // comes with one. This is checked for each line that the tests parse.
    EXPECT_EQ(rc == 0, item.error == nullptr) << line;
    // A kept field is a pointer with a length, so it is not read as a terminated string. Null text
    // means that the line lacks the field, shown as "(none)" to keep it apart from an empty value.
    for (int k = 0; k < in.nkeep; k++)
        p.keep.push_back(item.keep[k].text ? std::string(item.keep[k].text, item.keep[k].len) : "(none)");
    return p;
}

// A complete line in the common format. Tests append a quoted referer and a quoted User-Agent to
// make it a combined one.
const std::string head = "203.0.113.7 - frank [21/Dec/2026:10:00:01 +0000] \"GET /a/b?c=1 HTTP/1.1\" 200 512";

// Decoding happens once, from left to right: in \x5Cx the first four characters become a backslash
// and the x after it stays, giving \x, which is not read again as a new escape. A field of "-" and
// a line that ends after the size both succeed with an empty User-Agent.
TEST(CliInputCombined, TakesTheUserAgentAsTheServerWroteIt)
{
    const struct {
        std::string line, ua;
    } cases[] = {
        {head + " \"https://example.org/\" \"Mozilla/5.0 (X11; Linux x86_64)\"", "Mozilla/5.0 (X11; Linux x86_64)"},
        // Apache's escapes and nginx's
        {head + " \"-\" \"Tool \\\"quoted\\\" back\\\\slash\"", "Tool \"quoted\" back\\slash"},
        {head + " \"-\" \"Tool \\x22quoted\\x22 \\x5Cx \\xE2\\x82\\xAC\"", "Tool \"quoted\" \\x \xE2\x82\xAC"},
        // an escape the servers do not write stays as it is
        {head + " \"-\" \"a\\qb\"", "a\\qb"},
        // no User-Agent header, and the common format, which has none
        {head + " \"-\" \"-\"", ""},
        {head, ""},
        // what a server adds after the User-Agent is not read
        {head + " \"-\" \"curl/8.4.0\" \"198.51.100.1\" rt=0.004", "curl/8.4.0"},
        // a quoted request with a quote inside
        {"::1 - - [t] \"GET /\\\"x HTTP/1.0\" 404 - \"-\" \"ua\"", "ua"},
    };
    for (const auto &c : cases) {
        parsed p = parse(MORVIK_INPUT_COMBINED, c.line);
        EXPECT_TRUE(p.ok) << c.line << ": " << p.error;
        EXPECT_EQ(c.ua, p.ua) << c.line;
    }
}

// Fields come back in the order in which they were asked for, not in the order of the line. The
// time loses its brackets, the path keeps its query string, and "line" is the whole input line.
TEST(CliInputCombined, KeepsTheNamedFields)
{
    const std::string line = head + " \"-\" \"curl/8\"";
    parsed p = parse(MORVIK_INPUT_COMBINED, line, {"status", "time", "client", "path", "line"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ((std::vector<std::string>{"200", "21/Dec/2026:10:00:01 +0000", "203.0.113.7", "/a/b?c=1", line}), p.keep);
    // A request of one word has no path.
    p = parse(MORVIK_INPUT_COMBINED, "h - - [t] \"-\" 400 0 \"-\" \"x\"", {"path"});
    // The request "-" has no second word to take a path from. That leaves the kept field without
    // text but does not make the line malformed.
    ASSERT_TRUE(p.ok);
    EXPECT_EQ("(none)", p.keep[0]);
}

// After the size a line may end, but once a referer follows, a quoted User-Agent must follow too.
// In the case that ends in \" the last quote belongs to the text, so the field never closes.
TEST(CliInputCombined, MalformedLinesAreErrorsNotUserAgents)
{
    for (const std::string &line : {
             std::string(""), std::string("just a user agent string"),
             std::string("h - - 21/Dec/2026 \"GET / HTTP/1.1\" 200 1"),      // no brackets
             std::string("h - - [t \"GET / HTTP/1.1\" 200 1"),                // unclosed
             std::string("h - - [t] GET / HTTP/1.1 200 1"),                   // unquoted request
             std::string("h - - [t] \"GET / HTTP/1.1 200 1"),                 // unclosed request
             std::string("h - - [t] \"GET /\" abc 1"),                        // status not a number
             std::string("h - - [t] \"GET /\" 200"),                          // no size
             head + " \"-\"",                                                 // a referer only
             head + " \"-\" \"unclosed user agent",                           // unclosed User-Agent
             head + " \"-\" \"ends in an escape\\\"",                         // the quote is escaped
             head + " -",                                                     // a referer not quoted
         }) {
        parsed p = parse(MORVIK_INPUT_COMBINED, line);
        EXPECT_FALSE(p.ok) << line;
        EXPECT_EQ("", p.ua) << line;
        // Only the shared start of the message is compared, because the rest names the part that
        // failed, such as "(no [time])".
        EXPECT_NE(std::string::npos, p.error.find("malformed log line")) << line;
    }
}

TEST(CliInputJsonl, TakesTheStringField)
{
    const struct {
        std::string line, ua;
    } cases[] = {
        {"{\"ua\":\"curl/8\"}", "curl/8"},
        {" { \"ts\" : 1.5e3 , \"req\":{\"a\":[1,{\"ua\":\"inner\"}],\"b\":null}, \"ua\" : \"Mozilla/5.0\" } ", "Mozilla/5.0"},
        {"{\"ua\":\"q\\\" b\\\\ s\\/ \\t \\u00e9 \\u20ac \\ud83d\\ude00\"}", "q\" b\\ s/ \t \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"{\"ua\":\"first\",\"ua\":\"second\"}", "first"},
        {"{\"u\\u0061\":\"escaped key\"}", "escaped key"},
    };
    for (const auto &c : cases) {
        parsed p = parse(MORVIK_INPUT_JSONL, c.line);
        EXPECT_TRUE(p.ok) << c.line << ": " << p.error;
        EXPECT_EQ(c.ua, p.ua) << c.line;
    }
    // A kept string is decoded, so /a\/b comes back as /a/b. Numbers and objects come back as
    // their JSON text, and "line" keeps its escapes as they were.
    parsed p = parse(MORVIK_INPUT_JSONL, "{\"ua\":\"x\",\"status\":200,\"path\":\"/a\\/b\",\"o\":{\"k\":[1]}}",
                     {"path", "status", "o", "missing", "line"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ((std::vector<std::string>{"/a/b", "200", "{\"k\":[1]}", "(none)",
                                        "{\"ua\":\"x\",\"status\":200,\"path\":\"/a\\/b\",\"o\":{\"k\":[1]}}"}),
              p.keep);
}

TEST(CliInputJsonl, MalformedLinesAreErrors)
{
    // 65 nested arrays inside the outer object, one more than the last case of this test accepts.
    // The "ua" value stands before them, so the parser must go on checking the line after it has
    // found the User-Agent. The trailing text and the missing brace test the same.
    const std::string deep = "{\"ua\":\"x\",\"d\":" + std::string(65, '[') + std::string(65, ']') + "}";
    const struct {
        std::string line, error;
    } cases[] = {
        {"", "not a JSON object"},
        {"[\"ua\"]", "not a JSON object"},
        {"{\"other\":\"x\"}", "no User-Agent field"},
        {"{}", "no User-Agent field"},
        {"{\"ua\":42}", "not a string"},
        {"{\"ua\":null}", "not a string"},
        {"{\"ua\":\"x\"", "malformed JSON"},
        {"{\"ua\":\"x\"} trailing", "malformed JSON"},
        {"{\"ua\":\"x\",}", "malformed JSON"},
        {"{\"ua\" \"x\"}", "malformed JSON"},
        {"{\"ua\":\"bad \\q escape\"}", "malformed JSON"},
        {"{\"ua\":\"lone \\ud83d surrogate\"}", "malformed JSON"},
        {"{\"ua\":\"raw \x01 control\"}", "malformed JSON"},
        {"{\"a\":[1,2},\"ua\":\"x\"}", "malformed JSON"},
        {deep, "malformed JSON"},
    };
    for (const auto &c : cases) {
        parsed p = parse(MORVIK_INPUT_JSONL, c.line);
        EXPECT_FALSE(p.ok) << c.line;
        EXPECT_NE(std::string::npos, p.error.find(c.error)) << c.line << ": " << p.error;
    }
    // 64 levels are fine.
    parsed p = parse(MORVIK_INPUT_JSONL,
                     "{\"d\":" + std::string(64, '[') + std::string(64, ']') + ",\"ua\":\"ok\"}");
    EXPECT_TRUE(p.ok) << p.error;
}

// Every item of a file read through a descriptor.
std::vector<morvik_input_item> read_all(const std::string &path, morvik_input_kind kind, std::vector<std::string> *uas)
{
    // Reads a whole file through the reader and closes both the reader and the descriptor. The
    // text of each User-Agent is copied into uas while its item is current. The returned items
    // outlive the reader, so callers look only at their line numbers and at whether a pointer is
    // null.
    morvik_input in{};
    in.kind = kind;
    in.field = "ua";
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, morvik_input_open(&in, fd));
    std::vector<morvik_input_item> items;
    morvik_input_item item;
    int rc;
    // A bad line also gives 1, with item.error set, so the loop goes on past it. The check after
    // the loop demands 0, which tells the end of the input from a read failure.
    while ((rc = morvik_input_next(&in, &item)) == 1) {
        items.push_back(item);
        uas->push_back(item.error ? std::string("ERROR:") + item.error : std::string(item.ua));
    }
    EXPECT_EQ(0, rc);
    morvik_input_close(&in);
    close(fd);
    return items;
}

TEST(CliInputLines, OverlongLinesAreSkippedWholeAndTheInputGoesOn)
{
    test_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string max(MORVIK_INPUT_LINE_MAX, 'a');
    const std::string big(3 * 1024 * 1024 + 17, 'b'); // spans several reads
    // The second line has exactly MORVIK_INPUT_LINE_MAX characters before its CRLF and is
    // accepted, so the line ending does not count towards the limit. The third is one character
    // over and is refused.
    const std::string text = "one\n" + max + "\r\n" + max + "x\n" + big + "\ntwo\r\n\nlast";
    std::vector<std::string> uas;
    auto items = read_all(dir.write("in.txt", text), MORVIK_INPUT_PLAIN, &uas);
    EXPECT_EQ((std::vector<std::string>{"one", max, "ERROR:line too long", "ERROR:line too long", "two", "", "last"}),
              uas);
    ASSERT_EQ(7u, items.size());
    // Skipped and empty lines are numbered as well: the 3 MiB line is number 4, and the
    // unterminated "last" is number 7.
    EXPECT_EQ(4, items[3].number);
    EXPECT_EQ(7, items[6].number);
    // An overlong line has no text to offer, not even its beginning.
    EXPECT_EQ(nullptr, items[2].line.text);
    // An overlong last line without a newline.
    uas.clear();
    // The end of the input closes an overlong line just as a newline does, and it is reported
    // once.
    read_all(dir.write("tail.txt", "x\n" + big), MORVIK_INPUT_PLAIN, &uas);
    EXPECT_EQ((std::vector<std::string>{"x", "ERROR:line too long"}), uas);
}

TEST(CliInputLines, LogLinesThroughTheReader)
{
    test_dir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> uas;
    // The CR must be gone before the log parser sees the line. The malformed second line yields an
    // error item, and the third is still read.
    read_all(dir.write("log", head + " \"-\" \"a \\\"b\\\"\"\r\nnot a log line\n" + head + "\n"), MORVIK_INPUT_COMBINED,
             &uas);
    EXPECT_EQ((std::vector<std::string>{"a \"b\"", "ERROR:malformed log line (no [time])", ""}), uas);
}

} // namespace
