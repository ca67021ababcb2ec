// Tests of the bundled operating-system file priv/os.dtree: it loads with
// nothing lost, every class record carries the four documented keys with
// values from the vocabulary, and the versions, lineages and CPU platforms
// the test table has no column for come out as the User-Agents write them.
// The table's system and major version columns are checked through
// morvik_parse in bundled_data_test.cc, with the browser's.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../bench/ua_table.h"
#include "dtree_client.h"
#include "morvik_client.h"

namespace {

// The path is made by joining adjacent string literals, so MORVIK_SOURCE_DIR has to be a macro
// that expands to a quoted string; a variable or an unquoted path would not compile here.
const char *const os_file = MORVIK_SOURCE_DIR "/priv/os.dtree";

// The keys of every class, in the documented order.
const std::vector<std::string> os_keys = {"os", "os_family", "os_version", "platform"};

// The vocabulary the file's header documents.
const std::set<std::string> os_names = {
    "Android", "Fire OS", "Wear OS", "iOS", "iPadOS", "tvOS", "watchOS", "macOS", "Windows", "Windows Phone",
    "Windows Mobile", "Xbox", "Linux", "Ubuntu", "Fedora", "Debian", "Linux Mint", "Arch Linux", "Manjaro",
    "CentOS", "Red Hat", "openSUSE", "Slackware", "Mageia", "Mandriva", "Raspbian", "ChromeOS", "webOS", "Tizen",
    "KaiOS", "Firefox OS", "Sailfish OS", "MeeGo", "Maemo", "Ubuntu Touch", "Roku OS", "FreeBSD", "OpenBSD",
    "NetBSD", "DragonFly BSD", "PlayStation", "Solaris", "AIX", "HP-UX", "IRIX", "HarmonyOS", "BlackBerry OS",
    "BlackBerry Tablet OS", "Symbian", "Nintendo", "Series 40", "Bada", "BREW", "J2ME"};
// Lookups in these sets are exact and case-sensitive, and neither this set nor os_names holds an
// empty string, so a record with a missing or blank os or os_family is reported as a fault.
const std::set<std::string> os_families = {"Android", "iOS", "Windows", "macOS", "Linux", "BSD",
                                           "Unix", "HarmonyOS", "BlackBerry", "Symbian", "Nintendo", "Feature phone"};
// Unlike the other two sets, this one is consulted only for a non-empty value, because many
// User-Agents name no CPU and their class leaves platform blank.
const std::set<std::string> os_platforms = {"x86_64", "x86", "arm64", "arm", "ppc", "sparc"};

// The loaded file, freed with the object.
struct os_index {
    // Owns only the memory of the struct itself; what the loader hangs on it is released by
    // morvik_free in the destructor.
    std::unique_ptr<morvik_index> di{new morvik_index};
    // Zeroed, so the counters can be read in a failure message even if loading stops before
    // filling them in.
    morvik_load_info info{};
    // Stays negative until the load returns. Each test first asserts that it is above zero, since
    // a constructor cannot use ASSERT macros to end the test.
    int lines = -1;
    os_index()
    {
        // Initialisation has to come first: new without parentheses does not clear plain fields,
        // and the loader works on the index it is handed.
        morvik_init_index(di.get());
        lines = morvik_load_file_info(di.get(), os_file, &info);
    }
    // A destructor's body runs before its members are destroyed, so the index is still alive when
    // morvik_free walks it, and the unique_ptr deletes the struct afterwards.
    ~os_index() { morvik_free(di.get()); }
    os_index(const os_index &) = delete;
    os_index &operator=(const os_index &) = delete;
};

// What the file gives for one User-Agent, templates filled in; "" for a
// bare or absent value.
struct os_result {
    // The order of these fields matters: os_classify and the expectation table both fill the
    // struct by position, as id, os, family, version, platform.
    std::string id, os, family, version, platform;
};

// Classifies once and then reads four values from the same record. The match filled in by the
// first call is passed on to every expansion, because a template such as ${version} is resolved
// against the place in this very User-Agent where the pattern matched. The returned strings are
// copies and do not depend on the index or on ua.
os_result os_classify(const morvik_index *di, const std::string &ua)
{
    morvik_match m{0, 0};
    // The record is used without a null test, which relies on the classifier returning one even
    // when no pattern matches; the curl case below expects exactly that, with id "unknown" and
    // four blank values.
    const morvik_keyvalue *kv = morvik_classify_match(di, ua.c_str(), &m);
    auto value = [&](const char *key) {
        // One byte more than the longest template result, for the terminating zero. The buffer
        // lives only for one call of the lambda, so the value is turned into a std::string before
        // returning.
        char out[MORVIK_TEMPLATE_MAX + 1];
        const char *v = morvik_get_kvalue(kv, key);
        // An absent key and an expansion that yields null both end up as "", so the caller cannot
        // tell them apart.
        v = v ? morvik_expand_value(di, v, ua.c_str(), &m, out, sizeof out) : nullptr;
        return std::string(v ? v : "");
    };
    return {kv->id, value("os"), value("os_family"), value("os_version"), value("platform")};
}

// Gives each message its own indented line, so a single failed expectation can list every problem
// found; an empty list gives an empty string.
std::string os_join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines) s += "  " + l + "\n";
    return s;
}

// Every pattern payload of the tree, each record once.
void os_collect(const dtree_dt_index *h, const dtree_dt_node *n, std::set<const morvik_keyvalue *> &out)
{
    // Ends the recursion at a node with nothing in it, which also covers a tree that has a head
    // but no patterns.
    if (!n->curr) return;
    // Follows the chain of duplicates hanging off this node, since one position in the tree can
    // hold several patterns, each with its own payload.
    for (const dtree_dt_node *d = n; d->curr; d = dtree_node_ptr(h, d->dup)) {
        // Several patterns may share one record; the set compares addresses, so such a record is
        // kept once. Nodes that do not end a pattern are passed over.
        if ((d->flags & DTREE_FLAG_TOKEN) && d->payload) out.insert(static_cast<const morvik_keyvalue *>(d->payload));
        // A zero link marks the end of the chain and has to be tested before the loop step, which
        // would otherwise turn it into a node pointer and follow it.
        if (!d->dup) break;
    }
    // Children are taken from the first node alone, not from its duplicates. A zero entry means
    // there is no child for that character.
    for (packed_ptr c : n->nodes)
        if (c) os_collect(h, dtree_node_ptr(h, c), out);
}

bool os_all_digits(const std::string &v)
{
    // Without this an empty value would pass the loop untouched and count as a number.
    if (v.empty()) return false;
    // The cast is needed because isdigit is undefined for negative arguments, which a plain char
    // can give for bytes above 127.
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A template of one placeholder: ${version}, ${version:NAME}, or
// ${match:N} for a version that a pattern matched with a prefix before it.
bool os_is_version_template(const std::string &v)
{
    if (v == "${version}") return true;
    // The prefix is 8 characters long, so a size above 9 demands at least one digit before the
    // brace. In "${match:1}" the first non-digit from position 8 is at 9, the last position, so it
    // passes; "${match:1}.0}" also has its first non-digit at 9 but ends at 12, so it fails.
    if (v.rfind("${match:", 0) == 0 && v.size() > 9 && v.back() == '}')
        return v.find_first_not_of("0123456789", 8) == v.size() - 1;
    // Here the prefix takes 10 characters and the size test asks for a name of two or more. The
    // first '$', '{' or '}' after the prefix must be the closing brace, which rules out a second
    // placeholder or trailing text: "${version:NT}" has it at 12, its last position.
    return v.rfind("${version:", 0) == 0 && v.size() > 12 && v.back() == '}' &&
           v.find_first_of("${}", 10) == v.size() - 1;
}

// Reduces an identifier to lower-case letters and digits, so names that differ only in case or
// punctuation become equal: "iosDarwin22" and "ios-darwin_22" both give "iosdarwin22".
std::string os_fold(const std::string &id)
{
    std::string f;
    for (char c : id)
        if (std::isalnum(static_cast<unsigned char>(c))) f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

TEST(BundledOs, LoadsWithNothingLost)
{
    os_index idx;
    ASSERT_GT(idx.lines, 0) << os_file;
    EXPECT_EQ(idx.info.failure, MORVIK_LOAD_OK);
    char why[256];
    // Filled in before the check, so the failure message can say what was lost and not just how
    // many.
    morvik_describe_losses(&idx.info, why, sizeof why);
    EXPECT_EQ(morvik_load_losses(&idx.info), 0) << why;
    EXPECT_EQ(idx.info.blank_lines, 0) << "blank lines in " << os_file;
    // Every entry line stores its pattern; none repeats an earlier one.
    EXPECT_GT(idx.info.entries, 100);
    EXPECT_EQ(idx.info.stored, idx.info.entries);
    EXPECT_EQ(idx.info.duplicates, 0);
    // Masking with the wanted bits and comparing with them requires all three flags while leaving
    // other flags free; a plain non-zero test would pass with just one.
    const dtree_flag_f want = DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS | MORVIK_SFLAG_TEMPLATES;
    EXPECT_EQ(idx.di->dti.sflags & want, want) << "the file must hold #$regex, #$dups and #$templates";
    EXPECT_STREQ(idx.di->error.id, "unknown");
    // Hundreds of patterns, far below the tree's 65,535 nodes.
    EXPECT_LT(idx.di->dti.node_count, 10000u);
}

TEST(BundledOs, ClassRecordsCarryTheFourKeysFromTheVocabulary)
{
    os_index idx;
    ASSERT_GT(idx.lines, 0) << os_file;
    std::set<const morvik_keyvalue *> records;
    // os_collect reads its node at once, so an absent head is skipped here and the size assertion
    // below reports the empty result.
    if (idx.di->dti.head) os_collect(&idx.di->dti, idx.di->dti.head, records);
    ASSERT_GT(records.size(), 50u);

    // Problems are gathered and reported together at the end, so one run shows every bad record.
    std::vector<std::string> faults;
    std::set<std::string> folded;
    for (const morvik_keyvalue *kv : records) {
        const std::string who = std::string("'") + kv->id + "': ";
        // insert reports false when the folded name is already there, so the second of two
        // clashing identifiers gets the blame. Records come in address order, so which one that is
        // can change between runs.
        if (!folded.insert(os_fold(kv->id)).second) faults.push_back(who + "folds together with another identifier");
        std::vector<std::string> keys;
        for (uint16_t i = 0; i < kv->size; ++i) keys.push_back(kv->keys[i]);
        // Comparing whole vectors checks names, number and order together; a missing, extra or
        // swapped key all fail.
        if (keys != os_keys) {
            std::string text;
            for (const std::string &k : keys) text += (text.empty() ? "" : ",") + k;
            faults.push_back(who + "keys are [" + text + "]");
            // The value checks below would only repeat the same problem for a record with the
            // wrong keys.
            continue;
        }
        auto get = [kv](const char *key) {
            const char *v = morvik_get_kvalue(kv, key);
            return std::string(v ? v : "");
        };
        const std::string os = get("os"), family = get("os_family"), version = get("os_version"),
                          platform = get("platform");
        if (!os_names.count(os)) faults.push_back(who + "os '" + os + "' is not in the vocabulary");
        if (!os_families.count(family)) faults.push_back(who + "os_family '" + family + "' is not in the vocabulary");
        if (!platform.empty() && !os_platforms.count(platform))
            faults.push_back(who + "platform '" + platform + "' is not in the vocabulary");
        // os_version is left out on purpose: plain numbers such as "10" are normal there, and it
        // alone may hold a template.
        for (const std::string &v : {os, family, platform}) {
            if (os_all_digits(v)) faults.push_back(who + "'" + v + "' would read as an integer in Erlang");
            if (v.find('$') != std::string::npos) faults.push_back(who + "'" + v + "': only os_version may be a template");
        }
        // A fixed version such as "XP" has no '$' and passes. One with a '$' must be a single
        // placeholder and nothing else, so "${version}.0" is reported.
        if (version.find('$') != std::string::npos && !os_is_version_template(version))
            faults.push_back(who + "os_version '" + version + "' is not ${version}, ${version:NAME} or ${match:N}");
    }
    EXPECT_TRUE(faults.empty()) << os_file << ":\n" << os_join(faults);
}

// What the table has no column for: the whole version as the User-Agent
// writes it, the lineage and the CPU, and which system wins where a
// User-Agent names two.
TEST(BundledOs, VersionsLineagesPlatformsAndPrecedence)
{
    os_index idx;
    ASSERT_GT(idx.lines, 0) << os_file;
    struct os_case {
        const char *ua;
        os_result want; // id left empty: any class with these values
    };
    // A blank os, family, version or platform is a real expectation: the class must give nothing
    // there. Versions are not always copied from the text: NT 6.1 must give "7", and 10_15_7 must
    // come out with dots. Some pairs differ in one detail that decides the result: an iPad is
    // iPadOS at 16_6 but iOS at 12_5_7, and Darwin/14.0.0 is iOS 7 with CFNetwork/672 but iOS 8
    // with CFNetwork/711.
    const os_case cases[] = {
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
         {"", "Windows", "Windows", "10", "x86_64"}},
        {"Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko", {"", "Windows", "Windows", "7", "x86_64"}},
        {"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; ARM; Trident/6.0; Touch)",
         {"", "Windows", "Windows", "8", "arm"}},
        {"Mozilla/5.0 (Windows NT 5.1; rv:52.0) Gecko/20100101 Firefox/52.0", {"", "Windows", "Windows", "XP", ""}},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox Series X) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.77",
         {"", "Xbox", "Windows", "10", "x86_64"}},
        {"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; Trident/6.0; Xbox; Xbox One)",
         {"", "Xbox", "Windows", "", ""}},
        {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; Lumia 950) AppleWebKit/537.36 (KHTML, like "
         "Gecko) Chrome/52.0.2743.116 Mobile Safari/537.36 Edge/15.15063",
         {"", "Windows Phone", "Windows", "10.0", ""}},
        {"Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
         {"", "Linux", "Linux", "", "arm64"}},
        {"Mozilla/5.0 (X11; Linux armv7l) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/76.0.3809.81 Safari/537.36 "
         "CrKey/1.42.183786",
         {"", "Linux", "Linux", "", "arm"}},
        {"Mozilla/5.0 (X11; Linux i686; rv:102.0) Gecko/20100101 Firefox/102.0", {"", "Linux", "Linux", "", "x86"}},
        {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
         "Safari/537.36",
         {"", "ChromeOS", "Linux", "14541.0.0", "x86_64"}},
        {"Mozilla/5.0 (X11; CrOS aarch64 15437.56.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/114.0.5735.119 "
         "Safari/537.36",
         {"", "ChromeOS", "Linux", "15437.56.0", "arm64"}},
        {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", {"", "Ubuntu", "Linux", "", ""}},
        {"Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.9.0.11) Gecko/2009060309 Ubuntu/9.04 (jaunty) Firefox/3.0.11",
         {"", "Ubuntu", "Linux", "9.04", ""}},
        {"Mozilla/5.0 (X11; FreeBSD amd64; rv:109.0) Gecko/20100101 Firefox/115.0", {"", "FreeBSD", "BSD", "", "x86_64"}},
        {"Mozilla/5.0 (X11; SunOS sun4u; en-US; rv:1.9.2.8) Gecko/20100805 Firefox/3.6.8",
         {"", "Solaris", "Unix", "", "sparc"}},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
         "Safari/605.1.15",
         {"macos", "macOS", "macOS", "10.15.7", ""}},
        {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X 10_5_8; en-us) AppleWebKit/531.22.7 (KHTML, like Gecko) "
         "Version/4.0.5 Safari/531.22.7",
         {"", "macOS", "macOS", "10.5.8", "ppc"}},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/16.6 Mobile/15E148 Safari/604.1",
         {"", "iOS", "iOS", "16.6", ""}},
        {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
         "Mobile/15E148 Safari/604.1",
         {"", "iPadOS", "iOS", "16.6", ""}},
        {"Mozilla/5.0 (iPad; CPU OS 12_5_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1.2 "
         "Mobile/15E148 Safari/604.1",
         {"", "iOS", "iOS", "12.5.7", ""}},
        {"AppleCoreMedia/1.0.0.20L563 (Apple TV; U; CPU OS 16_5 like Mac OS X; en_us)", {"", "tvOS", "iOS", "16.5", ""}},
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
         "Safari/537.36",
         {"", "Android", "Android", "10", ""}},
        {"Opera/9.80 (Android; Opera Mini/7.6.40234/191.320; U; en) Presto/2.12.423 Version/12.16",
         {"", "Android", "Android", "", ""}},
        {"Mozilla/5.0 (Linux; Android 11; TECNO KF6i) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/95.0.4638.50 "
         "Mobile Safari/537.36",
         {"", "Android", "Android", "11", ""}},
        {"Mozilla/5.0 (Linux; Android 9; AFTKA) AppleWebKit/537.36 (KHTML, like Gecko) Silk/117.2.1 like "
         "Chrome/117.0.5938.153 Safari/537.36",
         {"", "Fire OS", "Android", "9", ""}},
        {"Mozilla/5.0 (Linux; Android 12; HarmonyOS; DBY-W09; HMSCore 6.10.4.302) AppleWebKit/537.36 (KHTML, like "
         "Gecko) Chrome/99.0.4844.88 HuaweiBrowser/13.0.6.302 Safari/537.36",
         {"", "HarmonyOS", "HarmonyOS", "", ""}},
        {"Mozilla/5.0 (Phone; OpenHarmony 5.0; HarmonyOS 5.0) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/114.0.0.0 Safari/537.36 ArkWeb/4.1.6.1 Mobile",
         {"", "HarmonyOS", "HarmonyOS", "5.0", ""}},
        {"Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/4.0 "
         "Chrome/76.0.3809.146 TV Safari/537.36",
         {"", "Tizen", "Linux", "6.0", ""}},
        {"Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/87.0.4280.88 "
         "Safari/537.36 WebAppManager",
         {"", "webOS", "Linux", "", ""}},
        {"Mozilla/5.0 (Mobile; Nokia_8110_4G; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5",
         {"", "KaiOS", "Linux", "2.5", ""}},
        {"Mozilla/5.0 (PlayStation 4 9.00) AppleWebKit/605.1.15 (KHTML, like Gecko)", {"", "PlayStation", "BSD", "4", ""}},
        {"Roku/DVP-12.0 (12.0.0.4182-88)", {"", "Roku OS", "Linux", "12.0", ""}},
        {"BlackBerry9700/5.0.0.351 Profile/MIDP-2.1 Configuration/CLDC-1.1 VendorID/123",
         {"", "BlackBerry OS", "BlackBerry", "5.0.0.351", ""}},
        {"Mozilla/5.0 (PlayBook; U; RIM Tablet OS 2.1.0; en-US) AppleWebKit/536.2+ (KHTML, like Gecko) "
         "Version/7.2.1.0 Safari/536.2+",
         {"", "BlackBerry Tablet OS", "BlackBerry", "2.1.0", ""}},
        {"Mozilla/5.0 (SymbianOS/9.4; Series60/5.0 Nokia5800d-1/60.0.003; Profile/MIDP-2.1 Configuration/CLDC-1.1 ) "
         "AppleWebKit/525 (KHTML, like Gecko) Version/3.0 BrowserNG/7.2.3",
         {"", "Symbian", "Symbian", "9.4", ""}},
        {"Nokia6300/2.0 (05.00) Profile/MIDP-2.0 Configuration/CLDC-1.1", {"", "Series 40", "Feature phone", "", ""}},
        {"SAMSUNG-SGH-E250/1.0 Profile/MIDP-2.0 Configuration/CLDC-1.1 UP.Browser/6.2.3.3.c.1.101 (GUI) MMP/2.0",
         {"", "J2ME", "Feature phone", "", ""}},
        {"Mozilla/5.0 (New Nintendo 3DS like iPhone) AppleWebKit/536.30 (KHTML, like Gecko) NX/3.0.0.5.22 Mobile "
         "NintendoBrowser/1.3.10126.EU",
         {"", "Nintendo", "Nintendo", "", ""}},
        // An app's package name comes first; the version is the system's own.
        {"com.google.android.youtube/18.45.43 (Linux; U; Android 13; en_US; SM-S918B; Build/TP1A.220624.014) gzip",
         {"", "Android", "Android", "13", ""}},
        {"com.google.ios.youtube/18.45.2 (iPhone14,3; U; CPU iOS 17_1 like Mac OS X)", {"", "iOS", "iOS", "17.1", ""}},
        {"com.google.android.apps.photos/6.60 gzip", {"", "Android", "Android", "", ""}},
        // An app's Darwin kernel: iOS unless a Mac's CPU or model follows it.
        {"MyApp/3.2 CFNetwork/1410.0.3 Darwin/22.6.0", {"iosDarwin22", "iOS", "iOS", "16", ""}},
        {"MyApp/3.2 CFNetwork/1410.0.3 Darwin/22.6.0 (x86_64)", {"macosDarwin22", "macOS", "macOS", "13", ""}},
        {"Mail/3731 CFNetwork/1128.0.1 Darwin/19.6.0 (x86_64) (MacBookPro15,1)", {"", "macOS", "macOS", "10.15", ""}},
        {"App/1 CFNetwork/672.1.13 Darwin/14.0.0", {"", "iOS", "iOS", "7", ""}},
        {"App/1 CFNetwork/711.1.12 Darwin/14.0.0", {"", "iOS", "iOS", "8", ""}},
        {"App/2 CFNetwork/454.12.4 Darwin/10.8.0 (i386) (MacBook5,1)", {"", "macOS", "macOS", "10.6", ""}},
        // The system's own token wins over the Darwin kernel.
        {"Podcasts/1.1.0 (iPhone; iOS 17.1.2) CFNetwork/1485 Darwin/23.1.0", {"", "iOS", "iOS", "17.1.2", ""}},
        // A distribution's release inside its package's version.
        {"Mozilla/5.0 (X11; U; Linux x86_64; en-US; rv:1.9.2.24) Gecko/20111104 Red Hat/3.6.24-3.el6_1 Firefox/3.6.24",
         {"", "Red Hat", "Linux", "6", ""}},
        {"curl/8.2.1", {"unknown", "", "", "", ""}},
    };
    std::vector<std::string> misses;
    for (const os_case &c : cases) {
        os_result r = os_classify(idx.di.get(), c.ua);
        const os_result &w = c.want;
        // The identifier is compared only where the case names one, so most classes can be renamed
        // in the data file without touching this table; the four values are compared every time.
        if ((!w.id.empty() && r.id != w.id) || r.os != w.os || r.family != w.family || r.version != w.version ||
            r.platform != w.platform)
            misses.push_back("got " + r.id + " {" + ua_shown(r.os) + ", " + ua_shown(r.family) + ", " +
                             ua_shown(r.version) + ", " + ua_shown(r.platform) + "} want {" + ua_shown(w.os) + ", " +
                             ua_shown(w.family) + ", " + ua_shown(w.version) + ", " + ua_shown(w.platform) + "}  " +
                             c.ua);
    }
    EXPECT_TRUE(misses.empty()) << os_join(misses);
}

}  // namespace
