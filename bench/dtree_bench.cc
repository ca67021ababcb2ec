// Pattern tree benchmarks: insertion into a fresh tree (plain and regex) and
// lookups with the three matchers on a tree of about 60,000 nodes, over
// User-Agent-like texts of 20 to 200 characters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dtree_client.h"

namespace {

// Random but repeatable patterns are drawn from this word list, and the time a tree needs to take
// them in or find them is measured. The insertion benchmarks prepare their keys first and build a
// new tree from them in each iteration. The lookup benchmarks all go through bench_lookup, which
// keeps one BenchTree per matcher, derives its texts from that tree's patterns and times single
// lookups. Every engine has a constant seed and is passed on by reference, so one draw more or
// less changes all data drawn after it.
const char *const bench_words[] = {
    "mozilla", "linux", "android", "windows", "iphone", "ipad", "macintosh", "applewebkit", "khtml", "gecko",
    "chrome", "safari", "mobile", "version", "firefox", "opera", "edge", "samsung", "nokia", "sonyericsson",
    "htc", "lg", "motorola", "blackberry", "build", "wv", "cpu", "os", "like", "nt", "win64", "x64", "arm",
    "kindle", "silk", "symbian", "series", "midp", "cldc", "profile", "configuration", "browser", "ucweb",
};

// Joins a word, a dash or space and two to seven letters or digits, as in "nokia-a7k".
std::string bench_model(std::mt19937 &rng)
{
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string m = bench_words[rng() % (sizeof bench_words / sizeof *bench_words)];
    m += rng() % 2 ? "-" : " ";
    int n = 2 + static_cast<int>(rng() % 6);
    // 36 is the length of alnum without its closing zero, which must not get into the pattern.
    for (int i = 0; i < n; i++) m += alnum[rng() % 36];
    return m;
}

// A User-Agent-like text of 20 to 200 characters that starts with prefix.
std::string bench_text(std::mt19937 &rng, const std::string &prefix)
{
    static const char *const seps[] = {" ", "/", "; ", ") ", " (", ".", "-", "_"};
    // The remainder runs from 0 to 180, which gives the 20 to 200 characters.
    size_t want = 20 + rng() % 181;
    std::string t = prefix;
    while (t.size() < want) {
        t += seps[rng() % 8];
        t += bench_words[rng() % (sizeof bench_words / sizeof *bench_words)];
        if (rng() % 3 == 0) t += std::to_string(rng() % 1000);
    }
    // The loop may overshoot, so the last word is cut to fit. A prefix longer than want is cut as
    // well: one of 25 characters loses 5 when want is 20.
    t.resize(want);
    return t;
}

// A tree filled with random patterns, together with the list of those it accepted, from which the
// lookup texts are made.
struct BenchTree {
    std::unique_ptr<dtree_dt_index> h{new dtree_dt_index};
    std::vector<std::string> patterns;
    explicit BenchTree(dtree_flag_f sflags, size_t target_nodes, bool regex_syntax)
    {
        dtree_init_index(h.get());
        h->sflags = sflags;
        std::mt19937 rng(42);
        static const char payload[] = "payload";
        // The node count decides the size, not the number of patterns. A refused entry also ends
        // the loop, so patterns holds only accepted ones and the tree can stay below the target.
        while (h->node_count < target_nodes) {
            std::string p = bench_model(rng);
            // Sets a digit class before the last character: "nokia-a7k" becomes "nokia-a7[0-9]k".
            // Without regex_syntax no number is drawn here, so both plain trees get the same
            // sequence of patterns.
            if (regex_syntax && rng() % 4 == 0) p.insert(p.size() - 1, "[0-9]");
            if (regex_syntax && rng() % 4 == 0) p += "(/v)?";
            dtree_dt_add_entry e = {const_cast<char *>(payload), nullptr,
                                    static_cast<dtree_flag_f>(rng() % 2 ? DTREE_FLAG_STRONG : DTREE_FLAG_WEAK), 0,
                                    0, 0};
            if (dtree_add_entry(h.get(), p.c_str(), &e) < 0) break;
            patterns.push_back(p);
        }
    }
    // Frees the tree's contents first; the unique_ptr deletes the index itself after this body.
    ~BenchTree() { dtree_free(h.get()); }
};

void BM_InsertPlain(benchmark::State &state)
{
    std::mt19937 rng(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; i++) keys.push_back(bench_model(rng));
    // Creating, filling and freeing the tree are all timed; making the keys is not.
    for (auto _ : state) {
        dtree_dt_index *h = new dtree_dt_index;
        dtree_init_index(h);
        dtree_dt_add_entry e = {h, nullptr, DTREE_FLAG_WEAK, 0, 0, 0};
        for (const std::string &k : keys) benchmark::DoNotOptimize(dtree_add_entry(h, k.c_str(), &e));
        dtree_free(h);
        delete h;
    }
    // Counts single keys, so the reported rate is insertions per second and not trees per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_InsertPlain)->Unit(benchmark::kMillisecond);

void BM_InsertRegex(benchmark::State &state)
{
    std::mt19937 rng(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; i++) {
        std::string k = bench_model(rng);
        k.insert(k.size() - 1, "[0-9]");
        // Every key has a digit class, and those with an odd i also end in an optional group.
        if (i % 2) k += "(/v)?";
        keys.push_back(k);
    }
    for (auto _ : state) {
        dtree_dt_index *h = new dtree_dt_index;
        dtree_init_index(h);
        h->sflags = DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS;
        dtree_dt_add_entry e = {h, nullptr, DTREE_FLAG_WEAK, 0, 0, 0};
        for (const std::string &k : keys) benchmark::DoNotOptimize(dtree_add_entry(h, k.c_str(), &e));
        dtree_free(h);
        delete h;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_InsertRegex)->Unit(benchmark::kMillisecond);

// Lookup texts: a third start with a stored pattern, the rest with something else.
std::vector<std::string> bench_lookup_texts(const BenchTree &t, bool exact)
{
    std::mt19937 rng(99);
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; i++) {
        // True for i = 0, 3, 6 and so on up to 4095, which makes 1366 of the 4096 texts. The tree
        // must hold at least one pattern, as its count is the divisor below.
        bool hit = i % 3 == 0;
        std::string start = hit ? t.patterns[rng() % t.patterns.size()] : bench_model(rng) + "q";
        texts.push_back(exact ? start : bench_text(rng, start));
    }
    return texts;
}

void bench_lookup(benchmark::State &state, dtree_flag_f index_flags, bool regex_syntax, bool exact)
{
    // Kept between calls, so repeated runs of a benchmark do not build the 60,000 nodes again.
    static std::unique_ptr<BenchTree> trees[3];
    // The flags alone choose the slot, with regex before partial. Callers with the same slot must
    // therefore pass the same regex_syntax, or they get the tree of whoever came first.
    int which = (index_flags & DTREE_SFLAG_REGEX) ? 2 : (index_flags & DTREE_SFLAG_PARTIAL) ? 1 : 0;
    if (!trees[which]) trees[which].reset(new BenchTree(index_flags, 60000, regex_syntax));
    const BenchTree &t = *trees[which];
    std::vector<std::string> texts = bench_lookup_texts(t, exact);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        // The mask wraps i at 4096, the number of texts; it works only for a power of two and must
        // change with that number.
        const dtree_dt_node *n = dtree_get_node(t.h.get(), texts[i++ & 4095].c_str(), 0, 0);
        found += n != nullptr;
        benchmark::DoNotOptimize(n);
    }
    state.counters["nodes"] = static_cast<double>(t.h->node_count);
    // The share of lookups that really returned a node, which need not be the third aimed at.
    state.counters["hit_rate"] = state.iterations() ? static_cast<double>(found) / state.iterations() : 0;
}

void BM_LookupPlainExact(benchmark::State &state) { bench_lookup(state, 0, false, true); }
void BM_LookupPlainPartial(benchmark::State &state) { bench_lookup(state, DTREE_SFLAG_PARTIAL, false, false); }
void BM_LookupWildcard(benchmark::State &state)
{
    bench_lookup(state, DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS, true, false);
}
// Five repetitions, of which only the summary figures such as mean and median are printed.
BENCHMARK(BM_LookupPlainExact)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupPlainPartial)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupWildcard)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
