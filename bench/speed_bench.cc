// The library's classifier and the reference classifier side by side, in
// one run, on the same indexes and corpus: ns per User-Agent against the
// bundled device and browser files and an OpenDDR-built index.
//
//   speed_bench                         Google Benchmark figures
//   speed_bench --side-by-side [N]      the library and the reference in turns,
//                                       N rounds over the corpus (default 20),
//                                       the best round of each and their ratio,
//                                       and the median ratio of rounds run back
//                                       to back: the fairest comparisons on a
//                                       busy machine
//   speed_bench --once lib|ref FILE     classify the corpus once against FILE
//                                       (or "openddr"), for instruction
//                                       counts: valgrind --tool=callgrind
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/reference_classify.h"
#include "morvik_client.h"
#include "ua_corpus.h"

namespace {

const std::vector<std::string> &speed_corpus()
{
    static const std::vector<std::string> uas = ua_corpus_read(ua_corpus_path());
    return uas;
}

// An index that lives for the whole run: a dtree file, or the OpenDDR set
// for "openddr". Null when it does not load.
const morvik_index *speed_index(const std::string &what)
{
    auto *di = new morvik_index;
    morvik_init_index(di);
    int r = what == "openddr" ? openddr_load_resources_info(di, MORVIK_OPENDDR_DIR, nullptr)
                              : morvik_load_file_info(di, what.c_str(), nullptr);
    if (r < 0) {
        delete di;
        return nullptr;
    }
    return di;
}

template <bool Reference>
void speed_run(benchmark::State &state, const std::string &what)
{
    static std::map<std::string, const morvik_index *> cache;
    if (!cache.count(what)) cache[what] = speed_index(what);
    const morvik_index *di = cache[what];
    const std::vector<std::string> &uas = speed_corpus();
    if (!di || uas.empty()) {
        state.SkipWithError(!di ? "index does not load" : "no User-Agent corpus (bench/fetch_corpus.sh)");
        return;
    }
    size_t i = 0;
    morvik_match m;
    for (auto _ : state) {
        const char *ua = uas[i].c_str();
        benchmark::DoNotOptimize(Reference ? ref_classify(di, ua, &m) : morvik_classify_match(di, ua, &m));
        if (++i == uas.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

const std::string speed_devices = MORVIK_SOURCE_DIR "/priv/devices.dtree";
const std::string speed_browsers = MORVIK_SOURCE_DIR "/priv/browsers.dtree";

void BM_LibraryBundledDevices(benchmark::State &s) { speed_run<false>(s, speed_devices); }
void BM_ReferenceBundledDevices(benchmark::State &s) { speed_run<true>(s, speed_devices); }
void BM_LibraryBundledBrowsers(benchmark::State &s) { speed_run<false>(s, speed_browsers); }
void BM_ReferenceBundledBrowsers(benchmark::State &s) { speed_run<true>(s, speed_browsers); }
void BM_LibraryOpenddr(benchmark::State &s) { speed_run<false>(s, "openddr"); }
void BM_ReferenceOpenddr(benchmark::State &s) { speed_run<true>(s, "openddr"); }

BENCHMARK(BM_LibraryBundledDevices)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceBundledDevices)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibraryBundledBrowsers)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceBundledBrowsers)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibraryOpenddr)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceOpenddr)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// One pass over the corpus; ns per User-Agent.
template <bool Reference>
double speed_pass(const morvik_index *di, const std::vector<std::string> &uas)
{
    morvik_match m;
    size_t sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string &ua : uas)
        sink += reinterpret_cast<uintptr_t>(Reference ? ref_classify(di, ua.c_str(), &m)
                                                      : morvik_classify_match(di, ua.c_str(), &m));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(uas.size());
}

int speed_side_by_side(int rounds)
{
    const std::vector<std::string> &uas = speed_corpus();
    if (uas.empty()) {
        std::fprintf(stderr, "speed_bench: no User-Agent corpus (bench/fetch_corpus.sh)\n");
        return 1;
    }
    std::printf("%-28s %12s %12s %8s %14s\n", "index", "library ns", "reference ns", "ratio", "median ratio");
    for (const std::string &what : {speed_devices, speed_browsers, std::string(MORVIK_SOURCE_DIR "/priv/os.dtree"),
                                   std::string("openddr")}) {
        const morvik_index *di = speed_index(what);
        if (!di) continue;
        double lib = 1e18, ref = 1e18;
        std::vector<double> ratios;
        for (int r = 0; r < rounds; r++) {
            const double l = speed_pass<false>(di, uas), f = speed_pass<true>(di, uas);
            lib = std::min(lib, l);
            ref = std::min(ref, f);
            ratios.push_back(l / f);
        }
        /* The ratio of the best rounds, and the median of the ratios of
         * rounds run back to back, which a burst of other work on the
         * machine moves least. */
        std::sort(ratios.begin(), ratios.end());
        std::string name = what.substr(what.find_last_of('/') + 1);
        std::printf("%-28s %12.1f %12.1f %8.2f %14.2f\n", name.c_str(), lib, ref, lib / ref, ratios[ratios.size() / 2]);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--side-by-side") == 0)
        return speed_side_by_side(argc >= 3 ? std::atoi(argv[2]) : 20);
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        const morvik_index *di = speed_index(argv[3]);
        const std::vector<std::string> &uas = speed_corpus();
        if (!di || uas.empty()) return 1;
        bool ref = std::strcmp(argv[2], "ref") == 0;
        morvik_match m;
        size_t hits = 0;
        for (const std::string &ua : uas)
            hits += (ref ? ref_classify(di, ua.c_str(), &m) : morvik_classify_match(di, ua.c_str(), &m)) != &di->error;
        std::printf("%zu User-Agents, %zu matched\n", uas.size(), hits);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
