/*
 * User-Agent Client Hints as structured fields: a small parser for the
 * items, parameters and lists the Sec-CH-UA headers use, and the choice of
 * brand and the Windows version mapping on top of it.
 *
 * Every read is bounded by the value's length (values need no NUL) and every
 * write by the buffer it goes to; anything that does not parse gives 0.
 */
#include "morvik_client.h"

#include <string.h>
#include <strings.h>

namespace {

/* ---- the cursor ------------------------------------------------------------ */

struct morvik_sf_cursor {
    const char *p;
    const char *end;
};

bool morvik_sf_more(const morvik_sf_cursor &s) { return s.p < s.end; }

char morvik_sf_peek(const morvik_sf_cursor &s) { return s.p < s.end ? *s.p : '\0'; }

void morvik_sf_spaces(morvik_sf_cursor &s)
{
    while (s.p < s.end && *s.p == ' ') s.p++;
}

/* Optional whitespace of a list: spaces and tabs. */
void morvik_sf_ows(morvik_sf_cursor &s)
{
    while (s.p < s.end && (*s.p == ' ' || *s.p == '\t')) s.p++;
}

bool morvik_hint_is_digit(char c) { return c >= '0' && c <= '9'; }
bool morvik_hint_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool morvik_hint_is_lcalpha(char c) { return c >= 'a' && c <= 'z'; }

/* The characters of a token after its first one. */
bool morvik_hint_is_tchar(char c)
{
    return morvik_hint_is_alpha(c) || morvik_hint_is_digit(c) || (c != '\0' && strchr("!#$%&'*+-.^_`|~:/", c) != nullptr);
}

/* ---- bare items --------------------------------------------------------------- */

enum morvik_sf_type { MORVIK_SF_BAD, MORVIK_SF_STRING, MORVIK_SF_OTHER, MORVIK_SF_TRUE, MORVIK_SF_FALSE };

/* A string: the unescaped text goes to out (cap bytes) when out is given; a
 * string that does not fit is a failure. */
morvik_sf_type morvik_sf_parse_string(morvik_sf_cursor &s, char *out, size_t cap)
{
    size_t n = 0;
    s.p++; /* the opening quote */
    for (;;) {
        /* A run of printable characters other than the quote and the
         * backslash goes over as it is. */
        const char *run = s.p;
        while (s.p < s.end && *s.p != '"' && *s.p != '\\' && static_cast<unsigned char>(*s.p - 0x20) < 0x5f) s.p++;
        size_t k = static_cast<size_t>(s.p - run);
        if (out) {
            if (n + k >= cap) return MORVIK_SF_BAD;
            memcpy(out + n, run, k);
            n += k;
        }
        if (s.p >= s.end) return MORVIK_SF_BAD; /* no closing quote */
        char c = *s.p++;
        if (c == '"') {
            if (out) out[n] = '\0';
            return MORVIK_SF_STRING;
        }
        /* A control or non-ASCII byte, or an escape of anything else than
         * the quote and the backslash. */
        if (c != '\\' || s.p >= s.end || (*s.p != '"' && *s.p != '\\')) return MORVIK_SF_BAD;
        if (out) {
            if (n + 1 >= cap) return MORVIK_SF_BAD;
            out[n++] = *s.p;
        }
        s.p++;
    }
}

morvik_sf_type morvik_sf_parse_number(morvik_sf_cursor &s)
{
    if (morvik_sf_peek(s) == '-') s.p++;
    int digits = 0;
    while (morvik_hint_is_digit(morvik_sf_peek(s)) && digits <= 15) {
        s.p++;
        digits++;
    }
    if (digits == 0 || digits > 15) return MORVIK_SF_BAD;
    if (morvik_sf_peek(s) == '.') {
        s.p++;
        int frac = 0;
        while (morvik_hint_is_digit(morvik_sf_peek(s)) && frac <= 3) {
            s.p++;
            frac++;
        }
        if (frac == 0 || frac > 3 || digits > 12) return MORVIK_SF_BAD;
    }
    return MORVIK_SF_OTHER;
}

morvik_sf_type morvik_sf_parse_bytes(morvik_sf_cursor &s)
{
    s.p++;
    while (s.p < s.end && *s.p != ':') {
        char c = *s.p++;
        if (!morvik_hint_is_alpha(c) && !morvik_hint_is_digit(c) && c != '+' && c != '/' && c != '=') return MORVIK_SF_BAD;
    }
    if (s.p >= s.end) return MORVIK_SF_BAD;
    s.p++;
    return MORVIK_SF_OTHER;
}

morvik_sf_type morvik_sf_bare_item(morvik_sf_cursor &s, char *out, size_t cap)
{
    char c = morvik_sf_peek(s);
    if (c == '"') return morvik_sf_parse_string(s, out, cap);
    if (c == '-' || morvik_hint_is_digit(c)) return morvik_sf_parse_number(s);
    if (c == ':') return morvik_sf_parse_bytes(s);
    if (c == '?') {
        s.p++;
        char b = morvik_sf_peek(s);
        if (b != '0' && b != '1') return MORVIK_SF_BAD;
        s.p++;
        return b == '1' ? MORVIK_SF_TRUE : MORVIK_SF_FALSE;
    }
    if (morvik_hint_is_alpha(c) || c == '*') {
        s.p++;
        while (morvik_hint_is_tchar(morvik_sf_peek(s))) s.p++;
        return MORVIK_SF_OTHER;
    }
    return MORVIK_SF_BAD;
}

/* Parameters after an item. The string value of the parameter named want
 * (when want is given) goes to out; *found says whether there was one. */
bool morvik_sf_params(morvik_sf_cursor &s, const char *want, char *out, size_t cap, bool *found)
{
    while (morvik_sf_peek(s) == ';') {
        s.p++;
        morvik_sf_spaces(s);
        const char *key = s.p;
        char c = morvik_sf_peek(s);
        if (!morvik_hint_is_lcalpha(c) && c != '*') return false;
        while (s.p < s.end && (morvik_hint_is_lcalpha(*s.p) || morvik_hint_is_digit(*s.p) || strchr("_-.*", *s.p))) s.p++;
        size_t key_len = static_cast<size_t>(s.p - key);
        bool wanted = want && key_len == strlen(want) && memcmp(key, want, key_len) == 0;
        if (morvik_sf_peek(s) == '=') {
            s.p++;
            char scratch[MORVIK_HINT_TEXT + 1];
            /* A value too long for its buffer fails like a malformed one:
             * no real hint comes near the limit. */
            morvik_sf_type t = morvik_sf_bare_item(s, wanted ? out : scratch, wanted ? cap : sizeof scratch);
            if (t == MORVIK_SF_BAD) return false;
            if (wanted) *found = t == MORVIK_SF_STRING;
        } else if (wanted) {
            *found = false; /* a bare key is the boolean true, not a version */
        }
    }
    return true;
}

/* An inner list, skipped: "(" items ")" and its parameters. */
bool morvik_sf_inner_list(morvik_sf_cursor &s)
{
    s.p++;
    for (;;) {
        morvik_sf_spaces(s);
        if (morvik_sf_peek(s) == ')') {
            s.p++;
            bool found = false;
            return morvik_sf_params(s, nullptr, nullptr, 0, &found);
        }
        char scratch[MORVIK_HINT_TEXT + 1];
        if (morvik_sf_bare_item(s, scratch, sizeof scratch) == MORVIK_SF_BAD) return false;
        bool found = false;
        if (!morvik_sf_params(s, nullptr, nullptr, 0, &found)) return false;
        char c = morvik_sf_peek(s);
        if (c != ' ' && c != ')') return false;
    }
}

/* A whole field holding one item; its value (a string to out) and type. */
morvik_sf_type morvik_sf_item(const char *v, size_t n, char *out, size_t cap)
{
    if (!v || n > MORVIK_HINT_INPUT) return MORVIK_SF_BAD;
    morvik_sf_cursor s{v, v + n};
    morvik_sf_spaces(s);
    morvik_sf_type t = morvik_sf_bare_item(s, out, cap);
    if (t == MORVIK_SF_BAD) return t;
    bool found = false;
    if (!morvik_sf_params(s, nullptr, nullptr, 0, &found)) return MORVIK_SF_BAD;
    morvik_sf_spaces(s);
    return morvik_sf_more(s) ? MORVIK_SF_BAD : t;
}

/* ---- brands -------------------------------------------------------------------- */

/* GREASE brands are made to look unlike any real one: "Not" and "Brand"
 * with punctuation between, in ever new shapes. */
bool morvik_hint_is_grease(const char *brand)
{
    const char *b = brand;
    while (*b == ' ') b++;
    if (strncasecmp(b, "not", 3) == 0 && strcasestr(b, "brand")) return true;
    return strpbrk(brand, "();:=?/") != nullptr;
}

/* Brands as the headers name them, and as kestrel names the browser. */
const struct {
    const char *brand;
    const char *name;
} morvik_hint_brand_names[] = {
    {"Google Chrome", "Chrome"},
    {"Microsoft Edge", "Edge"},
    {"Yandex", "Yandex Browser"},
    {"YaBrowser", "Yandex Browser"},
    {"NAVER Whale", "Whale"},
    {"Opera", "Opera"},
    {"Opera GX", "Opera GX"},
    {"Brave", "Brave"},
    {"Samsung Internet", "Samsung Internet"},
    {"Vivaldi", "Vivaldi"},
    {"DuckDuckGo", "DuckDuckGo"},
    {"HeadlessChrome", "HeadlessChrome"},
    {"Android WebView", "Android WebView"},
};

/* A brand that names a headless browser ("HeadlessChrome", "Headless
 * Chrome"): an automated client, whatever else it claims. */
bool morvik_hint_is_headless(const char *brand) { return strcasestr(brand, "headless") != nullptr; }

/* A brand of nothing but blanks names no browser. */
bool morvik_hint_is_blank(const char *brand) { return brand[strspn(brand, " \t")] == '\0'; }

void morvik_hint_copy(char *out, size_t cap, const char *s)
{
    size_t n = strnlen(s, cap - 1);
    memcpy(out, s, n);
    out[n] = '\0';
}

const char *morvik_hint_brand_name(const char *brand)
{
    for (const auto &b : morvik_hint_brand_names) {
        if (strcasecmp(brand, b.brand) == 0) return b.name;
    }
    return brand;
}

/* Platforms as the header names them, and as kestrel names the system. */
const char *morvik_hint_platform_name(const char *platform)
{
    if (strcasecmp(platform, "Chrome OS") == 0 || strcasecmp(platform, "Chromium OS") == 0 ||
        strcasecmp(platform, "ChromeOS") == 0)
        return "ChromeOS";
    if (strcasecmp(platform, "macOS") == 0 || strcasecmp(platform, "Mac OS X") == 0) return "macOS";
    return platform;
}

/* Windows reports its own version scheme: 0.1 is 7, 0.2 is 8, 0.3 is 8.1,
 * 1 to 10 are Windows 10, 13 and up Windows 11. */
const char *morvik_hint_windows_version(const char *v)
{
    long major = 0;
    const char *p = v;
    if (!morvik_hint_is_digit(*p)) return nullptr;
    while (morvik_hint_is_digit(*p) && major < 100000) major = major * 10 + (*p++ - '0');
    if (major == 0) {
        if (strncmp(v, "0.1", 3) == 0) return "7";
        if (strncmp(v, "0.2", 3) == 0) return "8";
        if (strncmp(v, "0.3", 3) == 0) return "8.1";
        return nullptr;
    }
    if (major <= 10) return "10";
    if (major >= 13) return "11";
    return nullptr;
}

}  // namespace

int morvik_sf_string(const char *v, size_t n, char *out, size_t cap)
{
    if (!out || cap == 0) return 0;
    return morvik_sf_item(v, n, out, cap) == MORVIK_SF_STRING;
}

int morvik_sf_boolean(const char *v, size_t n, int *out)
{
    morvik_sf_type t = morvik_sf_item(v, n, nullptr, 0);
    if (t != MORVIK_SF_TRUE && t != MORVIK_SF_FALSE) return 0;
    *out = t == MORVIK_SF_TRUE;
    return 1;
}

int morvik_sf_brand(const char *v, size_t n, char *brand, size_t brand_cap, char *version, size_t version_cap)
{
    if (!v || n > MORVIK_HINT_INPUT || !brand || !version || brand_cap == 0 || version_cap == 0) return 0;
    morvik_sf_cursor s{v, v + n};
    char best[MORVIK_HINT_TEXT + 1] = "", best_version[MORVIK_HINT_TEXT + 1] = "";
    bool have = false, best_is_chromium = false, best_is_headless = false;
    morvik_sf_spaces(s);
    if (!morvik_sf_more(s)) return 0;
    for (;;) {
        if (morvik_sf_peek(s) == '(') {
            if (!morvik_sf_inner_list(s)) return 0;
        } else {
            char name[MORVIK_HINT_TEXT + 1], ver[MORVIK_HINT_TEXT + 1] = "";
            morvik_sf_type t = morvik_sf_bare_item(s, name, sizeof name);
            if (t == MORVIK_SF_BAD) return 0;
            bool found = false;
            if (!morvik_sf_params(s, "v", ver, sizeof ver, &found)) return 0;
            if (t == MORVIK_SF_STRING && !morvik_hint_is_grease(name) && !morvik_hint_is_blank(name)) {
                bool chromium = strcasecmp(name, "Chromium") == 0;
                bool headless = morvik_hint_is_headless(name);
                /* The first brand that is more than the engine wins, and a
                 * headless brand over every other: it tells what the client is. */
                if (!have || (best_is_chromium && !chromium) || (headless && !best_is_headless)) {
                    morvik_hint_copy(best, sizeof best, name);
                    morvik_hint_copy(best_version, sizeof best_version, found ? ver : "");
                    have = true;
                    best_is_chromium = chromium;
                    best_is_headless = headless;
                }
            }
        }
        morvik_sf_ows(s);
        if (!morvik_sf_more(s)) break;
        if (morvik_sf_peek(s) != ',') return 0;
        s.p++;
        morvik_sf_ows(s);
        if (!morvik_sf_more(s)) return 0; /* a trailing comma */
    }
    if (!have) return 0;
    morvik_hint_copy(brand, brand_cap, morvik_hint_brand_name(best));
    morvik_hint_copy(version, version_cap, best_version);
    return 1;
}

void morvik_hints_init(morvik_hints *h)
{
    memset(h, 0, sizeof *h);
    h->mobile = -1;
}

int morvik_hints_parse(morvik_hints *h, const char *ua_list, size_t ua_list_len, const char *full_list,
                        size_t full_list_len, const char *mobile, size_t mobile_len, const char *platform,
                        size_t platform_len, const char *platform_version, size_t platform_version_len,
                        const char *model, size_t model_len)
{
    morvik_hints_init(h);
    if (full_list && morvik_sf_brand(full_list, full_list_len, h->brand, sizeof h->brand, h->brand_version,
                                      sizeof h->brand_version))
        h->have_brand = 1;
    else if (ua_list && morvik_sf_brand(ua_list, ua_list_len, h->brand, sizeof h->brand, h->brand_version,
                                         sizeof h->brand_version))
        h->have_brand = 1;
    h->headless = h->have_brand && morvik_hint_is_headless(h->brand);

    int m = 0;
    if (mobile && morvik_sf_boolean(mobile, mobile_len, &m)) h->mobile = m;

    char text[MORVIK_HINT_TEXT + 1];
    if (platform && morvik_sf_string(platform, platform_len, text, sizeof text) && text[0] &&
        strcasecmp(text, "Unknown") != 0) {
        morvik_hint_copy(h->platform, sizeof h->platform, morvik_hint_platform_name(text));
        h->have_platform = 1;
    }
    /* A version means something only with the platform it belongs to. */
    if (h->have_platform && platform_version &&
        morvik_sf_string(platform_version, platform_version_len, text, sizeof text) && text[0]) {
        const char *v = strcmp(h->platform, "Windows") == 0 ? morvik_hint_windows_version(text) : text;
        if (v) {
            morvik_hint_copy(h->platform_version, sizeof h->platform_version, v);
            h->have_platform_version = 1;
        }
    }
    if (model && morvik_sf_string(model, model_len, text, sizeof text) && text[0]) {
        morvik_hint_copy(h->model, sizeof h->model, text);
        h->have_model = 1;
    }
    return h->have_brand || h->mobile >= 0 || h->have_platform || h->have_model;
}

int morvik_hints_parse_cpu(morvik_hints *h, const char *arch, size_t arch_len, const char *bitness, size_t bitness_len)
{
    char a[MORVIK_HINT_TEXT + 1], b[MORVIK_HINT_TEXT + 1] = "";
    h->cpu = nullptr;
    if (!arch || !morvik_sf_string(arch, arch_len, a, sizeof a)) return 0;
    if (bitness && !morvik_sf_string(bitness, bitness_len, b, sizeof b)) b[0] = '\0';
    const bool is64 = strcmp(b, "64") == 0;
    if (strcasecmp(a, "x86") == 0) h->cpu = is64 ? "amd64" : "ia32";
    else if (strcasecmp(a, "arm") == 0) h->cpu = is64 ? "arm64" : "arm";
    /* Without the bitness the 64-bit form stays open to the User-Agent. */
    h->cpu_bitness = b[0] == '\0' ? 0 : is64 ? 64 : 32;
    return h->cpu != nullptr;
}
