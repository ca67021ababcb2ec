// Fuzz target: a dtree file of any content is loaded, classified against,
// written out and loaded again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_temp_dir.h"
#include "morvik_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static const std::string dir = fuzz_temp_dir();
    const std::string in = dir + "/in.dtree", out = dir + "/out.dtree";
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::unique_ptr<morvik_index> di(new morvik_index), again(new morvik_index);
    morvik_init_index(di.get());
    morvik_init_index(again.get());
    if (morvik_load_file(di.get(), in.c_str()) >= 0) {
        std::string ua(reinterpret_cast<const char *>(data), size);
        (void)morvik_classify(di.get(), ua.c_str());
        (void)morvik_classify(di.get(), "Mozilla/5.0 (Linux; Android 10; SM-G973F) AppleWebKit/537.36 Mobile");
        (void)morvik_get(di.get(), ua.c_str());
        if (morvik_write_file(di.get(), out.c_str()) >= 0 && morvik_load_file(again.get(), out.c_str()) >= 0)
            (void)morvik_classify(again.get(), ua.c_str());
    }
    morvik_free(again.get());
    morvik_free(di.get());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
