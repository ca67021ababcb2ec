/*
 * Value templates: values of a "#$templates" file that take text from the
 * classified User-Agent, relative to where the winning pattern matched.
 *
 *     ${match}          the matched text up to a '/' in it, without delimiters
 *                       (" ;),") at its end
 *     ${field}          from the match to the next ';' or ')' (a ')' of its
 *                       own '(' kept), without a trailing " Build/..." and blanks
 *     ${match:N}        ${match} less its first N bytes (N: 1 to 3 digits),
 *     ${field:N}        likewise for ${field}; so a brand word and its
 *                       separator can be dropped ("LG-D803" at 3 is "D803")
 *     ${version}        the version right after the match
 *     ${version:NAME}   the version after the first token NAME in the text
 *     ${next:NAME}      the field after the one the first token NAME stands in
 *                       (after its ';'), as ${field} reads it, language tags
 *                       and words such as "Mobile" passed over: the device
 *                       after "Android x;"
 *     $$                a '$'
 *
 * Every read stays inside the text (it ends at its NUL) and every write
 * inside the caller's buffer; an expansion is cut at MORVIK_TEMPLATE_MAX.
 */
#include <cstdint>
#include <cstring>
#include <initializer_list>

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

/* The length of ${match}: the span up to a '/' in it (a wildcard that ran
 * on into a version, NokiaN95/11, or a suffix, SM-G991B/DS), less the
 * delimiters a wildcard may have taken along after a token. */
size_t morvik_match_len(const char *match, size_t len)
{
    const void *slash = memchr(match, '/', len);
    if (slash) len = static_cast<size_t>(static_cast<const char *>(slash) - match);
    while (len > 0 && strchr(" ;),", match[len - 1])) len--;
    return len;
}

/* Whether the n bytes at v start with a firmware version such as V1.24
 * (HTC_X515a V1.24): a 'V', digits and a '.' and a digit. */
bool morvik_is_firmware(const char *v, size_t n)
{
    if (n < 4 || (v[0] != 'V' && v[0] != 'v') || !morvik_is_digit(v[1])) return false;
    size_t i = 1;
    while (i < n && morvik_is_digit(v[i])) i++;
    return i + 1 < n && v[i] == '.' && morvik_is_digit(v[i + 1]);
}

/* The length of ${field} at from: up to the next ';' or ')', a trailing
 * " Build/...", " MIUI/..." (Xiaomi's app clients) or firmware version
 * (" V1.24") and blanks cut off.
 * A ')' that closes a '(' of the field itself belongs to it ("moto
 * g(30)"); a '(' left open ends it, as does a " Mozilla/" after a name
 * written before the comment ("HTC_Touch_Diamond2_T5353 Mozilla/4.0
 * (compatible; ...)"). */
size_t morvik_field_len(const char *from)
{
    size_t n = 0, open = 0, open_at = 0;
    for (; from[n] && from[n] != ';'; n++) {
        if (from[n] == '(') {
            if (open++ == 0) open_at = n;
        } else if (from[n] == ')') {
            if (open == 0) break;
            open--;
        }
    }
    if (open > 0) n = open_at;
    for (size_t i = 0; i + 4 <= n; i++) {
        if (from[i] != ' ') continue;
        if ((i + 6 <= n && (strncmp(from + i, " Build/", 7) == 0 || strncmp(from + i, " MIUI/", 6) == 0)) ||
            (i + 9 <= n && strncmp(from + i, " Mozilla/", 9) == 0) || morvik_is_firmware(from + i + 1, n - i - 1)) {
            n = i;
            break;
        }
    }
    while (n > 0 && (from[n - 1] == ' ' || from[n - 1] == '\t')) n--;
    return n;
}

/* The skip of a placeholder that goes on as ":N}" at v (N one to three
 * digits): the characters read up to and with the '}', and N in skip; 0
 * when v does not go on so. */
size_t morvik_skip_suffix(const char *v, size_t *skip)
{
    if (v[0] != ':' || !morvik_is_digit(v[1])) return 0;
    size_t n = 0, i = 1;
    for (; i <= 3 && morvik_is_digit(v[i]); i++) n = n * 10 + static_cast<size_t>(v[i] - '0');
    if (v[i] != '}') return 0;
    *skip = n;
    return i + 1;
}

/* A language tag (en, en-us, zh_CN, es-419, zh-Hant): two or three letters,
 * then perhaps a '-' or '_' and a region of two letters or three digits, or
 * a script of four letters. Model codes such as XQ-CT54 or AB-12 mix
 * letters and digits there, or have two digits. */
bool morvik_is_language(const char *f, size_t n)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    size_t i = 0;
    while (i < n && letter(f[i])) i++;
    if (i < 2 || i > 3) return false;
    if (i == n) return true;
    if (f[i] != '-' && f[i] != '_') return false;
    const char *sub = f + i + 1;
    size_t len = n - i - 1, letters = 0, digits = 0;
    for (size_t k = 0; k < len; k++) {
        letters += letter(sub[k]);
        digits += morvik_is_digit(sub[k]);
    }
    return (letters == len && (len == 2 || len == 4)) || (digits == len && len == 3);
}

/* Whether the n bytes at f are, case ignored, the word w. */
bool morvik_is_word(const char *f, size_t n, const char *w)
{
    size_t i = 0;
    for (; i < n && w[i]; i++) {
        if (morvik_lower(f[i]) != w[i]) return false;
    }
    return i == n && !w[i];
}

/* A field that stands after a system's token in place of a device: a
 * language tag, or a word that says what kind of device or system it is
 * (Firefox writes "Android 13; Mobile; rv:109.0", Opera Mobile "Android
 * 2.3.3; Linux; Opera Mobi/..."). */
bool morvik_names_no_device(const char *f, size_t n)
{
    for (const char *w : {"mobile", "tablet", "tv", "linux", "u", "wv"}) {
        if (morvik_is_word(f, n, w)) return true;
    }
    return morvik_is_language(f, n);
}

/* Fields ${next:NAME} passes over before the one it gives. */
constexpr int morvik_next_skips = 3;

/* ${next:NAME} once NAME is found at at: the field after the one at stands
 * in, when a ';' ends that one, fields that name no device passed over. A
 * field of one character (Chrome's reduced "Android 10; K") or one with a
 * '/' or ':' (a product token, "rv:109.0") names no device either. */
void morvik_put_next(morvik_out &out, const char *at)
{
    const char *p = at;
    for (int fields = 0; fields <= morvik_next_skips; fields++) {
        while (*p && *p != ';' && *p != ')') p++;
        if (*p != ';') return;
        p++;
        while (*p == ' ' || *p == '\t') p++;
        size_t n = morvik_field_len(p);
        if (morvik_names_no_device(p, n)) continue;
        if (n > 1 && !memchr(p, '/', n) && !memchr(p, ':', n)) out.put(p, n);
        return;
    }
}

/* The n bytes at from less their first skip, into out. */
void morvik_put_from(morvik_out &out, const char *from, size_t n, size_t skip)
{
    if (skip < n) out.put(from + skip, n - skip);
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
            o.put(match, morvik_match_len(match, len));
            v += 8;
        } else if (morvik_starts(v, "${field}")) {
            o.put(match, morvik_field_len(match));
            v += 8;
        } else if (size_t skip = 0, took = 0; morvik_starts(v, "${match") && (took = morvik_skip_suffix(v + 7, &skip))) {
            morvik_put_from(o, match, morvik_match_len(match, len), skip);
            v += 7 + took;
        } else if (morvik_starts(v, "${field") && (took = morvik_skip_suffix(v + 7, &skip))) {
            morvik_put_from(o, match, morvik_field_len(match), skip);
            v += 7 + took;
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
        } else if (morvik_starts(v, "${next:") && strchr(v + 7, '}') &&
                   static_cast<size_t>(strchr(v + 7, '}') - (v + 7)) <= morvik_name_max) {
            const char *name = v + 7;
            size_t n = static_cast<size_t>(strchr(name, '}') - name);
            const char *at = morvik_find_token(text, text_len, name, n);
            if (at) morvik_put_next(o, at);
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
