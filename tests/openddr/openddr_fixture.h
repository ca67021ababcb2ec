/*
 * What the OpenDDR importer tests share: writers of small invented resource
 * files, a resource directory that holds them, one import freed with its
 * scope, and readers that render the imported index as text.
 */
#ifndef MORVIK_OPENDDR_FIXTURE_H
#define MORVIK_OPENDDR_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "morvik_client.h"
#include "test_dir.h"

namespace openddr_test {

using props = std::vector<std::pair<std::string, std::string>>;

/* ---- writing fixtures ---------------------------------------------------- */

std::string device_file(const std::string &body);
std::string builder_file(const std::string &body);

/* A device element with its property lines. */
std::string dev(const std::string &id, const std::string &parent, const props &p = {});

/* A device element of a builder with its value lines. */
std::string bdev(const std::string &id, const std::vector<std::string> &values);

std::string builder(const std::string &cls, const std::string &devices);

/* A resource directory in a fresh temporary folder, removed with the object. */
class resource_dir : public test_dir {
public:
    /* All four files; the patch files default to files without elements. */
    void write_all(const std::string &devices, const std::string &builders, const std::string &device_patch = "",
                   const std::string &builder_patch = "") const;
};

/* ---- reading the result -------------------------------------------------- */

/* One import, freed at the end of the scope. */
struct imported {
    morvik_index di;
    int rc;
    explicit imported(const std::string &path);
    ~imported();
    imported(const imported &) = delete;
    imported &operator=(const imported &) = delete;
};

/* Every entry in walk order: "path TYPE id" plus " <chain id" for a chain
   parameter, one line each. */
std::string dump(const morvik_index &di);

/* The record with this exact id among the payloads of the index, or null. */
const morvik_keyvalue *record(const morvik_index &di, const std::string &id);

/* The record's set values in slot order, "key=value" separated by blanks. */
std::string values(const morvik_keyvalue *r);

/* Whether the index is as after morvik_free: no memory, no tree, "serror". */
bool empty_index(const morvik_index &di);

/* What the importer writes after the data's version in the index comment. */
extern const char *const BANNER_TAIL;

}  // namespace openddr_test

#endif
