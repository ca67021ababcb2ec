/*
 * Value templates: values of a "#$templates" file that take text from the
 * classified User-Agent, relative to where the winning pattern matched.
 *
 *     ${match}          the matched text, without delimiters (" ;),") at its end
 *     ${field}          from the match to the next ';' or ')', without a
 *                       trailing " Build/..." and blanks
 *     ${version}        the version right after the match
 *     ${version:NAME}   the version after the first token NAME in the text
 *     ${token}          the product token that holds the match: from the
 *                       separator (" /;(),") before it to the one after it
 *     ${product}        the product token of a client that the match (a URL,
 *                       an address) does not name: the text's first token
 *                       unless that is "Mozilla", else the name of the token
 *                       before the match's field ("compatible; Name/1.0":
 *                       the name after "compatible")
 *     $$                a '$'
 *
 * Every read stays inside the text (it ends at its NUL) and every write
 * inside the caller's buffer; an expansion is cut at MORVIK_TEMPLATE_MAX.
 */
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

constexpr size_t morvik_name_max = 32;      /* longest NAME of ${version:NAME} */
constexpr int morvik_version_parts = 6;     /* components of a version */
constexpr int morvik_version_skip = 3;      /* separators skipped before it */

bool morvik_is_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool morvik_is_digit(char c) { return c >= '0' && c <= '9'; }

char morvik_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

/* An output buffer that never takes more than its limit. */
struct morvik_out {
    char *buf;
    size_t len;
    size_t limit; /* characters it may hold, its NUL excluded */

    void put(char c)
    {
        if (len < limit) buf[len++] = c;
    }
    void put(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; i++) put(s[i]);
    }
};

/* Whether v starts with the placeholder p (a literal, so the loop unrolls). */
template <size_t N>
bool morvik_starts(const char *v, const char (&p)[N])
{
#pragma GCC unroll 16
    for (size_t i = 0; i + 1 < N; i++) {
        if (v[i] != p[i]) return false;
    }
    return true;
}

/* The length of the text up to its NUL, read no further than from + want. */
size_t morvik_span(const char *from, size_t want) { return strnlen(from, want); }

/* A separator a version may follow. */
bool morvik_version_sep(char c) { return c == ' ' || c == '/' || c == ':' || c == '=' || c == '-'; }

/* The version that starts at p (after up to three separators and a 'v'):
 * digits, with '.' or '_' between groups, '_' written as '.'. */
void morvik_put_version(morvik_out &out, const char *p)
{
    for (int i = 0; i < morvik_version_skip && morvik_version_sep(*p); i++) p++;
    if ((*p == 'v' || *p == 'V') && morvik_is_digit(p[1])) p++;
    if (!morvik_is_digit(*p)) return;
    /* Written through locals: the output's fields would be stored back on
     * every character. */
    char *o = out.buf + out.len;
    char *const stop = out.buf + out.limit;
    for (int part = 1;; part++) {
        for (; morvik_is_digit(*p); p++) {
            if (o < stop) *o++ = *p;
        }
        if (part == morvik_version_parts || (*p != '.' && *p != '_') || !morvik_is_digit(p[1])) break;
        if (o < stop) *o++ = '.';
        p++;
    }
    out.len = static_cast<size_t>(o - out.buf);
}

/* The first occurrence of name (case ignored) in text that starts a token
 * and ends one, or null. A name that starts with a separator is looked for
 * at every byte that follows no letter or digit. */
const char *morvik_find_token(const char *text, size_t text_len, const char *name, size_t n)
{
    if (n == 0) return nullptr;
    const char first = morvik_lower(name[0]);
    auto at = [&](const char *p) {
        size_t i = 1;
        while (i < n && p[i] && morvik_lower(p[i]) == morvik_lower(name[i])) i++;
        return i == n && !morvik_is_alnum(p[n]);
    };
    if (morvik_is_alnum(name[0])) {
        /* Only token starts can match: they are read from the mask of
         * token bytes, 64 bytes at a time. */
        const char *found = nullptr;
        morvik_each_token(text, text_len != SIZE_MAX ? text_len : strlen(text), [&](size_t i) {
            if (morvik_lower(text[i]) != first || !at(text + i)) return false;
            found = text + i;
            return true;
        });
        return found;
    }
    for (const char *p = text; *p;) {
        /* p is a separator after a separator. */
        if (*p == first && at(p)) return p;
        /* A token starts nothing. */
        if (morvik_is_alnum(*p)) {
            while (morvik_is_alnum(*++p)) {
            }
        }
        if (*p) p++;
    }
    return nullptr;
}

/* ${field}: from the match to the next ';' or ')', a trailing " Build/..."
 * and blanks cut off. */
void morvik_put_field(morvik_out &out, const char *from)
{
    size_t n = 0;
    while (from[n] && from[n] != ';' && from[n] != ')') n++;
    for (size_t i = 0; i + 7 <= n; i++) {
        if (strncmp(from + i, " Build/", 7) == 0) {
            n = i;
            break;
        }
    }
    while (n > 0 && (from[n - 1] == ' ' || from[n - 1] == '\t')) n--;
    out.put(from, n);
}

/* The bytes that end a product token. */
bool morvik_token_sep(char c) { return c == ' ' || c == '/' || c == ';' || c == '(' || c == ')' || c == ','; }

/* ${token}: the run of non-separators around the len bytes at start. */
void morvik_put_token(morvik_out &out, const char *text, size_t text_len, size_t start, size_t len)
{
    size_t a = start;
    while (a > 0 && !morvik_token_sep(text[a - 1])) a--;
    size_t e = start + len;
    while (e < text_len && text[e] && !morvik_token_sep(text[e])) e++;
    /* A match that ends a token takes the token's delimiters along. */
    while (e > a && morvik_token_sep(text[e - 1])) e--;
    out.put(text + a, e - a);
}

/* The name of the product token that ends at text[e - 1]: its letters,
 * digits and "-_." up to its '/', when it starts with a letter. */
bool morvik_put_name(morvik_out &out, const char *text, size_t a, size_t e)
{
    size_t n = a;
    while (n < e && text[n] != '/') n++;
    if (n == a || !((text[a] | 0x20) >= 'a' && (text[a] | 0x20) <= 'z')) return false;
    out.put(text + a, n - a);
    return true;
}

/* ${product}: the first token of a text that does not start with
 * "Mozilla"; else, walking back from the match over its field's opening
 * ('(', ';', '+' and blanks), the nearest of the four tokens before it
 * whose name starts with a letter and is neither "compatible" nor
 * "Mozilla". */
void morvik_put_product(morvik_out &out, const char *text, size_t text_len, size_t start)
{
    if (strncasecmp(text, "mozilla", 7) != 0) {
        size_t e = 0;
        while (e < text_len && text[e] && !morvik_token_sep(text[e])) e++;
        out.put(text, e);
        return;
    }
    /* "compatible; Name/1.0": the name that follows. */
    if (strncasecmp(text + start, "compatible", 10) == 0) {
        size_t a = start + 10;
        while (a < text_len && text[a] && (text[a] == ';' || text[a] == ' ')) a++;
        size_t e = a;
        while (e < text_len && text[e] && !morvik_token_sep(text[e])) e++;
        morvik_put_name(out, text, a, e);
        return;
    }
    size_t e = start;
    for (int tokens = 0; e > 0 && tokens < 4; tokens++) {
        while (e > 0 && (morvik_token_sep(text[e - 1]) || text[e - 1] == '+') && text[e - 1] != ')') e--;
        size_t a = e;
        while (a > 0 && text[a - 1] != ' ' && text[a - 1] != ';' && text[a - 1] != '(' && text[a - 1] != ')') a--;
        if (a == e) return;
        const bool filler = (e - a == 10 && strncasecmp(text + a, "compatible", 10) == 0) ||
                            (e - a >= 7 && strncasecmp(text + a, "mozilla", 7) == 0);
        if (!filler && morvik_put_name(out, text, a, e))
            return;
        e = a;
    }
}

}  // namespace

int morvik_is_template(const morvik_index *di, const char *value)
{
    return di && value && (di->dti.sflags & MORVIK_SFLAG_TEMPLATES) && strchr(value, '$') != nullptr;
}

const char *morvik_expand_value(const morvik_index *di, const char *value, const char *str, const morvik_match *m,
                                char *out, size_t cap)
{
    if (!morvik_is_template(di, value)) return value;
    return morvik_expand_template(value, str, m, out, cap);
}

namespace {

/* The expansion of value against text, whose match is the len bytes from
 * start, both inside the text; text_len is the text's length, or SIZE_MAX
 * where it is not known. */
const char *morvik_expand_at(const char *value, const char *text, size_t text_len, size_t start, size_t len,
                             char *out, size_t cap)
{
    const char *match = text + start;
    morvik_out o{out, 0, cap - 1 < MORVIK_TEMPLATE_MAX ? cap - 1 : MORVIK_TEMPLATE_MAX};
    for (const char *v = value; *v;) {
        if (v[0] != '$') {
            o.put(*v++);
        } else if (v[1] == '$') {
            o.put('$');
            v += 2;
        } else if (morvik_starts(v, "${match}")) {
            /* A wildcard may have taken the delimiter after a token along. */
            size_t n = len;
            while (n > 0 && strchr(" ;),", match[n - 1])) n--;
            o.put(match, n);
            v += 8;
        } else if (morvik_starts(v, "${field}")) {
            morvik_put_field(o, match);
            v += 8;
        } else if (morvik_starts(v, "${token}")) {
            morvik_put_token(o, text, text_len, start, len);
            v += 8;
        } else if (morvik_starts(v, "${product}")) {
            morvik_put_product(o, text, text_len, start);
            v += 10;
        } else if (morvik_starts(v, "${version}")) {
            morvik_put_version(o, match + len);
            v += 10;
        } else if (morvik_starts(v, "${version:") && strchr(v + 10, '}') &&
                   static_cast<size_t>(strchr(v + 10, '}') - (v + 10)) <= morvik_name_max) {
            const char *name = v + 10;
            size_t n = static_cast<size_t>(strchr(name, '}') - name);
            const char *at = morvik_find_token(text, text_len, name, n);
            if (at) morvik_put_version(o, at + n);
            v = name + n + 1;
        } else {
            o.put(*v++); /* a '$' that starts no placeholder stands for itself */
        }
    }
    out[o.len] = '\0';
    return o.len ? out : nullptr;
}

}  // namespace

const char *morvik_expand_template(const char *value, const char *str, const morvik_match *m, char *out, size_t cap)
{
    if (!value || !out || cap == 0) return nullptr;
    const char *text = str ? str : "";
    /* The match may only point into the text: a span past its end reads as
     * an empty match at the end. */
    size_t start = m ? strnlen(text, m->start) : strlen(text);
    size_t len = m ? m->length : 0;
    len = morvik_span(text + start, len);
    return morvik_expand_at(value, text, SIZE_MAX, start, len, out, cap);
}

const char *morvik_expand_text(const char *value, const morvik_text *t, const morvik_match *m, char *out, size_t cap)
{
    if (!value || !out || cap == 0) return nullptr;
    size_t start = m && m->start < t->len ? m->start : t->len;
    size_t len = m && m->length < t->len - start ? m->length : t->len - start;
    return morvik_expand_at(value, t->str, t->len, start, len, out, cap);
}
