// Signs anywhere ("?text" entries): the automaton against a plain search,
// the file format (load, losses, write and load again, the lint report),
// how a sign competes with the ordinary entries, and the placeholders that
// name a bot by the token holding its sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "morvik_signs.h"
#include "test_dir.h"

namespace {

struct loaded {
    morvik_index di;
    morvik_load_info info;
    int lines;
    loaded(const test_dir &dir, const std::string &text)
    {
        lines = morvik_load_file_info(&di, dir.write("signs.dtree", text).c_str(), &info);
    }
    ~loaded() { morvik_free(&di); }
    std::string classify(const char *ua, morvik_match *m = nullptr)
    {
        return morvik_classify_match(&di, ua, m)->id;
    }
};

std::string fold(std::string s)
{
    for (char &c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
}

// Every match of every sign, by looking for each at every offset, sorted.
std::vector<std::pair<uint32_t, size_t>> plain_find(const std::vector<std::string> &signs, const std::string &text)
{
    std::vector<std::pair<uint32_t, size_t>> out;
    const std::string t = fold(text);
    for (size_t at = 0; at < t.size(); at++) {
        for (uint32_t i = 0; i < signs.size(); i++) {
            const std::string s = fold(signs[i]);
            if (t.compare(at, s.size(), s) == 0) out.emplace_back(i, at);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<uint32_t, size_t>> automaton_find(const std::vector<std::string> &signs, const std::string &text)
{
    dtree_dt_index h;
    dtree_init_index(&h);
    std::vector<morvik_sign> list;
    static morvik_keyvalue kv{"x", nullptr, nullptr, 0};
    for (const std::string &s : signs)
        list.push_back(morvik_sign{s.c_str(), static_cast<uint16_t>(s.size()), DTREE_FLAG_STRONG, 0, &kv});
    int why = -1;
    const morvik_signs *g = morvik_signs_build(&h, list.data(), list.size(), &why);
    EXPECT_TRUE(g);
    EXPECT_EQ(why, MORVIK_LOAD_OK);
    std::vector<std::pair<uint32_t, size_t>> out;
    if (g) {
        // Every filter the machine can run (byte by byte, SSSE3, AVX2)
        // finds the same.
        const int best = g->simd;
        for (int simd = best; simd >= 0; simd--) {
            const_cast<morvik_signs *>(g)->simd = simd;
            std::vector<morvik_sign_match> m(text.size() * signs.size() + 1);
            size_t n = morvik_signs_find(g, text.data(), text.size(), m.data(), m.size());
            std::vector<std::pair<uint32_t, size_t>> found;
            for (size_t i = 0; i < n; i++) {
                found.emplace_back(m[i].sign, m[i].start);
                EXPECT_TRUE(i == 0 || m[i - 1].start <= m[i].start) << "matches in order of their start";
            }
            std::sort(found.begin(), found.end());
            if (simd == best) out = found;
            EXPECT_EQ(found, out) << "filter " << simd;
            // A short buffer gets the first matches, and the count of all.
            morvik_sign_match one;
            EXPECT_EQ(morvik_signs_find(g, text.data(), text.size(), &one, 1), n);
        }
    }
    dtree_free(&h);
    return out;
}

// ---- the automaton --------------------------------------------------------------

TEST(SignMatcher, FindsWhatAPlainSearchFinds)
{
    struct Case {
        std::vector<std::string> signs;
        std::string text;
    } cases[] = {
        // Overlaps, a sign inside another, one that is a suffix of another.
        {{"he", "she", "his", "hers"}, "ushers and his sheep: SHE HERS"},
        {{"bot", "robot", "ot", "t"}, "Robotbot/1.0 (ROBOT; t)"},
        // Failure links into the middle of another sign.
        {{"abcd", "bcx", "cxy"}, "abcxyabcd abcabcd"},
        // Separators, digits and bytes above 127 are ordinary bytes.
        {{"+http://", "@9", "\xc3\xa9t\xc3\xa9"}, "x (+http://a; b@9) \xc3\xa9t\xc3\xa9 +HTTP://"},
        // Repeats of one byte, and matches across the 64-byte windows.
        {{"aa", "aaa"}, "aaaaa"},
        {{"bot", "xbotx", "b"}, std::string(61, '.') + "xbotx" + std::string(60, ' ') + "BOT" + std::string(70, 'b')},
        {{"bot"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(automaton_find(c.signs, c.text), plain_find(c.signs, c.text));
    }
}

TEST(SignMatcher, AgreesWithAPlainSearchOnRandomTexts)
{
    std::mt19937 rng(19);
    const std::string alphabet = "abAB/ .@";
    auto word = [&](size_t max) {
        std::string s;
        size_t n = 1 + rng() % max;
        for (size_t i = 0; i < n; i++) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 300; round++) {
        std::vector<std::string> signs;
        size_t n = 1 + rng() % 12;
        for (size_t i = 0; i < n; i++) signs.push_back(word(5));
        std::string text = word(round % 3 == 0 ? 200 : 60);
        ASSERT_EQ(automaton_find(signs, text), plain_find(signs, text)) << "round " << round;
    }
}

// ---- the file format ------------------------------------------------------------

class SignFile : public ::testing::Test {
  protected:
    test_dir dir;
};

TEST_F(SignFile, LoadsSignsAndCountsWhatItRefuses)
{
    loaded f(dir, "#$regex\n#@none\n"
                  "\"?Bot\";botSign;S;;\"kind\"=\"bot\"\n"
                  "\"?bot\";botSign;S;;\n"      // the same sign again: adds nothing
                  "\"?\";empty;S;;\n"            // no text
                  "\"?bot\";chained;C;;\n"       // a sign is S, W or N
                  "\"?" + std::string(128, 'x') + "\";long;S;;\n"
                  "\"?cubot\";notBot;N;;\n"
                  "\"?crawl\";botSign;W12:3;\"x:1\";\n");
    ASSERT_GT(f.lines, 0);
    ASSERT_TRUE(f.di.signs);
    EXPECT_EQ(f.di.signs->count, 3u);
    EXPECT_EQ(f.info.stored, 3);
    EXPECT_EQ(f.info.duplicates, 1);
    EXPECT_EQ(f.info.unstored, 2);
    EXPECT_EQ(f.info.long_patterns, 1);
    const morvik_sign &w = f.di.signs->signs[2];
    EXPECT_EQ(std::string(w.text, w.len), "crawl");
    EXPECT_EQ(w.flag, DTREE_FLAG_WEAK);
    EXPECT_EQ(w.rank, 12);
    // The tree holds none of them: a sign is no token-start pattern.
    EXPECT_EQ(f.di.dti.head, nullptr);
    EXPECT_EQ(f.classify("Mozilla/5.0 (compatible; Examplebot/1.0)"), "botSign");
    EXPECT_EQ(f.classify("CUBOT_X30"), "none") << "an exception voids the sign, and nothing else matches";
}

TEST_F(SignFile, FilesWithoutSignsReadAsBefore)
{
    loaded f(dir, "#$regex\nab;d1;S;;\n");
    EXPECT_EQ(f.di.signs, nullptr);
    EXPECT_EQ(f.classify("xab ab"), "d1");
    morvik_free(&f.di);
    EXPECT_EQ(f.di.signs, nullptr);
}

TEST_F(SignFile, WriteAndLoadAgainGiveTheSameText)
{
    const std::string text = "# signs\n#$regex\n#$templates\n#@unknown\n"
                             "\"mozilla\";moz;W2;;\"browser\"=\"Mozilla\"\n"
                             "\"?bot\";botSign;S;;\"browser\"=\"${token}\",\"kind\",\n"
                             "\"?http://\";botUrl;W7;;\"browser\"=\"${product}\"\n"
                             "\"?cubot\";notBot;N;;\n"
                             "\"?HTTP://\";botUrl;W7;;\n"; // a repeat in other letters adds nothing
    loaded a(dir, text);
    ASSERT_GT(a.lines, 0);
    const std::string first = dir.path("first.dtree"), second = dir.path("second.dtree");
    EXPECT_EQ(morvik_write_file(&a.di, first.c_str()), 4);
    loaded b(dir, test_read_file(first));
    ASSERT_GT(b.lines, 0);
    ASSERT_TRUE(b.di.signs);
    EXPECT_EQ(b.di.signs->count, 3u);
    EXPECT_EQ(morvik_write_file(&b.di, second.c_str()), 4);
    EXPECT_EQ(test_read_file(first), test_read_file(second));
    const std::string written = test_read_file(first);
    EXPECT_NE(written.find("\"?bot\";\"botSign\";S;;\"browser\"=\"${token}\",\"kind\",\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("\"?http://\";\"botUrl\";W7;;"), std::string::npos) << written;
    EXPECT_NE(written.find("\"?cubot\";\"notBot\";N;;\n"), std::string::npos) << written;
    for (const char *ua : {"Foo/1.0 (+http://x.org)", "Mozilla/5.0 Examplebot", "Mozilla/5.0 CUBOT"})
        EXPECT_EQ(a.classify(ua), b.classify(ua)) << ua;
}

struct line_kinds {
    std::vector<int> kinds;
    std::vector<std::string> patterns;
};

void keep_line(void *ctx, const morvik_line *l)
{
    auto *k = static_cast<line_kinds *>(ctx);
    k->kinds.push_back(l->kind);
    k->patterns.push_back(l->pattern ? std::string(l->pattern, l->pattern_len) : "");
}

TEST_F(SignFile, TheLineReportCallsSignsSigns)
{
    line_kinds k;
    morvik_index di;
    morvik_load_info info;
    const std::string p = dir.write("lint.dtree", "#$regex\n\"?bot\";b;S;;\n\"bot\";b;S;;\n\"^?x\";c;S;;\n");
    ASSERT_GT(morvik_load_file_lint(&di, p.c_str(), &info, keep_line, &k), 0);
    ASSERT_EQ(k.kinds.size(), 4u);
    EXPECT_EQ(k.kinds[1], MORVIK_LINE_SIGN);
    EXPECT_EQ(k.patterns[1], "bot");
    EXPECT_EQ(k.kinds[2], MORVIK_LINE_ENTRY);
    // An anchor first keeps the pattern an ordinary one, which the tree
    // refuses as before (a leading '?').
    EXPECT_EQ(k.kinds[3], MORVIK_LINE_ENTRY);
    EXPECT_EQ(info.unstored, 1);
    morvik_free(&di);
}

// ---- competition ------------------------------------------------------------------

TEST_F(SignFile, CompetesByTheRule)
{
    loaded f(dir, "#$regex\n#$dups\n#@serror\n"
                  "\"chrome\";chrome;W3;;\n"
                  "\"botim\";botim;W7;;\n"
                  "\"googlebot\";googlebot;S;;\n"
                  "\"android\";android;N;;\n"
                  "\"?bot\";botSign;S;;\n"
                  "\"?crawl\";crawlSign;W5;;\n"
                  "\"?spider\";spiderSign;W2;;\n"
                  "\"?cubot\";notBot;N;;\n"
                  "\"?robotic\";notBot;N;;\n");
    ASSERT_GT(f.lines, 0);
    struct Case {
        const char *ua, *id;
    } cases[] = {
        // A named bot's strong token wins before any sign is asked.
        {"Mozilla/5.0 (compatible; Googlebot/2.1; mybot)", "googlebot"},
        // An S sign wins over a weak browser; a W sign only over lower ranks.
        {"Mozilla/5.0 Chrome/120.0 Examplebot/1.0", "botSign"},
        {"Mozilla/5.0 Chrome/120.0 Webcrawler/1.0", "crawlSign"},
        {"Mozilla/5.0 Chrome/120.0 Webspider/1.0", "chrome"},
        // A W sign wins over a NONE entry and over nothing.
        {"Android webspider", "spiderSign"},
        {"webspider", "spiderSign"},
        // S before W, whatever the order in the text.
        {"xcrawl ybot", "botSign"},
        // A sign inside an exception, or inside the winning weak entry's
        // own match, does not count.
        {"Mozilla/5.0 (Linux; Android 11; CUBOT NOTE 20) Chrome/104.0", "chrome"},
        {"RoboticsApp/2.0 Chrome/104.0", "chrome"},
        {"Mozilla/5.0 Chrome/104.0 Botim/5.1", "botim"},
        // Outside the exception the same word counts again.
        {"CUBOT X30 somebot/1.0 Chrome/104.0", "botSign"},
        {"", "serror"},
    };
    for (const Case &c : cases) EXPECT_EQ(f.classify(c.ua), c.id) << c.ua;

    // The match is the sign's; of several, the earliest.
    morvik_match m{};
    EXPECT_EQ(f.classify("a Onebot twobot", &m), "botSign");
    EXPECT_EQ(m.start, 5u);
    EXPECT_EQ(m.length, 3u);
}

TEST_F(SignFile, AWeakSignLosesToAChainOfItsRankAndBeatsALowerOne)
{
    loaded f(dir, "#$regex\n"
                  "\"aa\";anchor;C;;\n"
                  "\"bb\";chained;C5;\"anchor:-3\";\n"
                  "\"?crawl\";five;W5;;\n"
                  "\"?spider\";six;W6;;\n");
    ASSERT_GT(f.lines, 0);
    EXPECT_EQ(f.classify("aa bb webcrawl"), "chained");
    EXPECT_EQ(f.classify("aa bb webspider"), "six");
}

// ---- naming the bot -----------------------------------------------------------------

TEST_F(SignFile, NamesTheBotByTheTokenThatHoldsTheSign)
{
    loaded f(dir, "#$templates\n"
                  "\"?bot\";botSign;S;;\"browser\"=\"${token}\"\n"
                  "\"?http://\";botUrl;S;;\"browser\"=\"${product}\"\n"
                  "\"?@\";botUrl;S;;\n");
    ASSERT_GT(f.lines, 0);
    struct Case {
        const char *ua, *name;
    } cases[] = {
        {"Mozilla/5.0 (compatible; Examplebot/2.1; +http://example.com/bot.html)", "Examplebot"},
        {"my-sitebot", "my-sitebot"},
        {"Mozilla/5.0 (X11) Chrome/120 Safari/537.36 (Foo.Bot.v2, linux)", "Foo.Bot.v2"},
        {"FooFetch/1.0 (+http://foo.org)", "FooFetch"},
        {"Mozilla/5.0 (compatible; Foo/2.1; +http://foo.org/about)", "Foo"},
        {"Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36 Foo/1.0 (+http://foo.org)", "Foo"},
        {"Mozilla/5.0 (compatible; +http://foo.org)", nullptr},
        {"Foo Agent (admin@foo.org)", "Foo"},
    };
    for (const Case &c : cases) {
        morvik_match m{};
        const morvik_keyvalue *kv = morvik_classify_match(&f.di, c.ua, &m);
        char buf[MORVIK_TEMPLATE_MAX + 1];
        const char *name = morvik_expand_value(&f.di, morvik_get_kvalue(kv, "browser"), c.ua, &m, buf, sizeof buf);
        EXPECT_STREQ(name, c.name) << c.ua;
    }
}

}  // namespace

namespace {

// morvik_parse looks for the signs once for the device and the browser
// index when the device file's signs are the client file's: its winners
// must be those each index gives alone, matches included.
TEST(SignParse, OneLookServesBothIndexesAsEachWouldAlone)
{
    morvik_index d, b;
    ASSERT_GT(morvik_load_file(&d, MORVIK_SOURCE_DIR "/priv/devices.dtree"), 0);
    ASSERT_GT(morvik_load_file(&b, MORVIK_SOURCE_DIR "/priv/browsers.dtree"), 0);
    ASSERT_TRUE(d.signs && b.signs);
    morvik_parser p;
    ASSERT_EQ(morvik_parser_init(&p, &d, &b, nullptr), 0);
    std::vector<std::string> uas = {
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 examplebot/2.0",
        "Mozilla/5.0 (Linux; Android 11; CUBOT NOTE 20) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/104.0.0.0 Mobile Safari/537.36",
        "Foo-Agent/1.0 (+https://foo.example/about; ops@foo.example)",
        "Mozilla/5.0 (compatible; SiteSpider/3.1; +http://spider.example/)",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    };
    // A text with more sign matches than one shared look keeps.
    std::string many = "Mozilla/5.0 (";
    for (int i = 0; i < 80; i++) many += "bot ";
    uas.push_back(many + "cubot)");
    for (const std::string &ua : uas) {
        morvik_parsed r;
        morvik_parse(&p, ua.c_str(), nullptr, &r);
        morvik_match md, mb;
        EXPECT_EQ(r.device_record, morvik_classify_match(&d, ua.c_str(), &md)) << ua;
        EXPECT_EQ(r.browser_record, morvik_classify_match(&b, ua.c_str(), &mb)) << ua;
        EXPECT_EQ(r.device_match.start, md.start) << ua;
        EXPECT_EQ(r.browser_match.start, mb.start) << ua;
        EXPECT_EQ(r.browser_match.length, mb.length) << ua;
    }
    morvik_parsed r;
    morvik_parse(&p, uas[0].c_str(), nullptr, &r);
    EXPECT_TRUE(r.is_bot);
    EXPECT_STREQ(r.browser, "examplebot");
    EXPECT_STREQ(r.device_type, "bot");
    morvik_parse(&p, uas[1].c_str(), nullptr, &r);
    EXPECT_FALSE(r.is_bot);
    EXPECT_STREQ(r.browser, "Chrome");
    morvik_parser_free(&p);
    morvik_free(&d);
    morvik_free(&b);
}

}  // namespace
