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
#include "morvik_fields.h"
#include "morvik_version.h" /* MORVIK_VERSION, written by the build from the file VERSION */

#ifdef __cplusplus
extern "C" {
#endif


typedef struct morvik_keyvalue {
    const char *id;      /* class identifier; never null once reachable */
    const char **keys;   /* size attribute names */
    const char **values; /* size values; an entry may be null (key without value) */
    uint16_t size;       /* number of pairs; 0 allows null arrays */
} morvik_keyvalue;

struct morvik_signs;

typedef struct morvik_index {
    dtree_dt_index dti;       /* the pattern tree and all memory of the index */
    morvik_keyvalue error;    /* the record of "nothing matched"; size is always 0 */
    const char *data_version; /* the file's "# data-version: V" comment line, V of it; null without */
    const struct morvik_signs *signs; /* the signs anywhere ("?text" entries), or null; in dti's data slabs */
} morvik_index;

/* A data version is at most this many bytes (longer ones are cut). */
#define MORVIK_DATA_VERSION_MAX 63
/* A content digest as text: SHA-256 as 64 lower-case hex digits and a NUL. */
#define MORVIK_DIGEST_TEXT 65

/* Why a load failed (morvik_load_info.failure). */
#define MORVIK_LOAD_OK 0     /* the load succeeded */
#define MORVIK_LOAD_OPEN 1   /* a file could not be opened (or a path was too long) */
#define MORVIK_LOAD_READ 2   /* reading a file failed part way */
#define MORVIK_LOAD_NODES 3  /* the tree's 65,535 nodes were used up */
#define MORVIK_LOAD_DATA 4   /* the tree's 512 data slabs were used up */
#define MORVIK_LOAD_MEMORY 5 /* the system allocator refused a slab */
#define MORVIK_LOAD_BINARY 6 /* not a dtree file: it holds a NUL byte (nul_offset says where) */
#define MORVIK_LOAD_NOTHING 7 /* not a dtree file: fewer than one in ten of the lines the loader
                                 tried to use stored a pattern, or none did */

/* What a load read and what it could not use. The loaders' results stay
 * what they always were; this says what they leave unsaid. */
typedef struct morvik_load_info {
    long lines;           /* lines read: the dtree loader's result */
    long entries;         /* entry lines, or OpenDDR builder patterns, handed to the tree */
    long stored;          /* of these, the ones that stored their pattern */
    long duplicates;      /* of these, exact repeats of an entry already stored (nothing lost) */
    long shadowed;        /* OpenDDR: of the stored paths, the ones left out again because a
                             strong entry of another record before them on their path is
                             always chosen there (nothing lost: see docs/dtree-format.md) */
    long blank_lines;     /* empty or blank lines (nothing lost) */
    long bad_lines;       /* lost: other lines without an id field, or starting with NUL */
    long overlong_lines;  /* lost: lines over 10,238 characters, skipped whole */
    long long_patterns;   /* lost: patterns over 127 characters, not stored */
    long unstored;        /* lost: patterns stored nowhere for another reason (empty, a byte
                             the tree cannot hold, an unclosed set, a leading '?') */
    long cut_patterns;    /* patterns stored, but with variants cut by the walk budget */
    long truncated_files; /* OpenDDR resource files that end before their closing tag */
    long unread_elements; /* lost: OpenDDR device, property and value elements the line reader
                             cannot read (not on one line, in a line over 1,046 characters, or
                             with an attribute form it does not read: single quotes, blanks
                             around '=', a missing id, name or value) */
    long nul_offset;      /* MORVIK_LOAD_BINARY: the offset of the file's first NUL byte */
    int failure;          /* MORVIK_LOAD_OK, or why the load failed */
    int sys_errno;        /* MORVIK_LOAD_OPEN, MORVIK_LOAD_READ: the system's errno of it
                             (ENOENT, EACCES, ENAMETOOLONG for a path too long...); else 0 */
    char digest[MORVIK_DIGEST_TEXT]; /* SHA-256 of the dtree file's bytes; "" for OpenDDR loads */
} morvik_load_info;

/* The number of losses info records (bad, overlong, long, unstored, cut,
 * truncated and unread elements): 0 means the index holds everything its files said. */
MORVIK_EXPORT long morvik_load_losses(const morvik_load_info *info);
/* The losses of info as one line of text ("2 bad lines, 1 patterns not
 * stored"; empty without losses) in buf of cap bytes, cut short to fit. */
#define MORVIK_LOSSES_TEXT 512 /* a buffer that holds every description */
MORVIK_EXPORT char *morvik_describe_losses(const morvik_load_info *info, char *buf, size_t cap);

/* The SHA-256 of the file at path, as loads record it in their digest:
 * 0, or -1 when the file cannot be read (out is then ""). */
MORVIK_EXPORT int morvik_digest_file(const char *path, char out[MORVIK_DIGEST_TEXT]);

/* ---- lifecycle ------------------------------------------------------- */

/* Makes di an empty index whose error record reads "serror". Allocates
 * and frees nothing: release a loaded index with morvik_free first. */
MORVIK_EXPORT void morvik_init_index(morvik_index *di);
/* Releases every byte the index holds (its tree and all its records,
 * strings and arrays), then morvik_init_index. Harmless twice. */
MORVIK_EXPORT void morvik_free(morvik_index *di);

/* ---- loading and writing (morvik_file, openddr_client) --------------- */

/* Reads a dtree file; the number of lines read, or -1 (index left empty).
 * Both loaders start from a fresh index: what di held before is not
 * released, so call morvik_free on a loaded index before loading it again.
 * A load that lost something (see morvik_load_info) says so in one line on
 * standard error. */
MORVIK_EXPORT int morvik_load_file(morvik_index *di, const char *path);
/* morvik_load_file, filling *info (which may be null) and printing nothing
 * but the loader's "cannot open" line: the caller reports the losses.
 * Unlike morvik_load_file it also refuses what is not a dtree file, with -1
 * and an empty index: a file holding a NUL byte anywhere (MORVIK_LOAD_BINARY,
 * found before any line is read), and a file of which nothing or almost
 * nothing loads (MORVIK_LOAD_NOTHING): no entry line stored a pattern, or the
 * lines lost (bad, overlong, patterns too long or not stored) are more than
 * nine times the entry lines that stored theirs (exact repeats count as
 * stored). The binding and the tool load through this call, so they accept
 * and refuse the same files. */
MORVIK_EXPORT int morvik_load_file_info(morvik_index *di, const char *path, morvik_load_info *info);

/* Where the library's messages about an index go (a file that cannot be
 * opened, losses, a failed allocation): one line of text without its
 * newline. A function that does nothing silences them. */
typedef dtree_message_fn morvik_message_fn;

typedef struct morvik_load_options {
    morvik_message_fn message; /* null: standard error, as the other loads */
    void *message_ctx;         /* handed to message */
} morvik_load_options;

/* morvik_load_file_info with options (null: as morvik_load_file_info). The
 * index keeps the message function for what the library says about it
 * later (morvik_write_file), until morvik_free. */
MORVIK_EXPORT int morvik_load_file_opts(morvik_index *di, const char *path, morvik_load_info *info,
                                        const morvik_load_options *opts);
/* Writes the index as a dtree file; the number of entry lines, or -1. */
MORVIK_EXPORT int morvik_write_file(const morvik_index *di, const char *outFile);
/* Builds the index from an OpenDDR resource directory; device elements
 * read from the builder files, or -1 (index left empty). */
MORVIK_EXPORT int openddr_load_resources(morvik_index *di, const char *path);
/* openddr_load_resources, filling *info (which may be null) and leaving the
 * report of losses to the caller. */
MORVIK_EXPORT int openddr_load_resources_info(morvik_index *di, const char *path, morvik_load_info *info);
/* openddr_load_resources_info with options, as morvik_load_file_opts. */
MORVIK_EXPORT int openddr_load_resources_opts(morvik_index *di, const char *path, morvik_load_info *info,
                                              const morvik_load_options *opts);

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

/* The class of the User-Agent str (NUL-terminated): the record of the
 * winning pattern, as docs/dtree-format.md tells how patterns compete
 * (a strong pattern at once, else the best weak, chain or none match), or
 * the index's error record when nothing matches or str is null. Never
 * null; only reads the index. */
MORVIK_EXPORT const morvik_keyvalue *morvik_classify(const morvik_index *di, const char *str);
/* morvik_classify, also filling *m (which may be null) with where the
 * winning pattern matched. */
MORVIK_EXPORT const morvik_keyvalue *morvik_classify_match(const morvik_index *di, const char *str,
                                                           morvik_match *m);
/* The record stored under exactly the pattern text str (a literal match of
 * the whole text, whatever the index's modes), or the error record. */
MORVIK_EXPORT const morvik_keyvalue *morvik_get(const morvik_index *di, const char *str);
/* The value of the record's first key equal to key ignoring ASCII case;
 * null when there is none or the key has no value (the two look alike). */
MORVIK_EXPORT const char *morvik_get_kvalue(const morvik_keyvalue *kvd, const char *key);
/* Where that value sits in kvd->values, so a caller can tell a bare key
 * from a missing one; null when no key matches. */
MORVIK_EXPORT const char **morvik_get_value_pos(morvik_keyvalue *kvd, const char *key);
/* The identifier of a payload read as a morvik_keyvalue (null for null):
 * the describing function dtree_print takes. */
MORVIK_EXPORT const char *morvik_get_id(void *payload);
/* MORVIK_VERSION, as the library was built. */
MORVIK_EXPORT const char *morvik_get_version(void);

/* ---- tables keyed by record (morvik_records) ------------------------------
 *
 * Callers that keep something per class record (a prepared answer, a
 * cached term) find it by the record's address: a record table maps each
 * record to a slot, and the caller keeps its data in arrays of
 * morvik_record_table_slots() elements indexed by that slot. The table is
 * sized once for the records it will hold, so slots never move. The parser
 * keeps one per index (morvik_parser_table), which callers may key their
 * own arrays by. */

typedef struct morvik_record_table {
    const morvik_keyvalue **records; /* mask + 1 slots (a power of two); null marks a free one */
    size_t mask;                     /* slots - 1; 0 for an empty table without slots */
    size_t count;                    /* records entered */
} morvik_record_table;

/* An empty table with room for records records, at most half full then;
 * 0, or -1 when memory runs out (t is then empty). */
MORVIK_EXPORT int morvik_record_table_init(morvik_record_table *t, size_t records);
MORVIK_EXPORT void morvik_record_table_free(morvik_record_table *t);

/* The number of slots, the size of the caller's arrays. */
static inline size_t morvik_record_table_slots(const morvik_record_table *t)
{
    return t->records ? t->mask + 1 : 0;
}

/* Where a record's probing starts: records are at least 8-byte aligned, so
 * the low bits are dropped before mixing. */
static inline size_t morvik_record_table_hash(const morvik_keyvalue *record, size_t mask)
{
    uint64_t h = (uint64_t)(uintptr_t)record >> 3;
    h *= UINT64_C(0x9E3779B97F4A7C15);
    return (size_t)(h >> 32) & mask;
}

/* The slot of record, or -1 when the table does not hold it. Inline: it
 * runs for every winner of every classification. */
static inline long morvik_record_table_find(const morvik_record_table *t, const morvik_keyvalue *record)
{
    if (!t->records || !record) return -1;
    for (size_t i = morvik_record_table_hash(record, t->mask);; i = (i + 1) & t->mask) {
        if (t->records[i] == record) return (long)i;
        if (!t->records[i]) return -1;
    }
}

/* The slot of record: its own, or a free one it now holds (*fresh, when
 * not null, set to 1 then, else 0). -1 for a null record, or for a new
 * one when the table is half full (it always takes the records it was made
 * for, and may take a few more). Inline, like the look-up:
 * a table is filled from every entry of an index, most records many times. */
static inline long morvik_record_table_add(morvik_record_table *t, const morvik_keyvalue *record, int *fresh)
{
    if (fresh) *fresh = 0;
    if (!t->records || !record) return -1;
    size_t i = morvik_record_table_hash(record, t->mask);
    for (; t->records[i]; i = (i + 1) & t->mask) {
        if (t->records[i] == record) return (long)i;
    }
    /* At most half full, so that every probe ends soon on a free slot. */
    if (2 * (t->count + 1) > t->mask + 1) return -1;
    t->records[i] = record;
    t->count++;
    if (fresh) *fresh = 1;
    return (long)i;
}

/* Called with each record; return nonzero to go on, 0 to stop. */
typedef int (*morvik_record_fn)(void *ctx, const morvik_keyvalue *record);

/* Calls fn(ctx, record) with the record of every entry of the index's tree,
 * in tree storage order, until fn returns 0: a record that several
 * patterns share comes once per pattern, and the error record, which no
 * entry holds, does not come. 1 when every call returned nonzero, else 0. */
MORVIK_EXPORT int morvik_each_record(const morvik_index *di, morvik_record_fn fn, void *ctx);

/* ---- value templates (morvik_template) ------------------------------------
 *
 * A file with the directive "#$templates" (MORVIK_SFLAG_TEMPLATES) may give
 * values as templates, filled in from the classified text relative to the
 * winning match: ${match} the matched text (without delimiters " ;)," at its
 * end), ${field} the field the match starts (up to ';' or ')', without
 * " Build/..."), ${match:N} and ${field:N} the same less their first N
 * bytes (N of one to three digits), ${version} the version
 * after the match, ${version:NAME} the version after the token NAME anywhere
 * in the text, ${next:NAME} the field after the one that token stands in
 * (language tags skipped), $$ a '$'. The records keep the template text; callers expand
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
 *     Sec-CH-UA-Arch               "x86" or "arm"
 *     Sec-CH-UA-Bitness            "64" or "32"
 *
 * A hint that does not parse, or holds more than its buffer, is ignored as
 * if it were absent: a malformed header never changes a result. */

#define MORVIK_HINT_TEXT 96    /* longest hint string kept, NUL excluded */
#define MORVIK_HINT_INPUT 8192 /* longest header value parsed */

/* The hints of one request, as far as they parse. */
typedef struct morvik_hints {
    char brand[MORVIK_HINT_TEXT + 1];            /* the browser the brand list names most specifically, in
                                                    kestrel's names ("Chrome"); not a device's brand */
    char brand_version[MORVIK_HINT_TEXT + 1];    /* its version */
    char platform[MORVIK_HINT_TEXT + 1];         /* the OS, in kestrel's names ("Windows", "ChromeOS") */
    char platform_version[MORVIK_HINT_TEXT + 1]; /* the OS version, Windows mapped to 7..11 */
    char model[MORVIK_HINT_TEXT + 1];            /* the device model */
    int mobile;                                  /* 1 or 0 from Sec-CH-UA-Mobile, -1 without */
    int have_brand, have_platform, have_platform_version, have_model;
    int headless;                                /* 1 when the brand is a headless browser's: a bot */
    const char *cpu;                             /* the architecture the arch and bitness hints give, in
                                                    morvik_parse's cpu vocabulary ("amd64"), or null */
    int cpu_bitness;                             /* 64 or 32 from Sec-CH-UA-Bitness, 0 without */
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
/* Adds Sec-CH-UA-Arch and Sec-CH-UA-Bitness (null for a header not sent) to
 * hints that morvik_hints_parse filled: "x86" and "arm" give amd64/ia32 and
 * arm64/arm by the bitness; without a bitness hint the 32-bit names, unless
 * morvik_parse finds the 64-bit form of the same architecture in the
 * User-Agent. Returns whether the arch hint was taken. */
MORVIK_EXPORT int morvik_hints_parse_cpu(morvik_hints *h, const char *arch, size_t arch_len, const char *bitness,
                                         size_t bitness_len);
/* A brand list: the most specific brand (GREASE and blank brands skipped,
 * "Chromium" only when nothing else is there, a headless brand such as
 * "HeadlessChrome" over any other) and its "v" parameter. 1 when a brand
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
#define MORVIK_MEMBER_MORVIK_KIND_TEXT(member) const char *member;
#define MORVIK_MEMBER_MORVIK_KIND_VERSION(member) const char *member;
#define MORVIK_MEMBER_MORVIK_KIND_FLAG(member) int member;
#define MORVIK_MEMBER(member, index, key, column, group, name, kind) MORVIK_MEMBER_##kind(member)

typedef struct morvik_parsed {
    /* The fields of morvik_fields.h in its order: browser, browser_version,
     * engine, client_type (as in the data), os, os_version, os_family,
     * device_type (as in the data), brand, model, then the flags is_mobile,
     * is_tablet and is_bot (0 or 1), and so on. */
    MORVIK_FIELD_MAP(MORVIK_MEMBER)
    int from_hints;                          /* 1 when a Client Hint was taken */
    const morvik_keyvalue *device_record;    /* the records that won */
    const morvik_keyvalue *browser_record;
    const morvik_keyvalue *os_record;        /* null without an os index */
    long device_slot;                        /* the winners' slots in the parser's tables */
    long browser_slot;                       /* (morvik_parser_table), for callers that keep */
    long os_slot;                            /* data per record; -1 for none */
    char buf[MORVIK_FIELDS + 1][MORVIK_TEMPLATE_MAX + 1]; /* expanded templates, by field number; the last
                                                            for the brand a hinted model gives */
    morvik_match device_match;               /* where the winning patterns matched, for expanding */
    morvik_match browser_match;              /* the records' other values (morvik_expand_value) */
    morvik_match os_match;                   /* {0, 0} without an os index */
} morvik_parsed;

#undef MORVIK_MEMBER
#undef MORVIK_MEMBER_MORVIK_KIND_TEXT
#undef MORVIK_MEMBER_MORVIK_KIND_VERSION
#undef MORVIK_MEMBER_MORVIK_KIND_FLAG

/* The parser's indexes, in the order it numbers them (the which of
 * morvik_parse_record and morvik_parser_table). */
#define MORVIK_DEVICES 0  /* the device index */
#define MORVIK_BROWSERS 1 /* the browser (client) index */
#define MORVIK_OS 2       /* the operating system index */
#define MORVIK_INDEXES 3  /* how many */

/* 0, or -1 when memory for the table runs out (p is then empty). */
MORVIK_EXPORT int morvik_parser_init(morvik_parser *p, const morvik_index *devices, const morvik_index *browsers,
                                     const morvik_index *os);
/* A user's own pattern indexes, one per kind, each laid over the index of
 * its kind (null: none for that kind). For each kind the local index is
 * classified first; when it matches (its winner is not its error record),
 * its record wins for that kind, else the bundled index answers. */
typedef struct morvik_layers {
    const morvik_index *devices;  /* local device patterns, or null */
    const morvik_index *browsers; /* local client patterns, or null */
    const morvik_index *os;       /* local operating system patterns, or null; needs the os index */
} morvik_layers;

/* morvik_parser_init with local indexes over the three (local may be null:
 * then exactly morvik_parser_init). The parser's tables hold the local
 * records too, and morvik_parse_record takes them. The local indexes, like
 * the others, must outlive the parser. 0, or -1 when memory runs out or a
 * local os index is given without an os index (p is then empty). */
MORVIK_EXPORT int morvik_parser_init_layers(morvik_parser *p, const morvik_index *devices,
                                            const morvik_index *browsers, const morvik_index *os,
                                            const morvik_layers *local);
/* Releases the parser's table (not its indexes) and empties p. */
MORVIK_EXPORT void morvik_parser_free(morvik_parser *p);
/* Parses ua (NUL-terminated; null reads as empty) with hints (null for none). */
MORVIK_EXPORT void morvik_parse(const morvik_parser *p, const char *ua, const morvik_hints *hints, morvik_parsed *out);
/* The part of morvik_parse's answer that one record of the parser's index
 * which (MORVIK_DEVICES, MORVIK_BROWSERS or MORVIK_OS) decides when it wins
 * and no Client Hint is given: device_type, brand, model, is_mobile and
 * is_tablet; browser, engine and client_type; os and os_family. Fills those
 * fields of out and returns 1 when they depend on the record alone, 0 when
 * a template among its values makes them depend on the User-Agent, -1 for a
 * record the index cannot hand out. Callers that prepare an answer's text
 * once per record use it. */
MORVIK_EXPORT int morvik_parse_record(const morvik_parser *p, int which, const morvik_keyvalue *record,
                                      morvik_parsed *out);
/* The table of every record the parser's index which can hand out (its
 * entries' records and its error record, and a local index's records), or null without that index:
 * callers may keep their own per-record arrays by its slots. It lives as
 * long as the parser. */
MORVIK_EXPORT const morvik_record_table *morvik_parser_table(const morvik_parser *p, int which);
/* The index that holds record among the parser's indexes of kind which:
 * its local index or the bundled one, or null for a record the parser
 * cannot hand out. A record's values are templates, and expand, by the
 * directives of its own index (morvik_expand_value). */
MORVIK_EXPORT const morvik_index *morvik_parser_record_index(const morvik_parser *p, int which,
                                                            const morvik_keyvalue *record);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK_CLIENT_H */
