// Fuzz target: the classifier against the reference classifier (the rules
// as they are stated, tests/support/reference_classify.cc) on trees and
// texts of any bytes. The first byte picks the index flags; the lines up to
// the first empty one are patterns, each stored with a type, position, rank
// and direction taken from its number (every seventh one a chain to the
// next record); the lines after it are texts. Both classifiers must name the
// same record and the same match for every text, both as it is and read
// once the way the parser reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "morvik_internal.h"
#include "fuzz_lines.h"
#include "reference_classify.h"

namespace {

constexpr size_t fuzz_max_patterns = 128;

const char *const fuzz_ids[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384) return 0;
    const fuzz_lines in = fuzz_read_lines(data, size);
    const std::vector<std::string> &lines = in.lines;
    const size_t split = in.split;

    std::unique_ptr<morvik_index> di = fuzz_index(data);
    std::vector<morvik_keyvalue> records(fuzz_max_patterns + 1);
    for (size_t i = 0; i < records.size(); i++) records[i] = morvik_keyvalue{fuzz_ids[i % 8], nullptr, nullptr, 0};
    const dtree_flag_f types[] = {DTREE_FLAG_STRONG, DTREE_FLAG_WEAK, DTREE_FLAG_NONE, DTREE_FLAG_WEAK,
                                  DTREE_FLAG_BCHAIN};
    for (size_t i = 0; i < split && i < fuzz_max_patterns; i++) {
        dtree_dt_add_entry e = {};
        e.data = &records[i];
        e.flags = types[i % 5];
        if (i % 7 == 6) {
            e.flags = static_cast<dtree_flag_f>(e.flags | DTREE_FLAG_CHAIN);
            e.param = &records[i + 1];
            e.dir = static_cast<dtree_dir_f>(static_cast<int>(i % 5) - 2);
        }
        e.pos = static_cast<dtree_pos_f>(i % 4 == 3 ? 1 + i % 3 : 0);
        e.rank = static_cast<dtree_rank_f>(i % 6);
        if (dtree_add_entry(&di->dti, lines[i].c_str(), &e) < 0) break;
    }

    for (size_t i = split + 1; i < lines.size(); i++) {
        const char *t = lines[i].c_str();
        morvik_match a{7, 7}, b{9, 9}, c{5, 5};
        const morvik_keyvalue *lib = morvik_classify_match(di.get(), t, &a);
        const morvik_keyvalue *ref = ref_classify(di.get(), t, &b);
        morvik_text once;
        morvik_text_read(&once, t);
        const morvik_keyvalue *read = morvik_classify_text(di.get(), &once, &c);
        if (lib != ref || read != lib || a.start != b.start || a.length != b.length || c.start != a.start ||
            c.length != a.length)
            abort();
    }
    morvik_free(di.get());
    return 0;
}
