// Fuzz target: eight Client Hints header values cut from one input (at 0xFF
// bytes) are parsed, and the hints applied to a parse of the input against
// the test data of the parse/1 tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "morvik_client.h"

namespace {

morvik_index *fuzz_load(const char *path)
{
    morvik_index *di = new morvik_index;
    morvik_init_index(di);
    (void)morvik_load_file_info(di, path, nullptr);
    return di;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static morvik_index *devices = fuzz_load(MORVIK_SOURCE_DIR "/test/data/parse_devices.dtree");
    static morvik_index *browsers = fuzz_load(MORVIK_SOURCE_DIR "/test/data/parse_browsers.dtree");
    static morvik_index *os = fuzz_load(MORVIK_SOURCE_DIR "/test/data/parse_os.dtree");
    static morvik_parser parser = [] {
        morvik_parser p;
        morvik_parser_init(&p, devices, browsers, os);
        return p;
    }();
    if (size > (1u << 16)) return 0;
    /* Each piece is copied into a buffer of its own, so a read past its end
     * is a read past an allocation. */
    std::vector<std::vector<char>> pieces(8);
    size_t k = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xFF && k < 7) k++;
        else pieces[k].push_back(static_cast<char>(data[i]));
    }
    auto at = [&pieces](int i) { return pieces[i].empty() ? nullptr : pieces[i].data(); };
    morvik_hints h;
    morvik_hints_parse(&h, at(0), pieces[0].size(), at(1), pieces[1].size(), at(2), pieces[2].size(), at(3),
                       pieces[3].size(), at(4), pieces[4].size(), at(5), pieces[5].size());
    morvik_hints_parse_cpu(&h, at(6), pieces[6].size(), at(7), pieces[7].size());
    std::string ua(reinterpret_cast<const char *>(data), size);
    morvik_parsed p;
    morvik_parse(&parser, ua.c_str(), &h, &p);
    return 0;
}
