// The library's classifier against the reference classifier (the rules as
// they are stated, tests/support/reference_classify.cc): the same record and
// the same match for every text of a large set, against the bundled files,
// the test fixtures and an OpenDDR-built index. The set: the benchmark
// corpus and every prefix of each of its User-Agents (when it is cached),
// the User-Agents of the test table, random byte strings with control and
// high bytes, every text of up to three characters of a small alphabet, and
// User-Agents run together into texts of 1 to 4 KB. Each
// text is also classified the way the parser does, read once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../bench/ua_corpus.h"
#include "morvik_client.h"
#include "morvik_internal.h"
#include "reference_classify.h"

namespace {

std::vector<std::string> identity_texts()
{
    std::set<std::string> uas;
    for (const std::string &ua : ua_corpus_read(ua_corpus_path())) uas.insert(ua);
    std::ifstream table(MORVIK_SOURCE_DIR "/tests/data/user_agents.tsv");
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.rfind('\t');
        uas.insert(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    std::vector<std::string> texts;
    for (const std::string &ua : uas) {
        for (size_t n = 1; n <= ua.size(); n++) texts.push_back(ua.substr(0, n));
    }
    std::mt19937 rng(20261221);
    const std::string alphabet = "aAzZ09 ;:/()._-+,\x01\x1f\x7f\x80\xff" "Mozilla Android Mobile SM- Chrome/ bot";
    for (int i = 0; i < 20000; i++) {
        std::string s;
        size_t len = rng() % 200;
        for (size_t k = 0; k < len; k++) {
            unsigned r = rng();
            s += (r & 1) ? static_cast<char>(1 + r % 255) : alphabet[r % alphabet.size()];
        }
        texts.push_back(s);
    }
    // Every text of up to three characters of a small alphabet, and words
    // of the short-pattern fixtures: texts that end a pattern one to three
    // characters in.
    const std::string few = "abcdfgkmnqrtuvwxyzA7 8.;-";
    std::vector<std::string> shorts{""};
    for (int len = 1; len <= 3; len++) {
        std::vector<std::string> longer;
        for (const std::string &p : shorts) {
            if (p.size() + 1 != static_cast<size_t>(len)) continue;
            for (char c : few) longer.push_back(p + c);
        }
        shorts.insert(shorts.end(), longer.begin(), longer.end());
    }
    texts.insert(texts.end(), shorts.begin() + 1, shorts.end());
    for (const char *w : {"fix", "prefix", "Prefix; x", "a fix", "fixed"}) texts.push_back(w);
    // Texts longer than the parser reads ahead for: User-Agents run together.
    const std::vector<std::string> some(uas.begin(), uas.end());
    for (int i = 0; i < 500 && !some.empty(); i++) {
        std::string s;
        while (s.size() < 1000 + rng() % 3000) s += some[rng() % some.size()] + " ";
        texts.push_back(s);
    }
    return texts;
}

struct loaded {
    std::string name;
    morvik_index di;
};

/* Returns how many different records won. */
size_t expect_identical(const char *name, const morvik_index *di, const std::vector<std::string> &texts)
{
    long differ = 0;
    std::set<const morvik_keyvalue *> winners;
    for (const std::string &t : texts) {
        morvik_match a{7, 7}, b{9, 9}, c{5, 5};
        const morvik_keyvalue *lib = morvik_classify_match(di, t.c_str(), &a);
        const morvik_keyvalue *ref = ref_classify(di, t.c_str(), &b);
        // The parser's way in: the text read once, its token masks kept.
        morvik_text once;
        morvik_text_read(&once, t.c_str());
        const morvik_keyvalue *read = morvik_classify_text(di, &once, &c);
        winners.insert(lib);
        if (lib != ref || a.start != b.start || a.length != b.length || read != lib || c.start != a.start ||
            c.length != a.length) {
            if (differ++ < 10)
                ADD_FAILURE() << name << ": '" << t << "': " << lib->id << " " << a.start << "+" << a.length
                              << " vs reference " << ref->id << " " << b.start << "+" << b.length << ", read once "
                              << read->id << " " << c.start << "+" << c.length;
        }
    }
    std::printf("[ identity ] %s: %zu texts, %ld differ\n", name, texts.size(), differ);
    EXPECT_EQ(differ, 0) << name;
    return winners.size();
}

TEST(MorvikIdentity, LibraryAndReferenceAgreeOnEveryText)
{
    const std::vector<std::string> texts = identity_texts();
    const char *files[] = {MORVIK_SOURCE_DIR "/priv/devices.dtree",          MORVIK_SOURCE_DIR "/priv/browsers.dtree",
                           MORVIK_SOURCE_DIR "/priv/os.dtree",               MORVIK_FIXTURE_DIR "/generic_devices.dtree",
                           MORVIK_FIXTURE_DIR "/browsers.dtree",             MORVIK_SOURCE_DIR "/test/data/parse_devices.dtree",
                           MORVIK_SOURCE_DIR "/test/data/parse_browsers.dtree"};
    for (const char *f : files) {
        morvik_index di;
        morvik_init_index(&di);
        ASSERT_GT(morvik_load_file_info(&di, f, nullptr), 0) << f;
        expect_identical(f, &di, texts);
        morvik_free(&di);
    }
    // Patterns of one to three characters, wildcards in each of the first
    // three places, sets and optional parts: what the start table a tree
    // keeps of its patterns' first characters must never hide. Each file's
    // records win some text (with "nothing matched"), but for a pattern that
    // starts with a separator, never looked up at a token, and, in the
    // literal tree, the patterns whose syntax it takes as plain characters.
    const struct {
        const char *file;
        size_t winners;
    } short_files[] = {{MORVIK_FIXTURE_DIR "/short_patterns.dtree", 14}, {MORVIK_FIXTURE_DIR "/short_literal.dtree", 9}};
    for (const auto &sf : short_files) {
        morvik_index di;
        morvik_init_index(&di);
        ASSERT_GT(morvik_load_file_info(&di, sf.file, nullptr), 0) << sf.file;
        EXPECT_EQ(expect_identical(sf.file, &di, texts), sf.winners) << sf.file;
        morvik_free(&di);
    }
    morvik_index od;
    morvik_init_index(&od);
    if (openddr_load_resources_info(&od, MORVIK_OPENDDR_DIR, nullptr) >= 0) {
        expect_identical("OpenDDR", &od, texts);
    } else {
        const char *ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") ADD_FAILURE() << "OpenDDR data missing in CI: " << MORVIK_OPENDDR_DIR;
        std::printf("[ identity ] OpenDDR data not found at %s; that index skipped\n", MORVIK_OPENDDR_DIR);
    }
    morvik_free(&od);
}

}  // namespace
