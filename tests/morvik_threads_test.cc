// Classification from 16 threads against one shared index while other
// threads look up, walk and write the same tree: every thread gets the
// answers a single thread gets. Built with ThreadSanitizer too (make
// tsan-test), where any write to shared state during these reads would be
// reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../bench/ua_corpus.h"
#include "morvik_client.h"
#include "tree_dump.h"

namespace {

// Each of these threads checks its answers. They run beside the threads_other ones, so one
// run_threads call has 20 threads on the same indexes.
constexpr int threads_classify = 16;
constexpr int threads_other = 4;

// The texts: the benchmark corpus when it is cached, and always a set of
// made-up ones (prefixes and odd bytes included).
std::vector<std::string> texts()
{
    std::vector<std::string> t = ua_corpus_read(ua_corpus_path());
    // The cap comes before the made-up texts are appended, so a large corpus never pushes those
    // out.
    if (t.size() > 3000) t.resize(3000);
    const char *base[] = {"Mozilla/5.0 (Linux; Android 13; SM-G991B) AppleWebKit/537.36 Chrome/116.0.0.0 Mobile Safari/537.36",
                          "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) Version/16.6 Mobile/15E148 Safari/604.1",
                          "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
                          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
                          "curl/8.2.1", "Lynx/2.8.9rel.1", "\x01\xff\xfe garbage ;;; ((( ", "",
                          // Signs anywhere: a word inside a token, a URL, an exception.
                          "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36 examplesitebot/2.0",
                          "Feedlyish/1.0 (+https://example.org/about)",
                          "Mozilla/5.0 (Linux; Android 11; CUBOT NOTE 20) Chrome/104.0.0.0 Mobile Safari/537.36"};
    for (const char *b : base) {
        std::string s(b);
        // Prefixes of 0, 7, 14 and so on characters: "curl/8.2.1" gives "" and "curl/8.". Length 0
        // is pushed even for the empty text, so the list is never empty and run_threads can take
        // an index modulo its size.
        for (size_t n = 0; n <= s.size(); n += 7) t.push_back(s.substr(0, n));
    }
    return t;
}

struct answer {
    std::string device, browser;
};

// Flattens the results for one text into two strings, so that answers compare by content rather
// than by pointer. All scratch space is local, which leaves the indexes and the parser as the only
// things callers share.
answer classify_one(const morvik_index *d, const morvik_index *b, const morvik_parser *p, const std::string &ua)
{
    morvik_match m;
    // Fills m, which the expansions below need together with the same text. The loop reads kv
    // directly, so it relies on getting a record for every text, the empty one included.
    const morvik_keyvalue *kv = morvik_classify_match(d, ua.c_str(), &m);
    std::string dev = test_record_text(kv);
    char buf[MORVIK_TEMPLATE_MAX + 1];
    for (uint16_t i = 0; i < kv->size; i++) {
        const char *v = morvik_expand_value(d, kv->values[i], ua.c_str(), &m, buf, sizeof buf);
        // Appended at once, because the next value reuses buf. The "~" keeps a null result
        // distinct from an empty string.
        dev += v ? v : "~";
    }
    morvik_parsed parsed;
    morvik_parse(p, ua.c_str(), nullptr, &parsed);
    std::string br = test_record_text(morvik_classify(b, ua.c_str())) + (parsed.browser ? parsed.browser : "-") +
                     (parsed.os ? parsed.os : "-") + (parsed.model ? parsed.model : "-");
    return {dev, br};
}

// The indexes must be loaded before the call and outlive it; o may be null.
void run_threads(const morvik_index *d, const morvik_index *b, const morvik_index *o)
{
    morvik_parser parser;
    ASSERT_EQ(morvik_parser_init(&parser, d, b, o), 0);
    const std::vector<std::string> uas = texts();
    std::vector<answer> expect;
    // The expected answers come from this thread alone, before any other starts, and through the
    // same function the threads use.
    for (const std::string &ua : uas) expect.push_back(classify_one(d, b, &parser, ua));

    // One counter per thread, so counting needs no lock; the counters are read only after the
    // joins.
    std::vector<int> wrong(threads_classify, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads_classify; t++) {
        // t is copied because the loop goes on changing it; the rest can be captured by reference
        // since the pool is joined before this function returns.
        pool.emplace_back([&, t] {
            for (int round = 0; round < 3; round++) {
                // Each thread starts at a different text and wraps round: with 100 texts, thread 5
                // visits 5 to 99, then 0 to 4.
                for (size_t i = t; i < uas.size() + t; i++) {
                    size_t k = i % uas.size();
                    answer a = classify_one(d, b, &parser, uas[k]);
                    if (a.device != expect[k].device || a.browser != expect[k].browser) wrong[t]++;
                }
            }
        });
    }
    for (int t = 0; t < threads_other; t++) {
        // Results are discarded here: these threads exist for the reads they make during
        // classification. All four look up nodes, while thread 0 also dumps d and thread 1 also
        // writes out b, once per round.
        pool.emplace_back([&, t] {
            char path[DTREE_PATH_MAX];
            for (int round = 0; round < 3; round++) {
                for (const std::string &ua : uas) {
                    const dtree_dt_node *n = dtree_get_node(&d->dti, ua.c_str(), 0, 0);
                    if (n) {
                        (void)dtree_node_path(&d->dti, n, path);
                        (void)dtree_get_flags(&d->dti, n, 0);
                    }
                    (void)morvik_get(b, ua.c_str());
                }
                if (t == 0) (void)test_dump_index(d);  // a walk of the whole tree
                if (t == 1) (void)morvik_write_file(b, "/dev/null");
            }
        });
    }
    for (std::thread &th : pool) th.join();
    // EXPECT rather than ASSERT, so that each thread's count is reported and the parser is still
    // freed.
    for (int t = 0; t < threads_classify; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    morvik_parser_free(&parser);
}

TEST(MorvikThreads, BundledFilesSharedBySixteenThreads)
{
    morvik_index d, b, o;
    for (morvik_index *ix : {&d, &b, &o}) morvik_init_index(ix);
    ASSERT_GT(morvik_load_file(&d, MORVIK_SOURCE_DIR "/priv/devices.dtree"), 0);
    ASSERT_GT(morvik_load_file(&b, MORVIK_SOURCE_DIR "/priv/browsers.dtree"), 0);
    ASSERT_GT(morvik_load_file(&o, MORVIK_SOURCE_DIR "/priv/os.dtree"), 0);
    run_threads(&d, &b, &o);
    for (morvik_index *ix : {&d, &b, &o}) morvik_free(ix);
}

TEST(MorvikThreads, OpenddrIndexSharedBySixteenThreads)
{
    morvik_index d, b;
    morvik_init_index(&d);
    morvik_init_index(&b);
    morvik_load_info info;
    if (openddr_load_resources_info(&d, MORVIK_OPENDDR_DIR, &info) < 0) {
        const char *ci = std::getenv("CI");
        // Only the exact value "true" turns missing data into a failure; with CI unset or "1" the
        // test is skipped.
        if (ci && std::string(ci) == "true") FAIL() << "OpenDDR data missing in CI: " << MORVIK_OPENDDR_DIR;
        GTEST_SKIP() << "OpenDDR data not found at " << MORVIK_OPENDDR_DIR << "; skipped";
    }
    ASSERT_GT(morvik_load_file(&b, MORVIK_SOURCE_DIR "/priv/browsers.dtree"), 0);
    run_threads(&d, &b, nullptr);
    morvik_free(&d);
    morvik_free(&b);
}

}  // namespace
