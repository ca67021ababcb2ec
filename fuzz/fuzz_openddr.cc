// Fuzz target: the four OpenDDR resource files, cut out of one input at lines
// of "====", are imported, classified against and written out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_temp_dir.h"
#include "morvik_client.h"

// Splits the input into the four resource files, which share one directory for the life of the
// process, then loads them into a fresh index. Only a load that does not return a negative value
// goes on to classification and writing, and the index is freed either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static const std::string dir = fuzz_temp_dir();
    static const char *const names[] = {"DeviceDataSource.xml", "DeviceDataSourcePatch.xml",
                                        "BuilderDataSource.xml", "BuilderDataSourcePatch.xml"};
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (int i = 0; i < 4; i++) {
        size_t cut = input.find("\n====\n", start);
        std::string part = input.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        // The 6 skips the whole separator, both newlines included: "a\n====\nb" cuts at 1 and
        // resumes at 7. With no separator left, start stays at the end, so the remaining files are
        // written empty, replacing the previous input's.
        start = cut == std::string::npos ? input.size() : cut + 6;
        FILE *f = std::fopen((dir + "/" + names[i]).c_str(), "wb");
        if (!f) return 0;
        std::fwrite(part.data(), 1, part.size(), f);
        std::fclose(f);
    }
    std::unique_ptr<morvik_index> di(new morvik_index);
    morvik_init_index(di.get());
    if (openddr_load_resources(di.get(), dir.c_str()) >= 0) {
        (void)morvik_classify(di.get(), input.c_str());
        (void)morvik_classify(di.get(), "Mozilla/5.0 (Linux; U; Android 2.2; en-us; Nexus One Build/FRF91)");
        (void)morvik_write_file(di.get(), (dir + "/out.dtree").c_str());
    }
    morvik_free(di.get());
    return 0;
}
