/*
 * Reading classify's and summary's input: lines in bounded memory, then the
 * User-Agent of each line as its format has it. Access log lines are read
 * as the server wrote them: nginx and Apache write a quote inside a field
 * as \" or \x22 and a backslash as \\ or \x5C, which are undone here, so a
 * User-Agent holding a quote comes out whole.
 */
#include "cli_input.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr size_t morvik_input_read = 1u << 20; /* bytes asked of one read() */

/* JSON values nest at most this deep; a deeper line is malformed (and the
 * skip stays a loop with a counter, whatever the input). */
constexpr int morvik_json_depth = 64;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* ---- access logs -------------------------------------------------------------- */

/* A quoted field of a log line at *p: moves *p past its closing quote and
 * writes its text, escapes undone, to out (NUL-terminated). false when the
 * field is not a quoted string. */
bool log_quoted(const char **p, const char *end, char *out, size_t *out_len)
{
    const char *s = *p;
    if (s >= end || *s != '"') return false;
    s++;
    size_t n = 0;
    while (s < end && *s != '"') {
        if (*s != '\\' || s + 1 >= end) {
            out[n++] = *s++;
            continue;
        }
        const char e = s[1];
        int hi, lo;
        if (e == 'x' && s + 3 < end && (hi = hex_digit(s[2])) >= 0 && (lo = hex_digit(s[3])) >= 0) {
            out[n++] = static_cast<char>(hi << 4 | lo);
            s += 4;
            continue;
        }
        switch (e) {
        case '"': out[n++] = '"'; break;
        case '\\': out[n++] = '\\'; break;
        case 'n': out[n++] = '\n'; break;
        case 't': out[n++] = '\t'; break;
        case 'r': out[n++] = '\r'; break;
        default: /* not an escape the servers write: kept as it stands */
            out[n++] = '\\';
            out[n++] = e;
        }
        s += 2;
    }
    if (s >= end) return false; /* no closing quote */
    out[n] = '\0';
    *out_len = n;
    *p = s + 1;
    return true;
}

/* A field up to the next blank; false when there is none. */
bool log_word(const char **p, const char *end, morvik_span *w)
{
    const char *s = *p;
    const char *e = s;
    while (e < end && *e != ' ') e++;
    if (e == s) return false;
    w->text = s;
    w->len = static_cast<size_t>(e - s);
    *p = e;
    return true;
}

bool log_blank(const char **p, const char *end)
{
    if (*p >= end || **p != ' ') return false;
    while (*p < end && **p == ' ') (*p)++;
    return true;
}

int log_malformed(morvik_input_item *item, const char *why)
{
    item->error = why;
    item->ua = "";
    return -1;
}

/* ---- JSON lines ------------------------------------------------------------------ */

void put_utf8(char *out, size_t *n, unsigned long cp)
{
    if (cp < 0x80) {
        out[(*n)++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[(*n)++] = static_cast<char>(0xC0 | cp >> 6);
        out[(*n)++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[(*n)++] = static_cast<char>(0xE0 | cp >> 12);
        out[(*n)++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out[(*n)++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out[(*n)++] = static_cast<char>(0xF0 | cp >> 18);
        out[(*n)++] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out[(*n)++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out[(*n)++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool json_hex4(const char *s, const char *end, unsigned long *v)
{
    if (end - s < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; i++) {
        const int d = hex_digit(s[i]);
        if (d < 0) return false;
        *v = *v << 4 | static_cast<unsigned long>(d);
    }
    return true;
}

/* A JSON string at *p: moves *p past it and, when out is not null, writes
 * its text (escapes undone, NUL-terminated). Escaped text is never longer
 * than the string it comes from, so out needs the string's length + 1. */
bool json_string(const char **p, const char *end, char *out, size_t *out_len)
{
    const char *s = *p;
    if (s >= end || *s != '"') return false;
    s++;
    size_t n = 0;
    char scratch[4];
    while (s < end && *s != '"') {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20) return false; /* a raw control byte is not JSON */
        if (c != '\\') {
            if (out) out[n] = *s;
            n++;
            s++;
            continue;
        }
        if (s + 1 >= end) return false;
        char one = 0;
        switch (s[1]) {
        case '"': one = '"'; break;
        case '\\': one = '\\'; break;
        case '/': one = '/'; break;
        case 'b': one = '\b'; break;
        case 'f': one = '\f'; break;
        case 'n': one = '\n'; break;
        case 'r': one = '\r'; break;
        case 't': one = '\t'; break;
        case 'u': {
            unsigned long cp;
            if (!json_hex4(s + 2, end, &cp)) return false;
            s += 6;
            if (cp >= 0xD800 && cp < 0xDC00) {
                /* a high surrogate: its low one must follow */
                unsigned long low;
                if (end - s < 6 || s[0] != '\\' || s[1] != 'u' || !json_hex4(s + 2, end, &low) || low < 0xDC00 ||
                    low >= 0xE000)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                s += 6;
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                return false;
            }
            size_t k = 0;
            put_utf8(out ? out + n : scratch, &k, cp);
            n += k;
            continue;
        }
        default: return false;
        }
        if (out) out[n] = one;
        n++;
        s += 2;
    }
    if (s >= end) return false;
    if (out) out[n] = '\0';
    if (out_len) *out_len = n;
    *p = s + 1;
    return true;
}

void json_space(const char **p, const char *end)
{
    while (*p < end && (**p == ' ' || **p == '\t' || **p == '\r' || **p == '\n')) (*p)++;
}

/* Moves *p past one JSON value of any kind; false when there is none. The
 * value's structure is checked as far as skipping needs: brackets match,
 * strings close, and nothing nests deeper than morvik_json_depth. */
bool json_skip(const char **p, const char *end)
{
    char open[morvik_json_depth];
    int depth = 0;
    const char *s = *p;
    for (;;) {
        json_space(&s, end);
        if (s >= end) return false;
        if (*s == '"') {
            if (!json_string(&s, end, nullptr, nullptr)) return false;
        } else if (*s == '{' || *s == '[') {
            if (depth == morvik_json_depth) return false;
            open[depth++] = *s == '{' ? '}' : ']';
            s++;
            continue;
        } else if (*s == '}' || *s == ']') {
            if (depth == 0 || open[depth - 1] != *s) return false;
            depth--;
            s++;
        } else if (*s == ',' || *s == ':') {
            if (depth == 0) return false;
            s++;
            continue;
        } else {
            /* a number or a literal: up to the next structural byte */
            const char *v = s;
            while (s < end && !strchr(",:]} \t\r\n", *s)) s++;
            if (s == v) return false;
        }
        if (depth == 0) {
            *p = s;
            return true;
        }
    }
}

int json_malformed(morvik_input_item *item, const char *why)
{
    item->error = why;
    item->ua = "";
    return -1;
}

} // namespace

bool morvik_input_keep_known(morvik_input_kind kind, const char *name)
{
    if (strcmp(name, "line") == 0) return true;
    if (kind == MORVIK_INPUT_COMBINED)
        return strcmp(name, "time") == 0 || strcmp(name, "client") == 0 || strcmp(name, "path") == 0 ||
               strcmp(name, "status") == 0;
    return kind == MORVIK_INPUT_JSONL && *name;
}

int morvik_input_combined(const char *line, size_t len, const morvik_input *in, char *scratch,
                          morvik_input_item *item)
{
    const char *p = line, *end = line + len;
    morvik_span client, ident, user, status, bytes, time{nullptr, 0}, path{nullptr, 0};
    size_t n;
    /* client ident user [time] "request" status bytes */
    if (!log_word(&p, end, &client) || !log_blank(&p, end) || !log_word(&p, end, &ident) || !log_blank(&p, end) ||
        !log_word(&p, end, &user) || !log_blank(&p, end))
        return log_malformed(item, "malformed log line (before the time)");
    if (p >= end || *p != '[') return log_malformed(item, "malformed log line (no [time])");
    const char *close = static_cast<const char *>(memchr(p, ']', static_cast<size_t>(end - p)));
    if (!close) return log_malformed(item, "malformed log line (no [time])");
    time.text = p + 1;
    time.len = static_cast<size_t>(close - p - 1);
    p = close + 1;
    char *request = scratch;
    if (!log_blank(&p, end) || !log_quoted(&p, end, request, &n))
        return log_malformed(item, "malformed log line (no \"request\")");
    char *next = request + n + 1;
    /* the path: the request's second word */
    const char *sp = static_cast<const char *>(memchr(request, ' ', n));
    if (sp) {
        const char *pe = static_cast<const char *>(memchr(sp + 1, ' ', static_cast<size_t>(request + n - sp - 1)));
        path.text = sp + 1;
        path.len = static_cast<size_t>((pe ? pe : request + n) - sp - 1);
    }
    if (!log_blank(&p, end) || !log_word(&p, end, &status) || !log_blank(&p, end) || !log_word(&p, end, &bytes))
        return log_malformed(item, "malformed log line (no status and size)");
    for (size_t i = 0; i < status.len; i++)
        if (status.text[i] < '0' || status.text[i] > '9') return log_malformed(item, "malformed log line (status)");
    item->ua = "";
    if (p < end) {
        /* combined: "referer" "user-agent", and whatever a server adds after */
        char *referer = next;
        if (!log_blank(&p, end) || !log_quoted(&p, end, referer, &n))
            return log_malformed(item, "malformed log line (no \"referer\")");
        char *ua = referer + n + 1;
        if (!log_blank(&p, end) || !log_quoted(&p, end, ua, &n))
            return log_malformed(item, "malformed log line (no \"user-agent\")");
        /* a server writes "-" for a request without the header */
        item->ua = strcmp(ua, "-") == 0 ? "" : ua;
    }
    for (int k = 0; k < in->nkeep; k++) {
        const char *f = in->keep[k];
        item->keep[k] = strcmp(f, "time") == 0     ? time
                        : strcmp(f, "client") == 0 ? client
                        : strcmp(f, "path") == 0   ? path
                        : strcmp(f, "status") == 0 ? status
                                                   : morvik_span{line, len};
    }
    return 0;
}

int morvik_input_jsonl(const char *line, size_t len, const morvik_input *in, char *scratch, morvik_input_item *item)
{
    const char *p = line, *end = line + len;
    json_space(&p, end);
    if (p >= end || *p != '{') return json_malformed(item, "not a JSON object");
    p++;
    bool found = false;
    for (int k = 0; k < in->nkeep; k++)
        item->keep[k] = strcmp(in->keep[k], "line") == 0 ? morvik_span{line, len} : morvik_span{nullptr, 0};
    char *out = scratch;
    json_space(&p, end);
    if (p < end && *p == '}') {
        p++;
    } else {
        for (;;) {
            json_space(&p, end);
            size_t klen;
            char *key = out;
            if (!json_string(&p, end, key, &klen)) return json_malformed(item, "malformed JSON (a key)");
            json_space(&p, end);
            if (p >= end || *p != ':') return json_malformed(item, "malformed JSON (no ':')");
            p++;
            json_space(&p, end);
            const bool is_ua = !found && strcmp(key, in->field) == 0;
            int kept = -1;
            for (int k = 0; k < in->nkeep; k++)
                if (!item->keep[k].text && strcmp(key, in->keep[k]) == 0) kept = k;
            if (is_ua || kept >= 0) {
                /* the value overwrites its key in the scratch buffer */
                if (p < end && *p == '"') {
                    size_t vlen;
                    if (!json_string(&p, end, out, &vlen)) return json_malformed(item, "malformed JSON (a string)");
                    if (is_ua) {
                        item->ua = out;
                        found = true;
                    }
                    if (kept >= 0) item->keep[kept] = morvik_span{out, vlen};
                    out += vlen + 1;
                } else {
                    const char *v = p;
                    if (!json_skip(&p, end)) return json_malformed(item, "malformed JSON (a value)");
                    if (is_ua) return json_malformed(item, "the User-Agent field is not a string");
                    if (kept >= 0) item->keep[kept] = morvik_span{v, static_cast<size_t>(p - v)};
                }
            } else if (!json_skip(&p, end)) {
                return json_malformed(item, "malformed JSON (a value)");
            }
            json_space(&p, end);
            if (p < end && *p == ',') {
                p++;
                continue;
            }
            if (p < end && *p == '}') {
                p++;
                break;
            }
            return json_malformed(item, "malformed JSON (no ',' or '}')");
        }
    }
    json_space(&p, end);
    if (p != end) return json_malformed(item, "malformed JSON (text after the object)");
    if (!found) return json_malformed(item, "no User-Agent field");
    return 0;
}

int morvik_input_open(morvik_input *in, int fd)
{
    in->fd = fd;
    in->cap = morvik_input_read + MORVIK_INPUT_LINE_MAX + 2;
    in->buf = static_cast<char *>(malloc(in->cap + 1));
    in->scratch = static_cast<char *>(malloc(MORVIK_INPUT_LINE_MAX + MORVIK_INPUT_KEEP_MAX + 2));
    in->start = in->end = 0;
    in->eof = in->skipping = false;
    in->number = 0;
    if (!in->buf || !in->scratch) {
        morvik_input_close(in);
        return -1;
    }
    return 0;
}

void morvik_input_close(morvik_input *in)
{
    free(in->buf);
    free(in->scratch);
    in->buf = in->scratch = nullptr;
}

int morvik_input_next(morvik_input *in, morvik_input_item *item)
{
    for (;;) {
        char *p = in->buf + in->start;
        const size_t have = in->end - in->start;
        char *nl = static_cast<char *>(memchr(p, '\n', have));
        if (in->skipping) {
            /* the rest of an overlong line, dropped as it comes */
            if (nl) {
                in->start += static_cast<size_t>(nl - p) + 1;
                in->skipping = false;
                continue;
            }
            in->start = in->end = 0;
            if (in->eof) {
                in->skipping = false;
                return 0;
            }
        } else if (nl || (in->eof && have > 0) || have > MORVIK_INPUT_LINE_MAX + 1) {
            size_t n = nl ? static_cast<size_t>(nl - p) : have;
            memset(item, 0, sizeof *item);
            item->number = ++in->number;
            if (n > 0 && p[n - 1] == '\r' && nl) n--;
            if (n > MORVIK_INPUT_LINE_MAX) {
                /* too long: an error item, and the rest of the line skipped */
                item->error = "line too long";
                item->ua = "";
                if (nl) in->start += static_cast<size_t>(nl - p) + 1;
                else {
                    in->start = in->end = 0;
                    in->skipping = !in->eof;
                }
                return 1;
            }
            in->start += nl ? static_cast<size_t>(nl - p) + 1 : have;
            p[n] = '\0';
            item->line = morvik_span{p, n};
            if (in->kind == MORVIK_INPUT_COMBINED) {
                morvik_input_combined(p, n, in, in->scratch, item);
            } else if (in->kind == MORVIK_INPUT_JSONL) {
                morvik_input_jsonl(p, n, in, in->scratch, item);
            } else {
                item->ua = p;
            }
            /* the line itself is kept whatever became of it */
            for (int k = 0; k < in->nkeep; k++)
                if (strcmp(in->keep[k], "line") == 0) item->keep[k] = item->line;
            return 1;
        } else if (in->eof) {
            return 0;
        }
        /* more input: the unfinished line moves to the front */
        memmove(in->buf, in->buf + in->start, in->end - in->start);
        in->end -= in->start;
        in->start = 0;
        ssize_t got;
        do {
            got = read(in->fd, in->buf + in->end, in->cap - in->end);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        if (got == 0) in->eof = true;
        in->end += static_cast<size_t>(got);
    }
}
