/*
 * morvik classify: User-Agents against the pattern files, one result per
 * User-Agent as a TSV row or a JSON object. What a winning record writes
 * whatever the User-Agent is prepared once per record and kept in a table
 * by record address.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli.h"
#include "cli_input.h"
#include "cli_output.h"
#include "morvik_client.h"

namespace {

const char morvik_classify_help[] =
    "usage: morvik classify [--devices F] [--browsers F] [--os F] [--extra-devices F] [--extra-browsers F]\n"
    "                       [--extra-os F] [--format json|tsv] [--header] [--version] [UA ...]\n"
    "       morvik classify --input plain|combined|common|jsonl [--field NAME] [--keep FIELDS] [...] [FILE ...]\n"
    "\n"
    "Classifies each User-Agent given as an argument or, without arguments, each\n"
    "line of standard input (a trailing CR is dropped; a NUL byte ends the text),\n"
    "and writes one result per line, in input order. With --input the arguments\n"
    "are files to read (\"-\": standard input), and each line is read as:\n"
    "\n"
    "  --input plain     the User-Agent itself (the default)\n"
    "  --input combined  an access log line, common or combined format (nginx's and\n"
    "                    Apache's default): the User-Agent field of the combined\n"
    "                    format, its \\\" \\\\ and \\xHH escapes undone; \"-\" and the\n"
    "                    common format, which has none, give an empty User-Agent\n"
    "  --input jsonl     a JSON object; --field NAME names the User-Agent's key\n"
    "  --keep FIELDS     columns of the input before the answer (a JSON \"input\"\n"
    "                    object): of a log line time, client, path, status; of a JSON\n"
    "                    line any key; of any line the line itself, as line\n"
    "  --jobs N          classify on N threads (1 to 256; default: the cores this\n"
    "                    process may use); rows stay in input order\n"
    "\n"
    "  --devices F   device patterns   (default: devices.dtree of the data directory)\n"
    "  --browsers F  browser patterns  (default: browsers.dtree of the data directory)\n"
    "  --os F        operating systems (default: os.dtree of the data directory, if there)\n"
    "  --extra-devices F, --extra-browsers F, --extra-os F\n"
    "                your own patterns over those of the kind: where the file's\n"
    "                patterns match, its record wins for that kind; where they do\n"
    "                not (its error record), the file above answers. --extra-os\n"
    "                needs the os file\n"
    "  --format tsv  one tab-separated row per User-Agent (the default)\n"
    "  --format json one JSON object per line\n"
    "  --header      a first row with the column names (tsv)\n"
    "  --version     the engine's version, then each file above with its data\n"
    "                version and SHA-256 digest (\"-\": no version line), and no\n"
    "                classification\n"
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
    "Attribute values are typed as kestrel:classify/1 types them: true and false\n"
    "as booleans, a digit string as a number (but a model or an id), anything\n"
    "else as a string; \"major\" and \"bot_name\" are what parse/1 gives.\n"
    "Strings are valid UTF-8: control bytes are escaped, and each byte that is\n"
    "not part of valid UTF-8 is written as \\u00XX (the byte's value read as\n"
    "Latin-1), so no byte is lost.\n"
    "\n"
    "A line that gives no User-Agent, because it is longer than 16384 bytes (a\n"
    "CR before its newline not counted) or is not a line of its input's format,\n"
    "gives a row whose error column (in JSON: \"error\", with \"line\", its number)\n"
    "says why, and the input goes on; the rows of other lines have the error\n"
    "column empty. The count of such lines is reported on standard error at the\n"
    "end, and the exit status is then 1. On a terminal, standard error shows the\n"
    "progress (lines, lines/s, seconds). Memory stays the same however long the\n"
    "input is.\n"
    "\n"
    "Exit status: 0 every line classified, 1 a data file could not be used or\n"
    "some lines gave no User-Agent, 2 bad usage.\n";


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
    const char *key;  /* tmpl's key, which decides how JSON types the value */
};

/* What the output of one winning record holds whatever the User-Agent: its
 * attributes and, in TSV, its id before them, and the runs of columns of
 * the parsed answer that the record decides alone (its part, see
 * morvik_parse_record), unless a template makes them depend on the
 * User-Agent (have_part false). */
struct morvik_prepared {
    const morvik_index *index; /* the record's own index (a local one or the kind's), for its templates */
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

/* What a run classifies with (cli.h). */
using morvik_classify_data = morvik_cli_set;

/* One classifier of a run: the main thread's, or a worker's of --jobs,
 * each with its prepared records and its output. */
struct morvik_classify_job {
    const morvik_classify_data *data;
    const morvik_input *input;    /* the input's format and --keep fields; null for User-Agents as arguments */
    long lines, errors, overlong; /* items read, those that gave no User-Agent, the too long among them */
    bool progress;                /* progress on standard error (a terminal) */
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

/* The TSV columns of an answer: the fields, the records' ids and
 * attributes, the User-Agent; the error column follows them. */
constexpr int morvik_tsv_answer_columns = MORVIK_FIELDS + 7;

/* The TSV header line. */
std::string morvik_header()
{
    std::string h;
    for (const morvik_column &c : morvik_columns) h += std::string(c.column) + "\t";
    return h + "device_id\tdevice_attributes\tbrowser_id\tbrowser_attributes\tos_id\tos_attributes\tuser_agent\terror\n";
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
    words.push_back("user_agent");
    words.push_back("error.");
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
        for (const morvik_column &d : morvik_columns) {
            if (std::string(d.group) != c.group) continue;
            names.push_back(d.name);
            /* what the JSON derives beside a field, as parse/1 does */
            if (d.kind == MORVIK_KIND_VERSION) names.push_back("major");
            if (!d.text && std::string(d.name) == "bot") names.push_back("bot_name");
        }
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

/* A version's major as parse/1 gives it: the leading number, or null. */
void morvik_put_json_major(morvik_cli_out *o, const char *version)
{
    size_t n = 0;
    while (version && version[n] >= '0' && version[n] <= '9') n++;
    if (!n) {
        morvik_cli_put(o, "null", 4);
        return;
    }
    while (n > 1 && *version == '0') version++, n--; /* a JSON number has no leading zeros */
    morvik_cli_put(o, version, n);
}

/* A record's value in JSON as classify/1 and parse/1 type it: true and
 * false as booleans, a digit string as a number (but an id or a model,
 * which stay text), anything else as a string, null for none. */
template <typename Sink>
void morvik_put_json_value(Sink *o, const char *key, const char *value)
{
    if (value && (strcmp(value, "true") == 0 || strcmp(value, "false") == 0)) {
        morvik_sink_put(o, value, strlen(value));
        return;
    }
    size_t n = 0;
    while (value && value[n] >= '0' && value[n] <= '9') n++;
    if (n && !value[n] && strcmp(key, "id") != 0 && strcmp(key, "model") != 0) {
        while (n > 1 && *value == '0') value++, n--;
        morvik_sink_put(o, value, n);
        return;
    }
    morvik_put_json(o, value);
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
    /* What parse/1 derives beside a field: a version's major, and the
     * bot's name beside the bot flag. */
    if constexpr (c.kind == MORVIK_KIND_VERSION) {
        morvik_cli_puts(o, ",\"major\":");
        morvik_put_json_major(o, r.*c.text);
    }
    if constexpr (c.text == nullptr && morvik_same(c.name, "bot")) {
        morvik_cli_puts(o, ",\"bot_name\":");
        morvik_put_json(o, r.is_bot ? r.browser : nullptr);
    }
}

template <int... F>
void morvik_put_json_fields(morvik_cli_out *o, const morvik_parsed &r, std::integer_sequence<int, F...>)
{
    (morvik_put_json_field<F>(o, r), ...);
}

const morvik_index *morvik_job_index(const morvik_classify_job *job, int which)
{
    const morvik_classify_data *d = job->data;
    return which == MORVIK_DEVICES ? &d->devices : which == MORVIK_BROWSERS ? &d->browsers : &d->os;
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
    const morvik_index *di = morvik_parser_record_index(&job->data->parser, which, kv);
    if (!di) di = morvik_job_index(job, which);
    morvik_prepared p;
    p.index = di;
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
            p.pieces.push_back({std::move(text), value, morvik_parsed_field(which, kv, i), key});
            text.clear();
        } else if (json) {
            morvik_put_json_value(&text, key ? key : "", value);
        } else if (value) {
            text += '=';
            morvik_put_tsv(&text, value, true);
        }
    }
    text += json ? '}' : '\t';
    p.pieces.push_back({std::move(text), nullptr, nullptr, nullptr});

    morvik_parsed part{};
    p.have_part = !json && morvik_parse_record(&job->data->parser, which, kv, &part) == 1;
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
void morvik_put_attributes(morvik_classify_job *job, const morvik_prepared &rec, const char *ua, const morvik_match *m,
                           const morvik_parsed &r)
{
    const morvik_index *di = rec.index;
    morvik_cli_out *o = &job->out;
    bool json = job->format == MORVIK_JSON;
    for (const morvik_piece &piece : rec.pieces) {
        morvik_cli_put(o, piece.text.data(), piece.text.size());
        if (!piece.tmpl) continue;
        char expanded[MORVIK_TEMPLATE_MAX + 1];
        const bool answered = piece.parsed && (piece.parsed != &morvik_parsed::browser_version || r.browser);
        const char *value = answered ? r.*piece.parsed : morvik_expand_value(di, piece.tmpl, ua, m, expanded, sizeof expanded);
        if (json) {
            morvik_put_json_value(o, piece.key ? piece.key : "", value);
        } else if (value) {
            morvik_cli_putc(o, '=');
            morvik_put_tsv(o, value, true);
        }
    }
}

void morvik_put_record_json(morvik_classify_job *job, const char *name, int which, const morvik_keyvalue *kv,
                            long slot, const char *ua, const morvik_match *m, const morvik_parsed &r)
{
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
    morvik_put_attributes(job, morvik_record(job, which, kv, slot), ua, m, r);
    morvik_cli_putc(o, '}');
}

/* A kept input field, which is not NUL-terminated, as one column or JSON
 * string. */
void morvik_put_span(morvik_cli_out *o, morvik_span f, bool json)
{
    char text[MORVIK_INPUT_LINE_MAX + 1];
    const size_t n = f.len < MORVIK_INPUT_LINE_MAX ? f.len : MORVIK_INPUT_LINE_MAX;
    if (f.text) memcpy(text, f.text, n);
    text[n] = '\0';
    if (json) morvik_put_json(o, f.text ? text : nullptr);
    else morvik_put_tsv_text(o, text);
}

/* What a row holds of its input line before the answer: the --keep
 * columns in TSV, an "input" object opening the JSON object. */
void morvik_put_kept(morvik_classify_job *job, const morvik_input_item *item)
{
    morvik_cli_out *o = &job->out;
    const morvik_input *in = job->input;
    if (job->format == MORVIK_TSV) {
        for (int k = 0; in && item && k < in->nkeep; k++) {
            morvik_put_span(o, item->keep[k], false);
            morvik_cli_putc(o, '\t');
        }
        return;
    }
    morvik_cli_putc(o, '{');
    if (!in || !item || in->nkeep == 0) return;
    morvik_cli_puts(o, "\"input\":{");
    for (int k = 0; k < in->nkeep; k++) {
        if (k > 0) morvik_cli_putc(o, ',');
        morvik_put_json(o, in->keep[k]);
        morvik_cli_putc(o, ':');
        morvik_put_span(o, item->keep[k], true);
    }
    morvik_cli_puts(o, "},");
}

/* The row of a line that gave no User-Agent: the kept fields, empty
 * columns and the reason in the last one; in JSON, the line number and the
 * reason. */
void morvik_classify_error(morvik_classify_job *job, const morvik_input_item *item)
{
    morvik_cli_out *o = &job->out;
    morvik_put_kept(job, item);
    if (job->format == MORVIK_TSV) {
        for (int i = 0; i < morvik_tsv_answer_columns; i++) morvik_cli_putc(o, '\t');
        morvik_put_tsv(o, item->error, false);
        morvik_cli_putc(o, '\n');
        return;
    }
    char number[32];
    snprintf(number, sizeof number, "%ld", item->number);
    morvik_cli_puts(o, "\"user_agent\":null,\"line\":");
    morvik_cli_puts(o, number);
    morvik_cli_puts(o, ",\"error\":");
    morvik_put_json(o, item->error);
    morvik_cli_puts(o, "}\n");
}

void morvik_classify_one(morvik_classify_job *job, const char *ua, const morvik_input_item *item)
{
    morvik_parsed r;
    morvik_parse(&job->data->parser, ua, nullptr, &r);
    morvik_cli_out *o = &job->out;
    morvik_put_kept(job, item);
    const morvik_keyvalue *kvs[MORVIK_INDEXES] = {r.device_record, r.browser_record,
                                                  job->data->have_os ? r.os_record : nullptr};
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
            if (prepared[w]) morvik_put_attributes(job, *prepared[w], ua, matches[w], r);
            else morvik_cli_put(o, "\t\t", 2);
        }
        morvik_put_tsv_text(o, ua);
        morvik_cli_put(o, "\t\n", 2); /* the error column, empty */
        return;
    }

    morvik_cli_puts(o, "\"user_agent\":");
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

/* ---- input ------------------------------------------------------------------- */

double morvik_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/* The progress line on standard error, written over itself. */
void morvik_show_progress(const morvik_classify_job *job, double started, bool last)
{
    const double secs = morvik_now() - started;
    fprintf(stderr, "\rmorvik classify: %ld lines, %.0f lines/s, %.1f s%s", job->lines,
            secs > 0 ? static_cast<double>(job->lines) / secs : 0.0, secs, last ? "\n" : "");
}

/* The input as both the sequential and the parallel path read it: opened
 * on fd, every line counted (and those that give no User-Agent, and the
 * overlong among them), the progress shown now and then, and at the end a
 * read error reported and the input closed. */
struct morvik_reader {
    morvik_classify_job *job;
    morvik_input *in;
    double started, shown;
};

/* 0, or -1 (reported) when memory runs out. */
int morvik_reader_open(morvik_reader *r, morvik_classify_job *job, morvik_input *in, int fd)
{
    if (morvik_input_open(in, fd) < 0) {
        morvik_cli_error("classify", "out of memory");
        return -1;
    }
    job->input = in;
    r->job = job;
    r->in = in;
    r->started = r->shown = morvik_now();
    return 0;
}

/* The next line, as morvik_input_next: 1 with *item set, 0 at the end, -1
 * on a read error. */
inline int morvik_reader_next(morvik_reader *r, morvik_input_item *item)
{
    const int got = morvik_input_next(r->in, item);
    if (got != 1) return got;
    morvik_classify_job *job = r->job;
    job->lines++;
    if (item->error) {
        job->errors++;
        if (!item->line.text) job->overlong++;
    }
    if (job->progress && (job->lines & 4095) == 0 && morvik_now() - r->shown >= 0.5) {
        r->shown = morvik_now();
        morvik_show_progress(job, r->started, false);
    }
    return 1;
}

/* Ends the input whose last morvik_reader_next gave got (1 when the run
 * stopped before the end): reports a read error, shows the last progress
 * line. MORVIK_CLI_OK, or MORVIK_CLI_DATA for a read error. */
int morvik_reader_close(morvik_reader *r, int got, const char *name)
{
    int rc = MORVIK_CLI_OK;
    if (got < 0) {
        morvik_cli_error("classify", "cannot read %s: %s", name, strerror(errno));
        rc = MORVIK_CLI_DATA;
    }
    if (r->job->progress) morvik_show_progress(r->job, r->started, true);
    morvik_input_close(r->in);
    return rc;
}

/* Classifies every line of the input on fd; a line that gives no
 * User-Agent becomes an error row and the input goes on. Memory is bounded
 * whatever the input. */
int morvik_classify_input(morvik_classify_job *job, morvik_input *in, int fd, const char *name)
{
    morvik_reader reader;
    if (morvik_reader_open(&reader, job, in, fd) < 0) return MORVIK_CLI_DATA;
    morvik_input_item item;
    int got = 1;
    while (!job->out.failed && (got = morvik_reader_next(&reader, &item)) == 1) {
        if (item.error) morvik_classify_error(job, &item);
        else morvik_classify_one(job, item.ua, &item);
    }
    return morvik_reader_close(&reader, got, name);
}

/* ---- in parallel (--jobs) ------------------------------------------------------- */

/* A worker's classifier: the shared data, caches of its own. 0, or -1 when
 * memory runs out. */
int morvik_job_start(morvik_classify_job *job, const morvik_classify_data *data, morvik_format fmt, int fd)
{
    job->data = data;
    job->format = fmt;
    morvik_cli_out_init(&job->out, fd);
    for (int w = 0; w < MORVIK_INDEXES; w++) {
        const morvik_record_table *t = morvik_parser_table(&data->parser, w);
        morvik_record_cache &c = job->records[w];
        c.slots = t ? morvik_record_table_slots(t) : 0;
        c.at = c.slots ? static_cast<uint32_t *>(calloc(c.slots, sizeof *c.at)) : nullptr;
        if (c.slots && !c.at) return -1;
    }
    return 0;
}

void morvik_job_end(morvik_classify_job *job)
{
    for (morvik_record_cache &c : job->records) {
        free(c.at);
        c.at = nullptr;
    }
}

/* Lines go to the workers in batches of at most this many lines and
 * bytes; a run holds two batches per worker, so memory stays bounded. */
constexpr size_t morvik_batch_lines = 2048;
constexpr size_t morvik_batch_bytes = 1u << 20;

/* One line of a batch: what its item said, its texts copied into the
 * batch (offsets into text; npos for none). */
struct morvik_batch_line {
    long number;
    const char *error; /* a static text, or null */
    size_t ua;
    size_t keep[MORVIK_INPUT_KEEP_MAX], keep_len[MORVIK_INPUT_KEEP_MAX];
};

enum { MORVIK_BATCH_FREE, MORVIK_BATCH_FILLED, MORVIK_BATCH_DONE };

struct morvik_batch {
    long seq = -1;
    int state = MORVIK_BATCH_FREE;
    std::vector<char> text;
    std::vector<morvik_batch_line> lines;
    std::string output;
};

struct morvik_pool {
    std::mutex m;
    std::condition_variable work, done;
    std::vector<morvik_batch> batches;
    long next_take = 0; /* the batch the next free worker takes */
    bool stop = false;
};

constexpr size_t morvik_none = static_cast<size_t>(-1);

size_t morvik_batch_add(morvik_batch *b, const char *s, size_t n)
{
    const size_t at = b->text.size();
    b->text.insert(b->text.end(), s, s + n);
    b->text.push_back('\0');
    return at;
}

void morvik_batch_put(morvik_batch *b, const morvik_input_item &item, int nkeep)
{
    morvik_batch_line l;
    l.number = item.number;
    l.error = item.error;
    l.ua = item.error ? morvik_none : morvik_batch_add(b, item.ua, strlen(item.ua));
    for (int k = 0; k < nkeep; k++) {
        l.keep[k] = item.keep[k].text ? morvik_batch_add(b, item.keep[k].text, item.keep[k].len) : morvik_none;
        l.keep_len[k] = item.keep[k].len;
    }
    b->lines.push_back(l);
}

/* Classifies a batch into its output, as the main thread would. */
void morvik_classify_batch(morvik_classify_job *job, morvik_batch *b)
{
    job->out.sink = &b->output;
    const int nkeep = job->input ? job->input->nkeep : 0;
    for (const morvik_batch_line &l : b->lines) {
        morvik_input_item item{};
        item.number = l.number;
        item.error = l.error;
        for (int k = 0; k < nkeep; k++)
            item.keep[k] = l.keep[k] == morvik_none ? morvik_span{nullptr, 0}
                                                    : morvik_span{b->text.data() + l.keep[k], l.keep_len[k]};
        if (l.error) morvik_classify_error(job, &item);
        else morvik_classify_one(job, b->text.data() + l.ua, &item);
    }
    morvik_cli_flush(&job->out);
}

void morvik_worker(morvik_pool *pool, morvik_classify_job *job)
{
    const size_t k = pool->batches.size();
    for (;;) {
        std::unique_lock<std::mutex> lock(pool->m);
        morvik_batch *b = nullptr;
        pool->work.wait(lock, [&] {
            b = &pool->batches[static_cast<size_t>(pool->next_take) % k];
            return pool->stop || (b->state == MORVIK_BATCH_FILLED && b->seq == pool->next_take);
        });
        if (!(b->state == MORVIK_BATCH_FILLED && b->seq == pool->next_take)) return; /* stopped, nothing left */
        pool->next_take++;
        lock.unlock();
        pool->work.notify_all(); /* the next batch may be for another worker */
        morvik_classify_batch(job, b);
        lock.lock();
        b->state = MORVIK_BATCH_DONE;
        pool->done.notify_all();
    }
}

/* The input classified by n workers, the rows written in input order by
 * this thread, which also reads. */
int morvik_classify_parallel(morvik_classify_job *main, morvik_input *in, int fd, const char *name, int n)
{
    morvik_reader reader;
    if (morvik_reader_open(&reader, main, in, fd) < 0) return MORVIK_CLI_DATA;
    morvik_pool pool;
    pool.batches.resize(2 * static_cast<size_t>(n));
    const size_t k = pool.batches.size();
    std::vector<morvik_classify_job *> jobs;
    std::vector<std::thread> threads;
    int rc = MORVIK_CLI_OK;
    for (int i = 0; i < n && rc == MORVIK_CLI_OK; i++) {
        morvik_classify_job *job = new (std::nothrow) morvik_classify_job();
        if (!job || morvik_job_start(job, main->data, main->format, -1) < 0) {
            if (job) morvik_job_end(job);
            delete job;
            morvik_cli_error("classify", "out of memory");
            rc = MORVIK_CLI_DATA;
            break;
        }
        job->input = in;
        jobs.push_back(job);
        threads.emplace_back(morvik_worker, &pool, job);
    }
    long seq = 0, written = 0;
    /* Writes the batches done up to (not including) upto, in order. */
    auto write_up_to = [&](long upto) {
        while (written < upto) {
            morvik_batch &b = pool.batches[static_cast<size_t>(written) % k];
            {
                std::unique_lock<std::mutex> lock(pool.m);
                pool.done.wait(lock, [&] { return b.state == MORVIK_BATCH_DONE; });
            }
            morvik_cli_put(&main->out, b.output.data(), b.output.size());
            b.output.clear();
            b.text.clear();
            b.lines.clear();
            {
                std::lock_guard<std::mutex> lock(pool.m);
                b.state = MORVIK_BATCH_FREE;
            }
            written++;
        }
    };
    morvik_input_item item;
    int got = 1;
    while (rc == MORVIK_CLI_OK && got == 1 && !main->out.failed) {
        write_up_to(seq - static_cast<long>(k) + 1); /* the slot to fill is free */
        morvik_batch &b = pool.batches[static_cast<size_t>(seq) % k];
        while (b.lines.size() < morvik_batch_lines && b.text.size() < morvik_batch_bytes &&
               (got = morvik_reader_next(&reader, &item)) == 1)
            morvik_batch_put(&b, item, in->nkeep);
        if (!b.lines.empty()) {
            {
                std::lock_guard<std::mutex> lock(pool.m);
                b.seq = seq++;
                b.state = MORVIK_BATCH_FILLED;
            }
            pool.work.notify_all();
        }
    }
    write_up_to(seq);
    {
        std::lock_guard<std::mutex> lock(pool.m);
        pool.stop = true;
    }
    pool.work.notify_all();
    for (std::thread &t : threads) t.join();
    for (morvik_classify_job *job : jobs) {
        morvik_job_end(job);
        delete job;
    }
    const int closed = morvik_reader_close(&reader, rc == MORVIK_CLI_OK ? got : 1, name);
    return rc == MORVIK_CLI_OK ? closed : rc;
}

/* What --version prints: the engine's version, then each file the run
 * would classify with, its data version and the SHA-256 of its bytes. */
int morvik_classify_versions(const char *devices, const morvik_index *di, const char *browsers,
                             const morvik_index *bi, const char *os, const morvik_index *oi,
                             const char *const extra[MORVIK_INDEXES], const morvik_index *xi)
{
    printf("%s\n", morvik_get_version());
    const struct {
        const char *kind, *path;
        const morvik_index *index;
    } files[] = {{"devices", devices, di},
                 {"browsers", browsers, bi},
                 {"os", os, oi},
                 {"extra-devices", extra[MORVIK_DEVICES], &xi[MORVIK_DEVICES]},
                 {"extra-browsers", extra[MORVIK_BROWSERS], &xi[MORVIK_BROWSERS]},
                 {"extra-os", extra[MORVIK_OS], &xi[MORVIK_OS]}};
    for (const auto &f : files) {
        if (!f.path) continue;
        char digest[MORVIK_DIGEST_TEXT];
        if (morvik_digest_file(f.path, digest) < 0) {
            morvik_cli_error("classify", "cannot read '%s': %s", f.path, strerror(errno));
            return MORVIK_CLI_DATA;
        }
        printf("%s: %s data-version %s sha256 %s\n", f.kind, f.path,
               f.index->data_version ? f.index->data_version : "-", digest);
    }
    return MORVIK_CLI_OK;
}

} // namespace

int morvik_cmd_classify(int argc, char **argv)
{
    const char *devices = nullptr, *browsers = nullptr, *os = nullptr, *format = "tsv";
    const char *input_kind = nullptr, *field = nullptr, *keep = nullptr, *jobs_text = nullptr;
    const char *extra[MORVIK_INDEXES] = {nullptr, nullptr, nullptr};
    static const char *const extra_options[MORVIK_INDEXES] = {"--extra-devices", "--extra-browsers", "--extra-os"};
    bool header = false, show_version = false;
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
        if (strcmp(a, "--version") == 0) {
            show_version = true;
            continue;
        }
        int x = 0;
        while (x < MORVIK_INDEXES && (r = morvik_cli_option("classify", argc, argv, &i, extra_options[x], &v)) == 0) x++;
        if (x < MORVIK_INDEXES) {
            if (r < 0) return MORVIK_CLI_USAGE;
            extra[x] = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--devices", &v)) != 0) {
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
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--input", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            input_kind = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--field", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            field = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--keep", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            keep = v;
        } else if ((r = morvik_cli_option("classify", argc, argv, &i, "--jobs", &v)) != 0) {
            if (r < 0) return MORVIK_CLI_USAGE;
            jobs_text = v;
        } else {
            return morvik_cli_usage("classify", "unknown option '%s'", a);
        }
    }
    morvik_format fmt;
    if (strcmp(format, "tsv") == 0) fmt = MORVIK_TSV;
    else if (strcmp(format, "json") == 0) fmt = MORVIK_JSON;
    else return morvik_cli_usage("classify", "unknown format '%s' (json or tsv)", format);
    int jobs = morvik_cli_cores();
    if (jobs_text) {
        char *end;
        errno = 0;
        const long n = strtol(jobs_text, &end, 10);
        if (errno || *end || n < 1 || n > 256) return morvik_cli_usage("classify", "--jobs takes 1 to 256");
        jobs = static_cast<int>(n);
    }
    morvik_input input{};
    char keep_list[256];
    const int r = morvik_cli_input_options("classify", input_kind, field, keep, &input, keep_list, sizeof keep_list);
    if (r != MORVIK_CLI_OK) return r;

    morvik_cli_data files{devices, browsers, os, {}, {}, {}};
    if (morvik_cli_data_files("classify", &files) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    devices = files.devices;
    browsers = files.browsers;
    os = files.os;
    if (extra[MORVIK_OS] && !os) return morvik_cli_usage("classify", "--extra-os needs an os file (--os F)");

    /* The data and the job are large (the job's output buffer), so they
     * live on the heap. */
    morvik_classify_data *data = new (std::nothrow) morvik_classify_data();
    morvik_classify_job *job = new (std::nothrow) morvik_classify_job();
    if (!data || !job) {
        delete data;
        delete job;
        morvik_cli_error("classify", "out of memory");
        return MORVIK_CLI_DATA;
    }
    int rc = morvik_cli_set_load("classify", &files, extra, true, data);
    if (rc == MORVIK_CLI_OK && morvik_job_start(job, data, fmt, 1) < 0) {
        morvik_cli_error("classify", "out of memory");
        rc = MORVIK_CLI_DATA;
    }
    if (rc == MORVIK_CLI_OK && show_version) {
        rc = morvik_classify_versions(devices, &data->devices, browsers, &data->browsers, data->have_os ? os : nullptr,
                                      &data->os, extra, data->extra);
    } else if (rc == MORVIK_CLI_OK) {
        if (header && fmt == MORVIK_TSV) {
            for (int k = 0; k < input.nkeep; k++) {
                morvik_cli_puts(&job->out, input.keep[k]);
                morvik_cli_putc(&job->out, '\t');
            }
            const std::string h = morvik_header();
            morvik_cli_put(&job->out, h.data(), h.size());
        }
        job->progress = isatty(2);
        /* one input: standard input, or a file named with --input */
        auto one_input = [&](int fd, const char *name) {
            return jobs > 1 ? morvik_classify_parallel(job, &input, fd, name, jobs)
                            : morvik_classify_input(job, &input, fd, name);
        };
        if (!input_kind && first_ua < argc) {
            /* User-Agents as arguments */
            for (int i = first_ua; i < argc; i++) morvik_classify_one(job, argv[i], nullptr);
        } else if (first_ua < argc) {
            /* with --input, the arguments are files ("-": standard input) */
            for (int i = first_ua; i < argc && rc == MORVIK_CLI_OK && !job->out.failed; i++) {
                const bool in_stdin = strcmp(argv[i], "-") == 0;
                int fd = in_stdin ? 0 : open(argv[i], O_RDONLY);
                if (fd < 0) {
                    morvik_cli_error("classify", "cannot open '%s': %s", argv[i], strerror(errno));
                    rc = MORVIK_CLI_DATA;
                    break;
                }
                rc = one_input(fd, in_stdin ? "standard input" : argv[i]);
                if (!in_stdin) close(fd);
            }
        } else {
            rc = one_input(0, "standard input");
        }
        if (morvik_cli_flush(&job->out) < 0) {
            morvik_cli_error("classify", "cannot write the results: %s", strerror(errno));
            rc = MORVIK_CLI_DATA;
        } else if (job->errors > 0) {
            morvik_cli_error("classify", "%ld of %ld lines gave no User-Agent: %ld too long, %ld malformed (rows "
                                         "with an error)", job->errors, job->lines, job->overlong,
                             job->errors - job->overlong);
            if (rc == MORVIK_CLI_OK) rc = MORVIK_CLI_DATA;
        }
    }
    morvik_job_end(job);
    morvik_cli_set_free(data);
    delete job;
    delete data;
    return rc;
}
