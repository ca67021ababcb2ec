// What the signs anywhere cost. Two comparisons, each run in one process:
//
//   signs_bench                       Google Benchmark figures over the corpus:
//                                     the library's filter, an Aho-Corasick
//                                     automaton (bench/signs_automaton.h) and
//                                     a plain search (every sign looked for at
//                                     every byte), with the bundled signs and
//                                     with eight times as many
//   signs_bench --side-by-side [N [DEVICES BROWSERS]]
//                                     morvik_parse over the corpus with the
//                                     bundled files as they are and with
//                                     their sign lines taken out (or with
//                                     the files DEVICES and BROWSERS, such as
//                                     the bundled files of an older commit),
//                                     in turns, N rounds (default 20): the
//                                     best round of each, and the median of
//                                     the ratios of rounds run back to back
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "morvik_signs.h"
#include "signs_automaton.h"
#include "ua_corpus.h"

namespace {

const std::vector<std::string> &signs_corpus()
{
    static const std::vector<std::string> uas = ua_corpus_read(ua_corpus_path());
    return uas;
}

// An index that lives for the whole run, or null.
morvik_index *signs_index(const std::string &path)
{
    auto *di = new morvik_index;
    if (morvik_load_file_info(di, path.c_str(), nullptr) < 0) {
        delete di;
        return nullptr;
    }
    return di;
}

// The file at path without its sign lines (entry lines whose pattern
// starts with '?'), written to a temporary file; its path, or "".
std::string signs_stripped(const std::string &path)
{
    std::ifstream in(path);
    if (!in) return "";
    char name[] = "/tmp/signs_bench_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    FILE *out = fdopen(fd, "w");
    if (!out) return "";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\"?", 0) == 0 || line.rfind("?", 0) == 0) continue;
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fclose(out);
    return name;
}

// The bundled signs, and n copies of them with a made-up prefix each, so
// that the automaton holds n times as many different signs.
struct sign_set {
    std::vector<std::string> texts;
    std::vector<morvik_sign> list;
    dtree_dt_index h;
    const morvik_signs *g = nullptr;

    explicit sign_set(int copies)
    {
        dtree_init_index(&h);
        std::unique_ptr<morvik_index> b(signs_index(MORVIK_SOURCE_DIR "/priv/browsers.dtree"));
        if (!b || !b->signs) return;
        for (int c = 0; c < copies; c++) {
            for (uint32_t i = 0; i < b->signs->count; i++) {
                std::string t(b->signs->signs[i].text, b->signs->signs[i].len);
                texts.push_back(c == 0 ? t : std::string(1, static_cast<char>('a' + c)) + "q" + t);
            }
        }
        morvik_free(b.get());
        static morvik_keyvalue kv{"x", nullptr, nullptr, 0};
        for (const std::string &t : texts)
            list.push_back(morvik_sign{t.c_str(), static_cast<uint16_t>(t.size()), DTREE_FLAG_STRONG, 0, &kv});
        g = morvik_signs_build(&h, list.data(), list.size(), nullptr);
    }
    ~sign_set() { dtree_free(&h); }
};

// Every sign at every byte, letters folded: what the automaton replaces.
size_t signs_plain(const sign_set &s, const std::string &ua)
{
    size_t found = 0;
    for (size_t at = 0; at < ua.size(); at++) {
        for (const std::string &t : s.texts) {
            if (t.size() <= ua.size() - at && strncasecmp(ua.data() + at, t.data(), t.size()) == 0) found++;
        }
    }
    return found;
}

void BM_SignsFilter(benchmark::State &state)
{
    sign_set s(static_cast<int>(state.range(0)));
    const std::vector<std::string> &uas = signs_corpus();
    if (!s.g || uas.empty()) {
        state.SkipWithError("no signs or no corpus");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const std::string &ua = uas[i++ % uas.size()];
        benchmark::DoNotOptimize(morvik_signs_find(s.g, ua.data(), ua.size(), nullptr, 0));
    }
    state.counters["signs"] = static_cast<double>(s.texts.size());
}
BENCHMARK(BM_SignsFilter)->Arg(1)->Arg(8);

void BM_SignsAutomaton(benchmark::State &state)
{
    sign_set s(static_cast<int>(state.range(0)));
    const std::vector<std::string> &uas = signs_corpus();
    if (!s.g || uas.empty()) {
        state.SkipWithError("no signs or no corpus");
        return;
    }
    const signs_automaton ac(s.texts);
    size_t i = 0;
    for (auto _ : state) {
        const std::string &ua = uas[i++ % uas.size()];
        benchmark::DoNotOptimize(ac.count(ua.data(), ua.size()));
    }
    state.counters["signs"] = static_cast<double>(s.texts.size());
}
BENCHMARK(BM_SignsAutomaton)->Arg(1)->Arg(8);

void BM_SignsPlainSearch(benchmark::State &state)
{
    sign_set s(static_cast<int>(state.range(0)));
    const std::vector<std::string> &uas = signs_corpus();
    if (!s.g || uas.empty()) {
        state.SkipWithError("no signs or no corpus");
        return;
    }
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(signs_plain(s, uas[i++ % uas.size()]));
    state.counters["signs"] = static_cast<double>(s.texts.size());
}
BENCHMARK(BM_SignsPlainSearch)->Arg(1)->Arg(8);

// ---- morvik_parse with and without the signs -------------------------------------

struct parse_set {
    std::unique_ptr<morvik_index> d, b, o;
    morvik_parser p{};
    bool ok = false;
    parse_set(const std::string &devices, const std::string &browsers)
        : d(signs_index(devices)), b(signs_index(browsers)), o(signs_index(MORVIK_SOURCE_DIR "/priv/os.dtree"))
    {
        ok = d && b && o && morvik_parser_init(&p, d.get(), b.get(), o.get()) == 0;
    }
    ~parse_set()
    {
        morvik_parser_free(&p);
        for (morvik_index *i : {d.get(), b.get(), o.get()})
            if (i) morvik_free(i);
    }
};

double signs_round(const parse_set &s, const std::vector<std::string> &uas)
{
    static morvik_parsed out;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string &ua : uas) morvik_parse(&s.p, ua.c_str(), nullptr, &out);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(uas.size());
}

int signs_side_by_side(int rounds, const char *before_devices, const char *before_browsers)
{
    const std::vector<std::string> &uas = signs_corpus();
    const std::string dev = MORVIK_SOURCE_DIR "/priv/devices.dtree", brw = MORVIK_SOURCE_DIR "/priv/browsers.dtree";
    const bool given = before_devices && before_browsers;
    const std::string dev0 = given ? before_devices : signs_stripped(dev);
    const std::string brw0 = given ? before_browsers : signs_stripped(brw);
    int rc = 1;
    {
        parse_set with(dev, brw), without(dev0, brw0);
        if (uas.empty() || !with.ok || !without.ok) {
            std::fprintf(stderr, "signs_bench: no corpus, or the files do not load\n");
        } else {
            std::printf("morvik_parse over %zu User-Agents; signs: devices %u, browsers %u\n", uas.size(),
                        with.d->signs ? with.d->signs->count : 0u, with.b->signs ? with.b->signs->count : 0u);
            std::vector<double> a, b, ratio;
            for (int r = 0; r < rounds; r++) {
                double x = signs_round(without, uas), y = signs_round(with, uas);
                a.push_back(x);
                b.push_back(y);
                ratio.push_back(y / x);
            }
            std::sort(ratio.begin(), ratio.end());
            double best_a = *std::min_element(a.begin(), a.end()), best_b = *std::min_element(b.begin(), b.end());
            std::printf("%s: best %.1f ns per User-Agent\n", given ? "before" : "without signs", best_a);
            std::printf("%s: best %.1f ns per User-Agent\n", given ? "after " : "with signs   ", best_b);
            std::printf("best against best: %+.1f %%; median of round ratios: %+.1f %%\n",
                        (best_b / best_a - 1) * 100, (ratio[ratio.size() / 2] - 1) * 100);
            rc = 0;
        }
    }
    if (!given && !dev0.empty()) std::remove(dev0.c_str());
    if (!given && !brw0.empty()) std::remove(brw0.c_str());
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--side-by-side") == 0)
        return signs_side_by_side(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 20, argc >= 5 ? argv[3] : nullptr,
                                  argc >= 5 ? argv[4] : nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
