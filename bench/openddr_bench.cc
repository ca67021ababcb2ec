// OpenDDR importer benchmarks: importing the full resource set (target: under
// 100 ms), writing the imported index as a dtree file, and loading that file
// back. Each run reports the index it built or read in its counters.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "morvik_client.h"

namespace {

// Times the way of the resource data through an index: from this directory into memory, from
// memory to a dtree file, and from that file back into memory. The three benchmarks share the
// directory and one temporary path, but each imports the resources itself, so any of them can run
// alone. A negative result from the library ends the loop and marks the benchmark as failed.
const char *const bench_openddr_dir = MORVIK_OPENDDR_DIR;

// A temporary dtree file, removed at exit.
const std::string &bench_dtree_path()
{
    // Created on the first call and destroyed at exit, so all callers get the same path. It stays
    // empty if no file could be made.
    static const struct tmp_file {
        std::string path;
        tmp_file()
        {
            // An array and not a literal pointer, because mkstemp writes the final name into it.
            char tmpl[] = "/tmp/openddr_bench_XXXXXX";
            int fd = mkstemp(tmpl);
            if (fd >= 0) {
                close(fd);
                path = tmpl;
            }
        }
        ~tmp_file()
        {
            if (!path.empty()) std::remove(path.c_str());
        }
    } file;
    return file.path;
}

// Must run before morvik_free, while the index still holds its data. Each call overwrites the
// counters, so the last iteration's values are reported.
void bench_index_counters(benchmark::State &state, const morvik_index &di)
{
    size_t data_slabs = 0;
    // Only the slots in use count; a null slot adds 0.
    for (const char *slab : di.dti.dc_slabs) data_slabs += slab != nullptr;
    state.counters["nodes"] = static_cast<double>(di.dti.node_count);
    state.counters["data_slabs"] = static_cast<double>(data_slabs);
    state.counters["bytes"] = static_cast<double>(di.dti.size);
}

void BM_OpenddrImport(benchmark::State &state)
{
    auto di = std::make_unique<morvik_index>();
    morvik_init_index(di.get());
    int rc = 0;
    for (auto _ : state) {
        rc = openddr_load_resources(di.get(), bench_openddr_dir);
        if (rc < 0) break;
        // Keeps the counters and the freeing out of the measured time. The index is not
        // initialised again, so the next import relies on the state morvik_free leaves.
        state.PauseTiming();
        bench_index_counters(state, *di);
        morvik_free(di.get());
        state.ResumeTiming();
    }
    if (rc < 0) state.SkipWithError("the OpenDDR resources could not be imported");
    state.counters["elements"] = rc;
}
BENCHMARK(BM_OpenddrImport)->Unit(benchmark::kMillisecond);

void BM_OpenddrWrite(benchmark::State &state)
{
    auto di = std::make_unique<morvik_index>();
    morvik_init_index(di.get());
    if (openddr_load_resources(di.get(), bench_openddr_dir) < 0) {
        state.SkipWithError("the OpenDDR resources could not be imported");
        return;
    }
    // The import above is done once and untimed; every iteration writes the same index to the same
    // path.
    int lines = 0;
    for (auto _ : state) {
        lines = morvik_write_file(di.get(), bench_dtree_path().c_str());
        if (lines < 0) break;
    }
    if (lines < 0) state.SkipWithError("the dtree file could not be written");
    state.counters["entry_lines"] = lines;
    morvik_free(di.get());
}
BENCHMARK(BM_OpenddrWrite)->Unit(benchmark::kMillisecond);

void BM_OpenddrLoadWritten(benchmark::State &state)
{
    auto di = std::make_unique<morvik_index>();
    morvik_init_index(di.get());
    // Writes its own file and does not rely on BM_OpenddrWrite, which a filter may leave out.
    if (openddr_load_resources(di.get(), bench_openddr_dir) < 0 ||
        morvik_write_file(di.get(), bench_dtree_path().c_str()) < 0) {
        state.SkipWithError("the OpenDDR resources could not be imported and written");
        return;
    }
    // Drops the imported data, so that the first load does not add to it.
    morvik_free(di.get());
    int lines = 0;
    for (auto _ : state) {
        lines = morvik_load_file(di.get(), bench_dtree_path().c_str());
        if (lines < 0) break;
        state.PauseTiming();
        bench_index_counters(state, *di);
        morvik_free(di.get());
        state.ResumeTiming();
    }
    if (lines < 0) state.SkipWithError("the written dtree file could not be loaded");
    state.counters["lines"] = lines;
}
BENCHMARK(BM_OpenddrLoadWritten)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
