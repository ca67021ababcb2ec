// Tests of where the winning pattern matched (morvik_classify_match) and of
// value templates (morvik_expand_value, the "#$templates" directive, and
// their way through the writer and the loader).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "index_test.h"
#include "morvik_client.h"

namespace {

class TemplateTest : public index_test {
protected:
    int load(const std::string &text)
    {
        morvik_free(&di);
        return morvik_load_file(&di, next_file(text).c_str());
    }

    // "id start+length" of the winner of ua.
    std::string span(const char *ua)
    {
        morvik_match m{99, 99};
        const morvik_keyvalue *kv = morvik_classify_match(&di, ua, &m);
        EXPECT_EQ(kv, morvik_classify(&di, ua)) << "the same record as morvik_classify";
        return std::string(kv->id) + " " + std::to_string(m.start) + "+" + std::to_string(m.length);
    }

    // The expansion of template for ua under the match m ("-" for null).
    std::string expand(const char *tmpl, const char *ua, morvik_match m)
    {
        char out[MORVIK_TEMPLATE_MAX + 1];
        const char *v = morvik_expand_value(&di, tmpl, ua, &m, out, sizeof out);
        return v ? v : "-";
    }
};

// The span of every kind of winner: strong, weak, none, both chain
// directions, and nothing at all.
TEST_F(TemplateTest, MatchSpanOfEveryKindOfWinner)
{
    ASSERT_GT(load("#$regex\n#$dups\n#@unknown\n"
                   "strong;s;S;;\n"
                   "weak one;w;W2;;\n"
                   "weaker;w0;W1;;\n"
                   "none;n;N;;\n"
                   "anchor;a;C;;\n"
                   "back;b;C3;\"a:-5\";\n"
                   "ahead;f;C4;\"a2:+5\";\n"
                   "fin;a2;C;;\n"),
              0);
    struct Case {
        const char *ua, *expect;
    } cases[] = {
        {"x strong weak one", "s 2+6"},
        {"x weaker y weak one z", "w 11+8"},
        {"none here", "n 0+4"},
        {"anchor then back", "b 12+4"},     // backward: the completing pattern, which wins
        {"ahead then fin", "f 0+5"},        // forward: the waiting pattern, which wins
        {"nothing matches", "unknown 0+0"},
        {"", "unknown 0+0"},
    };
    for (const Case &c : cases) EXPECT_EQ(span(c.ua), c.expect) << c.ua;
    morvik_match m{7, 7};
    EXPECT_EQ(morvik_classify_match(&di, nullptr, &m), &di.error);
    EXPECT_EQ(m.start + m.length, 0u);
    EXPECT_EQ(morvik_classify_match(&di, "strong", nullptr)->id, std::string("s"));
}

// Each placeholder, at the end of the text, missing, and overlong.
TEST_F(TemplateTest, Placeholders)
{
    ASSERT_GT(load("#$templates\nx;d;S;;k=v\n"), 0);
    const char *ua = "Mozilla/5.0 (Linux; Android 13; SM-G991B Build/TP1A.220624.014) Chrome/116.0.5845.96 "
                     "Mobile Safari/537.36 Version/4.0 OS 16_6 like";
    auto at = [ua](const char *what) {
        return morvik_match{static_cast<size_t>(std::strstr(ua, what) - ua), std::strlen(what)};
    };
    struct Case {
        const char *tmpl;
        morvik_match m;
        const char *expect;
    } cases[] = {
        {"${match}", at("SM-G991B"), "SM-G991B"},
        {"Galaxy ${match}!", at("SM-G991B"), "Galaxy SM-G991B!"},
        {"${field}", at("SM-G991B"), "SM-G991B"},
        {"${field}", at("Linux"), "Linux"},
        {"${field}", morvik_match{0, 4}, "Mozilla/5.0"},        // stops at a '(' it does not close
        {"${version}", at("Chrome"), "116.0.5845.96"},
        {"${version}", at("Android"), "13"},
        {"${version}", at("OS"), "16.6"},
        {"${version}", at("SM-G991B"), "-"},               // nothing after the match
        {"v${version}", at("SM-G991B"), "v"},              // the rest of the value stays
        {"${version:version}", at("SM-G991B"), "4.0"},
        {"${version:CHROME}", at("Linux"), "116.0.5845.96"},
        {"${version:rome}", at("Linux"), "-"},            // NAME must start a token
        {"${version:nope}", at("Linux"), "-"},
        {"$$5 ${nope} $", at("Linux"), "$5 ${nope} $"},
        {"${version:", at("Linux"), "${version:"},
        {"${match}", morvik_match{std::strlen(ua) - 4, 100}, "like"},   // a span past the end stops at it
        {"${match}", at("SM-G991B "), "SM-G991B"},                     // delimiters at its end go
        {"${match}", at("Linux; "), "Linux"},
        {"${match}", morvik_match{std::strlen(ua) + 10, 5}, "-"},      // a start past the end is empty
        {"${version}", morvik_match{std::strlen(ua), 0}, "-"},
        {"${field}", morvik_match{std::strlen(ua), 0}, "-"},
        // Less the first N bytes: a brand word dropped, N at and past the end.
        {"${match:3}", at("SM-G991B"), "G991B"},
        {"${match:3}", at("SM-G991B "), "G991B"},                      // after the delimiters go
        {"${match}", at("Safari/537"), "Safari"},                      // up to a '/' in the match
        {"${match:2}", at("Safari/537"), "fari"},
        {"${match:0}", at("SM-G991B"), "SM-G991B"},
        {"${match:007}", at("SM-G991B"), "B"},
        {"${match:8}", at("SM-G991B"), "-"},
        {"${match:200}", at("SM-G991B"), "-"},
        {"x${match:8}y", at("SM-G991B"), "xy"},
        {"${field:3}", at("SM-G991B"), "G991B"},
        {"${field:6}", at("Linux"), "-"},
        {"${field:999}", at("Linux"), "-"},
        {"${match:1}${field:2}", at("Linux"), "inuxnux"},
        // Not a placeholder: no digits, four digits, no brace, a sign.
        {"${match:}", at("Linux"), "${match:}"},
        {"${match:1234}", at("Linux"), "${match:1234}"},
        {"${match:2", at("Linux"), "${match:2"},
        {"${field:-1}", at("Linux"), "${field:-1}"},
        {"${matchx:1}", at("Linux"), "${matchx:1}"},
    };
    for (const Case &c : cases) EXPECT_EQ(expand(c.tmpl, ua, c.m), c.expect) << c.tmpl;

    // NAME is looked for at token starts only, also where tokens cross the
    // 64-byte windows the text is read in; a NAME that starts with a
    // separator, at separators that follow no token.
    const std::string windows = std::string(63, 'x') + "bc/2.0 " + std::string(60, 'y') + " bc/3.0";
    EXPECT_EQ(expand("${version:bc}", windows.c_str(), morvik_match{0, 1}), "3.0");
    EXPECT_EQ(expand("${version: Android}", ua, at("Linux")), "13");
    EXPECT_EQ(expand("${version:/537}", ua, at("Linux")), "-");

    // ${next:NAME}: the field after NAME's, language tags passed over, a
    // one-character field and a NAME whose field ends the comment give nothing.
    struct Next {
        const char *ua, *expect;
    } nexts[] = {
        {"Mozilla/5.0 (Linux; Android 13; XQ-CT54 Build/64.1.A.0.857) Chrome", "XQ-CT54"},
        {"Mozilla/5.0 (Linux; U; Android 4.0.3; en-us; HTC Sensation Build/IML74K)", "HTC Sensation"},
        {"Mozilla/5.0 (Linux; U; Android 2.2; zh_CN; es-419; Acme One)", "Acme One"},
        {"Mozilla/5.0 (Linux; U; Android 2.2; ru; de; fr; Acme One)", "Acme One"},
        {"Mozilla/5.0 (Linux; U; Android 2.2; ru; de; fr; es; Acme One)", "-"}, // four fields passed are too many
        {"Mozilla/5.0 (Android 13; Mobile; rv:109.0) Gecko/118.0 Firefox/118.0", "-"},
        {"Opera/9.80 (Android 2.3.3; Linux; Opera Mobi/ADR-1202231246; U; en)", "-"},
        {"Opera/9.80 (Android; Opera Mini/7.6.40234/191.320; U; en)", "-"},
        {"Mozilla/5.0 (Linux; Android 11; moto g(30)) Chrome", "moto g(30)"},
        {"Dalvik/2.1.0 (Linux; U; Android 11;   AB-12  )", "AB-12"},
        {"Mozilla/5.0 (Linux; Android 10; K) Chrome/120.0.0.0 Mobile", "-"},
        {"Mozilla/5.0 (Linux; Android 14) Chrome/120.0.0.0", "-"},
        {"Mozilla/5.0 (Linux; Android 14; ", "-"},
        {"Mozilla/5.0 (Linux; Android 14;", "-"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "-"},
    };
    for (const Next &c : nexts) EXPECT_EQ(expand("${next:android}", c.ua, morvik_match{0, 1}), c.expect) << c.ua;
    EXPECT_EQ(expand("${next:}", ua, at("Linux")), "-");
    // ${field} keeps a ')' of its own '(' and cuts a name written before the
    // comment at its " Mozilla/".
    struct Field {
        const char *ua, *from, *expect;
    } fields[] = {
        {"(Linux; Android 12; moto g power (2022)) Chrome", "moto", "moto g power (2022)"},
        {"(Linux; Android 10; Moto G (5) Build/NPPS25) Chrome", "Moto", "Moto G (5)"},
        {"HTC_Touch_Diamond2_T5353 Mozilla/4.0 (compatible; MSIE 6.0)", "HTC", "HTC_Touch_Diamond2_T5353"},
        {"(Linux; Android 12; Acme (one; two)", "Acme", "Acme"},
        {"Dalvik/2.1.0 (Linux; U; Android 10; Redmi Note 8 Pro MIUI/V12.0.3.0.QGGMIXM)", "Redmi", "Redmi Note 8 Pro"},
        {"(Linux; U; Android 4.1.1; en-us; HTC_X515a V1.24 Build/JRO03C)", "X515a", "X515a"},
        {"(Linux; Android 9; Acme V2 v7)", "Acme", "Acme V2 v7"},         // a version needs its '.'
    };
    for (const Field &c : fields) {
        size_t from = static_cast<size_t>(std::strstr(c.ua, c.from) - c.ua);
        EXPECT_EQ(expand("${field}", c.ua, morvik_match{from, 1}), c.expect) << c.ua;
    }
    EXPECT_EQ(expand("${next:android", ua, at("Linux")), "${next:android");

    // An expansion is cut at MORVIK_TEMPLATE_MAX, and at a smaller buffer.
    const std::string long_ua(500, 'a');
    morvik_match all{0, 500};
    EXPECT_EQ(expand("${match}${match}", long_ua.c_str(), all), std::string(MORVIK_TEMPLATE_MAX, 'a'));
    char small[8];
    EXPECT_STREQ(morvik_expand_value(&di, "${match}", long_ua.c_str(), &all, small, sizeof small), "aaaaaaa");
    EXPECT_EQ(morvik_expand_value(&di, "${match}", long_ua.c_str(), &all, nullptr, 0), nullptr);
    // A version of many parts keeps six.
    const char *dots = "x 1.2.3.4.5.6.7.8";
    EXPECT_EQ(expand("${version}", dots, morvik_match{0, 1}), "1.2.3.4.5.6");
}

// A caller's own template expands whatever an index says: into out, cut at
// cap, null when it gives nothing or has nowhere to go.
TEST(ExpandTemplate, ExpandsWithoutAnIndexIntoTheCallersBuffer)
{
    const char *ua = "Mozilla/5.0 (Linux; Android 13) Chrome/116.0.5845.96";
    const morvik_match chrome{static_cast<size_t>(std::strstr(ua, "Chrome") - ua), 6};
    char out[MORVIK_TEMPLATE_MAX + 1];
    struct Case {
        const char *tmpl;
        const char *str;
        const morvik_match *m;
        size_t cap;
        const char *expect; /* null: no expansion */
    } cases[] = {
        {"${version}", ua, &chrome, sizeof out, "116.0.5845.96"},
        {"v${version}!", ua, &chrome, sizeof out, "v116.0.5845.96!"},
        {"${version}", ua, &chrome, 4, "116"},             // cut to cap - 1 bytes
        {"plain", ua, &chrome, sizeof out, "plain"},         // no placeholder: a copy
        {"${version}", ua, nullptr, sizeof out, nullptr},    // no match: an empty one at the end
        {"x${match}", nullptr, &chrome, sizeof out, "x"},    // no text reads as empty
        {"${version}", "", &chrome, sizeof out, nullptr},
        {nullptr, ua, &chrome, sizeof out, nullptr},
        {"${version}", ua, &chrome, 0, nullptr},
    };
    for (const Case &c : cases) {
        const char *v = morvik_expand_template(c.tmpl, c.str, c.m, out, c.cap);
        if (!c.expect) {
            EXPECT_EQ(v, nullptr) << (c.tmpl ? c.tmpl : "(null)");
            continue;
        }
        ASSERT_EQ(v, out) << c.tmpl;
        EXPECT_STREQ(v, c.expect) << c.tmpl;
    }
    EXPECT_EQ(morvik_expand_template("${version}", ua, &chrome, nullptr, 10), nullptr);
}

// Without the directive nothing is a template: values read as they stand.
TEST_F(TemplateTest, OnlyFilesWithTheDirectiveExpand)
{
    ASSERT_GT(load("x;d;S;;k=${match}\n"), 0);
    const morvik_keyvalue *kv = morvik_classify(&di, "x");
    EXPECT_FALSE(morvik_is_template(&di, kv->values[0]));
    char out[MORVIK_TEMPLATE_MAX + 1];
    morvik_match m{0, 1};
    EXPECT_EQ(morvik_expand_value(&di, kv->values[0], "x", &m, out, sizeof out), kv->values[0]);

    ASSERT_GT(load("#$templates\n#$partial\nx;d;S;;k=<${match}>,plain=v\n"), 0);
    kv = morvik_classify_match(&di, "a x b", &m);
    EXPECT_TRUE(morvik_is_template(&di, kv->values[0]));
    EXPECT_FALSE(morvik_is_template(&di, kv->values[1]));
    EXPECT_STREQ(morvik_expand_value(&di, kv->values[0], "a x b", &m, out, sizeof out), "<x>");
    EXPECT_EQ(morvik_expand_value(&di, kv->values[1], "a x b", &m, out, sizeof out), kv->values[1]);
}

// The writer keeps the directive and the template text; the reloaded index
// expands the same way.
TEST_F(TemplateTest, TemplatesSurviveWriteAndLoad)
{
    ASSERT_GT(load("#$regex\n#$templates\n\"sm-g.?.?.?.?.?\";samsung;W6;;model=${match},code=${match:3},version=${version:android}\n"),
              0);
    std::string out = dir.path("written.dtree");
    ASSERT_EQ(morvik_write_file(&di, out.c_str()), 6);
    morvik_index back;
    morvik_init_index(&back);
    ASSERT_GT(morvik_load_file(&back, out.c_str()), 0);
    EXPECT_TRUE(back.dti.sflags & MORVIK_SFLAG_TEMPLATES);
    const char *ua = "Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/116.0.0.0";
    for (const morvik_index *ix : {static_cast<const morvik_index *>(&di), static_cast<const morvik_index *>(&back)}) {
        morvik_match m;
        const morvik_keyvalue *kv = morvik_classify_match(ix, ua, &m);
        char a[MORVIK_TEMPLATE_MAX + 1], b[MORVIK_TEMPLATE_MAX + 1];
        EXPECT_STREQ(morvik_expand_value(ix, morvik_get_kvalue(kv, "model"), ua, &m, a, sizeof a), "SM-G991B");
        EXPECT_STREQ(morvik_expand_value(ix, morvik_get_kvalue(kv, "version"), ua, &m, b, sizeof b), "13");
        EXPECT_STREQ(morvik_expand_value(ix, morvik_get_kvalue(kv, "code"), ua, &m, b, sizeof b), "G991B");
    }
    morvik_free(&back);
}

}  // namespace
