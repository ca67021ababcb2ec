// Renders every entry of a tree, dup entries included, in walk order.
#include "tree_dump.h"

#include <cstdio>

namespace {

void test_dump_node(const dtree_dt_index *h, const dtree_dt_node *n, std::string &out, bool full)
{
    if (n->flags & DTREE_FLAG_TOKEN) {
        char path[DTREE_PATH_MAX];
        dtree_node_path(h, n, path);
        for (const dtree_dt_node *d = n;; d = dtree_node_ptr(h, d->dup)) {
            if (full) {
                char line[512];
                std::snprintf(line, sizeof line, "%s flags=%d pos=%d rank=%d dir=%d %s\n", path, d->flags, d->pos,
                              d->rank, d->dir, d->payload ? static_cast<const char *>(d->payload) : "(null)");
                out += line;
            } else {
                if (!out.empty()) out += ' ';
                out += path;
            }
            if (!d->dup) break;
        }
    }
    for (int s = 0; s < DTREE_HASH_SIZE; s++)
        if (n->nodes[s]) test_dump_node(h, dtree_node_ptr(h, n->nodes[s]), out, full);
}

std::string test_walk(const dtree_dt_index *h, bool full)
{
    std::string out;
    if (h->head) test_dump_node(h, h->head, out, full);
    return out;
}

}  // namespace

std::string test_dump_tree(const dtree_dt_index *h) { return test_walk(h, true); }

std::string test_tree_paths(const dtree_dt_index *h) { return test_walk(h, false); }
