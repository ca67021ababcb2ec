// Renders every entry of a tree or classifier index, dup entries included,
// in walk order.
#include "tree_dump.h"

#include <cstdio>

#include "morvik_client.h"

namespace {

// Appends a node's own entries before those of its children, taken in ascending slot order, so
// expected strings depend on this order.
void test_dump_node(const dtree_dt_index *h, const dtree_dt_node *n, std::string &out, bool full)
{
    if (n->flags & DTREE_FLAG_TOKEN) {
        char path[DTREE_PATH_MAX];
        dtree_node_path(h, n, path);
        // Dup entries share the path of the first node; a dup of 0 ends the chain. Without full,
        // the path is repeated once per entry, so a node with one dup gives "p p".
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

// A null pointer gives null without quotes, which keeps it apart from the string 'null'. Quotes
// inside s are not escaped.
std::string quoted(const char *s) { return s ? "'" + std::string(s) + "'" : "null"; }

void test_dump_entry_node(const dtree_dt_index *h, const dtree_dt_node *n, std::string &out)
{
    if (n->flags & DTREE_FLAG_TOKEN) {
        char path[DTREE_PATH_MAX];
        dtree_node_path(h, n, path);
        // Unlike test_dump_node, this also stops at an entry whose curr is 0, before printing it.
        for (const dtree_dt_node *d = n; d->curr != 0; d = dtree_node_ptr(h, d->dup)) {
            char head[64];
            std::snprintf(head, sizeof head, " f=%02x p=%d r=%d d=%d ", d->flags, d->pos, d->rank, d->dir);
            // The payload is read as a record here, not as a C string, so this walk fits only
            // classifier indexes.
            out += quoted(path) + head + test_record_text(static_cast<const morvik_keyvalue *>(d->payload));
            if (d->cparam) out += " c=" + quoted(static_cast<const morvik_keyvalue *>(d->cparam)->id);
            out += "\n";
            if (!d->dup) break;
        }
    }
    for (int s = 0; s < DTREE_HASH_SIZE; s++)
        if (n->nodes[s]) test_dump_entry_node(h, dtree_node_ptr(h, n->nodes[s]), out);
}

}  // namespace

std::string test_record_text(const morvik_keyvalue *kv)
{
    if (!kv) return "-";
    std::string out = quoted(kv->id) + "{";
    for (unsigned i = 0; i < kv->size; i++) {
        if (i) out += ",";
        out += quoted(kv->keys[i]);
        // A null value leaves the key bare, while an empty one still prints: keys a and b with
        // values "" and null give 'a'='','b'.
        if (kv->values[i]) out += "=" + quoted(kv->values[i]);
    }
    return out + "}";
}

std::string test_dump_index(const morvik_index *di)
{
    std::string out;
    // An index without a head node gives an empty string.
    if (di->dti.head) test_dump_entry_node(&di->dti, di->dti.head, out);
    return out;
}

std::string test_dump_tree(const dtree_dt_index *h) { return test_walk(h, true); }

std::string test_tree_paths(const dtree_dt_index *h) { return test_walk(h, false); }
