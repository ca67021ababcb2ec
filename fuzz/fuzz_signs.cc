// Fuzz target: the signs anywhere against plain searches. The first byte
// picks the index flags and the filter; the lines up to the first empty one are entries:
// a line that starts with '?' is a sign (S, W of some rank or an N
// exception by its number), any other one a tree pattern (S, W or N); the
// lines after it are texts. For every text the filter must find exactly
// the matches that looking for each sign at every offset finds, and the
// classifier must give the record and the match of the reference
// classifier (tests/support/reference_classify.cc), which decides between
// signs and entries by the rule written out plainly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "morvik_internal.h"
#include "morvik_signs.h"
#include "fuzz_lines.h"
#include "reference_classify.h"

namespace {

constexpr size_t fuzz_max_entries = 96;

const char *const fuzz_ids[] = {"r0", "r1", "r2", "r3", "r4", "r5"};

char fuzz_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool fuzz_sign_at(const morvik_sign &g, const std::string &t, size_t at)
{
    if (at + g.len > t.size()) return false;
    for (size_t k = 0; k < g.len; k++)
        if (fuzz_fold(t[at + k]) != fuzz_fold(g.text[k])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384) return 0;
    const fuzz_lines in = fuzz_read_lines(data, size);
    const std::vector<std::string> &lines = in.lines;
    const size_t split = in.split;

    std::unique_ptr<morvik_index> di = fuzz_index(data);
    std::vector<morvik_keyvalue> records(fuzz_max_entries);
    for (size_t i = 0; i < records.size(); i++) records[i] = morvik_keyvalue{fuzz_ids[i % 6], nullptr, nullptr, 0};
    const dtree_flag_f types[] = {DTREE_FLAG_STRONG, DTREE_FLAG_WEAK, DTREE_FLAG_NONE, DTREE_FLAG_WEAK};
    std::vector<morvik_sign> signs;
    for (size_t i = 0; i < split && i < fuzz_max_entries; i++) {
        const std::string &l = lines[i];
        if (l[0] == '?') {
            if (l.size() < 2 || l.size() - 1 > DTREE_MAX_PATTERN) continue;
            signs.push_back(morvik_sign{l.c_str() + 1, static_cast<uint16_t>(l.size() - 1), types[i % 4],
                                        static_cast<dtree_rank_f>(i % 5), &records[i]});
            continue;
        }
        dtree_dt_add_entry e = {};
        e.data = &records[i];
        e.flags = types[(i + 1) % 4];
        e.rank = static_cast<dtree_rank_f>(i % 6);
        if (dtree_add_entry(&di->dti, l.c_str(), &e) < 0) break;
    }
    if (!signs.empty()) {
        di->signs = morvik_signs_build(&di->dti, signs.data(), signs.size(), nullptr);
        if (!di->signs) abort();
        /* Bits 4 and 5 of the first byte pick the filter, up to what the
         * machine runs: byte by byte, SSSE3, AVX2. */
        auto *g = const_cast<morvik_signs *>(di->signs);
        g->simd = std::min(g->simd, (data[0] >> 4) & 3);
    }

    std::vector<morvik_sign_match> found(4096);
    for (size_t i = split + 1; i < lines.size(); i++) {
        const std::string &t = lines[i];
        if (di->signs) {
            const size_t n = morvik_signs_find(di->signs, t.data(), t.size(), found.data(), found.size());
            std::vector<std::pair<uint32_t, size_t>> lib, plain;
            for (size_t k = 0; k < n && k < found.size(); k++) {
                if (k > 0 && found[k - 1].start > found[k].start) abort();
                lib.emplace_back(found[k].sign, found[k].start);
            }
            for (size_t at = 0; at < t.size(); at++)
                for (uint32_t s = 0; s < di->signs->count; s++)
                    if (fuzz_sign_at(di->signs->signs[s], t, at)) plain.emplace_back(s, at);
            std::sort(lib.begin(), lib.end());
            std::sort(plain.begin(), plain.end());
            if (n != plain.size() || (n <= found.size() && lib != plain)) abort();
        }
        // The classifiers read up to a NUL, the matcher the whole line.
        const char *text = t.c_str();
        morvik_match a{7, 7}, b{9, 9};
        const morvik_keyvalue *lib = morvik_classify_match(di.get(), text, &a);
        const morvik_keyvalue *ref = ref_classify(di.get(), text, &b);
        if (lib != ref || a.start != b.start || a.length != b.length) abort();
    }
    morvik_free(di.get());
    return 0;
}
