// Fuzz target: patterns and texts of any bytes through insertion, the three
// matchers, dup-chain filters and the walk. The first byte picks the index
// flags; the rest is split at newlines into patterns, which are then also
// looked up as texts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dtree_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    std::unique_ptr<dtree_dt_index> h(new dtree_dt_index);
    dtree_init_index(h.get());
    h->sflags = static_cast<dtree_flag_f>(data[0] & 0x1e);
    std::vector<std::string> lines(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == '\n') lines.emplace_back();
        else lines.back() += static_cast<char>(data[i]);
    }
    dtree_dt_add_entry e = {};
    for (size_t i = 0; i < lines.size() && i < 256; i++) {
        e.data = reinterpret_cast<void *>(i + 1);
        e.flags = static_cast<dtree_flag_f>(1u << (i % 6));
        e.pos = static_cast<dtree_pos_f>(i % 3);
        if (dtree_add_entry(h.get(), lines[i].c_str(), &e) < 0) break;
    }
    char path[DTREE_PATH_MAX];
    const dtree_flag_f modes[] = {0, DTREE_SFLAG_EXACT, DTREE_SFLAG_PARTIAL, DTREE_SFLAG_REGEX};
    for (const std::string &t : lines) {
        for (dtree_flag_f m : modes) {
            const dtree_dt_node *n = dtree_get_node(h.get(), t.c_str(), m, static_cast<dtree_pos_f>(t.size() & 3));
            if (!n) continue;
            dtree_node_path(h.get(), n, path);
            (void)dtree_get_flags(h.get(), n, 1);
            (void)dtree_get_flag(h.get(), n, DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN, 2);
        }
        (void)dtree_get(h.get(), t.c_str(), DTREE_FLAG_WEAK);
    }
    (void)dtree_print(h.get(), nullptr);
    dtree_free(h.get());
    return 0;
}
