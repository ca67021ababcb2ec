// Tests of morvik_parse: the parser's table and its failure, the fields it
// reads from three indexes with templates, and hints winning over the
// User-Agent. The Erlang tests drive the same code through parse/1 with
// many more cases; these pin what a C caller sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "morvik_client.h"
#include "morvik_internal.h"
#include "test_alloc.h"

namespace {

std::string text(const char *s) { return s ? s : "-"; }

class ParseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (morvik_index *ix : {&d, &b, &o}) morvik_init_index(ix);
        const std::string dir = MORVIK_SOURCE_DIR "/test/data/";
        ASSERT_GT(morvik_load_file(&d, (dir + "parse_devices.dtree").c_str()), 0);
        ASSERT_GT(morvik_load_file(&b, (dir + "parse_browsers.dtree").c_str()), 0);
        ASSERT_GT(morvik_load_file(&o, (dir + "parse_os.dtree").c_str()), 0);
    }
    void TearDown() override
    {
        for (morvik_index *ix : {&d, &b, &o}) morvik_free(ix);
    }
    morvik_index d, b, o;
};

// "browser version engine type | os version family | type brand model mobile tablet bot hints"
std::string summary(const morvik_parsed &p)
{
    return text(p.browser) + " " + text(p.browser_version) + " " + text(p.engine) + " " + text(p.client_type) + " | " +
           text(p.os) + " " + text(p.os_version) + " " + text(p.os_family) + " | " + text(p.device_type) + " " +
           text(p.brand) + " " + text(p.model) + " " + std::to_string(p.is_mobile) + std::to_string(p.is_tablet) +
           std::to_string(p.is_bot) + std::to_string(p.from_hints);
}

TEST_F(ParseTest, UserAgentsAndHints)
{
    morvik_parser parser;
    ASSERT_EQ(morvik_parser_init(&parser, &d, &b, &o), 0);
    const char *android = "Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/116.0.5845.96 Mobile Safari/537.36";
    morvik_parsed p;
    morvik_parse(&parser, android, nullptr, &p);
    EXPECT_EQ(summary(p), "Chrome 116.0.5845.96 Blink browser | Android 13 Android | smartphone Samsung SM-G991B 1000");
    EXPECT_STREQ(p.device_record->id, "samsungPhone");
    // What a winner decides alone: not the device, whose model is the match;
    // the browser's names, which need no User-Agent.
    morvik_parsed part;
    EXPECT_EQ(morvik_parse_record(&parser, 0, p.device_record, &part), 0);
    ASSERT_EQ(morvik_parse_record(&parser, 1, p.browser_record, &part), 1);
    EXPECT_EQ(text(part.browser) + " " + text(part.engine) + " " + text(part.client_type), "Chrome Blink browser");

    morvik_parse(&parser, "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", nullptr, &p);
    EXPECT_EQ(summary(p), "Googlebot 2.1 - bot | - - - | bot - - 0010");

    // The version: after the match without a version key (Chrome above);
    // none for a bare key or a template the User-Agent leaves empty, never
    // the number that happens to follow the match.
    struct {
        const char *ua, *browser, *version;
    } versions[] = {{"Mozilla/5.0 (iPhone) Version/17.1 Mobile/15E148 Safari/604.1", "Safari", "17.1"},
                    {"Mozilla/5.0 (iPhone) Mobile/15E148 Safari/604.1", "Safari", "-"},
                    {"BareVersion/3.2", "Bare", "-"}};
    for (const auto &v : versions) {
        morvik_parse(&parser, v.ua, nullptr, &p);
        EXPECT_EQ(text(p.browser) + " " + text(p.browser_version), std::string(v.browser) + " " + v.version) << v.ua;
    }

    morvik_hints h;
    const char *list = "\"Not)A;Brand\";v=\"24\", \"Microsoft Edge\";v=\"115.0.1901.183\"";
    const char *model = "\"SM-S918B\"";
    morvik_hints_parse(&h, nullptr, 0, list, std::strlen(list), "?1", 2, "\"Windows\"", 9, "\"15.0.0\"", 8, model,
                       std::strlen(model));
    morvik_parse(&parser, "Mozilla/5.0 (Linux; Android 10; K) Chrome/116.0.0.0 Safari/537.36", &h, &p);
    EXPECT_EQ(summary(p), "Edge 115.0.1901.183 Blink browser | Windows 11 Windows | smartphone Samsung SM-S918B 1001");

    // A hinted model takes the form the data gives a User-Agent's model; a
    // model no pattern knows stays as sent.
    for (const auto &c : {std::make_pair("\"LG-H870\"", "LG H870"), std::make_pair("\"K9\"", "- K9")}) {
        morvik_hints_parse(&h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, c.first, std::strlen(c.first));
        morvik_parse(&parser, "Mozilla/5.0 (Linux; Android 10; K) Chrome/116.0.0.0 Safari/537.36", &h, &p);
        EXPECT_EQ(text(p.brand) + " " + text(p.model), c.second) << c.first;
    }

    // Without an os index the system is unknown; null texts read as empty.
    morvik_parser_free(&parser);
    ASSERT_EQ(morvik_parser_init(&parser, &d, &b, nullptr), 0);
    morvik_parse(&parser, android, nullptr, &p);
    EXPECT_EQ(text(p.os), "-");
    EXPECT_EQ(p.os_record, nullptr);
    morvik_parse(&parser, nullptr, nullptr, &p);
    EXPECT_EQ(summary(p), "- - - - | - - - | - - - 0000");
    morvik_parser_free(&parser);
    morvik_parser_free(&parser);  // twice is harmless
}

// Hints keep what the User-Agent proves: a bot it names stays that bot with
// its name and device, whatever the hints claim; a headless brand in the
// hints makes the answer a bot; a blank brand says nothing.
// The engine's version from the engine's own token, the CPU from the
// platform's tokens, and the arch and bitness hints over the User-Agent.
TEST_F(ParseTest, EngineVersionAndCpu)
{
    morvik_parser parser;
    ASSERT_EQ(morvik_parser_init(&parser, &d, &b, &o), 0);
    struct {
        const char *ua, *engine_version, *cpu;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.6099.71 Safari/537.36", "120.0.6099.71", "amd64"},
        {"Mozilla/5.0 (Windows NT 10.0; WOW64) Chrome/109.0.0.0 Safari/537.36", "109.0.0.0", "amd64"},
        {"Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/116.0.5845.96 Mobile Safari/537.36", "116.0.5845.96", "-"},
        {"Mozilla/5.0 (X11; Linux armv7l) Chrome/116.0.0.0 Safari/537.36", "116.0.0.0", "arm"},
        {"Mozilla/5.0 (X11; Linux aarch64) Chrome/116.0.0.0 Safari/537.36", "116.0.0.0", "arm64"},
        {"Mozilla/5.0 (iPhone) AppleWebKit/605.1.15 Version/17.1 Mobile/15E148 Safari/604.1", "605.1.15", "-"},
        /* whole words only: no arm in a farm, no x64 in a longer word */
        {"Mozilla/5.0 (Linux; U; Farmx64) Chrome/1.2. Safari", "1.2", "-"},
        {"Googlebot/2.1 (X11; Linux i686)", "-", "ia32"},
    };
    morvik_parsed p;
    for (const auto &c : cases) {
        morvik_parse(&parser, c.ua, nullptr, &p);
        EXPECT_EQ(text(p.engine_version) + " " + text(p.cpu), std::string(c.engine_version) + " " + c.cpu) << c.ua;
    }

    struct {
        const char *arch, *bitness, *ua_cpu, *cpu;
        int taken;
    } hints[] = {
        {"\"x86\"", "\"64\"", "Linux i686", "amd64", 1},
        {"\"arm\"", "\"64\"", "Linux x86_64", "arm64", 1},
        {"\"arm\"", nullptr, "Linux aarch64", "arm64", 1}, /* no bitness: the User-Agent's 64 bits stay */
        {"\"arm\"", nullptr, "Linux x86_64", "arm", 1},
        {"\"x86\"", "\"32\"", "Linux x86_64", "ia32", 1},
        {"\"\"", "\"64\"", "Linux x86_64", "amd64", 0}, /* unknown arch */
        {"x86", "\"64\"", "Linux i686", "ia32", 0},       /* not a string item */
        {nullptr, "\"64\"", "Linux i686", "ia32", 0},
    };
    for (const auto &c : hints) {
        morvik_hints h;
        morvik_hints_init(&h);
        auto len = [](const char *s) { return s ? std::strlen(s) : 0; };
        EXPECT_EQ(morvik_hints_parse_cpu(&h, c.arch, len(c.arch), c.bitness, len(c.bitness)), c.taken);
        const std::string ua = std::string("Mozilla/5.0 (X11; ") + c.ua_cpu + ") Chrome/116.0.0.0";
        morvik_parse(&parser, ua.c_str(), &h, &p);
        EXPECT_EQ(text(p.cpu), c.cpu) << text(c.arch) << " " << text(c.bitness) << " " << c.ua_cpu;
        EXPECT_EQ(p.from_hints, c.taken);
    }
    morvik_parser_free(&parser);
}

TEST_F(ParseTest, HintsKeepTheBot)
{
    morvik_parser parser;
    ASSERT_EQ(morvik_parser_init(&parser, &d, &b, &o), 0);
    const char *googlebot = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
    const char *chrome = "Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/124.0.0.0 Mobile Safari/537.36";
    struct Case {
        const char *name, *ua, *brands, *mobile, *expect;
    } cases[] = {
        {"bot with browser brands", googlebot, "\"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\"", "?1",
         "Googlebot 2.1 - bot | - - - | bot - - 1011"},
        {"bot with a headless brand", googlebot, "\"HeadlessChrome\";v=\"124\"", nullptr,
         "Googlebot 2.1 - bot | - - - | bot - - 0010"},
        {"browser with a headless brand", chrome, "\"HeadlessChrome\";v=\"124\"", nullptr,
         "HeadlessChrome 124 Blink bot | Android 13 Android | smartphone Samsung SM-G991B 1011"},
        {"headless among other brands", chrome, "\"Google Chrome\";v=\"124\", \"HeadlessChrome\";v=\"124\"", nullptr,
         "HeadlessChrome 124 Blink bot | Android 13 Android | smartphone Samsung SM-G991B 1011"},
        {"browser with browser brands", chrome, "\"Chromium\";v=\"124\", \"Microsoft Edge\";v=\"124\"", nullptr,
         "Edge 124 Blink browser | Android 13 Android | smartphone Samsung SM-G991B 1001"},
        {"blank brand", chrome, "\" \";v=\"1\"", nullptr,
         "Chrome 124.0.0.0 Blink browser | Android 13 Android | smartphone Samsung SM-G991B 1000"},
        {"malformed brand list", chrome, "\"HeadlessChrome\";v=\"124\",", nullptr,
         "Chrome 124.0.0.0 Blink browser | Android 13 Android | smartphone Samsung SM-G991B 1000"},
    };
    for (const Case &c : cases) {
        morvik_hints h;
        morvik_hints_parse(&h, c.brands, std::strlen(c.brands), nullptr, 0, c.mobile, c.mobile ? std::strlen(c.mobile) : 0,
                           nullptr, 0, nullptr, 0, nullptr, 0);
        morvik_parsed p;
        morvik_parse(&parser, c.ua, &h, &p);
        EXPECT_EQ(summary(p), c.expect) << c.name;
    }
    morvik_parser_free(&parser);
}

// model_name and bot_kind come from the device's and the client's record:
// a constant, a template expanded per User-Agent, null when the key is bare
// or missing; a record's part carries them when it decides them alone.
TEST_F(ParseTest, ModelNameAndBotKind)
{
    morvik_parser parser;
    ASSERT_EQ(morvik_parser_init(&parser, &d, &b, &o), 0);
    const struct {
        const char *ua;
        const char *model_name;
        const char *bot_kind;
    } cases[] = {
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Version/17.0 Mobile Safari/604.1", "iPhone", "-"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro Build/UQ1A) Chrome/120.0.0.0 Mobile", "Pixel 8 Pro", "-"},
        {"Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/116.0.5845.96 Mobile Safari/537.36", "-", "-"},
        {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "-", "crawler"},
        {"curl/8.2.1", "-", "library"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120.0", "-", "-"},
    };
    for (const auto &c : cases) {
        morvik_parsed p;
        morvik_parse(&parser, c.ua, nullptr, &p);
        EXPECT_EQ(text(p.model_name), c.model_name) << c.ua;
        EXPECT_EQ(text(p.bot_kind), c.bot_kind) << c.ua;
    }

    morvik_parsed p, part;
    morvik_parse(&parser, cases[0].ua, nullptr, &p);
    ASSERT_EQ(morvik_parse_record(&parser, MORVIK_DEVICES, p.device_record, &part), 1);
    EXPECT_EQ(text(part.model_name), "iPhone");
    morvik_parse(&parser, cases[3].ua, nullptr, &p);
    ASSERT_EQ(morvik_parse_record(&parser, MORVIK_BROWSERS, p.browser_record, &part), 1);
    EXPECT_EQ(text(part.bot_kind), "crawler");
    // The Pixel's model name is a template: its part is the User-Agent's.
    morvik_parse(&parser, cases[1].ua, nullptr, &p);
    EXPECT_EQ(morvik_parse_record(&parser, MORVIK_DEVICES, p.device_record, &part), 0);
    morvik_parser_free(&parser);
}

// A user's own files over the test data: per kind, a local match wins and
// anything else falls to the bundled index, whose answers stay as they were.
TEST_F(ParseTest, LocalLayers)
{
    morvik_index ld, lb, lo;
    for (morvik_index *ix : {&ld, &lb, &lo}) morvik_init_index(ix);
    const std::string dir = MORVIK_SOURCE_DIR "/tests/fixtures/local/";
    ASSERT_GT(morvik_load_file(&ld, (dir + "devices.dtree").c_str()), 0);
    ASSERT_GT(morvik_load_file(&lb, (dir + "browsers.dtree").c_str()), 0);
    ASSERT_GT(morvik_load_file(&lo, (dir + "os.dtree").c_str()), 0);
    const morvik_layers local{&ld, &lb, &lo};
    morvik_parser layered, plain;
    ASSERT_EQ(morvik_parser_init_layers(&layered, &d, &b, &o, &local), 0);
    ASSERT_EQ(morvik_parser_init(&plain, &d, &b, &o), 0);

    const char *chrome = "Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/116.0.5845.96 Mobile Safari/537.36";
    const std::string app = std::string(chrome) + " AcmeField/4.2";
    const struct {
        const char *name, *ua, *expect, *device, *browser, *os;
    } cases[] = {
        {"the in-house app, on a bundled device and system", app.c_str(),
         "AcmeField 4.2 Blink mobile_app | Android 13 Android | smartphone Samsung SM-G991B 1000", "samsungPhone",
         "acmeFieldApp", "android"},
        {"the internal monitor is a bot", "AcmeWatch/1.3 (uptime probe)",
         "AcmeWatch 1.3 - bot | - - - | - - - 0010", "unknown", "botAcmeWatch", "unknown"},
        {"a local device and system with a bundled browser", "Mozilla/5.0 (AcmeOS 2.1; AcmeKiosk K2) Chrome/120.0.0.0",
         "Chrome 120.0.0.0 Blink browser | AcmeOS 2.1 Linux | desktop Acme K2 0000", "acmeKiosk", "chrome",
         "acmeOs"},
        {"nothing local: the bundled answer", chrome,
         "Chrome 116.0.5845.96 Blink browser | Android 13 Android | smartphone Samsung SM-G991B 1000",
         "samsungPhone", "chrome", "android"},
    };
    for (const auto &c : cases) {
        morvik_parsed p;
        morvik_parse(&layered, c.ua, nullptr, &p);
        EXPECT_EQ(summary(p), c.expect) << c.name;
        EXPECT_EQ(text(p.device_record->id) + " " + p.browser_record->id + " " + p.os_record->id,
                  std::string(c.device) + " " + c.browser + " " + c.os)
            << c.name;
    }

    // A text nothing matches gets the bundled error records, never the
    // local ones, and the same answer as without the local files.
    morvik_parsed p, q;
    morvik_parse(&layered, "Nokia6300/2.0 Profile/MIDP-2.0", nullptr, &p);
    morvik_parse(&plain, "Nokia6300/2.0 Profile/MIDP-2.0", nullptr, &q);
    EXPECT_EQ(p.device_record, &d.error);
    EXPECT_EQ(p.browser_record, &b.error);
    EXPECT_EQ(p.os_record, &o.error);
    EXPECT_EQ(summary(p), summary(q));

    // A hinted model is looked up through the layers too.
    morvik_hints h;
    const char *model = "\"AcmeKiosk K3\"";
    morvik_hints_parse(&h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, model, std::strlen(model));
    morvik_parse(&layered, chrome, &h, &p);
    EXPECT_EQ(text(p.brand) + " " + text(p.model), "Acme K3");

    // The local records are in the parser's tables, with their parts.
    morvik_parse(&layered, "AcmeWatch/1.3", nullptr, &p);
    ASSERT_GE(p.browser_slot, 0);
    EXPECT_EQ(morvik_record_table_find(morvik_parser_table(&layered, MORVIK_BROWSERS), p.browser_record), p.browser_slot);
    morvik_parsed part;
    ASSERT_EQ(morvik_parse_record(&layered, MORVIK_BROWSERS, p.browser_record, &part), 1);
    EXPECT_EQ(text(part.browser) + " " + text(part.client_type) + " " + text(part.bot_kind), "AcmeWatch bot monitor");
    EXPECT_EQ(morvik_parse_record(&plain, MORVIK_BROWSERS, p.browser_record, &part), -1);
    EXPECT_EQ(morvik_parser_record_index(&layered, MORVIK_BROWSERS, p.browser_record), &lb);
    EXPECT_EQ(morvik_parser_record_index(&layered, MORVIK_BROWSERS, &b.error), &b);
    EXPECT_EQ(morvik_parser_record_index(&plain, MORVIK_BROWSERS, p.browser_record), nullptr);
    morvik_parse(&layered, "Mozilla/5.0 (AcmeKiosk K2)", nullptr, &p);
    EXPECT_EQ(morvik_parse_record(&layered, MORVIK_DEVICES, p.device_record, &part), 0);  // a template model

    // Without local indexes the layered call is the plain one; a local
    // system needs a bundled one to lie over.
    morvik_parser_free(&layered);
    const morvik_layers none{nullptr, nullptr, nullptr};
    ASSERT_EQ(morvik_parser_init_layers(&layered, &d, &b, &o, &none), 0);
    morvik_parse(&layered, app.c_str(), nullptr, &p);
    morvik_parse(&plain, app.c_str(), nullptr, &q);
    EXPECT_EQ(summary(p), summary(q));
    morvik_parser_free(&layered);
    EXPECT_EQ(morvik_parser_init_layers(&layered, &d, &b, nullptr, &local), -1);
    EXPECT_EQ(layered.fields, nullptr);
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        test_alloc_guard g(n);
        int r = morvik_parser_init_layers(&layered, &d, &b, &o, &local);
        if (r == 0) {
            morvik_parser_free(&layered);
            continue;
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(layered.fields, nullptr);
    }
    morvik_parser_free(&plain);
    for (morvik_index *ix : {&ld, &lb, &lo}) morvik_free(ix);
}

TEST_F(ParseTest, ParserFailsWhole)
{
    morvik_parser parser;
    EXPECT_EQ(morvik_parser_init(&parser, nullptr, &b, &o), -1);
    EXPECT_EQ(morvik_parser_init(nullptr, &d, &b, &o), -1);
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        test_alloc_guard g(n);
        int r = morvik_parser_init(&parser, &d, &b, &o);
        if (r == 0) {
            morvik_parser_free(&parser);
            continue;
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(parser.fields, nullptr);
    }
    // A parser that failed still parses nothing wrong: it reads as empty.
    morvik_parsed p;
    morvik_parse(&parser, "curl/8", nullptr, &p);
    EXPECT_EQ(summary(p), "- - - - | - - - | - - - 0000");
}

}  // namespace
