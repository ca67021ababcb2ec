/*
 * morvik, the command-line tool of the library:
 *
 *     morvik classify  User-Agents against the pattern files, as JSON or TSV
 *     morvik import    an OpenDDR resource directory to a dtree file
 *     morvik stats     what loading a dtree file reads, stores and loses
 *     morvik dump      a dtree file in the writer's canonical form
 *     morvik lint      the lines the loader skips or reads surprisingly
 *                      (morvik_lint.cc)
 *
 * Exit status: 0 success, 1 bad data (a file that cannot be read or used, an
 * over-long input line, a write error, findings of lint), 2 bad usage.
 * Errors are one line on standard error.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "morvik_cli.h"
#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

const char morvik_usage[] =
    "usage: morvik COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "  classify [--devices F] [--browsers F] [--os F] [--format json|tsv] [--header] [UA ...]\n"
    "                 classify User-Agents (the arguments, or one per line of standard input)\n"
    "  import DIR OUT write the OpenDDR resource directory DIR as the dtree file OUT\n"
    "  stats FILE     what loading a dtree file reads, stores and loses\n"
    "  dump FILE      a dtree file in the writer's canonical form, on standard output\n"
    "  lint FILE      the lines of a dtree file the loader skips or reads surprisingly\n"
    "\n"
    "morvik COMMAND --help tells more. Exit status: 0 success, 1 bad data, 2 bad usage.\n";

/* ======================================================================
 * classify
 * ====================================================================== */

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
    "TSV columns: browser browser_version engine client_type os os_version\n"
    "os_family device_type brand model is_mobile is_tablet bot device_id\n"
    "device_attributes browser_id browser_attributes os_id os_attributes\n"
    "user_agent. Unknown values are empty; flags are true or false. An\n"
    "attributes column lists the winning record's pairs as key=value separated\n"
    "by ';' (a key without value stands alone), templates expanded. In every\n"
    "column a backslash, tab, newline and CR are written \\\\, \\t, \\n, \\r; in\n"
    "the attribute columns ';' and '=' inside a key or value are written \\; and \\=.\n"
    "\n"
    "JSON: {\"user_agent\", \"browser\": {name, version, engine, type}, \"os\": {name,\n"
    "version, family}, \"device\": {type, brand, model, is_mobile, is_tablet},\n"
    "\"bot\", \"records\": {device, browser, os: {id, attributes}}}; unknown values\n"
    "are null, and so is a key without value. Strings are valid UTF-8: control\n"
    "bytes are escaped, and each byte that is not part of valid UTF-8 is written\n"
    "as \\u00XX (the byte's value read as Latin-1), so no byte is lost.\n"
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
 * attributes and, in TSV, its id before them, and the columns of the parsed
 * answer that the record decides alone (its part, see morvik_parse_part)
 * on either side of the column the User-Agent decides, unless a template
 * makes them depend on the User-Agent (have_part false). */
struct morvik_prepared {
    std::vector<morvik_piece> pieces;
    bool have_part;
    std::string lead, tail;
};

/* The prepared records of one index by address: open addressing, grown to
 * stay at most half full, so a look-up costs a multiplication and a probe
 * or two where a node-based map would divide. */
struct morvik_record_table {
    std::vector<const morvik_keyvalue *> keys; /* a power of two of slots; null marks a free one */
    std::vector<size_t> at;                    /* where in prepared the slot's record is */
    std::vector<morvik_prepared> prepared;
};

struct morvik_classify_job {
    morvik_index devices, browsers, os;
    bool have_os;
    morvik_parser parser;
    morvik_format format;
    morvik_record_table records[MORVIK_INDEXES];
    morvik_cli_out out;
};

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
inline void morvik_sink_put(morvik_cli_out *o, const char *s, size_t n) { morvik_cli_put(o, s, n); }
inline void morvik_sink_put(std::string *o, const char *s, size_t n) { o->append(s, n); }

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
void morvik_put_escaped(Sink *o, const char *s, bool attr, Run run)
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
void morvik_put_tsv(Sink *o, const char *s, bool attr)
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
void morvik_put_tsv_text(morvik_cli_out *o, const char *s)
{
    morvik_put_escaped(o, s, false, [](const char *p) { return strcspn(p, "\\\t\n\r"); });
}

/* The length of the valid UTF-8 sequence at s, or 0 when the byte at s does
 * not start one (overlong forms, surrogates and code points past U+10FFFF
 * are not valid). */
size_t morvik_utf8_len(const unsigned char *s)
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
void morvik_put_json(Sink *o, const char *s)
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

/* ---- one User-Agent ------------------------------------------------------------ */

const char *morvik_flag(int v) { return v ? "true" : "false"; }

/* The TSV columns of a parsed answer that one index's record decides: lead
 * before the column the User-Agent decides (the browser's or the system's
 * version), tail after it. A device decides five columns in a row, all
 * lead. */
template <typename Sink>
void morvik_put_part(Sink *o, int which, const morvik_parsed &r, bool lead)
{
    auto col = [o](const char *v) {
        morvik_put_tsv(o, v, false);
        morvik_sink_put(o, "\t", 1);
    };
    if (which == MORVIK_DEVICES) {
        if (!lead) return;
        for (const char *v : {r.device_type, r.brand, r.model, morvik_flag(r.is_mobile), morvik_flag(r.is_tablet)})
            col(v);
    } else if (which == MORVIK_BROWSERS) {
        if (lead) {
            col(r.browser);
            return;
        }
        morvik_sink_put(o, "\t", 1);
        col(r.engine);
        col(r.client_type);
    } else {
        if (lead) {
            col(r.os);
            return;
        }
        morvik_sink_put(o, "\t", 1);
        col(r.os_family);
    }
}

const morvik_index *morvik_job_index(const morvik_classify_job *job, int which)
{
    return which == MORVIK_DEVICES ? &job->devices : which == MORVIK_BROWSERS ? &job->browsers : &job->os;
}

/* The values morvik_parse reads and answers as they expand: each index's
 * key and the field that holds it. A browser's version is answered only
 * for a record that names its browser. */
const struct {
    int which;
    const char *key;
    const char *morvik_parsed::*field;
} morvik_parsed_values[] = {
    {MORVIK_DEVICES, "device_type", &morvik_parsed::device_type}, {MORVIK_DEVICES, "vendor", &morvik_parsed::brand},
    {MORVIK_DEVICES, "model", &morvik_parsed::model},             {MORVIK_BROWSERS, "browser", &morvik_parsed::browser},
    {MORVIK_BROWSERS, "version", &morvik_parsed::browser_version}, {MORVIK_BROWSERS, "engine", &morvik_parsed::engine},
    {MORVIK_BROWSERS, "client_type", &morvik_parsed::client_type}, {MORVIK_OS, "os", &morvik_parsed::os},
    {MORVIK_OS, "os_version", &morvik_parsed::os_version},         {MORVIK_OS, "os_family", &morvik_parsed::os_family},
};

/* The field of the parsed answer that holds the expansion of value i of
 * kv, a template, or null: the value must be the one the parser finds
 * under its key (the first of the key's values). */
const char *morvik_parsed::*morvik_parsed_field(int which, const morvik_keyvalue *kv, unsigned i)
{
    for (const auto &v : morvik_parsed_values) {
        if (v.which != which) continue;
        const char **at = morvik_get_value_pos(const_cast<morvik_keyvalue *>(kv), v.key);
        if (at == &kv->values[i]) return v.field;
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
    p.have_part = !json && morvik_parse_part(&job->parser, which, kv, &part) == 1;
    if (p.have_part) {
        morvik_put_part(&p.lead, which, part, true);
        morvik_put_part(&p.tail, which, part, false);
    }
    return p;
}

/* The slot of t that holds kv, or the free one where kv belongs. */
size_t morvik_record_slot(const morvik_record_table &t, const morvik_keyvalue *kv)
{
    const size_t mask = t.keys.size() - 1;
    size_t i = morvik_record_hash(kv, mask);
    while (t.keys[i] && t.keys[i] != kv) i = (i + 1) & mask;
    return i;
}

/* The prepared output of record kv of index which, prepared on first use. */
const morvik_prepared &morvik_record(morvik_classify_job *job, int which, const morvik_keyvalue *kv)
{
    morvik_record_table &t = job->records[which];
    if (!t.keys.empty()) {
        const size_t i = morvik_record_slot(t, kv);
        if (t.keys[i]) return t.prepared[t.at[i]];
    }
    t.prepared.push_back(morvik_prepare(job, which, kv));
    if (2 * t.prepared.size() > t.keys.size()) {
        std::vector<const morvik_keyvalue *> old = std::move(t.keys);
        std::vector<size_t> old_at = std::move(t.at);
        t.keys.assign(old.empty() ? 64 : 2 * old.size(), nullptr);
        t.at.assign(t.keys.size(), 0);
        for (size_t k = 0; k < old.size(); k++) {
            if (!old[k]) continue;
            const size_t i = morvik_record_slot(t, old[k]);
            t.keys[i] = old[k];
            t.at[i] = old_at[k];
        }
    }
    const size_t i = morvik_record_slot(t, kv);
    t.keys[i] = kv;
    t.at[i] = t.prepared.size() - 1;
    return t.prepared.back();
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
                            const char *ua, const morvik_match *m, const morvik_parsed &r)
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
    morvik_put_attributes(job, di, morvik_record(job, which, kv), ua, m, r);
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
    if (job->format == MORVIK_TSV) {
        const morvik_prepared *prepared[MORVIK_INDEXES];
        for (int w = 0; w < MORVIK_INDEXES; w++) prepared[w] = kvs[w] ? &morvik_record(job, w, kvs[w]) : nullptr;
        /* The parsed answer: the browser's, the system's and the device's
         * columns, each record's part around the one the User-Agent decides. */
        const struct {
            int which;
            const char *between;
        } parts[] = {{MORVIK_BROWSERS, r.browser_version}, {MORVIK_OS, r.os_version}, {MORVIK_DEVICES, nullptr}};
        for (const auto &part : parts) {
            const morvik_prepared *p = prepared[part.which];
            const bool ready = p && p->have_part;
            if (ready) morvik_cli_put(o, p->lead.data(), p->lead.size());
            else morvik_put_part(o, part.which, r, true);
            if (part.which == MORVIK_DEVICES) continue;
            morvik_put_tsv(o, part.between, false);
            if (ready) morvik_cli_put(o, p->tail.data(), p->tail.size());
            else morvik_put_part(o, part.which, r, false);
        }
        morvik_cli_puts(o, morvik_flag(r.is_bot));
        morvik_cli_putc(o, '\t');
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
    morvik_cli_puts(o, ",\"browser\":{\"name\":");
    morvik_put_json(o, r.browser);
    morvik_cli_puts(o, ",\"version\":");
    morvik_put_json(o, r.browser_version);
    morvik_cli_puts(o, ",\"engine\":");
    morvik_put_json(o, r.engine);
    morvik_cli_puts(o, ",\"type\":");
    morvik_put_json(o, r.client_type);
    morvik_cli_puts(o, "},\"os\":{\"name\":");
    morvik_put_json(o, r.os);
    morvik_cli_puts(o, ",\"version\":");
    morvik_put_json(o, r.os_version);
    morvik_cli_puts(o, ",\"family\":");
    morvik_put_json(o, r.os_family);
    morvik_cli_puts(o, "},\"device\":{\"type\":");
    morvik_put_json(o, r.device_type);
    morvik_cli_puts(o, ",\"brand\":");
    morvik_put_json(o, r.brand);
    morvik_cli_puts(o, ",\"model\":");
    morvik_put_json(o, r.model);
    morvik_cli_puts(o, ",\"is_mobile\":");
    morvik_cli_puts(o, morvik_flag(r.is_mobile));
    morvik_cli_puts(o, ",\"is_tablet\":");
    morvik_cli_puts(o, morvik_flag(r.is_tablet));
    morvik_cli_puts(o, "},\"bot\":");
    morvik_cli_puts(o, morvik_flag(r.is_bot));
    morvik_cli_puts(o, ",\"records\":{");
    const char *names[MORVIK_INDEXES] = {"device", "browser", "os"};
    for (int w = 0; w < MORVIK_INDEXES; w++) {
        if (w > 0) morvik_cli_putc(o, ',');
        morvik_put_record_json(job, names[w], w, kvs[w], ua, matches[w], r);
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
            fputs(morvik_classify_help, stdout);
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
        if (header && fmt == MORVIK_TSV) {
            morvik_cli_puts(&job->out, "browser\tbrowser_version\tengine\tclient_type\tos\tos_version\tos_family\t"
                                       "device_type\tbrand\tmodel\tis_mobile\tis_tablet\tbot\tdevice_id\t"
                                       "device_attributes\tbrowser_id\tbrowser_attributes\tos_id\tos_attributes\t"
                                       "user_agent\n");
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
    morvik_parser_free(&job->parser);
    morvik_free(&job->devices);
    morvik_free(&job->browsers);
    morvik_free(&job->os);
    delete job;
    return rc;
}

/* ======================================================================
 * import
 * ====================================================================== */

namespace {

const char morvik_import_help[] =
    "usage: morvik import DIR OUT\n"
    "\n"
    "Reads the OpenDDR resource directory DIR (DeviceDataSource.xml and\n"
    "BuilderDataSource.xml, with DeviceDataSourcePatch.xml and\n"
    "BuilderDataSourcePatch.xml when present) and writes the index it builds as\n"
    "the dtree file OUT. The file is written under a temporary name in OUT's\n"
    "directory and renamed to OUT once complete, so OUT is either the whole new\n"
    "file or left as it was. Prints the counts: device elements, patterns stored\n"
    "and lost, nodes against the 65535 a tree holds, and the bytes written.\n"
    "\n"
    "The XML is read line by line: an element the reader cannot read (one not\n"
    "on one line, in a line over 1046 characters, or with an attribute form it\n"
    "does not read, such as single quotes) is counted as a loss, like a pattern\n"
    "the tree cannot store. OUT is still written, but the exit status is 1\n"
    "when the import lost anything.\n";

/* The temporary file of an import, removed when a signal ends the tool
 * before the rename. Set once before the file exists, cleared after. */
char morvik_import_tmp[PATH_MAX];
volatile sig_atomic_t morvik_import_tmp_set = 0;

void morvik_import_signal(int sig)
{
    if (morvik_import_tmp_set) unlink(morvik_import_tmp);
    signal(sig, SIG_DFL);
    raise(sig);
}

/* Whether dir/name is a readable regular file. */
bool morvik_readable(const char *dir, const char *name)
{
    char p[PATH_MAX];
    int n = snprintf(p, sizeof p, "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof p) return false;
    struct stat sb;
    return stat(p, &sb) == 0 && S_ISREG(sb.st_mode) && access(p, R_OK) == 0;
}

/* openddr_load_resources_info, with the loader's "cannot open" lines for
 * the optional patch files that dir does not have held back: their absence
 * is normal, and a successful import should not print what looks like an
 * error. Every other line the loader writes still reaches standard error. */
int morvik_import_load(const char *dir, morvik_index *di, morvik_load_info *info)
{
    bool missing = !morvik_readable(dir, "DeviceDataSourcePatch.xml") || !morvik_readable(dir, "BuilderDataSourcePatch.xml");
    FILE *held = missing ? tmpfile() : nullptr;
    int saved = held ? dup(2) : -1;
    if (saved >= 0) {
        fflush(stderr);
        dup2(fileno(held), 2);
    }
    int devices = openddr_load_resources_info(di, dir, info);
    if (saved < 0) {
        if (held) fclose(held);
        return devices;
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    rewind(held);
    char line[PATH_MAX + 64];
    while (fgets(line, sizeof line, held)) {
        bool expected = false;
        for (const char *patch : {"DeviceDataSourcePatch.xml'", "BuilderDataSourcePatch.xml'"}) {
            const char *at = strstr(line, patch);
            expected = expected || (strncmp(line, "OpenDDR: cannot open '", 22) == 0 && at &&
                                    strcmp(at + strlen(patch), "\n") == 0);
        }
        if (!expected) fputs(line, stderr);
    }
    fclose(held);
    return devices;
}

} // namespace

int morvik_cmd_import(int argc, char **argv)
{
    const char *args[2];
    int n = 0;
    for (int i = 1; i < argc; i++) {
        if (morvik_cli_is_help(argv[i])) {
            fputs(morvik_import_help, stdout);
            return MORVIK_CLI_OK;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') return morvik_cli_usage("import", "unknown option '%s'", argv[i]);
        if (n == 2) return morvik_cli_usage("import", "too many arguments");
        args[n++] = argv[i];
    }
    if (n < 2) return morvik_cli_usage("import", "needs DIR and OUT");
    const char *dir = args[0], *out = args[1];

    struct stat sb;
    if (stat(dir, &sb) != 0) {
        morvik_cli_error("import", "cannot open '%s': %s", dir, strerror(errno));
        return MORVIK_CLI_DATA;
    }
    if (!S_ISDIR(sb.st_mode)) {
        morvik_cli_error("import", "'%s' is not a directory (an OpenDDR resource directory is)", dir);
        return MORVIK_CLI_DATA;
    }
    for (const char *need : {"DeviceDataSource.xml", "BuilderDataSource.xml"}) {
        if (!morvik_readable(dir, need)) {
            morvik_cli_error("import", "'%s' has no readable %s: not an OpenDDR resource directory", dir, need);
            return MORVIK_CLI_DATA;
        }
    }
    if (stat(out, &sb) == 0 && S_ISDIR(sb.st_mode)) {
        morvik_cli_error("import", "'%s' is a directory; name the file to write", out);
        return MORVIK_CLI_DATA;
    }

    /* The temporary file goes beside OUT, so that the rename stays within one
     * file system and cannot fail half way. */
    const char *slash = strrchr(out, '/');
    int w = slash ? snprintf(morvik_import_tmp, sizeof morvik_import_tmp, "%.*s/.morvik-import-XXXXXX",
                             static_cast<int>(slash - out), out)
                  : snprintf(morvik_import_tmp, sizeof morvik_import_tmp, ".morvik-import-XXXXXX");
    if (w < 0 || static_cast<size_t>(w) >= sizeof morvik_import_tmp) {
        morvik_cli_error("import", "the path '%s' is too long", out);
        return MORVIK_CLI_DATA;
    }

    morvik_index di;
    morvik_load_info info;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int devices = morvik_import_load(dir, &di, &info);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (devices < 0) {
        morvik_cli_error("import", "cannot import '%s': %s", dir, morvik_cli_failure_text(info.failure));
        return MORVIK_CLI_DATA;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = morvik_import_signal;
    sigemptyset(&sa.sa_mask);
    int fd = mkstemp(morvik_import_tmp);
    if (fd < 0) {
        morvik_cli_error("import", "cannot write beside '%s': %s", out, strerror(errno));
        morvik_free(&di);
        return MORVIK_CLI_DATA;
    }
    morvik_import_tmp_set = 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
    close(fd);
    /* mkstemp makes the file private; the result gets the usual mode. */
    mode_t mask = umask(0);
    umask(mask);
    chmod(morvik_import_tmp, 0666 & ~mask);

    int lines = morvik_write_file(&di, morvik_import_tmp);
    int rc = MORVIK_CLI_OK;
    if (lines < 0) {
        morvik_cli_error("import", "cannot write '%s'", out);
        rc = MORVIK_CLI_DATA;
    } else if (rename(morvik_import_tmp, out) != 0) {
        morvik_cli_error("import", "cannot write '%s': %s", out, strerror(errno));
        rc = MORVIK_CLI_DATA;
    }
    if (rc != MORVIK_CLI_OK) unlink(morvik_import_tmp);
    morvik_import_tmp_set = 0;

    if (rc == MORVIK_CLI_OK) {
        char what[MORVIK_LOSSES_TEXT];
        long bytes = stat(out, &sb) == 0 ? static_cast<long>(sb.st_size) : -1;
        double ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
                    static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
        printf("devices: %d\n", devices);
        printf("patterns: %ld\n", info.entries);
        printf("stored: %ld\n", info.stored);
        printf("duplicates: %ld\n", info.duplicates);
        long losses = morvik_load_losses(&info);
        if (losses) printf("losses: %ld (%s)\n", losses, morvik_describe_losses(&info, what, sizeof what));
        else printf("losses: 0\n");
        printf("records: %ld\n", morvik_cli_record_count(&di));
        printf("nodes: %zu of 65535\n", di.dti.node_count ? di.dti.node_count - 1 : 0);
        printf("index bytes: %zu\n", di.dti.size);
        printf("import ms: %.1f\n", ms);
        printf("entry lines: %d\n", lines);
        printf("bytes: %ld\n", bytes);
        printf("written: %s\n", out);
        if (fflush(stdout) != 0) rc = MORVIK_CLI_DATA;
        if (losses) {
            morvik_cli_error("import", "'%s' lost devices or patterns: %ld losses (%s)", dir, losses, what);
            rc = MORVIK_CLI_DATA;
        }
    }
    morvik_free(&di);
    return rc;
}

/* ======================================================================
 * stats
 * ====================================================================== */

namespace {

const char morvik_stats_help[] =
    "usage: morvik stats FILE\n"
    "\n"
    "Loads the dtree file FILE and prints what the load read and kept: lines,\n"
    "entry lines, patterns stored, exact repeats, blank lines, the losses by\n"
    "kind (bad lines, lines over 10238 characters, patterns over 127\n"
    "characters, patterns stored nowhere, patterns cut by the walk budget),\n"
    "records, nodes against the 65535 a tree holds, bytes of index memory and\n"
    "the load's time in milliseconds. Exit status 1 when the file cannot be\n"
    "loaded or nothing in it loads.\n";

} // namespace

int morvik_cmd_stats(int argc, char **argv)
{
    const char *file = nullptr;
    int status = morvik_cli_one_file("stats", morvik_stats_help, argc, argv, &file);
    if (status >= 0) return status;
    morvik_index di;
    morvik_load_info info;
    double ms = 0;
    if (morvik_cli_load("stats", file, &di, &info, &ms, nullptr, nullptr) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    char what[MORVIK_LOSSES_TEXT];
    printf("file: %s\n", file);
    printf("lines: %ld\n", info.lines);
    printf("entries: %ld\n", info.entries);
    printf("stored: %ld\n", info.stored);
    printf("duplicates: %ld\n", info.duplicates);
    printf("blank lines: %ld\n", info.blank_lines);
    printf("losses: %ld\n", morvik_load_losses(&info));
    printf("  bad lines: %ld\n", info.bad_lines);
    printf("  overlong lines: %ld\n", info.overlong_lines);
    printf("  long patterns: %ld\n", info.long_patterns);
    printf("  not stored: %ld\n", info.unstored);
    printf("  cut patterns: %ld\n", info.cut_patterns);
    if (morvik_load_losses(&info)) printf("  in words: %s\n", morvik_describe_losses(&info, what, sizeof what));
    printf("records: %ld\n", morvik_cli_record_count(&di));
    printf("nodes: %zu of 65535\n", di.dti.node_count ? di.dti.node_count - 1 : 0);
    printf("bytes: %zu\n", di.dti.size);
    printf("load ms: %.2f\n", ms);
    morvik_free(&di);
    return fflush(stdout) == 0 ? MORVIK_CLI_OK : MORVIK_CLI_DATA;
}

/* ======================================================================
 * dump
 * ====================================================================== */

namespace {

const char morvik_dump_help[] =
    "usage: morvik dump FILE\n"
    "\n"
    "Loads the dtree file FILE and writes the index on standard output in the\n"
    "writer's canonical form: the comment, the options, the error identifier\n"
    "and the string cache first, then one entry line per stored pattern path\n"
    "in tree order, every field quoted. What the loader skipped is not there.\n";

} // namespace

int morvik_cmd_dump(int argc, char **argv)
{
    const char *file = nullptr;
    int status = morvik_cli_one_file("dump", morvik_dump_help, argc, argv, &file);
    if (status >= 0) return status;
    morvik_index di;
    morvik_load_info info;
    if (morvik_cli_load("dump", file, &di, &info, nullptr, nullptr, nullptr) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;

    /* The writer wants a path; it writes into a private temporary file that
     * is then copied out, so a failed write leaves nothing half-done on the
     * way (standard output may be a pipe the writer cannot reopen). */
    char tmp[] = "/tmp/morvik-dump-XXXXXX";
    const char *tmpdir = getenv("TMPDIR");
    char tpath[PATH_MAX];
    int w = snprintf(tpath, sizeof tpath, "%s/morvik-dump-XXXXXX", tmpdir && *tmpdir ? tmpdir : "/tmp");
    char *name = w > 0 && static_cast<size_t>(w) < sizeof tpath ? tpath : tmp;
    int fd = mkstemp(name);
    if (fd < 0) {
        morvik_cli_error("dump", "cannot make a temporary file: %s", strerror(errno));
        morvik_free(&di);
        return MORVIK_CLI_DATA;
    }
    int rc = MORVIK_CLI_OK;
    if (morvik_write_file(&di, name) < 0) {
        morvik_cli_error("dump", "cannot write the dump");
        rc = MORVIK_CLI_DATA;
    }
    morvik_free(&di);
    if (rc == MORVIK_CLI_OK) {
        /* fd still names the file the writer replaced in place (fopen "w"
         * truncates, it does not make a new file). */
        lseek(fd, 0, SEEK_SET);
        morvik_cli_out *out = static_cast<morvik_cli_out *>(malloc(sizeof(morvik_cli_out)));
        if (!out) {
            morvik_cli_error("dump", "out of memory");
            rc = MORVIK_CLI_DATA;
        } else {
            morvik_cli_out_init(out, 1);
            char chunk[65536];
            ssize_t got;
            while ((got = read(fd, chunk, sizeof chunk)) != 0) {
                if (got < 0) {
                    if (errno == EINTR) continue;
                    morvik_cli_error("dump", "cannot read the dump back: %s", strerror(errno));
                    rc = MORVIK_CLI_DATA;
                    break;
                }
                morvik_cli_put(out, chunk, static_cast<size_t>(got));
            }
            if (morvik_cli_flush(out) < 0) {
                morvik_cli_error("dump", "cannot write to standard output: %s", strerror(errno));
                rc = MORVIK_CLI_DATA;
            }
            free(out);
        }
    }
    close(fd);
    unlink(name);
    return rc;
}

/* ======================================================================
 * main
 * ====================================================================== */

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs(morvik_usage, stderr);
        return MORVIK_CLI_USAGE;
    }
    const char *cmd = argv[1];
    if (morvik_cli_is_help(cmd)) {
        fputs(morvik_usage, stdout);
        return MORVIK_CLI_OK;
    }
    if (strcmp(cmd, "--version") == 0) {
        printf("%s\n", morvik_get_version());
        return MORVIK_CLI_OK;
    }
    static const struct {
        const char *name;
        int (*run)(int, char **);
    } commands[] = {{"classify", morvik_cmd_classify}, {"import", morvik_cmd_import}, {"stats", morvik_cmd_stats},
                    {"dump", morvik_cmd_dump},         {"lint", morvik_cmd_lint}};
    for (const auto &c : commands) {
        if (strcmp(cmd, c.name) == 0) return c.run(argc - 1, argv + 1);
    }
    fprintf(stderr, "morvik: unknown command '%s' (see morvik --help)\n", cmd);
    return MORVIK_CLI_USAGE;
}
