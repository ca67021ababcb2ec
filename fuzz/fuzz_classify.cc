// Fuzz target: a User-Agent of any bytes is classified against the device
// and browser test fixtures and parsed against the bundled files, whose
// records take values from the text through templates, alone and with the
// local-pattern fixture layered over them. Every match must lie inside the
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvik_client.h"

namespace {

morvik_index *fuzz_load(const char *path)
{
    morvik_index *di = new morvik_index;
    morvik_init_index(di);
    (void)morvik_load_file(di, path);
    return di;
}

void fuzz_check_match(const morvik_match &m, size_t len)
{
    if (m.start > len || m.length > len - m.start) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static morvik_index *devices = fuzz_load(MORVIK_FIXTURE_DIR "/generic_devices.dtree");
    static morvik_index *browsers = fuzz_load(MORVIK_FIXTURE_DIR "/browsers.dtree");
    static morvik_index *bundled[3] = {fuzz_load(MORVIK_SOURCE_DIR "/priv/devices.dtree"),
                                       fuzz_load(MORVIK_SOURCE_DIR "/priv/browsers.dtree"),
                                       fuzz_load(MORVIK_SOURCE_DIR "/priv/os.dtree")};
    static morvik_parser parser = [] {
        morvik_parser p;
        morvik_parser_init(&p, bundled[0], bundled[1], bundled[2]);
        return p;
    }();
    static morvik_index *local[3] = {fuzz_load(MORVIK_FIXTURE_DIR "/local/devices.dtree"),
                                     fuzz_load(MORVIK_FIXTURE_DIR "/local/browsers.dtree"),
                                     fuzz_load(MORVIK_FIXTURE_DIR "/local/os.dtree")};
    static morvik_parser layered = [] {
        morvik_parser p;
        const morvik_layers layers = {local[0], local[1], local[2]};
        if (morvik_parser_init_layers(&p, bundled[0], bundled[1], bundled[2], &layers) < 0) abort();
        return p;
    }();
    /* The text in an allocation of its own, so that a read past its end is
     * a read past the allocation. */
    std::string ua(reinterpret_cast<const char *>(data), size);
    const size_t len = strlen(ua.c_str());
    morvik_match m;
    const morvik_keyvalue *kv = morvik_classify_match(devices, ua.c_str(), &m);
    fuzz_check_match(m, len);
    for (uint16_t i = 0; i < kv->size; i++) (void)morvik_get_kvalue(kv, kv->keys[i]);
    (void)morvik_classify_match(browsers, ua.c_str(), &m);
    fuzz_check_match(m, len);
    static morvik_parsed p;
    morvik_parse(&parser, ua.c_str(), nullptr, &p);
    fuzz_check_match(p.device_match, len);
    fuzz_check_match(p.browser_match, len);
    fuzz_check_match(p.os_match, len);
    morvik_parse(&layered, ua.c_str(), nullptr, &p);
    fuzz_check_match(p.device_match, len);
    fuzz_check_match(p.browser_match, len);
    fuzz_check_match(p.os_match, len);
    return 0;
}
