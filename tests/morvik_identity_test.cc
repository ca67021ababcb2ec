// The library's classifier against the reference classifier (the rules as
// they are stated, tests/support/reference_classify.cc): the same record and
// the same match for every text of a large set, against the bundled files,
// the test fixtures and an OpenDDR-built index. The set: the benchmark
// corpus and every prefix of each of its User-Agents (when it is cached),
// the User-Agents of the test table, random byte strings with control and
// high bytes, and User-Agents run together into texts of 1 to 4 KB. Each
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

void expect_identical(const char *name, const morvik_index *di, const std::vector<std::string> &texts)
{
    long differ = 0;
    for (const std::string &t : texts) {
        morvik_match a{7, 7}, b{9, 9}, c{5, 5};
        const morvik_keyvalue *lib = morvik_classify_match(di, t.c_str(), &a);
        const morvik_keyvalue *ref = ref_classify(di, t.c_str(), &b);
        // The parser's way in: the text read once, its token masks kept.
        morvik_text once;
        morvik_text_read(&once, t.c_str());
        const morvik_keyvalue *read = morvik_classify_text(di, &once, &c);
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
}

TEST(MorvikIdentity, LibraryAndReferenceAgreeOnEveryText)
{
    const std::vector<std::string> texts = identity_texts();
    const char *files[] = {MORVIK_SOURCE_DIR "/priv/devices.dtree",          MORVIK_SOURCE_DIR "/priv/browsers.dtree",
                           MORVIK_SOURCE_DIR "/priv/os.dtree",               MORVIK_FIXTURE_DIR "/devices.dtree",
                           MORVIK_FIXTURE_DIR "/browsers.dtree",             MORVIK_SOURCE_DIR "/test/data/parse_devices.dtree",
                           MORVIK_SOURCE_DIR "/test/data/parse_browsers.dtree"};
    for (const char *f : files) {
        morvik_index di;
        morvik_init_index(&di);
        ASSERT_GT(morvik_load_file_info(&di, f, nullptr), 0) << f;
        expect_identical(f, &di, texts);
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
