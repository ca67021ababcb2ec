// Tests of the Client Hints parsers (morvik_hints): the structured-field cases that matter
// (GREASE, escapes, parameters, inner lists, malformed lists) and the choice
// of brand, platform name and Windows version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "morvik_client.h"

namespace {

// "brand/version" chosen from a brand list, or "-" when none.
std::string brand_of(const std::string &list)
{
    char brand[MORVIK_HINT_TEXT + 1], version[MORVIK_HINT_TEXT + 1];
    if (!morvik_sf_brand(list.data(), list.size(), brand, sizeof brand, version, sizeof version)) return "-";
    return std::string(brand) + "/" + version;
}

TEST(KestrelHints, BrandLists)
{
    struct Case {
        const char *list, *expect;
    } cases[] = {
        {"\"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Google Chrome\";v=\"116\"", "Chrome/116"},
        {"\"Not/A)Brand\";v=\"99\", \"Microsoft Edge\";v=\"115\", \"Chromium\";v=\"115\"", "Edge/115"},
        {"\" Not A;Brand\";v=\"99\", \"Chromium\";v=\"96\"", "Chromium/96"},
        {"\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Opera\";v=\"106\"", "Opera/106"},
        {"\"Chromium\";v=\"116.0.5845.96\", \"Google Chrome\";v=\"116.0.5845.96\", \"Not)A;Brand\";v=\"24.0.0.0\"",
         "Chrome/116.0.5845.96"},
        {"\"Brave\";v=\"116\",\"Chromium\";v=\"116\"", "Brave/116"},          // no blank after the comma
        {"\"Samsung Internet\";v=\"22.0\";x=1, \"Chromium\";v=\"111\"", "Samsung Internet/22.0"},
        {"\"Es\\\"caped\\\\\";v=\"1\"", "Es\"caped\\/1"},                 // escapes inside strings
        {"\"Yandex\";a;v=\"23\";b=?1", "Yandex Browser/23"},              // parameters around v
        {"\"Chromium\";v=116", "Chromium/"},                               // a v that is no string
        {"(\"a\" \"b\");q=1, \"Vivaldi\";v=\"6\"", "Vivaldi/6"},           // an inner list is skipped
        {"token, \"Whale\";v=\"3\"", "Whale/3"},                           // a token member is no brand
        {"\"Chromium\";v=\"124\", \"HeadlessChrome\";v=\"124\"", "HeadlessChrome/124"}, // headless wins
        {"\"Google Chrome\";v=\"124\", \"Headless Chrome\";v=\"124\"", "Headless Chrome/124"},
        {"\" \";v=\"1\", \"Chromium\";v=\"124\"", "Chromium/124"},          // a blank brand is skipped
        {"\" \"", "-"},
        {"\"\";v=\"1\"", "-"},
        {"\"Not A(Brand\";v=\"99\"", "-"},                                 // GREASE only
        {"", "-"},
        {"\"Chrome\";v=\"1\",", "-"},                                      // trailing comma
        {"\"Chrome\";v=\"1\" \"x\"", "-"},                                 // missing comma
        {"\"unclosed;v=\"1\"", "-"},
        {"\"bad\\x\";v=\"1\"", "-"},                                       // bad escape
        {"\"ctl\x01\";v=\"1\"", "-"},                                      // control byte
        {"\"Chrome\";V=\"1\"", "-"},                                       // upper-case key
        {"\"Chrome\";v=", "-"},
    };
    for (const Case &c : cases) EXPECT_EQ(brand_of(c.list), c.expect) << c.list;
    // Too long for its buffer: ignored, never cut.
    EXPECT_EQ(brand_of("\"" + std::string(200, 'a') + "\";v=\"1\""), "-");
    EXPECT_EQ(brand_of(std::string(MORVIK_HINT_INPUT + 1, ' ') + "\"Chrome\""), "-");
}

TEST(KestrelHints, StringsAndBooleans)
{
    char out[MORVIK_HINT_TEXT + 1];
    int b = -1;
    EXPECT_TRUE(morvik_sf_string("\"Pixel 7\"", 9, out, sizeof out));
    EXPECT_STREQ(out, "Pixel 7");
    EXPECT_TRUE(morvik_sf_string(" \"\";p", 5, out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(morvik_sf_string("Pixel", 5, out, sizeof out));
    EXPECT_FALSE(morvik_sf_string("\"a\" x", 5, out, sizeof out));
    EXPECT_FALSE(morvik_sf_string("\"ab\"", 4, out, 2));  // does not fit
    EXPECT_TRUE(morvik_sf_string("\"a\"", 3, out, 2));
    EXPECT_TRUE(morvik_sf_boolean("?1", 2, &b));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(morvik_sf_boolean("?0;x", 4, &b));
    EXPECT_EQ(b, 0);
    for (const char *bad : {"?2", "1", "?", "\"?1\"", "?1 ?0"}) EXPECT_FALSE(morvik_sf_boolean(bad, std::strlen(bad), &b)) << bad;
}

TEST(KestrelHints, WholeRequests)
{
    struct Case {
        const char *ua_list, *full_list, *mobile, *platform, *platform_version, *model;
        const char *brand, *version, *os, *os_version, *model_out;
        int is_mobile;
    } cases[] = {
        {"\"Google Chrome\";v=\"116\"", nullptr, "?0", "\"Windows\"", "\"15.0.0\"", "\"\"", "Chrome", "116", "Windows",
         "11", "", 0},
        {"\"Google Chrome\";v=\"116\"", "\"Google Chrome\";v=\"116.0.5845.96\"", "?0", "\"Windows\"", "\"10.0.0\"",
         nullptr, "Chrome", "116.0.5845.96", "Windows", "10", "", 0},
        {nullptr, nullptr, nullptr, "\"Windows\"", "\"0.3.0\"", nullptr, "", "", "Windows", "8.1", "", -1},
        {nullptr, nullptr, nullptr, "\"Windows\"", "\"11.0.0\"", nullptr, "", "", "Windows", "", "", -1},
        {"\"Chromium\";v=\"116\"", "garbage(", "?1", "\"Android\"", "\"13.0.0\"", "\"Pixel 7\"", "Chromium", "116",
         "Android", "13.0.0", "Pixel 7", 1},
        {nullptr, nullptr, "yes", "\"Chrome OS\"", nullptr, nullptr, "", "", "ChromeOS", "", "", -1},
        {nullptr, nullptr, nullptr, "\"Unknown\"", "\"1.0\"", nullptr, "", "", "", "", "", -1},
        {nullptr, nullptr, nullptr, nullptr, "\"13.0.0\"", nullptr, "", "", "", "", "", -1},  // a version alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " " + (c.ua_list ? c.ua_list : "-"));
        morvik_hints h;
        auto len = [](const char *s) { return s ? std::strlen(s) : 0; };
        morvik_hints_parse(&h, c.ua_list, len(c.ua_list), c.full_list, len(c.full_list), c.mobile, len(c.mobile),
                            c.platform, len(c.platform), c.platform_version, len(c.platform_version), c.model,
                            len(c.model));
        EXPECT_EQ(std::string(h.have_brand ? h.brand : ""), c.brand);
        EXPECT_EQ(std::string(h.have_brand ? h.brand_version : ""), c.version);
        EXPECT_EQ(std::string(h.have_platform ? h.platform : ""), c.os);
        EXPECT_EQ(std::string(h.have_platform_version ? h.platform_version : ""), c.os_version);
        EXPECT_EQ(std::string(h.have_model ? h.model : ""), c.model_out);
        EXPECT_EQ(h.mobile, c.is_mobile);
    }
}

// The arch and bitness hints: the architecture in the parser's names, the
// bitness kept for the User-Agent to settle a missing one.
TEST(KestrelHints, ArchAndBitness)
{
    struct Case {
        const char *arch, *bitness, *cpu;
        int bitness_out;
    } cases[] = {
        {"\"x86\"", "\"64\"", "amd64", 64},
        {"\"x86\"", "\"32\"", "ia32", 32},
        {"\"ARM\"", "\"64\"", "arm64", 64},
        {"\"arm\"", nullptr, "arm", 0},
        {"\"arm\"", "64", "arm", 0},  // a token, not a string: no bitness
        {"\"\"", "\"64\"", "-", 64},  // unknown arch
        {"\"sparc\"", nullptr, "-", 0}, // outside what the hint defines
        {"\"x86", "\"64\"", "-", 0},   // unclosed
        {nullptr, "\"64\"", "-", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.arch ? c.arch : "-") + " " + (c.bitness ? c.bitness : "-"));
        morvik_hints h;
        morvik_hints_init(&h);
        auto len = [](const char *s) { return s ? std::strlen(s) : 0; };
        const int taken = morvik_hints_parse_cpu(&h, c.arch, len(c.arch), c.bitness, len(c.bitness));
        EXPECT_EQ(std::string(h.cpu ? h.cpu : "-"), c.cpu);
        EXPECT_EQ(taken, h.cpu != nullptr);
        if (h.cpu) {
            EXPECT_EQ(h.cpu_bitness, c.bitness_out);
        }
    }
}

}  // namespace
