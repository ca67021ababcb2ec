// Fuzz target: a User-Agent of any bytes is classified against the bundled
// device and browser test fixtures.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static morvik_index *devices = fuzz_load(MORVIK_FIXTURE_DIR "/devices.dtree");
    static morvik_index *browsers = fuzz_load(MORVIK_FIXTURE_DIR "/browsers.dtree");
    std::string ua(reinterpret_cast<const char *>(data), size);
    const morvik_keyvalue *kv = morvik_classify(devices, ua.c_str());
    for (uint16_t i = 0; i < kv->size; i++) (void)morvik_get_kvalue(kv, kv->keys[i]);
    (void)morvik_classify(browsers, ua.c_str());
    return 0;
}
