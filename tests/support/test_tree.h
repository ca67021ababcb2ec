/*
 * A pattern tree owned by a test: initialised on construction, freed on
 * destruction, kept on the heap (the index record is about 5 KB).
 */
#ifndef MORVIK_TEST_TREE_H
#define MORVIK_TEST_TREE_H

#include <memory>
#include <string>

#include "dtree_client.h"

struct test_tree {
    std::unique_ptr<dtree_dt_index> h{new dtree_dt_index};
    explicit test_tree(dtree_flag_f sflags = 0)
    {
        dtree_init_index(h.get());
        h->sflags = sflags;
    }
    ~test_tree() { dtree_free(h.get()); }
    test_tree(const test_tree &) = delete;
    test_tree &operator=(const test_tree &) = delete;
    dtree_dt_index *get() { return h.get(); }
    dtree_dt_index *operator->() { return h.get(); }

    /* Inserts pattern with a string literal as payload. */
    int add(const char *pattern, const char *payload, dtree_flag_f type = DTREE_FLAG_STRONG, dtree_pos_f pos = 0,
            dtree_rank_f rank = 0, dtree_dir_f dir = 0, void *param = nullptr)
    {
        dtree_dt_add_entry e = {const_cast<char *>(payload), param, type, pos, rank, dir};
        return dtree_add_entry(h.get(), pattern, &e);
    }
    /* The payload of the lookup's node, or "-" when nothing is found. */
    std::string find(const char *text, dtree_flag_f sflags = 0, dtree_pos_f pos = 0)
    {
        const dtree_dt_node *n = dtree_get_node(h.get(), text, sflags, pos);
        return n ? static_cast<const char *>(n->payload) : "-";
    }
};

#endif
