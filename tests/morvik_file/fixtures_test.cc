// The dtree file loader against the two fixture files: each table gives a
// User-Agent and the record the loaded fixture classifies it as.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "load_fixture.h"

namespace {

// ---- the fixture files ------------------------------------------------------

struct ua_case {
    // Serves both as the text to classify and as the trace shown on failure, so a broken row is
    // identified by its own string.
    const char *ua;
    // Compared with the record's id by exact text, case included. "unknown" is the id both tests
    // expect in di.error, and rows that should match nothing name it here.
    const char *id;
};

// Row order matters in one place: DeviceFixture picks device_cases[4], the SM-S911B phone, by
// index, so a row inserted above it shifts that check to another device. Several rows form near
// pairs. With "Mobile" the SM-S911B string is genericAndroidPhone, while the SM-X700 string
// without it is genericAndroidTablet. The Windows Phone row holds both "Android" and "Mobile" and
// must still come out as genericWindowsPhone. "Mozilla" alone has a record, but "Mozilla/5.0" has
// none.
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

// Many of these strings name several browsers at once, and the rows pin down which one wins: the
// Edg, Edge and EdgA rows also contain "Chrome" and "Safari" yet must give edge, and the Opera
// Mini row also contains "Opera Mobi". Some strings appear in the device table too with another
// answer, as Googlebot is genericCrawler there and googlebot here. Row 0 must stay the desktop
// Chrome string, because BrowserFixture reads its vendor by index.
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

// Wrapping the macro in std::string first makes the joins string concatenation. Callers take
// c_str() of the returned temporary, which lives until the end of the full expression, long enough
// for the load call but not for a stored pointer.
std::string fixture(const char *name) { return std::string(MORVIK_FIXTURE_DIR) + "/" + name; }

// Takes a half-open range, so the tables need no end marker and can grow without a count to
// update. The index must be loaded already. Mismatches are non-fatal: one run reports every row
// that differs.
void expect_classes(const morvik_index *di, const ua_case *begin, const ua_case *end)
{
    for (const ua_case *c = begin; c != end; c++) {
        // Declared inside the loop body so that the trace ends with its row and does not pile up
        // on later failures.
        SCOPED_TRACE(c->ua);
        // The result is dereferenced unchecked, so this relies on a record coming back even for
        // the empty string, whose expected id is "unknown".
        EXPECT_STREQ(morvik_classify(di, c->ua)->id, c->id);
    }
}

TEST_F(LoadTest, DeviceFixture)
{
    // The result counts the lines read, directives and skipped lines included, not the stored
    // patterns. Adding even a blank line to the fixture therefore changes 32. A fatal assertion,
    // since classifying against a partly loaded index would only add noise.
    ASSERT_EQ(morvik_load_file(&di, fixture("generic_devices.dtree").c_str()), 32);
    // Compares the whole flag word, so an additional flag fails as well as a missing one.
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_PARTIAL);
    EXPECT_STREQ(di.error.id, "unknown");
    // Must be fatal: strstr below may not be given a null pointer.
    ASSERT_NE(di.dti.comment, nullptr);
    EXPECT_NE(strstr(di.dti.comment, "kestrel test fixture"), nullptr);
    expect_classes(&di, std::begin(device_cases), std::end(device_cases));

    // Row 4 is the SM-S911B string, so the properties read below belong to the generic phone
    // record and not to one for that model.
    const morvik_keyvalue *phone = morvik_classify(&di, device_cases[4].ua);
    // Values are kept as text, numbers and booleans alike, hence the string comparisons with "360"
    // and "false".
    EXPECT_STREQ(morvik_get_kvalue(phone, "displayWidth"), "360");
    EXPECT_STREQ(morvik_get_kvalue(phone, "is_tablet"), "false");
    EXPECT_STREQ(morvik_get_kvalue(phone, "is_wireless_device"), "true");
}

TEST_F(LoadTest, BrowserFixture)
{
    // Again a count of lines, so it moves with any line added to or removed from browsers.dtree.
    ASSERT_EQ(morvik_load_file(&di, fixture("browsers.dtree").c_str()), 35);
    // This fixture is loaded in regex mode, unlike the device one, so the two tests together cover
    // both search modes.
    EXPECT_EQ(di.dti.sflags, DTREE_SFLAG_REGEX);
    EXPECT_STREQ(di.error.id, "unknown");
    expect_classes(&di, std::begin(browser_cases), std::end(browser_cases));
    // Goes past the id to a stored pair, showing that the chrome record carries its values and not
    // just its name.
    EXPECT_STREQ(morvik_get_kvalue(morvik_classify(&di, browser_cases[0].ua), "vendor"), "Google");
}

}  // namespace
