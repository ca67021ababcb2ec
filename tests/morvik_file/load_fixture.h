/*
 * The fixture the dtree file loader tests share: a fresh index and a
 * temporary folder to write the files it loads, plus lookups of the record
 * a stored pattern carries.
 */
#ifndef MORVIK_LOAD_FIXTURE_H
#define MORVIK_LOAD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "dtree_client.h"
#include "morvik_client.h"
#include "index_test.h"

// A string literal with its embedded NUL bytes, without the final one.
template <size_t N>
inline std::string bytes(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// The node an exact plain lookup finds for a stored literal pattern.
inline const dtree_dt_node *node_of(const morvik_index *di, const char *pattern)
{
    return dtree_get_node(&di->dti, pattern, DTREE_SFLAG_EXACT, 0);
}

inline const morvik_keyvalue *record_of(const morvik_index *di, const char *pattern)
{
    const dtree_dt_node *n = node_of(di, pattern);
    return n ? static_cast<const morvik_keyvalue *>(n->payload) : nullptr;
}

class LoadTest : public index_test {
protected:
    // Loads text as a file into di and returns the loader's result.
    int load(const std::string &text) { return morvik_load_file(&di, next_file(text).c_str()); }
};

#endif
