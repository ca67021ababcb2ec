// Fuzz target: a dtree file of any content is loaded (every line report
// read through), classified against
// (every value of the winner expanded as a template against the text),
// written out and loaded again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "fuzz_temp_dir.h"
#include "morvik_client.h"

namespace {

/* Classifies ua and expands every value of the winner: whatever the
 * templates say, the expansion stays inside the text and the buffer. */
void fuzz_classify_expand(const morvik_index *di, const char *ua)
{
    morvik_match m;
    const morvik_keyvalue *kv = morvik_classify_match(di, ua, &m);
    char out[MORVIK_TEMPLATE_MAX + 1];
    for (uint16_t i = 0; i < kv->size; i++) {
        const char *v = morvik_expand_value(di, kv->values[i], ua, &m, out, sizeof out);
        if (v == out && std::strlen(out) > MORVIK_TEMPLATE_MAX) std::abort();
    }
}

/* Reads every text a line report points to, so that the sanitizers see a
 * report that points outside its line. */
void fuzz_touch_line(void *ctx, const morvik_line *l)
{
    size_t *sum = static_cast<size_t *>(ctx);
    if (l->text && std::strlen(l->text) != l->text_len) std::abort();
    for (const char *t : {l->pattern, l->id, l->type, l->chain, l->dropped_key}) {
        if (t) *sum += std::strlen(t);
    }
    if (l->pairs < 0 || l->pairs > MORVIK_LINE_PAIRS) std::abort();
    for (int i = 0; i < l->pairs; i++) {
        *sum += std::strlen(l->keys[i]) + (l->values[i] ? std::strlen(l->values[i]) : 0);
    }
    if (l->record && l->record->id) *sum += std::strlen(l->record->id);
}

}  // namespace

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
    size_t touched = 0;
    morvik_load_info info;
    int lines = morvik_load_file_lint(di.get(), in.c_str(), &info, fuzz_touch_line, &touched);
    /* What the lint load refuses as not a dtree file, the plain loader still
     * reads line by line, so the line parser sees every input. */
    if (lines < 0 && (info.failure == MORVIK_LOAD_BINARY || info.failure == MORVIK_LOAD_NOTHING))
        lines = morvik_load_file(di.get(), in.c_str());
    if (lines >= 0) {
        std::string ua(reinterpret_cast<const char *>(data), size);
        fuzz_classify_expand(di.get(), ua.c_str());
        fuzz_classify_expand(di.get(), "Mozilla/5.0 (Linux; Android 10; SM-G973F) AppleWebKit/537.36 Mobile");
        (void)morvik_get(di.get(), ua.c_str());
        if (morvik_write_file(di.get(), out.c_str()) >= 0 && morvik_load_file_info(again.get(), out.c_str(), nullptr) >= 0)
            fuzz_classify_expand(again.get(), ua.c_str());
    }
    morvik_free(again.get());
    morvik_free(di.get());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
