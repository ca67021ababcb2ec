/*
 * morvik classify: User-Agents against the pattern files, one result per
 * User-Agent as a TSV row or a JSON object. What a winning record writes
 * whatever the User-Agent is prepared once per record and kept in a table
 * by record address.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_output.h"
#include "morvik_client.h"
#include "morvik_internal.h"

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
    const size_t cap = morvik_read_size + morvik_ua_max + 2;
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
            /* The CR of a CRLF line end is no part of the line. */
            if (n > 0 && p[n - 1] == '\r') n--;
            if (n > morvik_ua_max) {
                rc = MORVIK_CLI_DATA;
                break;
            }
            p[n] = '\0';
            morvik_classify_one(job, p);
            p = nl + 1;
            if (nl == stop) break;
        }
        if (rc != MORVIK_CLI_OK) break;
        have = p < stop ? static_cast<size_t>(stop - p) : 0;
        /* An unfinished line may hold one byte more: the CR before its LF. */
        if (have > morvik_ua_max + 1 || (have == morvik_ua_max + 1 && buf[end - 1] != '\r')) {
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
