/*
 * User-Agent Client Hints: the Sec-CH-UA request headers, parsed as the
 * structured fields they are (lists of strings with parameters, booleans,
 * strings), for kestrel:parse/1. Nothing here depends on the Erlang runtime,
 * so the parsers are tested and fuzzed on their own.
 *
 *     Sec-CH-UA                    "Chromium";v="116", "Not)A;Brand";v="24", "Google Chrome";v="116"
 *     Sec-CH-UA-Full-Version-List  the same with full versions ("116.0.5845.96")
 *     Sec-CH-UA-Mobile             ?0 or ?1
 *     Sec-CH-UA-Platform           "Windows"
 *     Sec-CH-UA-Platform-Version   "15.0.0"
 *     Sec-CH-UA-Model              "Pixel 7"
 *
 * A hint that does not parse, or holds more than its buffer, is ignored as
 * if it were absent: a malformed header never changes a result.
 */
#ifndef KESTREL_HINTS_H
#define KESTREL_HINTS_H

#include <stddef.h>

#define KESTREL_HINT_TEXT 96       /* longest hint string kept, NUL excluded */
#define KESTREL_HINT_INPUT 8192    /* longest header value parsed */

/* The hints of one request, as far as they parse. */
typedef struct kestrel_hints {
    char brand[KESTREL_HINT_TEXT + 1];            /* the most specific brand, in kestrel's names ("Chrome") */
    char brand_version[KESTREL_HINT_TEXT + 1];    /* its version */
    char platform[KESTREL_HINT_TEXT + 1];         /* the OS, in kestrel's names ("Windows", "ChromeOS") */
    char platform_version[KESTREL_HINT_TEXT + 1]; /* the OS version, Windows mapped to 7..11 */
    char model[KESTREL_HINT_TEXT + 1];            /* the device model */
    int mobile;                                   /* 1 or 0 from Sec-CH-UA-Mobile, -1 without */
    int have_brand, have_platform, have_platform_version, have_model;
} kestrel_hints;

/* An empty set of hints. */
void kestrel_hints_init(kestrel_hints *h);

/* The header values, each with its length; null for a header not sent. The
 * full version list wins over Sec-CH-UA for the brand. Returns whether any
 * hint was taken. */
int kestrel_hints_parse(kestrel_hints *h, const char *ua_list, size_t ua_list_len, const char *full_list,
                        size_t full_list_len, const char *mobile, size_t mobile_len, const char *platform,
                        size_t platform_len, const char *platform_version, size_t platform_version_len,
                        const char *model, size_t model_len);

/* ---- structured fields --------------------------------------------------- */

/* A brand list: chooses the most specific brand (GREASE brands skipped,
 * "Chromium" only when nothing else is there) and its "v" parameter. 1 when
 * a brand was chosen, 0 when none or the list is malformed. */
int kestrel_sf_brand(const char *v, size_t n, char *brand, size_t brand_cap, char *version, size_t version_cap);
/* A string item (parameters allowed and ignored). 1 and the unescaped text
 * in out, or 0. */
int kestrel_sf_string(const char *v, size_t n, char *out, size_t cap);
/* A boolean item. 1 and *out 0 or 1, or 0. */
int kestrel_sf_boolean(const char *v, size_t n, int *out);

#endif
