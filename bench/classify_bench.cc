// Classification benchmarks: morvik_classify over a corpus of real
// User-Agents against an index of realistic size, on one thread and on
// several threads sharing one index, plus the time to build that index.
//
// The index is built from the OpenDDR resources when they load, else from
// the fixture device file. A second group measures what the bundled pattern
// files cost: priv/devices.dtree and priv/browsers.dtree, each classified on
// one thread, and the load of both. The corpus is a text file with one
// User-Agent per line (see ua_corpus.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "morvik_client.h"
#include "ua_corpus.h"

namespace {

struct bench_corpus {
    std::string path;
    std::vector<std::string> uas;
    size_t bytes = 0;
};

const bench_corpus &bench_get_corpus()
{
    static const bench_corpus c = [] {
        bench_corpus r;
        r.path = ua_corpus_path();
        r.uas = ua_corpus_read(r.path);
        for (const std::string &ua : r.uas) r.bytes += ua.size();
        return r;
    }();
    return c;
}

enum class bench_source { openddr, dtree_file, none };

const char *const bench_dtree_file = MORVIK_SOURCE_DIR "/tests/fixtures/generic_devices.dtree";

// Loads the index from source; the load time in milliseconds, or a negative
// value when the loader refused.
double bench_load(morvik_index *di, bench_source source)
{
    auto t0 = std::chrono::steady_clock::now();
    int r = source == bench_source::openddr ? openddr_load_resources(di, MORVIK_OPENDDR_DIR)
                                            : morvik_load_file(di, bench_dtree_file);
    auto t1 = std::chrono::steady_clock::now();
    if (r < 0) {
        morvik_free(di);
        return -1;
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// One index for all benchmarks, built once and only read afterwards: from
// the OpenDDR resources if they load, else from the fixture device file.
struct bench_index {
    std::unique_ptr<morvik_index> di{new morvik_index};
    bench_source source = bench_source::none;
    double load_ms = 0;
    long entries = 0;

    bench_index()
    {
        morvik_init_index(di.get());
        for (bench_source s : {bench_source::openddr, bench_source::dtree_file}) {
            double ms = bench_load(di.get(), s);
            if (ms >= 0) {
                source = s;
                load_ms = ms;
                entries = dtree_print(&di->dti, nullptr);
                break;
            }
        }
        const char *name = source == bench_source::openddr      ? "OpenDDR " MORVIK_OPENDDR_DIR
                           : source == bench_source::dtree_file ? bench_dtree_file
                                                                : "nothing (no loader succeeded)";
        std::fprintf(stderr, "classify_bench: index from %s: %.1f ms, %zu bytes, %zu nodes, %ld entries\n",
                     name, load_ms, di->dti.size, di->dti.node_count, entries);
    }
    ~bench_index() { morvik_free(di.get()); }
    bench_index(const bench_index &) = delete;
    bench_index &operator=(const bench_index &) = delete;
};

const bench_index &bench_get_index()
{
    static const bench_index idx;
    return idx;
}

// Skips the benchmark with a message when the corpus or the index is missing.
bool bench_ready(benchmark::State &state)
{
    const bench_corpus &c = bench_get_corpus();
    if (c.uas.empty()) {
        state.SkipWithError(("no User-Agent corpus at " + c.path +
                             " (run bench/fetch_corpus.sh or set KESTREL_UA_CORPUS)")
                                .c_str());
        return false;
    }
    if (bench_get_index().source == bench_source::none) {
        state.SkipWithError("no index: neither openddr_load_resources nor morvik_load_file succeeded");
        return false;
    }
    return true;
}

void bench_index_counters(benchmark::State &state)
{
    const bench_index &idx = bench_get_index();
    state.counters["index_bytes"] = static_cast<double>(idx.di->dti.size);
    state.counters["index_entries"] = static_cast<double>(idx.entries);
    state.counters["load_ms"] = idx.load_ms;
}

// One iteration is one classification, so the time column is the mean time
// of one classification; the corpus is walked in order, so every User-Agent
// counts alike.
void BM_Classify(benchmark::State &state)
{
    if (!bench_ready(state)) return;
    const std::vector<std::string> &uas = bench_get_corpus().uas;
    const morvik_index *di = bench_get_index().di.get();
    size_t i = 0, matched = 0;
    for (auto _ : state) {
        const morvik_keyvalue *kv = morvik_classify(di, uas[i].c_str());
        matched += kv != &di->error;
        benchmark::DoNotOptimize(kv);
        if (++i == uas.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    bench_index_counters(state);
    state.counters["matched"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
    state.counters["corpus"] = static_cast<double>(uas.size());
}
BENCHMARK(BM_Classify);

// Several threads classify against one shared index, each starting at its own
// place in the corpus. With real time, items_per_second is the total rate.
void BM_ClassifyThreads(benchmark::State &state)
{
    if (!bench_ready(state)) return;
    const std::vector<std::string> &uas = bench_get_corpus().uas;
    const morvik_index *di = bench_get_index().di.get();
    size_t i = (static_cast<size_t>(state.thread_index()) * 7919) % uas.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvik_classify(di, uas[i].c_str()));
        if (++i == uas.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void bench_thread_counts(benchmark::internal::Benchmark *b)
{
    int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts = {1, 2, 4, all};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int n : counts) {
        if (n <= all) b->Threads(n);
    }
}
BENCHMARK(BM_ClassifyThreads)->Apply(bench_thread_counts)->UseRealTime();

// Building the index from scratch, as the benchmark index was built.
void BM_LoadIndex(benchmark::State &state)
{
    bench_source source = bench_get_index().source;
    if (source == bench_source::none) {
        state.SkipWithError("no index: neither openddr_load_resources nor morvik_load_file succeeded");
        return;
    }
    std::unique_ptr<morvik_index> di(new morvik_index);
    morvik_init_index(di.get());
    size_t bytes = 0;
    for (auto _ : state) {
        if (bench_load(di.get(), source) < 0) {
            state.SkipWithError("loading the index failed on a later round");
            break;
        }
        bytes = di->dti.size;
        state.PauseTiming();
        morvik_free(di.get());
        state.ResumeTiming();
    }
    state.counters["index_bytes"] = static_cast<double>(bytes);
    state.SetLabel(source == bench_source::openddr ? "openddr" : "dtree file");
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- the bundled pattern files -------------------------------------------------

const char *const bench_bundled_devices = MORVIK_SOURCE_DIR "/priv/devices.dtree";
const char *const bench_bundled_browsers = MORVIK_SOURCE_DIR "/priv/browsers.dtree";

// Both bundled files, loaded once, as the binding loads them.
struct bench_bundled {
    std::unique_ptr<morvik_index> devices{new morvik_index};
    std::unique_ptr<morvik_index> browsers{new morvik_index};
    bool loaded = false;

    bench_bundled()
    {
        morvik_init_index(devices.get());
        morvik_init_index(browsers.get());
        loaded = morvik_load_file(devices.get(), bench_bundled_devices) >= 0 &&
                 morvik_load_file(browsers.get(), bench_bundled_browsers) >= 0;
        std::fprintf(stderr, "classify_bench: bundled files %s: devices %zu bytes, %zu nodes; browsers %zu bytes, %zu nodes\n",
                     loaded ? "loaded" : "NOT loaded", devices->dti.size, devices->dti.node_count,
                     browsers->dti.size, browsers->dti.node_count);
    }
    ~bench_bundled()
    {
        morvik_free(devices.get());
        morvik_free(browsers.get());
    }
    bench_bundled(const bench_bundled &) = delete;
    bench_bundled &operator=(const bench_bundled &) = delete;
};

const bench_bundled &bench_get_bundled()
{
    static const bench_bundled b;
    return b;
}

// One classification per iteration against one bundled index, on one
// thread, walking the corpus in order.
void bench_classify_bundled(benchmark::State &state, bool browsers)
{
    const bench_corpus &c = bench_get_corpus();
    if (c.uas.empty()) {
        state.SkipWithError(("no User-Agent corpus at " + c.path + " (run bench/fetch_corpus.sh)").c_str());
        return;
    }
    const bench_bundled &b = bench_get_bundled();
    if (!b.loaded) {
        state.SkipWithError("the bundled priv/devices.dtree and priv/browsers.dtree did not load");
        return;
    }
    const morvik_index *di = browsers ? b.browsers.get() : b.devices.get();
    size_t i = 0, matched = 0;
    for (auto _ : state) {
        const morvik_keyvalue *kv = morvik_classify(di, c.uas[i].c_str());
        matched += kv != &di->error;
        benchmark::DoNotOptimize(kv);
        if (++i == c.uas.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["index_bytes"] = static_cast<double>(di->dti.size);
    state.counters["index_nodes"] = static_cast<double>(di->dti.node_count);
    state.counters["matched"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
}

void BM_ClassifyBundledDevices(benchmark::State &state) { bench_classify_bundled(state, false); }
BENCHMARK(BM_ClassifyBundledDevices);

void BM_ClassifyBundledBrowsers(benchmark::State &state) { bench_classify_bundled(state, true); }
BENCHMARK(BM_ClassifyBundledBrowsers);

// ---- morvik_parse over the three bundled files -------------------------------

const char *const bench_bundled_os = MORVIK_SOURCE_DIR "/priv/os.dtree";

// A parser over a device file and the bundled client and system files,
// and, when layered, the small local files of the tests over all three.
struct bench_parser {
    std::unique_ptr<morvik_index> dev{new morvik_index}, brw{new morvik_index}, os{new morvik_index};
    std::unique_ptr<morvik_index> local[MORVIK_INDEXES]{std::unique_ptr<morvik_index>(new morvik_index),
                                                        std::unique_ptr<morvik_index>(new morvik_index),
                                                        std::unique_ptr<morvik_index>(new morvik_index)};
    morvik_parser p{};
    bool loaded = false;

    explicit bench_parser(const char *devices, bool layered = false, const char *browsers = bench_bundled_browsers)
    {
        morvik_init_index(dev.get());
        morvik_init_index(brw.get());
        morvik_init_index(os.get());
        for (auto &l : local) morvik_init_index(l.get());
        loaded = morvik_load_file(dev.get(), devices) >= 0 && morvik_load_file(brw.get(), browsers) >= 0 &&
                 morvik_load_file(os.get(), bench_bundled_os) >= 0;
        const char *const files[MORVIK_INDEXES] = {"devices.dtree", "browsers.dtree", "os.dtree"};
        for (int w = 0; w < MORVIK_INDEXES && layered && loaded; w++)
            loaded = morvik_load_file(local[w].get(), (std::string(MORVIK_SOURCE_DIR "/tests/fixtures/local/") + files[w]).c_str()) >= 0;
        const morvik_layers layers{local[0].get(), local[1].get(), local[2].get()};
        loaded = loaded && morvik_parser_init_layers(&p, dev.get(), brw.get(), os.get(), layered ? &layers : nullptr) == 0;
    }
    ~bench_parser()
    {
        morvik_parser_free(&p);
        morvik_free(dev.get());
        morvik_free(brw.get());
        morvik_free(os.get());
        for (auto &l : local) morvik_free(l.get());
    }
    bench_parser(const bench_parser &) = delete;
    bench_parser &operator=(const bench_parser &) = delete;
};

// One morvik_parse per iteration (templates expanded, as every call pays
// for them), walking the corpus in order.
void bench_parse(benchmark::State &state, const char *devices, bool layered = false,
                 const char *browsers = bench_bundled_browsers)
{
    const bench_corpus &c = bench_get_corpus();
    if (c.uas.empty()) {
        state.SkipWithError(("no User-Agent corpus at " + c.path + " (run bench/fetch_corpus.sh)").c_str());
        return;
    }
    bench_parser bp(devices, layered, browsers);
    if (!bp.loaded) {
        state.SkipWithError((std::string("cannot load ") + devices + " and " + browsers + " with the bundled system file").c_str());
        return;
    }
    size_t i = 0, models = 0;
    morvik_parsed out;
    for (auto _ : state) {
        morvik_parse(&bp.p, c.uas[i].c_str(), nullptr, &out);
        models += out.model != nullptr;
        benchmark::DoNotOptimize(out.device_type);
        if (++i == c.uas.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["with_model"] = static_cast<double>(models) / static_cast<double>(state.iterations());
}

void BM_ParseBundled(benchmark::State &state) { bench_parse(state, bench_bundled_devices); }
BENCHMARK(BM_ParseBundled);

// The same with a small local file over each kind: what a local layer that
// rarely matches costs (one more classification per kind).
void BM_ParseLayered(benchmark::State &state) { bench_parse(state, bench_bundled_devices, true); }
BENCHMARK(BM_ParseLayered);

// The same with the device and client files KESTREL_BENCH_DEVICES_BEFORE
// and KESTREL_BENCH_BROWSERS_BEFORE name (older versions of the data, or the
// files without their signs; a name not given is the bundled file), so that
// a change of the data is measured before and after in one run; skipped
// without either.
void BM_ParseBundledBefore(benchmark::State &state)
{
    const char *devices = std::getenv("KESTREL_BENCH_DEVICES_BEFORE");
    const char *browsers = std::getenv("KESTREL_BENCH_BROWSERS_BEFORE");
    if ((!devices || !*devices) && (!browsers || !*browsers)) {
        state.SkipWithError("neither KESTREL_BENCH_DEVICES_BEFORE nor KESTREL_BENCH_BROWSERS_BEFORE names a file");
        return;
    }
    bench_parse(state, devices && *devices ? devices : bench_bundled_devices, false,
                browsers && *browsers ? browsers : bench_bundled_browsers);
}
BENCHMARK(BM_ParseBundledBefore);

// Loading both bundled files into fresh indexes, as the binding does when
// the module loads.
void BM_LoadBundled(benchmark::State &state)
{
    std::unique_ptr<morvik_index> dev(new morvik_index), brw(new morvik_index);
    morvik_init_index(dev.get());
    morvik_init_index(brw.get());
    size_t bytes = 0;
    for (auto _ : state) {
        if (morvik_load_file(dev.get(), bench_bundled_devices) < 0 ||
            morvik_load_file(brw.get(), bench_bundled_browsers) < 0) {
            morvik_free(dev.get());
            state.SkipWithError("the bundled priv/devices.dtree and priv/browsers.dtree did not load");
            break;
        }
        bytes = dev->dti.size + brw->dti.size;
        state.PauseTiming();
        morvik_free(dev.get());
        morvik_free(brw.get());
        state.ResumeTiming();
    }
    state.counters["index_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadBundled)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
