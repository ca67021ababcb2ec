/*
 * The buffered output stream of the morvik tool: the writes that do not fit
 * the buffer, and flushing.
 */
#include "cli_output.h"

#include <errno.h>
#include <unistd.h>

/* ---- buffered output -------------------------------------------------------- */

namespace {

void morvik_cli_write_all(morvik_cli_out *o, const char *s, size_t n)
{
    if (o->sink) {
        o->sink->append(s, n);
        return;
    }
    while (n > 0 && !o->failed) {
        ssize_t w = write(o->fd, s, n);
        // A signal can interrupt write before any byte has gone; the same bytes are then tried
        // again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            o->failed = 1;
            break;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void morvik_cli_out_init(morvik_cli_out *o, int fd)
{
    o->fd = fd;
    o->sink = nullptr;
    o->used = 0;
    o->failed = 0;
}

void morvik_cli_put_long(morvik_cli_out *o, const char *s, size_t n)
{
    // Flushing first keeps the bytes in order and leaves the buffer empty, so a piece of up to
    // 65536 bytes is copied in and only a longer one bypasses it.
    morvik_cli_flush(o);
    if (n > sizeof o->buf) {
        morvik_cli_write_all(o, s, n);
        return;
    }
    memcpy(o->buf, s, n);
    o->used = n;
}

int morvik_cli_flush(morvik_cli_out *o)
{
    morvik_cli_write_all(o, o->buf, o->used);
    // used returns to 0 even after a failure, so later puts still find room, while failed stays
    // set and every later flush returns -1.
    o->used = 0;
    return o->failed ? -1 : 0;
}
