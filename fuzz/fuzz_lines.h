// The input form of the fuzz targets that build a tree of their own: the
// first byte holds the index flags, the rest is lines, the patterns up to
// the first empty line and the texts after it.
#ifndef MORVIK_FUZZ_LINES_H
#define MORVIK_FUZZ_LINES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dtree_client.h"
#include "morvik_client.h"

struct fuzz_lines {
    std::vector<std::string> lines;
    size_t split; /* the first empty line, or lines.size() */
};

inline fuzz_lines fuzz_read_lines(const uint8_t *data, size_t size)
{
    fuzz_lines in{std::vector<std::string>(1), 0};
    for (size_t i = 1; i < size; i++) {
        if (data[i] == '\n') in.lines.emplace_back();
        else in.lines.back() += static_cast<char>(data[i]);
    }
    while (in.split < in.lines.size() && !in.lines[in.split].empty()) in.split++;
    return in;
}

// An empty index with the partial, regex and dups flags the first byte
// (not read when size is 0) gives it.
inline std::unique_ptr<morvik_index> fuzz_index(const uint8_t *data)
{
    std::unique_ptr<morvik_index> di(new morvik_index);
    morvik_init_index(di.get());
    di->dti.sflags = static_cast<dtree_flag_f>(data[0] & (DTREE_SFLAG_PARTIAL | DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS));
    return di;
}

#endif
