/*
 * Small utilities around a pattern tree: picking entries out of a dup chain,
 * the depth and path of a node, the ordered walk over every entry, the trace
 * hook and two time functions.
 */
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dtree_client.h"
#include "dtree_trace.h"

namespace {

inline bool dtree_pos_ok(dtree_pos_f a, dtree_pos_f b) { return a == 0 || b == 0 || a == b; }

/* Visits node n at index i of path: its entry, its dup entries, then its
 * children in slot order. Patterns have at most 127 characters, so the walk
 * never goes deeper than index 126; the bound keeps the path buffer safe. */
long dtree_print_node(const dtree_dt_index *h, const char *(*f)(void *), const dtree_dt_node *n, char *path,
                      int depth)
{
    if (!n->curr || depth >= DTREE_PATH_MAX - 1) return 0;
    long count = 0;
    path[depth] = n->data;
    path[depth + 1] = '\0';
    if (n->flags & DTREE_FLAG_TOKEN) {
        for (const dtree_dt_node *d = n;; d = dtree_node_ptr(h, d->dup)) {
            count++;
            const char *desc = f ? f(d->payload) : "";
            dtree_trace(4, "PRINT: found token: '%s' flags: %d pdata: '%s' p(%p) cparam(%p)\n", path, d->flags,
                        desc ? desc : "", d->payload, d->cparam);
            (void)desc;
            if (d == n && DTREE_TRACE_LEVEL >= 4) {
                char check[DTREE_PATH_MAX];
                dtree_node_path(h, n, check);
                if (std::strcmp(check, path) != 0)
                    dtree_trace(4, "PRINT: ERROR path mismatch: '%s' != '%s'\n", path, check);
            }
            if (!d->dup) break;
        }
    }
    for (int s = 0; s < DTREE_HASH_SIZE; s++)
        if (n->nodes[s]) count += dtree_print_node(h, f, dtree_node_ptr(h, n->nodes[s]), path, depth + 1);
    path[depth] = '\0';
    return count;
}

}  // namespace

/* ---- entries of a dup chain --------------------------------------------- */

const dtree_dt_node *dtree_get_flag(const dtree_dt_index *h, const dtree_dt_node *n, dtree_flag_f flag,
                                    dtree_pos_f pos)
{
    if (!h || !n || !n->curr) return nullptr;
    for (;;) {
        if ((n->flags & flag) && dtree_pos_ok(n->pos, pos)) return n;
        if (!n->dup) return nullptr;
        n = dtree_node_ptr(h, n->dup);
    }
}

dtree_flag_f dtree_get_flags(const dtree_dt_index *h, const dtree_dt_node *n, dtree_pos_f pos)
{
    if (!h || !n || !n->curr) return 0;
    dtree_flag_f flags = 0;
    for (;;) {
        if (dtree_pos_ok(n->pos, pos)) flags = static_cast<dtree_flag_f>(flags | n->flags);
        if (!n->dup) return flags;
        n = dtree_node_ptr(h, n->dup);
    }
}

void *dtree_get(const dtree_dt_index *h, const char *str, dtree_flag_f filter)
{
    if (!h || !str || !h->head) return nullptr;
    const dtree_dt_node *n = dtree_get_node(h, str, DTREE_SFLAG_EXACT, 0);
    if (n && filter) n = dtree_get_flag(h, n, filter, 0);
    return n ? n->payload : nullptr;
}

/* ---- depth, path, walk ---------------------------------------------------- */

int dtree_node_depth(const dtree_dt_index *h, const dtree_dt_node *n)
{
    if (!h || !n || !n->curr) return -1;
    int depth = 0;
    /* A path is never longer than a pattern; the bound only guards the loop.
     * A parent handle of a node of the tree names a node of an existing slab. */
    while (n->prev && depth < DTREE_PATH_MAX - 1) {
        const dtree_dt_node *slab = h->slabs[n->prev >> DTREE_SLAB_SHIFT];
        if (!slab) return -1;
        n = slab + (n->prev & (DTREE_SLAB_NODES - 1));
        depth++;
    }
    return depth;
}

char *dtree_node_path(const dtree_dt_index *h, const dtree_dt_node *n, char *buf)
{
    int depth = dtree_node_depth(h, n);
    if (depth < 0 || !buf) return buf;
    buf[depth] = '\0';
    for (int i = depth - 1; i >= 0; i--) {
        buf[i] = n->data;
        n = dtree_node_ptr(h, n->prev);
    }
    return buf;
}

long dtree_print(const dtree_dt_index *h, const char *(*f)(void *))
{
    char path[DTREE_PATH_MAX];
    std::memset(path, 0, sizeof path);
    long total = 0;
    if (h && h->head) {
        for (int s = 0; s < DTREE_HASH_SIZE; s++)
            if (h->head->nodes[s]) total += dtree_print_node(h, f, dtree_node_ptr(h, h->head->nodes[s]), path, 0);
    }
    dtree_trace(4, "WALK: Walked %ld tokens\n", total);
    return total;
}

/* ---- trace hook and time ---------------------------------------------------- */

void dtree_printd(int level, const char *fmt, ...)
{
#if DTREE_TRACE_LEVEL > 0
    if (level > DTREE_TRACE_LEVEL || !fmt) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
#else
    (void)level;
    (void)fmt;
#endif
}

void dtree_timersubn(const struct timespec *end, const struct timespec *start, struct timespec *r)
{
    if (!end || !start || !r) return;
    r->tv_sec = end->tv_sec - start->tv_sec;
    r->tv_nsec = end->tv_nsec - start->tv_nsec;
    if (r->tv_nsec < 0) {
        r->tv_sec -= 1;
        r->tv_nsec += 1000000000L;
    }
}

int dtree_gettime(struct timespec *ts)
{
    return ts ? clock_gettime(CLOCK_REALTIME, ts) : -1;
}

void dtree_message(const dtree_dt_index *h, const char *fmt, ...)
{
    char text[DTREE_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (h && h->message) h->message(h->message_ctx, text);
    else std::fprintf(stderr, "%s\n", text);
}
