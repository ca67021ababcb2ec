/*
 * Output of the morvik tool: a buffered stream whose every write is checked
 * against its buffer, and the TSV and JSON writers of classify, which write
 * to the stream or, when a record's output is prepared once, to a string.
 */
#ifndef KESTREL_TOOLS_CLI_OUTPUT_H
#define KESTREL_TOOLS_CLI_OUTPUT_H

#include <stddef.h>
#include <string.h>

#include <string>

/* ---- buffered output -------------------------------------------------------- */

#define MORVIK_CLI_OUT_SIZE 65536

typedef struct morvik_cli_out {
    int fd;                        /* where the buffer goes, unless sink is set */
    std::string *sink;             /* null, or the string the buffer goes to */
    size_t used;                   /* bytes waiting in buf */
    int failed;                    /* a write failed; later output is dropped */
    char buf[MORVIK_CLI_OUT_SIZE]; /* output not yet written */
} morvik_cli_out;

void morvik_cli_out_init(morvik_cli_out *o, int fd);
/* Writes out what is buffered; 0, or -1 when any write failed. */
int morvik_cli_flush(morvik_cli_out *o);
/* morvik_cli_put for bytes that do not fit in the buffer. */
void morvik_cli_put_long(morvik_cli_out *o, const char *s, size_t n);

/* Appends n bytes, writing the buffer out when they do not fit. Inline: a
 * classified line is written in a few dozen pieces. */
inline void morvik_cli_put(morvik_cli_out *o, const char *s, size_t n)
{
    if (n > sizeof o->buf - o->used) {
        morvik_cli_put_long(o, s, n);
        return;
    }
    memcpy(o->buf + o->used, s, n);
    o->used += n;
}

inline void morvik_cli_puts(morvik_cli_out *o, const char *s) { morvik_cli_put(o, s, strlen(s)); }

inline void morvik_cli_putc(morvik_cli_out *o, char c)
{
    if (o->used == sizeof o->buf) morvik_cli_flush(o);
    o->buf[o->used++] = c;
}

/* ---- escaping ---------------------------------------------------------------- */

/* TSV: what a byte becomes; 0 for a byte written as it is. The attribute
 * columns escape ';' and '=' too. */
constexpr char morvik_tsv_escape(unsigned char c, bool attr)
{
    switch (c) {
    case '\\': return '\\';
    case '\t': return 't';
    case '\n': return 'n';
    case '\r': return 'r';
    case ';': return attr ? ';' : 0;
    case '=': return attr ? '=' : 0;
    default: return 0;
    }
}

/* The escapers write to the output stream, or to a string when a record's
 * attributes are prepared. */
static inline void morvik_sink_put(morvik_cli_out *o, const char *s, size_t n) { morvik_cli_put(o, s, n); }
static inline void morvik_sink_put(std::string *o, const char *s, size_t n) { o->append(s, n); }

/* The bytes that end a run written as it is: the text's NUL and the bytes
 * to escape, in a value and in an attribute column. */
struct morvik_tsv_stops {
    bool stop[256];
};

constexpr morvik_tsv_stops morvik_make_tsv_stops(bool attr)
{
    morvik_tsv_stops t{};
    for (int c = 0; c < 256; c++) t.stop[c] = c == 0 || morvik_tsv_escape(static_cast<unsigned char>(c), attr) != 0;
    return t;
}

constexpr morvik_tsv_stops morvik_tsv_value_stops = morvik_make_tsv_stops(false);
constexpr morvik_tsv_stops morvik_tsv_attr_stops = morvik_make_tsv_stops(true);

/* Writes s with the bytes TSV escapes written as pairs; run(p) is the length
 * of the run at p that is written as it is. */
template <typename Sink, typename Run>
static void morvik_put_escaped(Sink *o, const char *s, bool attr, Run run)
{
    for (;;) {
        size_t n = run(s);
        morvik_sink_put(o, s, n);
        s += n;
        if (!*s) return;
        char pair[2] = {'\\', morvik_tsv_escape(static_cast<unsigned char>(*s), attr)};
        morvik_sink_put(o, pair, 2);
        s++;
    }
}

template <typename Sink>
static void morvik_put_tsv(Sink *o, const char *s, bool attr)
{
    if (!s) return;
    /* Values are short: a table beats strcspn's setup. */
    const bool *stop = attr ? morvik_tsv_attr_stops.stop : morvik_tsv_value_stops.stop;
    morvik_put_escaped(o, s, attr, [stop](const char *p) {
        size_t n = 0;
        while (!stop[static_cast<unsigned char>(p[n])]) n++;
        return n;
    });
}

/* A long text (the User-Agent itself) as a value column: strcspn finds the
 * next byte to escape many bytes at a time. */
static inline void morvik_put_tsv_text(morvik_cli_out *o, const char *s)
{
    morvik_put_escaped(o, s, false, [](const char *p) { return strcspn(p, "\\\t\n\r"); });
}

/* The length of the valid UTF-8 sequence at s, or 0 when the byte at s does
 * not start one (overlong forms, surrogates and code points past U+10FFFF
 * are not valid). */
static inline size_t morvik_utf8_len(const unsigned char *s)
{
    unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF) return (s[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return s[1] >= lo && s[1] <= hi && (s[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= lo && s[1] <= hi && (s[2] & 0xC0) == 0x80 && (s[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

/* A JSON string, or null for a null text. */
template <typename Sink>
static void morvik_put_json(Sink *o, const char *s)
{
    if (!s) {
        morvik_sink_put(o, "null", 4);
        return;
    }
    static const char hex[] = "0123456789abcdef";
    morvik_sink_put(o, "\"", 1);
    const unsigned char *run = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *p = run;
    for (;;) {
        unsigned char c = *p;
        if (c == 0) break;
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            p++;
            continue;
        }
        if (c >= 0x80) {
            size_t n = morvik_utf8_len(p);
            if (n) {
                p += n;
                continue;
            }
        }
        morvik_sink_put(o, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        char e[6];
        size_t en = 2;
        e[0] = '\\';
        switch (c) {
        case '"': e[1] = '"'; break;
        case '\\': e[1] = '\\'; break;
        case '\n': e[1] = 'n'; break;
        case '\r': e[1] = 'r'; break;
        case '\t': e[1] = 't'; break;
        case '\b': e[1] = 'b'; break;
        case '\f': e[1] = 'f'; break;
        default:
            e[1] = 'u';
            e[2] = '0';
            e[3] = '0';
            e[4] = hex[c >> 4];
            e[5] = hex[c & 15];
            en = 6;
            break;
        }
        morvik_sink_put(o, e, en);
        p++;
        run = p;
    }
    morvik_sink_put(o, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    morvik_sink_put(o, "\"", 1);
}

#endif
