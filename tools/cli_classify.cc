/*
 * morvik classify: User-Agents against the pattern files, one result per
 * User-Agent as a TSV row or a JSON object. What a winning record writes
 * whatever the User-Agent is prepared once per record and kept in a table
 * by record address.
 */
#include <errno.h>
#include <stdint.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli.h"
#include "cli_output.h"
#include "morvik_client.h"

namespace {

const char morvik_classify_help[] =
    "usage: morvik classify [--devices F] [--browsers F] [--os F] [--format json|tsv] [--header] [UA ...]\n"
    "\n"
    "Classifies each User-Agent given as an argument or, without arguments, each\n"
    "line of standard input (a trailing CR is dropped; a NUL byte ends the text),\n"
    "and writes one result per User-Agent, in input order.\n"
    "\n"
    "  --devices F   device patterns   (default: devices.dtree of the data directory)\n"
    "  --browsers F  browser patterns  (default: browsers.dtree of the data directory)\n"
    "  --os F        operating systems (default: os.dtree of the data directory, if there)\n"
    "  --format tsv  one tab-separated row per User-Agent (the default)\n"
    "  --format json one JSON object per line\n"
    "  --header      a first row with the column names (tsv)\n"
    "\n"
    "The data directory is share/morvik/ beside the installed binary\n"
    "(PREFIX/bin/morvik reads PREFIX/share/morvik/), else priv/ of the source\n"
    "tree the binary was built from.\n"
    "\n"
    "%s"
    "An attributes column lists the winning record's pairs as key=value\n"
    "separated by ';' (a key without value stands alone), templates expanded. In\n"
    "every column a backslash, tab, newline and CR are written \\\\, \\t, \\n, \\r;\n"
    "in the attribute columns ';' and '=' inside a key or value are written \\;\n"
    "and \\=.\n"
    "\n"
    "%s"
    "Strings are valid UTF-8: control bytes are escaped, and each byte that is\n"
    "not part of valid UTF-8 is written as \\u00XX (the byte's value read as\n"
    "Latin-1), so no byte is lost.\n"
    "\n"
    "A line of standard input may hold 16384 bytes; a longer one is an error\n"
    "(\"line too long\", exit status 1) after the results of the lines before it.\n"
    "Memory stays the same however long the input is.\n";

constexpr size_t morvik_ua_max = 16384;          /* longest input line, its newline excluded */
constexpr size_t morvik_read_size = 1u << 20;    /* bytes asked of one read() */

enum morvik_format { MORVIK_TSV, MORVIK_JSON };

/* A record's attributes as written, prepared once per record: text that is
 * the same for every User-Agent, each piece followed by a template to expand
 * (the last piece has none). */
struct morvik_piece {
    std::string text; /* written as it is */
    const char *tmpl; /* then this value, expanded; null in the last piece */
    /* The field of the parsed answer that holds tmpl's expansion already,
     * or null: morvik_parse expands the values it reads. */
    const char *morvik_parsed::*parsed;
};

/* What the output of one winning record holds whatever the User-Agent: its
 * attributes and, in TSV, its id before them, and the runs of columns of
 * the parsed answer that the record decides alone (its part, see
 * morvik_parse_record), unless a template makes them depend on the
 * User-Agent (have_part false). */
struct morvik_prepared {
    std::vector<morvik_piece> pieces;
    bool have_part;
    std::vector<std::string> runs; /* the record's index's runs, in order (morvik_layout) */
};

/* The prepared records of one index, found by the record's slot in the
 * parser's table of that index (morvik_parser_table) and prepared on first
 * use. */
struct morvik_record_cache {
    uint32_t *at;                     /* by slot: 1 + the record's place in prepared, 0 for none yet (calloc) */
    size_t slots;                     /* of at */
    std::vector<morvik_prepared> prepared;
    morvik_prepared stray;            /* a record outside the table, prepared for one call */
};

struct morvik_classify_job {
    morvik_index devices, browsers, os;
    bool have_os;
    morvik_parser parser;
    morvik_format format;
    morvik_record_cache records[MORVIK_INDEXES];
    morvik_cli_out out;
};

/* ---- the answer's columns and keys (morvik_fields.h) ---------------------------- */

/* One field of the answer as the tool writes it. */
struct morvik_column {
    const char *column;                 /* TSV column */
    const char *group;                  /* JSON object, or "answer" for the answer itself */
    const char *name;                   /* key in it */
    int which;                          /* the index whose record gives it, or MORVIK_ANSWER */
    const char *key;                    /* the record key it is read from */
    int kind;                           /* MORVIK_KIND_* */
    const char *morvik_parsed::*text;   /* a text field, or null */
    int morvik_parsed::*flag;           /* a flag, or null */
};

#define MORVIK_TEXT_OF_MORVIK_KIND_TEXT(member) &morvik_parsed::member
#define MORVIK_TEXT_OF_MORVIK_KIND_VERSION(member) &morvik_parsed::member
#define MORVIK_TEXT_OF_MORVIK_KIND_FLAG(member) nullptr
#define MORVIK_FLAG_OF_MORVIK_KIND_TEXT(member) nullptr
#define MORVIK_FLAG_OF_MORVIK_KIND_VERSION(member) nullptr
#define MORVIK_FLAG_OF_MORVIK_KIND_FLAG(member) &morvik_parsed::member
#define MORVIK_COLUMN(member, index, key, column, group, name, kind) \
    {column, #group, #name, index, key, kind, MORVIK_TEXT_OF_##kind(member), MORVIK_FLAG_OF_##kind(member)},

constexpr morvik_column morvik_columns[MORVIK_FIELDS] = {MORVIK_FIELD_MAP(MORVIK_COLUMN)};

#undef MORVIK_COLUMN

constexpr bool morvik_same(const char *a, const char *b)
{
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

constexpr size_t morvik_len(const char *s)
{
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

/* The JSON writes each group's fields as one object (the answer's own at
 * the top), so a group's rows must stand together in the table. */
constexpr bool morvik_groups_contiguous()
{
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        for (int g = f + 2; g < MORVIK_FIELDS; g++) {
            if (morvik_same(morvik_columns[f].group, morvik_columns[g].group) &&
                !morvik_same(morvik_columns[g - 1].group, morvik_columns[g].group))
                return false;
        }
    }
    return true;
}
static_assert(morvik_groups_contiguous(), "the rows of a group stand together in morvik_fields.h");

constexpr bool morvik_is_object(int f) { return !morvik_same(morvik_columns[f].group, "answer"); }
constexpr bool morvik_opens_group(int f) { return f == 0 || !morvik_same(morvik_columns[f - 1].group, morvik_columns[f].group); }

/* A short text built at compile time. */
struct morvik_text_piece {
    char text[96];
    size_t len;
    constexpr void add(const char *s)
    {
        for (; *s && len + 1 < sizeof text; s++) text[len++] = *s;
    }
};

/* The JSON before field f's value: the brace of an object it closes, its
 * key and the object it opens. */
constexpr morvik_text_piece morvik_json_before(int f)
{
    morvik_text_piece t{};
    if (f > 0 && morvik_opens_group(f) && morvik_is_object(f - 1)) t.add("}");
    t.add(",\"");
    if (morvik_opens_group(f) && morvik_is_object(f)) {
        t.add(morvik_columns[f].group);
        t.add("\":{\"");
    }
    t.add(morvik_columns[f].name);
    t.add("\":");
    return t;
}

/* The JSON after the last field, up to the records. */
constexpr morvik_text_piece morvik_json_after()
{
    morvik_text_piece t{};
    if (morvik_is_object(MORVIK_FIELDS - 1)) t.add("}");
    t.add(",\"records\":{");
    return t;
}

/* The columns a record decides alone, in runs: a run is a stretch of
 * consecutive columns of one index's TEXT fields and flags, written from
 * the record's prepared text when it has one. Every other column (a
 * version, the bot flag) is a segment of its own, written from the answer. */
struct morvik_segment {
    int which; /* the run's index, or -1 for a column of the answer */
    int run;   /* the run's number among its index's runs */
    int first; /* its first field */
    int count; /* and how many */
};

struct morvik_segments {
    morvik_segment seg[MORVIK_FIELDS];
    int count;
};

constexpr bool morvik_in_run(const morvik_column &c) { return c.which >= 0 && c.kind != MORVIK_KIND_VERSION; }

constexpr morvik_segments morvik_make_segments()
{
    morvik_segments l{};
    int runs[MORVIK_INDEXES] = {0, 0, 0};
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        const morvik_column &c = morvik_columns[f];
        morvik_segment *last = l.count ? &l.seg[l.count - 1] : nullptr;
        if (morvik_in_run(c) && last && last->which == c.which && last->first + last->count == f) last->count++;
        else if (morvik_in_run(c)) l.seg[l.count++] = {c.which, runs[c.which]++, f, 1};
        else l.seg[l.count++] = {-1, 0, f, 1};
    }
    return l;
}

constexpr morvik_segments morvik_layout = morvik_make_segments();

/* The TSV header line. */
std::string morvik_header()
{
    std::string h;
    for (const morvik_column &c : morvik_columns) h += std::string(c.column) + "\t";
    return h + "device_id\tdevice_attributes\tbrowser_id\tbrowser_attributes\tos_id\tos_attributes\tuser_agent\n";
}

/* The help's lists of TSV columns and JSON keys, wrapped to the help's
 * width. */
std::string morvik_wrap(const std::vector<std::string> &words, const char *last)
{
    std::string out, line;
    auto add = [&](const std::string &w) {
        if (!line.empty() && line.size() + 1 + w.size() > 78) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    };
    for (const std::string &w : words) add(w);
    add(last);
    return out + line;
}

std::string morvik_help_columns()
{
    std::vector<std::string> words{"TSV", "columns:"};
    for (const morvik_column &c : morvik_columns) words.push_back(c.column);
    for (const char *c : {"device_id", "device_attributes", "browser_id", "browser_attributes", "os_id", "os_attributes"})
        words.push_back(c);
    words.push_back("user_agent.");
    for (const char *w : {"Unknown", "values", "are", "empty;", "flags", "are", "true", "or"}) words.push_back(w);
    return morvik_wrap(words, "false.") + "\n";
}

std::string morvik_help_json()
{
    std::vector<std::string> words{"JSON:", "{\"user_agent\","};
    std::vector<std::string> groups;
    for (const morvik_column &c : morvik_columns) {
        bool seen = false;
        for (const std::string &g : groups) seen = seen || g == c.group;
        if (seen) continue;
        groups.push_back(c.group);
        std::vector<std::string> names;
        for (const morvik_column &d : morvik_columns)
            if (std::string(d.group) == c.group) names.push_back(d.name);
        if (std::string(c.group) == "answer") {
            for (const std::string &n : names) words.push_back("\"" + n + "\",");
            continue;
        }
        words.push_back("\"" + std::string(c.group) + "\":");
        for (size_t i = 0; i < names.size(); i++)
            words.push_back((i == 0 ? "{" : "") + names[i] + (i + 1 == names.size() ? "}," : ","));
    }
    for (const char *w : {"\"records\":", "{device,", "browser,", "os:", "{id,", "attributes}}};", "unknown", "values",
                          "are", "null,", "and", "so", "is", "a", "key", "without"})
        words.push_back(w);
    return morvik_wrap(words, "value.") + "\n";
}

/* ---- one User-Agent ------------------------------------------------------------ */

const char *morvik_flag(int v) { return v ? "true" : "false"; }

/* One TSV column of the answer r, with its tab. */
template <int F, typename Sink>
void morvik_put_column(Sink *o, const morvik_parsed &r)
{
    constexpr const morvik_column &c = morvik_columns[F];
    if constexpr (c.text != nullptr) {
        morvik_put_tsv(o, r.*c.text, false);
    } else {
        const int v = r.*c.flag;
        morvik_sink_put(o, v ? "true" : "false", v ? 4 : 5);
    }
    morvik_sink_put(o, "\t", 1);
}

/* The columns of segment S from the answer r. */
template <int S, int... I, typename Sink>
void morvik_put_segment_columns(Sink *o, const morvik_parsed &r, std::integer_sequence<int, I...>)
{
    (morvik_put_column<morvik_layout.seg[S].first + I>(o, r), ...);
}

template <int S, typename Sink>
void morvik_put_segment(Sink *o, const morvik_parsed &r)
{
    morvik_put_segment_columns<S>(o, r, std::make_integer_sequence<int, morvik_layout.seg[S].count>{});
}

/* Segment S of a row: a run from its record's prepared text when there is
 * one, else from the answer. */
template <int S>
void morvik_put_row_segment(morvik_cli_out *o, const morvik_prepared *const *prepared, const morvik_parsed &r)
{
    constexpr morvik_segment seg = morvik_layout.seg[S];
    if constexpr (seg.which >= 0) {
        const morvik_prepared *p = prepared[seg.which];
        if (p && p->have_part) {
            const std::string &run = p->runs[static_cast<size_t>(seg.run)];
            morvik_cli_put(o, run.data(), run.size());
            return;
        }
    }
    morvik_put_segment<S>(o, r);
}

template <int... S>
void morvik_put_row(morvik_cli_out *o, const morvik_prepared *const *prepared, const morvik_parsed &r,
                    std::integer_sequence<int, S...>)
{
    (morvik_put_row_segment<S>(o, prepared, r), ...);
}

/* The record's runs, prepared from its part. */
template <int... S>
void morvik_prepare_runs(std::vector<std::string> *runs, int which, const morvik_parsed &part,
                         std::integer_sequence<int, S...>)
{
    auto one = [&](auto seg_no) {
        constexpr int S1 = decltype(seg_no)::value;
        if (morvik_layout.seg[S1].which != which) return;
        std::string run;
        morvik_put_segment<S1>(&run, part);
        runs->push_back(std::move(run));
    };
    (one(std::integral_constant<int, S>{}), ...);
}

/* One JSON field of the answer r, with what comes before it. */
template <int F>
void morvik_put_json_field(morvik_cli_out *o, const morvik_parsed &r)
{
    static constexpr morvik_text_piece before = morvik_json_before(F);
    morvik_cli_put(o, before.text, before.len);
    constexpr const morvik_column &c = morvik_columns[F];
    if constexpr (c.text != nullptr) morvik_put_json(o, r.*c.text);
    else morvik_cli_puts(o, morvik_flag(r.*c.flag));
}

template <int... F>
void morvik_put_json_fields(morvik_cli_out *o, const morvik_parsed &r, std::integer_sequence<int, F...>)
{
    (morvik_put_json_field<F>(o, r), ...);
}

const morvik_index *morvik_job_index(const morvik_classify_job *job, int which)
{
    return which == MORVIK_DEVICES ? &job->devices : which == MORVIK_BROWSERS ? &job->browsers : &job->os;
}

/* The values morvik_parse reads and answers as they expand: the text
 * fields of the answer with their index and key. A browser's version is
 * answered only for a record that names its browser. */
/* The field of the parsed answer that holds the expansion of value i of
 * kv, a template, or null: the value must be the one the parser finds
 * under its key (the first of the key's values). */
const char *morvik_parsed::*morvik_parsed_field(int which, const morvik_keyvalue *kv, unsigned i)
{
    for (const morvik_column &c : morvik_columns) {
        if (c.which != which || !c.text) continue;
        const char **at = morvik_get_value_pos(const_cast<morvik_keyvalue *>(kv), c.key);
        if (at == &kv->values[i]) return c.text;
    }
    return nullptr;
}

/* Prepares what kv's output holds whatever the User-Agent, in the job's
 * format: every key and every value that is not a template escaped once,
 * the templates left for each User-Agent. */
morvik_prepared morvik_prepare(const morvik_classify_job *job, int which, const morvik_keyvalue *kv)
{
    const morvik_index *di = morvik_job_index(job, which);
    morvik_prepared p;
    bool json = job->format == MORVIK_JSON;
    std::string text = json ? "{" : "";
    if (!json) {
        morvik_put_tsv(&text, kv->id, false);
        text += '\t';
    }
    for (unsigned i = 0; i < kv->size; i++) {
        const char *key = kv->keys ? kv->keys[i] : nullptr;
        const char *value = kv->values ? kv->values[i] : nullptr;
        if (i > 0) text += json ? ',' : ';';
        if (json) {
            morvik_put_json(&text, key ? key : "");
            text += ':';
        } else {
            morvik_put_tsv(&text, key, true);
        }
        if (value && morvik_is_template(di, value)) {
            p.pieces.push_back({std::move(text), value, morvik_parsed_field(which, kv, i)});
            text.clear();
        } else if (json) {
            morvik_put_json(&text, value);
        } else if (value) {
            text += '=';
            morvik_put_tsv(&text, value, true);
        }
    }
    text += json ? '}' : '\t';
    p.pieces.push_back({std::move(text), nullptr, nullptr});

    morvik_parsed part{};
    p.have_part = !json && morvik_parse_record(&job->parser, which, kv, &part) == 1;
    if (p.have_part) morvik_prepare_runs(&p.runs, which, part, std::make_integer_sequence<int, morvik_layout.count>{});
    return p;
}

/* The prepared output of record kv of index which, prepared on first use;
 * slot is kv's slot in the parser's table (morvik_parsed.device_slot ...).
 * Every record the parser answers is in its table; one that were not would
 * be prepared anew on each call. */
const morvik_prepared &morvik_record(morvik_classify_job *job, int which, const morvik_keyvalue *kv, long slot)
{
    morvik_record_cache &c = job->records[which];
    if (slot < 0 || static_cast<size_t>(slot) >= c.slots) {
        c.stray = morvik_prepare(job, which, kv);
        return c.stray;
    }
    uint32_t &at = c.at[static_cast<size_t>(slot)];
    if (!at) {
        c.prepared.push_back(morvik_prepare(job, which, kv));
        at = static_cast<uint32_t>(c.prepared.size());
    }
    return c.prepared[at - 1];
}

/* A record's attributes as TSV ("id\tk=v;bare;k2=v2\t") or as a JSON
 * object, templates expanded against ua, or taken from r where the parser
 * expanded them. */
void morvik_put_attributes(morvik_classify_job *job, const morvik_index *di, const morvik_prepared &rec,
                           const char *ua, const morvik_match *m, const morvik_parsed &r)
{
    morvik_cli_out *o = &job->out;
    bool json = job->format == MORVIK_JSON;
    for (const morvik_piece &piece : rec.pieces) {
        morvik_cli_put(o, piece.text.data(), piece.text.size());
        if (!piece.tmpl) continue;
        char expanded[MORVIK_TEMPLATE_MAX + 1];
        const bool answered = piece.parsed && (piece.parsed != &morvik_parsed::browser_version || r.browser);
        const char *value = answered ? r.*piece.parsed : morvik_expand_value(di, piece.tmpl, ua, m, expanded, sizeof expanded);
        if (json) {
            morvik_put_json(o, value);
        } else if (value) {
            morvik_cli_putc(o, '=');
            morvik_put_tsv(o, value, true);
        }
    }
}

void morvik_put_record_json(morvik_classify_job *job, const char *name, int which, const morvik_keyvalue *kv,
                            long slot, const char *ua, const morvik_match *m, const morvik_parsed &r)
{
    const morvik_index *di = morvik_job_index(job, which);
    morvik_cli_out *o = &job->out;
    morvik_cli_putc(o, '"');
    morvik_cli_puts(o, name);
    morvik_cli_put(o, "\":", 2);
    if (!kv) {
        morvik_cli_put(o, "null", 4);
        return;
    }
    morvik_cli_put(o, "{\"id\":", 6);
    morvik_put_json(o, kv->id);
    morvik_cli_put(o, ",\"attributes\":", 14);
    morvik_put_attributes(job, di, morvik_record(job, which, kv, slot), ua, m, r);
    morvik_cli_putc(o, '}');
}

void morvik_classify_one(morvik_classify_job *job, const char *ua)
{
    morvik_parsed r;
    morvik_parse(&job->parser, ua, nullptr, &r);
    morvik_cli_out *o = &job->out;
    const morvik_keyvalue *kvs[MORVIK_INDEXES] = {r.device_record, r.browser_record,
                                                  job->have_os ? r.os_record : nullptr};
    const morvik_match *matches[MORVIK_INDEXES] = {&r.device_match, &r.browser_match, &r.os_match};
    const long slots[MORVIK_INDEXES] = {r.device_slot, r.browser_slot, r.os_slot};
    if (job->format == MORVIK_TSV) {
        const morvik_prepared *prepared[MORVIK_INDEXES];
        for (int w = 0; w < MORVIK_INDEXES; w++) prepared[w] = kvs[w] ? &morvik_record(job, w, kvs[w], slots[w]) : nullptr;
        /* The parsed answer: each record's runs from its prepared text, the
         * other columns from the answer. */
        morvik_put_row(o, prepared, r, std::make_integer_sequence<int, morvik_layout.count>{});
        /* Then each record's id and attributes. */
        for (int w = 0; w < MORVIK_INDEXES; w++) {
            if (prepared[w]) morvik_put_attributes(job, morvik_job_index(job, w), *prepared[w], ua, matches[w], r);
            else morvik_cli_put(o, "\t\t", 2);
        }
        morvik_put_tsv_text(o, ua);
        morvik_cli_putc(o, '\n');
        return;
    }

    morvik_cli_puts(o, "{\"user_agent\":");
    morvik_put_json(o, ua);
    morvik_put_json_fields(o, r, std::make_integer_sequence<int, MORVIK_FIELDS>{});
    static constexpr morvik_text_piece after = morvik_json_after();
    morvik_cli_put(o, after.text, after.len);
    const char *names[MORVIK_INDEXES] = {"device", "browser", "os"};
    for (int w = 0; w < MORVIK_INDEXES; w++) {
        if (w > 0) morvik_cli_putc(o, ',');
        morvik_put_record_json(job, names[w], w, kvs[w], slots[w], ua, matches[w], r);
    }
    morvik_cli_puts(o, "}}\n");
}

/* ---- standard input --------------------------------------------------------------- */

/* Classifies every line of standard input. The buffer holds one read and
 * the unfinished line before it, which is at most morvik_ua_max bytes, so
 * memory is bounded whatever the input. */
int morvik_classify_stdin(morvik_classify_job *job)
{
    const size_t cap = morvik_read_size + morvik_ua_max + 1;
    char *buf = static_cast<char *>(malloc(cap + 1));
    if (!buf) {
        morvik_cli_error("classify", "out of memory");
        return MORVIK_CLI_DATA;
    }
    size_t have = 0; /* bytes of an unfinished line at the front of buf */
    long line = 0;
    int rc = MORVIK_CLI_OK;
    bool eof = false;
    while (!eof && rc == MORVIK_CLI_OK && !job->out.failed) {
        ssize_t got;
        do {
            got = read(0, buf + have, cap - have);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            morvik_cli_error("classify", "cannot read standard input: %s", strerror(errno));
            rc = MORVIK_CLI_DATA;
            break;
        }
        if (got == 0) eof = true;
        size_t end = have + static_cast<size_t>(got);
        char *p = buf;
        char *stop = buf + end;
        for (;;) {
            char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(stop - p)));
            if (!nl) {
                if (eof && p < stop) nl = stop; /* a last line without a newline */
                else break;
            }
            line++;
            size_t n = static_cast<size_t>(nl - p);
            if (n > morvik_ua_max) {
                rc = MORVIK_CLI_DATA;
                break;
            }
            if (n > 0 && p[n - 1] == '\r') n--;
            p[n] = '\0';
            morvik_classify_one(job, p);
            p = nl + 1;
            if (nl == stop) break;
        }
        if (rc != MORVIK_CLI_OK) break;
        have = p < stop ? static_cast<size_t>(stop - p) : 0;
        if (have > morvik_ua_max) {
            line++;
            rc = MORVIK_CLI_DATA;
            break;
        }
        memmove(buf, p, have);
    }
    free(buf);
    if (rc == MORVIK_CLI_DATA && line > 0 && !job->out.failed) {
        morvik_cli_flush(&job->out);
        morvik_cli_error("classify", "line %ld: line too long (more than %zu bytes)", line, morvik_ua_max);
    }
    return rc;
}

int morvik_classify_load(const char *path, morvik_index *di, bool quiet_losses)
{
    morvik_load_info info;
    if (morvik_cli_load("classify", path, di, &info, nullptr, nullptr, nullptr) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    if (!quiet_losses && morvik_load_losses(&info) > 0) {
        char what[MORVIK_LOSSES_TEXT];
        morvik_cli_error("classify", "warning: '%s' loaded with losses: %s (morvik lint tells which lines)", path,
                         morvik_describe_losses(&info, what, sizeof what));
    }
    return MORVIK_CLI_OK;
}

} // namespace

int morvik_cmd_classify(int argc, char **argv)
{
    const char *devices = nullptr, *browsers = nullptr, *os = nullptr, *format = "tsv";
    bool header = false;
    int first_ua = argc;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = nullptr;
        int r = 0;
        if (morvik_cli_is_help(a)) {
            printf(morvik_classify_help, morvik_help_columns().c_str(), morvik_help_json().c_str());
            char dir[PATH_MAX], real[PATH_MAX];
            if (morvik_cli_data_dir(dir, sizeof dir) == 0)
                printf("The data directory now: %s\n", realpath(dir, real) ? real : dir);
            else
                printf("The data directory now: none found\n");
            return MORVIK_CLI_OK;
        }
        if (strcmp(a, "--") == 0) {
            first_ua = i + 1;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') {
            first_ua = i;
            break;
        }
        if (strcmp(a, "--header") == 0) {
            header = true;
            continue;
        }
        if ((r = morvik_cli_option("classify", argc, argv, &i, "--devices", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            devices = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--browsers", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            browsers = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--os", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            os = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--format", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            format = v;
        } else {
            return morvik_cli_usage("classify", "unknown option '%s'", a);
        }
    }
    morvik_format fmt;
    if (strcmp(format, "tsv") == 0) fmt = MORVIK_TSV;
    else if (strcmp(format, "json") == 0) fmt = MORVIK_JSON;
    else return morvik_cli_usage("classify", "unknown format '%s' (json or tsv)", format);

    char data[PATH_MAX];
    char dpath[PATH_MAX + 32], bpath[PATH_MAX + 32], opath[PATH_MAX + 32];
    bool have_data = morvik_cli_data_dir(data, sizeof data) == 0;
    if (!devices || !browsers || !os) {
        if (!have_data && (!devices || !browsers)) {
            morvik_cli_error("classify", "no bundled data found (share/morvik/ beside the binary, or the source "
                                         "tree's priv/): name the files with --devices and --browsers");
            return MORVIK_CLI_DATA;
        }
        if (have_data) {
            snprintf(dpath, sizeof dpath, "%s/devices.dtree", data);
            snprintf(bpath, sizeof bpath, "%s/browsers.dtree", data);
            snprintf(opath, sizeof opath, "%s/os.dtree", data);
            if (!devices) devices = dpath;
            if (!browsers) browsers = bpath;
            struct stat sb;
            if (!os && stat(opath, &sb) == 0) {
                os = opath;
            }
        }
    }

    /* The job is large (its output buffer), so it lives on the heap. */
    morvik_classify_job *job = new (std::nothrow) morvik_classify_job();
    if (!job) {
        morvik_cli_error("classify", "out of memory");
        return MORVIK_CLI_DATA;
    }
    morvik_init_index(&job->devices);
    morvik_init_index(&job->browsers);
    morvik_init_index(&job->os);
    job->format = fmt;
    morvik_cli_out_init(&job->out, 1);
    int rc = morvik_classify_load(devices, &job->devices, false);
    if (rc == MORVIK_CLI_OK) rc = morvik_classify_load(browsers, &job->browsers, false);
    if (rc == MORVIK_CLI_OK && os) {
        rc = morvik_classify_load(os, &job->os, false);
        job->have_os = rc == MORVIK_CLI_OK;
    }
    if (rc == MORVIK_CLI_OK &&
        morvik_parser_init(&job->parser, &job->devices, &job->browsers, job->have_os ? &job->os : nullptr) < 0) {
        morvik_cli_error("classify", "out of memory");
        rc = MORVIK_CLI_DATA;
    }
    if (rc == MORVIK_CLI_OK) {
        for (int w = 0; w < MORVIK_INDEXES; w++) {
            const morvik_record_table *t = morvik_parser_table(&job->parser, w);
            morvik_record_cache &c = job->records[w];
            c.slots = t ? morvik_record_table_slots(t) : 0;
            c.at = c.slots ? static_cast<uint32_t *>(calloc(c.slots, sizeof *c.at)) : nullptr;
            if (c.slots && !c.at) {
                morvik_cli_error("classify", "out of memory");
                rc = MORVIK_CLI_DATA;
            }
        }
    }
    if (rc == MORVIK_CLI_OK) {
        if (header && fmt == MORVIK_TSV) {
            const std::string h = morvik_header();
            morvik_cli_put(&job->out, h.data(), h.size());
        }
        if (first_ua < argc) {
            for (int i = first_ua; i < argc; i++) morvik_classify_one(job, argv[i]);
        } else {
            rc = morvik_classify_stdin(job);
        }
        if (morvik_cli_flush(&job->out) < 0) {
            morvik_cli_error("classify", "cannot write the results: %s", strerror(errno));
            rc = MORVIK_CLI_DATA;
        }
    }
    for (morvik_record_cache &c : job->records) free(c.at);
    morvik_parser_free(&job->parser);
    morvik_free(&job->devices);
    morvik_free(&job->browsers);
    morvik_free(&job->os);
    delete job;
    return rc;
}
