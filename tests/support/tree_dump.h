/*
 * Deterministic text renderings of a tree for tests: one line per entry in
 * walk order, so that a whole tree can be compared with one expected string.
 */
#ifndef MORVIK_TREE_DUMP_H
#define MORVIK_TREE_DUMP_H

#include <string>

#include "dtree_client.h"

/* Only pointers to the classifier's records and indexes pass here, so the
 * dtree tests that use this header need not see morvik_client.h. */
struct morvik_keyvalue;
struct morvik_index;

/* Payloads are read as C strings (tests store string literals as payload).
 * Each entry gives "path flags=F pos=P rank=R dir=D payload\n". */
std::string test_dump_tree(const dtree_dt_index *h);

/* Only the paths of the entries, space separated, in walk order. */
std::string test_tree_paths(const dtree_dt_index *h);

/* A classifier record as text: 'id'{'k'='v','bare'}; "-" for null. */
std::string test_record_text(const struct morvik_keyvalue *kv);

/* Every entry of a classifier index in walk order, one line each:
 * 'path' f=flags p=pos r=rank d=dir 'id'{pairs} [c='chain id']. */
std::string test_dump_index(const struct morvik_index *di);

#endif
