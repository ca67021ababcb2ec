/*
 * morvik: a User-Agent classifier on top of a dtree pattern tree.
 *
 *     morvik_index
 *      |- dti    the pattern tree; owns every byte of the index
 *      |          pattern node --payload--> morvik_keyvalue (the class)
 *      |                       --cparam---> morvik_keyvalue (chain partner) or null
 *      `- error  the record handed out when nothing matches ("serror" until a
 *                loader names it)
 *
 *     morvik_keyvalue { id, keys[size], values[size], size }
 *
 * All patterns of one identifier share one record, and consecutive records
 * with the same keys may share one keys array, so records are read-only once
 * the index is built. Everything lives in the tree's data slabs and goes with
 * morvik_free(). Lookups only read the index: any number of threads may
 * classify against one index while nobody loads or frees it.
 */
#ifndef MORVIK_CLIENT_H
#define MORVIK_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "dtree_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MORVIK_VERSION "Morvik 2.2.10"

typedef struct morvik_keyvalue {
    const char *id;      /* class identifier; never null once reachable */
    const char **keys;   /* size attribute names */
    const char **values; /* size values; an entry may be null (key without value) */
    uint16_t size;       /* number of pairs; 0 allows null arrays */
} morvik_keyvalue;

struct morvik_signs;

typedef struct morvik_index {
    dtree_dt_index dti;    /* the pattern tree and all memory of the index */
    morvik_keyvalue error; /* the record of "nothing matched"; size is always 0 */
    const struct morvik_signs *signs; /* the signs anywhere ("?text" entries), or null; in dti's data slabs */
} morvik_index;

/* Why a load failed (morvik_load_info.failure). */
#define MORVIK_LOAD_OK 0     /* the load succeeded */
#define MORVIK_LOAD_OPEN 1   /* a file could not be opened (or a path was too long) */
#define MORVIK_LOAD_READ 2   /* reading a file failed part way */
#define MORVIK_LOAD_NODES 3  /* the tree's 65,535 nodes were used up */
#define MORVIK_LOAD_DATA 4   /* the tree's 512 data slabs were used up */
#define MORVIK_LOAD_MEMORY 5 /* the system allocator refused a slab */

/* What a load read and what it could not use. The loaders' results stay
 * what they always were; this says what they leave unsaid. */
typedef struct morvik_load_info {
    long lines;           /* lines read: the dtree loader's result */
    long entries;         /* entry lines, or OpenDDR builder patterns, handed to the tree */
    long stored;          /* of these, the ones that stored their pattern */
    long duplicates;      /* of these, exact repeats of an entry already stored (nothing lost) */
    long blank_lines;     /* empty or blank lines (nothing lost) */
    long bad_lines;       /* lost: other lines without an id field, or starting with NUL */
    long overlong_lines;  /* lost: lines over 10,238 characters, skipped whole */
    long long_patterns;   /* lost: patterns over 127 characters, not stored */
    long unstored;        /* lost: patterns stored nowhere for another reason (empty, a byte
                             the tree cannot hold, an unclosed set, a leading '?') */
    long cut_patterns;    /* patterns stored, but with variants cut by the walk budget */
    long truncated_files; /* OpenDDR resource files that end before their closing tag */
    int failure;          /* MORVIK_LOAD_OK, or why the load failed */
} morvik_load_info;

/* The number of losses info records (bad, overlong, long, unstored, cut and
 * truncated): 0 means the index holds everything its files said. */
MORVIK_EXPORT long morvik_load_losses(const morvik_load_info *info);
/* The losses of info as one line of text ("2 bad lines, 1 patterns not
 * stored"; empty without losses) in buf of cap bytes, cut short to fit. */
#define MORVIK_LOSSES_TEXT 256 /* a buffer that holds every description */
MORVIK_EXPORT char *morvik_describe_losses(const morvik_load_info *info, char *buf, size_t cap);

/* ---- lifecycle ------------------------------------------------------- */

MORVIK_EXPORT void morvik_init_index(morvik_index *di);
MORVIK_EXPORT void morvik_free(morvik_index *di);

/* ---- loading and writing (morvik_file, openddr_client) --------------- */

/* Reads a dtree file; the number of lines read, or -1 (index left empty).
 * Both loaders start from a fresh index: what di held before is not
 * released, so call morvik_free on a loaded index before loading it again.
 * A load that lost something (see morvik_load_info) says so in one line on
 * standard error. */
MORVIK_EXPORT int morvik_load_file(morvik_index *di, const char *path);
/* morvik_load_file, filling *info (which may be null) and printing nothing
 * but the loader's "cannot open" line: the caller reports the losses. */
MORVIK_EXPORT int morvik_load_file_info(morvik_index *di, const char *path, morvik_load_info *info);
/* Writes the index as a dtree file; the number of entry lines, or -1. */
MORVIK_EXPORT int morvik_write_file(const morvik_index *di, const char *outFile);
/* Builds the index from an OpenDDR resource directory; device elements
 * read from the builder files, or -1 (index left empty). */
MORVIK_EXPORT int openddr_load_resources(morvik_index *di, const char *path);
/* openddr_load_resources, filling *info (which may be null) and leaving the
 * report of losses to the caller. */
MORVIK_EXPORT int openddr_load_resources_info(morvik_index *di, const char *path, morvik_load_info *info);

/* ---- every line as the loader reads it (morvik_file) -----------------------
 *
 * morvik_load_file_lint loads a file exactly as morvik_load_file_info does
 * and hands each line to a callback as soon as the loader is done with it,
 * with the line's kind and what the loader made of it. Tools that check a
 * file (morvik lint) read the file through this call, so they can never
 * disagree with the loader. */

/* The kinds of line (morvik_line.kind). */
#define MORVIK_LINE_ENTRY 1          /* an entry line handed to the tree */
#define MORVIK_LINE_BLANK 2          /* empty or blank: skipped, nothing lost */
#define MORVIK_LINE_BAD 3            /* no id field, or a NUL first: skipped */
#define MORVIK_LINE_OVERLONG 4       /* over 10,238 characters: skipped whole */
#define MORVIK_LINE_COMMENT 5        /* '#' and anything but '$', '@', '!' */
#define MORVIK_LINE_OPTION 6         /* "#$word" that set an index flag */
#define MORVIK_LINE_OPTION_UNKNOWN 7 /* "#$word" that matched no option: ignored */
#define MORVIK_LINE_ERROR_ID 8       /* "#@id" */
#define MORVIK_LINE_CACHE 9          /* "#!a,b,c" */
#define MORVIK_LINE_SIGN 10          /* an entry line whose pattern starts with '?': a sign anywhere */

#define MORVIK_LINE_PAIRS 30 /* pairs the loader keeps from one entry line */

/* One line and what the loader made of it. Texts point into buffers of the
 * loader and are valid during the callback only. */
typedef struct morvik_line {
    long number;         /* 1 for the first line of the file */
    int kind;            /* MORVIK_LINE_* */
    const char *text;    /* the line as read, newline excluded; an overlong line's first 10,238 characters */
    size_t text_len;     /* its length (up to an embedded NUL, which ends a line's text) */
    dtree_flag_f sflags; /* index flags in force after the line */
    /* Entry and sign lines only (zero or null otherwise): */
    const char *pattern;          /* the pattern handed to the tree, anchors removed (a sign's text after '?') */
    size_t pattern_len;           /* its length */
    const char *id;               /* the identifier field */
    size_t id_len;                /* its length */
    const char *type;             /* the type field as written (trimmed), or null without one */
    const char *chain;            /* the chain identifier, or null without one */
    dtree_flag_f flag;            /* the type bit inserted */
    unsigned int pos;             /* the position inserted (type field, limits, then anchors) */
    unsigned int rank;            /* the rank inserted */
    int dir;                      /* the chain direction inserted */
    long type_pos;                /* the position the type field wrote, before limits and anchors */
    long type_rank;               /* the rank the type field wrote, before limits */
    long chain_dir;               /* the direction the chain field wrote, before limits */
    int pairs;                    /* pairs read from the line, 0..30 */
    const char *keys[MORVIK_LINE_PAIRS];   /* their keys */
    const char *values[MORVIK_LINE_PAIRS]; /* their values; null for a key without value */
    int pairs_cut;                /* 1 when the line went on after its 30th pair (the rest is ignored) */
    const char *dropped_key;      /* a key still waiting for its value at the end of the line, which is dropped */
    const morvik_keyvalue *record; /* the record the pattern went to */
    const morvik_keyvalue *chain_record; /* the chain record, or null */
    int pairs_taken;              /* 1 when the line's pairs became the record's; 0 when it had pairs already */
    int result;                   /* dtree_add_entry's result: 1 stored somewhere, 0 stored nowhere */
    dtree_add_report add;         /* what the insertion did */
} morvik_line;

/* Called once per line, in file order. */
typedef void (*morvik_line_fn)(void *ctx, const morvik_line *line);

/* morvik_load_file_info, calling fn(ctx, line) for every line read (fn may
 * be null). The result, the index and *info are those of
 * morvik_load_file_info. */
MORVIK_EXPORT int morvik_load_file_lint(morvik_index *di, const char *path, morvik_load_info *info,
                                        morvik_line_fn fn, void *ctx);

/* ---- lookups ---------------------------------------------------------- */

/* Where in a classified text the winning pattern matched: the first byte and
 * the number of bytes. For a completed chain it is the pattern whose record
 * won. {0, 0} with the error record. */
typedef struct morvik_match {
    size_t start;  /* offset of the match in the text */
    size_t length; /* bytes matched */
} morvik_match;

MORVIK_EXPORT const morvik_keyvalue *morvik_classify(const morvik_index *di, const char *str);
/* morvik_classify, also filling *m (which may be null) with where the
 * winning pattern matched. */
MORVIK_EXPORT const morvik_keyvalue *morvik_classify_match(const morvik_index *di, const char *str,
                                                           morvik_match *m);
MORVIK_EXPORT const morvik_keyvalue *morvik_get(const morvik_index *di, const char *str);
MORVIK_EXPORT const char *morvik_get_kvalue(const morvik_keyvalue *kvd, const char *key);
MORVIK_EXPORT const char **morvik_get_value_pos(morvik_keyvalue *kvd, const char *key);
MORVIK_EXPORT const char *morvik_get_id(void *payload);
MORVIK_EXPORT const char *morvik_get_version(void);

/* ---- value templates (morvik_template) ------------------------------------
 *
 * A file with the directive "#$templates" (MORVIK_SFLAG_TEMPLATES) may give
 * values as templates, filled in from the classified text relative to the
 * winning match: ${match} the matched text (without delimiters " ;)," at its
 * end), ${field} the field the match
 * starts (up to ';' or ')', without " Build/..."), ${version} the version
 * after the match, ${version:NAME} the version after the token NAME anywhere
 * in the text, $$ a '$'. The records keep the template text; callers expand
 * it with morvik_expand_value. */

#define MORVIK_SFLAG_TEMPLATES 0x20 /* index flag: values may be templates */
#define MORVIK_TEMPLATE_MAX 128     /* longest expanded value, NUL excluded */

/* Whether value is a template of di (di holds templates and value has a
 * placeholder in it). */
MORVIK_EXPORT int morvik_is_template(const morvik_index *di, const char *value);
/* The value as the text str gives it, m being where the winning pattern
 * matched (morvik_classify_match): value itself when it is no template,
 * else the expansion written into out (cap bytes, at most
 * MORVIK_TEMPLATE_MAX + 1 are used), or null when it expands to nothing
 * (or out is missing). */
MORVIK_EXPORT const char *morvik_expand_value(const morvik_index *di, const char *value, const char *str,
                                              const morvik_match *m, char *out, size_t cap);
/* Expands value as a template whatever the index says (a caller's own
 * template such as "${version}"): out, or null when it gives nothing. */
MORVIK_EXPORT const char *morvik_expand_template(const char *value, const char *str, const morvik_match *m,
                                                 char *out, size_t cap);

/* ---- Client Hints (morvik_hints) -------------------------------------------
 *
 * The User-Agent Client Hints request headers, parsed as the structured
 * fields they are:
 *
 *     Sec-CH-UA                    "Chromium";v="116", "Not)A;Brand";v="24", "Google Chrome";v="116"
 *     Sec-CH-UA-Full-Version-List  the same with full versions ("116.0.5845.96")
 *     Sec-CH-UA-Mobile             ?0 or ?1
 *     Sec-CH-UA-Platform           "Windows"
 *     Sec-CH-UA-Platform-Version   "15.0.0"
 *     Sec-CH-UA-Model              "Pixel 7"
 *
 * A hint that does not parse, or holds more than its buffer, is ignored as
 * if it were absent: a malformed header never changes a result. */

#define MORVIK_HINT_TEXT 96    /* longest hint string kept, NUL excluded */
#define MORVIK_HINT_INPUT 8192 /* longest header value parsed */

/* The hints of one request, as far as they parse. */
typedef struct morvik_hints {
    char brand[MORVIK_HINT_TEXT + 1];            /* the most specific brand, in kestrel's names ("Chrome") */
    char brand_version[MORVIK_HINT_TEXT + 1];    /* its version */
    char platform[MORVIK_HINT_TEXT + 1];         /* the OS, in kestrel's names ("Windows", "ChromeOS") */
    char platform_version[MORVIK_HINT_TEXT + 1]; /* the OS version, Windows mapped to 7..11 */
    char model[MORVIK_HINT_TEXT + 1];            /* the device model */
    int mobile;                                  /* 1 or 0 from Sec-CH-UA-Mobile, -1 without */
    int have_brand, have_platform, have_platform_version, have_model;
} morvik_hints;

/* An empty set of hints. */
MORVIK_EXPORT void morvik_hints_init(morvik_hints *h);
/* The header values, each with its length; null for a header not sent. The
 * full version list wins over Sec-CH-UA for the brand. Returns whether any
 * hint was taken. */
MORVIK_EXPORT int morvik_hints_parse(morvik_hints *h, const char *ua_list, size_t ua_list_len, const char *full_list,
                                     size_t full_list_len, const char *mobile, size_t mobile_len,
                                     const char *platform, size_t platform_len, const char *platform_version,
                                     size_t platform_version_len, const char *model, size_t model_len);
/* A brand list: the most specific brand (GREASE brands skipped, "Chromium"
 * only when nothing else is there) and its "v" parameter. 1 when a brand
 * was chosen, 0 when none or the list is malformed. */
MORVIK_EXPORT int morvik_sf_brand(const char *v, size_t n, char *brand, size_t brand_cap, char *version,
                                  size_t version_cap);
/* A string item (parameters allowed and ignored): 1 and the unescaped text
 * in out, or 0. */
MORVIK_EXPORT int morvik_sf_string(const char *v, size_t n, char *out, size_t cap);
/* A boolean item: 1 and *out 0 or 1, or 0. */
MORVIK_EXPORT int morvik_sf_boolean(const char *v, size_t n, int *out);

/* ---- one call for everything (morvik_parse) ---------------------------------
 *
 * A parser couples a device, a browser and (optionally) an operating system
 * index with a table of the values it reads from their records, built once.
 * morvik_parse then classifies a User-Agent against all three, expands the
 * templates, applies the Client Hints (which win where they are present)
 * and says what the request is. The parser only reads its indexes, which
 * must outlive it; any number of threads may parse with one parser. */

typedef struct morvik_parser {
    const morvik_index *devices;  /* device patterns */
    const morvik_index *browsers; /* client patterns */
    const morvik_index *os;       /* operating system patterns, or null */
    void *fields;                 /* the values of every record, owned; morvik_parser_free releases them */
} morvik_parser;

/* What morvik_parse says about one request. Texts are null when unknown;
 * they point into buf, into the indexes or into the hints, and live as long
 * as these. */
typedef struct morvik_parsed {
    const char *browser, *browser_version, *engine, *client_type; /* client_type as in the data */
    const char *os, *os_version, *os_family;
    const char *device_type, *brand, *model; /* device_type as in the data */
    int is_mobile, is_tablet, is_bot;        /* 0 or 1 */
    int from_hints;                          /* 1 when a Client Hint was taken */
    const morvik_keyvalue *device_record;    /* the records that won */
    const morvik_keyvalue *browser_record;
    const morvik_keyvalue *os_record;        /* null without an os index */
    char buf[11][MORVIK_TEMPLATE_MAX + 1];   /* expanded templates */
    morvik_match device_match;               /* where the winning patterns matched, for expanding */
    morvik_match browser_match;              /* the records' other values (morvik_expand_value) */
    morvik_match os_match;                   /* {0, 0} without an os index */
} morvik_parsed;

/* 0, or -1 when memory for the table runs out (p is then empty). */
MORVIK_EXPORT int morvik_parser_init(morvik_parser *p, const morvik_index *devices, const morvik_index *browsers,
                                     const morvik_index *os);
MORVIK_EXPORT void morvik_parser_free(morvik_parser *p);
/* Parses ua (NUL-terminated; null reads as empty) with hints (null for none). */
MORVIK_EXPORT void morvik_parse(const morvik_parser *p, const char *ua, const morvik_hints *hints, morvik_parsed *out);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK_CLIENT_H */
