/*
 * morvik summary: reads what classify reads (User-Agents, access logs, JSON
 * lines) and prints the shares operators ask for: device categories and
 * types, browsers and systems with their major versions, vendors, models,
 * bots by name and kind, and the most frequent User-Agents that nothing
 * recognised; as text tables, JSON, or one self-contained HTML page of bar
 * charts. Each table holds at most a fixed number of distinct values, so
 * memory stays bounded however many lines are read.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli.h"
#include "cli_input.h"
#include "cli_output.h"
#include "morvik_client.h"

namespace {

// The numbers printed here repeat values set in the code and must change with them: 15 and 1000 in
// morvik_cmd_summary, 100000 in morvik_table_max.
const char morvik_summary_help[] =
    "usage: morvik summary [--devices F] [--browsers F] [--os F] [--extra-devices F] [--extra-browsers F]\n"
    "                      [--extra-os F] [--input plain|combined|common|jsonl] [--field NAME]\n"
    "                      [--format text|json|html] [--top N] [FILE ...]\n"
    "\n"
    "Reads User-Agents as morvik classify does (files, or standard input\n"
    "without any; --input, --field, the data files and your own patterns over\n"
    "them as there) and prints\n"
    "their shares: device categories (mobile, tablet, desktop, bot, other),\n"
    "device types, browsers with their major versions, systems with theirs,\n"
    "vendors, models, bots by name and by kind, and the most frequent\n"
    "User-Agents that got no browser, no system and no device type.\n"
    "\n"
    "  --format text  aligned tables (the default)\n"
    "  --format json  one JSON object\n"
    "  --format html  one self-contained page of bar charts (no scripts, no\n"
    "                 files or fonts from elsewhere), readable on a phone\n"
    "  --top N        rows per table (default 15; 1 to 1000)\n"
    "\n"
    "A line that gives no User-Agent is counted as an error and left out of\n"
    "the shares. A table keeps at most 100000 distinct values; lines of\n"
    "values beyond that are counted under \"(other)\".\n"
    "\n"
    "Exit status: 0, or 1 when a data or input file cannot be used, 2 bad usage.\n";

// The limit holds for each table by itself; a full table goes on counting the values it already
// has.
constexpr size_t morvik_table_max = 100000; /* distinct values a table keeps */

/* Counts by value, bounded in size. */
struct morvik_tally {
    // title and key point at string literals set by morvik_cmd_summary, so the tally does not free
    // them.
    const char *title; /* as printed */
    const char *key;   /* its JSON key */
    std::unordered_map<std::string, long> counts;
    long other = 0; /* lines whose value did not fit */
    long total = 0; /* lines counted here */

    // Every call raises total and exactly one of a value's count or other, so total equals the sum
    // of counts plus other. The shares rely on this.
    void add(const std::string &value)
    {
        total++;
        auto it = counts.find(value);
        if (it != counts.end()) {
            it->second++;
        } else if (counts.size() < morvik_table_max) {
            counts.emplace(value, 1);
        } else {
            // A value first seen once the table is full is never given a row, however often it
            // comes later, so which values are kept depends on the order of the lines.
            other++;
        }
    }

    /* The top n values, most frequent first (ties by value), "(other)" last. */
    std::vector<std::pair<std::string, long>> top(size_t n) const
    {
        // The map has no order to sort in place, so its pairs are copied; this leaves the tally
        // unchanged and lets top be called at any time.
        std::vector<std::pair<std::string, long>> rows(counts.begin(), counts.end());
        // Keys are unique, so breaking ties by value gives one definite order. Without it, equal
        // counts would come out in the map's unspecified order and the same input could print
        // differently.
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        // Rows cut here are not added to "(other)", which counts only values the full table
        // refused. The printed shares can therefore add up to less than 100%.
        if (rows.size() > n) rows.resize(n);
        // Added after the cut, so a table can have n + 1 rows: with the default of 15, up to 16.
        if (other) rows.emplace_back("(other)", other);
        return rows;
    }
};

// The order is that of the tables in all three output formats, and the titles array in
// morvik_cmd_summary must follow it. T_COUNT stays last because it sizes both arrays.
enum { T_CATEGORY, T_TYPE, T_BROWSER, T_OS, T_VENDOR, T_MODEL, T_BOT, T_BOT_KIND, T_UNKNOWN, T_COUNT };

struct morvik_summary {
    morvik_tally tables[T_COUNT];
    // lines includes the errors, so the number classified is lines - errors.
    long lines = 0, errors = 0;
};

// Makes a null text and an empty one the same, so callers need a single test for a missing value.
std::string morvik_text(const char *s) { return s && *s ? std::string(s) : std::string(); }

/* A name with the leading number of its version: "Chrome 120". */
std::string morvik_named_major(const char *name, const char *version)
{
    std::string out = morvik_text(name);
    // Without a name the version is dropped too, so all nameless results share one row.
    if (out.empty()) return "(unknown)";
    size_t n = 0;
    while (version && version[n] >= '0' && version[n] <= '9') n++;
    // With "Chrome" and "120.0.1" the digits end at the first dot, n is 3 and the result is
    // "Chrome 120". A null version, or one that starts with a letter, leaves n at 0 and gives the
    // bare name.
    if (n) out += " " + std::string(version, n);
    return out;
}

// The first match wins, so each User-Agent falls in one category and the shares add up. The order
// matters: a bot posing as a phone counts as a bot, and a result flagged both tablet and mobile
// counts as a tablet.
const char *morvik_category(const morvik_parsed &r)
{
    if (r.is_bot) return "bot";
    if (r.is_tablet) return "tablet";
    if (r.is_mobile) return "mobile";
    if (r.device_type && strcmp(r.device_type, "desktop") == 0) return "desktop";
    return "other";
}

// Parses one User-Agent and counts it in the tables that apply to it. Tables are fed under
// different conditions, so their totals differ and each share is relative to its own table.
void morvik_summary_add(morvik_summary *s, const morvik_parser *p, const char *ua)
{
    morvik_parsed r;
    morvik_parse(p, ua, nullptr, &r);
    morvik_tally *t = s->tables;
    t[T_CATEGORY].add(morvik_category(r));
    const std::string type = morvik_text(r.device_type);
    t[T_TYPE].add(type.empty() ? "(unknown)" : type);
    // Bots leave here, before the browser, system, vendor, model and unknown tables. Of 100
    // User-Agents with 20 bots, categories and types total 100, bots and bot kinds 20, browsers
    // and systems 80.
    if (r.is_bot) {
        // For a bot the browser field holds its name, and its kind is an attribute of the same
        // browser record.
        t[T_BOT].add(morvik_text(r.browser).empty() ? "(unnamed)" : morvik_text(r.browser));
        const std::string kind = morvik_text(morvik_get_kvalue(r.browser_record, "bot_kind"));
        t[T_BOT_KIND].add(kind.empty() ? "(unknown)" : kind);
        return;
    }
    t[T_BROWSER].add(morvik_named_major(r.browser, r.browser_version));
    t[T_OS].add(morvik_named_major(r.os, r.os_version));
    const std::string vendor = morvik_text(r.brand);
    t[T_VENDOR].add(vendor.empty() ? "(unknown)" : vendor);
    // A User-Agent with neither vendor nor model is left out, so the shares of models are of those
    // that gave at least one of them. The vendor is put in front to keep equal model names of
    // different vendors apart.
    if (!vendor.empty() || r.model) t[T_MODEL].add(vendor + (vendor.empty() ? "" : " ") + morvik_text(r.model));
    // The key is the whole User-Agent, so this table shows what the patterns miss. An empty one
    // gets a visible label instead of a blank row.
    if (!r.browser && !r.os && type.empty()) t[T_UNKNOWN].add(*ua ? std::string(ua) : "(empty)");
}

/* ---- output ------------------------------------------------------------------ */

double morvik_share(long n, long total) { return total ? 100.0 * static_cast<double>(n) / static_cast<double>(total) : 0.0; }

void morvik_summary_text(const morvik_summary &s, size_t top, morvik_cli_out *o)
{
    char line[512];
    snprintf(line, sizeof line, "%ld lines, %ld classified, %ld without a User-Agent\n", s.lines, s.lines - s.errors,
             s.errors);
    morvik_cli_puts(o, line);
    for (const morvik_tally &t : s.tables) {
        snprintf(line, sizeof line, "\n%s (%ld)\n", t.title, t.total);
        morvik_cli_puts(o, line);
        for (const auto &row : t.top(top)) {
            // Only the numbers pass through line; the value goes straight to the stream below, so
            // a User-Agent longer than 512 bytes is not cut.
            snprintf(line, sizeof line, "  %10ld  %6.2f%%  ", row.second, morvik_share(row.second, t.total));
            morvik_cli_puts(o, line);
            /* a User-Agent may hold anything: escaped as in TSV */
            morvik_put_tsv_text(o, row.first.c_str());
            morvik_cli_putc(o, '\n');
        }
    }
}

void morvik_summary_json(const morvik_summary &s, size_t top, morvik_cli_out *o)
{
    // Only fixed text and numbers are formatted here. The opening below is the longest: two counts
    // of 19 digits make 57 characters, within the 64.
    char num[64];
    snprintf(num, sizeof num, "{\"lines\":%ld,\"errors\":%ld", s.lines, s.errors);
    morvik_cli_puts(o, num);
    for (const morvik_tally &t : s.tables) {
        // Opens the quote of the key, which the format string below closes. Keys are plain
        // literals and need no escaping.
        morvik_cli_puts(o, ",\"");
        morvik_cli_puts(o, t.key);
        snprintf(num, sizeof num, "\":{\"total\":%ld,\"top\":[", t.total);
        morvik_cli_puts(o, num);
        bool first = true;
        for (const auto &row : t.top(top)) {
            // JSON allows no trailing comma, so the comma goes before each row except the first.
            if (!first) morvik_cli_putc(o, ',');
            first = false;
            morvik_cli_puts(o, "{\"value\":");
            morvik_put_json(o, row.first.c_str());
            // The share is a percentage, not a fraction: 1 of 3 gives 33.3333.
            snprintf(num, sizeof num, ",\"count\":%ld,\"share\":%.4f}", row.second, morvik_share(row.second, t.total));
            morvik_cli_puts(o, num);
        }
        morvik_cli_puts(o, "]}");
    }
    morvik_cli_puts(o, "}\n");
}

/* Text for HTML: the five characters with a meaning escaped, and bytes that
 * are not valid UTF-8 written as U+FFFD, so that the page is valid UTF-8. */
void morvik_put_html(morvik_cli_out *o, const std::string &text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.c_str());
    while (*p) {
        switch (*p) {
        // Inside the switch, continue belongs to the while loop, so an escaped character skips the
        // tests below it.
        case '&': morvik_cli_puts(o, "&amp;"); p++; continue;
        case '<': morvik_cli_puts(o, "&lt;"); p++; continue;
        case '>': morvik_cli_puts(o, "&gt;"); p++; continue;
        case '"': morvik_cli_puts(o, "&quot;"); p++; continue;
        case '\'': morvik_cli_puts(o, "&#39;"); p++; continue;
        default: break;
        }
        // Control characters, tab and newline among them, are replaced as well, since most of them
        // are not allowed in HTML text.
        if (*p < 0x20 || *p == 0x7F) {
            morvik_cli_puts(o, "\xEF\xBF\xBD");
            p++;
        } else if (*p < 0x80) {
            morvik_cli_putc(o, static_cast<char>(*p++));
        } else if (size_t n = morvik_utf8_len(p)) {
            // A valid sequence is copied whole; taken byte by byte, its later bytes would be
            // judged invalid on their own.
            morvik_cli_put(o, reinterpret_cast<const char *>(p), n);
            p += n;
        } else {
            // Only one byte is skipped, so the next is judged afresh: C3 28 becomes U+FFFD
            // followed by "(".
            morvik_cli_puts(o, "\xEF\xBF\xBD");
            p++;
        }
    }
}

// Written with morvik_cli_puts and not as a format string, so the percent signs in the styles
// stand for themselves. It leaves body and main open for morvik_summary_html to close.
const char morvik_html_head[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>User-Agent summary</title>\n<style>\n"
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;margin:0;padding:1rem;"
    "background:#f6f7f9;color:#1d2330}\n"
    "main{max-width:60rem;margin:0 auto}\n"
    "h1{font-size:1.4rem;margin:.2rem 0 .4rem}\n"
    "p.total{margin:0 0 1rem;color:#4a5263}\n"
    "section{background:#fff;border-radius:.5rem;padding:.8rem 1rem;margin:0 0 1rem;"
    "box-shadow:0 1px 2px rgba(0,0,0,.08)}\n"
    "h2{font-size:1.05rem;margin:0 0 .6rem}\n"
    "h2 small{font-weight:normal;color:#6b7385}\n"
    ".row{display:grid;grid-template-columns:minmax(6rem,16rem) 1fr 6.5rem;gap:.6rem;align-items:center;"
    "margin:.25rem 0;font-size:.9rem}\n"
    ".name{overflow-wrap:anywhere}\n"
    ".bar{background:#e8ebf0;border-radius:.25rem;height:.9rem;overflow:hidden}\n"
    ".bar span{display:block;height:100%;background:#3b6fd8;border-radius:.25rem}\n"
    ".num{text-align:right;font-variant-numeric:tabular-nums;color:#4a5263;white-space:nowrap}\n"
    "@media (max-width:36rem){.row{grid-template-columns:1fr auto;gap:.2rem .6rem}.bar{grid-column:1/-1;order:3}}\n"
    "</style>\n</head>\n<body>\n<main>\n";

void morvik_summary_html(const morvik_summary &s, size_t top, morvik_cli_out *o)
{
    char buf[256];
    morvik_cli_puts(o, morvik_html_head);
    morvik_cli_puts(o, "<h1>User-Agent summary</h1>\n");
    snprintf(buf, sizeof buf, "<p class=\"total\">%ld lines, %ld classified, %ld without a User-Agent</p>\n", s.lines,
             s.lines - s.errors, s.errors);
    morvik_cli_puts(o, buf);
    for (const morvik_tally &t : s.tables) {
        morvik_cli_puts(o, "<section>\n<h2>");
        morvik_put_html(o, t.title);
        snprintf(buf, sizeof buf, " <small>%ld</small></h2>\n", t.total);
        morvik_cli_puts(o, buf);
        const auto rows = t.top(top);
        if (rows.empty()) morvik_cli_puts(o, "<p>none</p>\n");
        // top sorts by count, so the first row is the largest of the named values. With a first
        // row of 50, a row of 20 gets a bar of 40.0%. "(other)" comes last and can exceed the
        // first row; the std::max in the width then holds its bar at 100%. The 1 keeps the divisor
        // above zero.
        const long most = rows.empty() ? 1 : std::max(1L, rows.front().second);
        for (const auto &row : rows) {
            morvik_cli_puts(o, "<div class=\"row\"><span class=\"name\">");
            // Values come from the input, so they are escaped before they enter the page;
            // otherwise a User-Agent holding "<" could add markup to it.
            morvik_put_html(o, row.first);
            /* bars relative to the largest of the table, shares of its total */
            snprintf(buf, sizeof buf,
                     "</span><span class=\"bar\"><span style=\"width:%.1f%%\"></span></span>"
                     "<span class=\"num\">%.1f%% &middot; %ld</span></div>\n",
                     100.0 * static_cast<double>(row.second) / static_cast<double>(std::max(most, row.second)),
                     morvik_share(row.second, t.total), row.second);
            morvik_cli_puts(o, buf);
        }
        morvik_cli_puts(o, "</section>\n");
    }
    morvik_cli_puts(o, "</main>\n</body>\n</html>\n");
}

/* Reads one input into s. */
int morvik_summary_read(morvik_summary *s, const morvik_parser *p, morvik_input *in, int fd, const char *name)
{
    if (morvik_input_open(in, fd) < 0) {
        morvik_cli_error("summary", "out of memory");
        return MORVIK_CLI_DATA;
    }
    morvik_input_item item;
    int got;
    // 1 means an item was read; a negative value is a read error, told apart from the end of the
    // input after the loop.
    while ((got = morvik_input_next(in, &item)) == 1) {
        // Counted before the error test, so that lines includes those without a User-Agent.
        s->lines++;
        if (item.error) s->errors++;
        else morvik_summary_add(s, p, item.ua);
    }
    morvik_input_close(in);
    // What was read before the failure stays in s, but the caller prints nothing once this returns
    // MORVIK_CLI_DATA.
    if (got < 0) {
        morvik_cli_error("summary", "cannot read %s: %s", name, strerror(errno));
        return MORVIK_CLI_DATA;
    }
    return MORVIK_CLI_OK;
}

} // namespace

// Works in stages: options are parsed and checked, then the pattern files are loaded, the inputs
// read, and the summary printed. rc carries the first failure through the later stages, which are
// then skipped, while the cleanup at the end still runs.
int morvik_cmd_summary(int argc, char **argv)
{
    morvik_cli_data files{nullptr, nullptr, nullptr, {}, {}, {}};
    const char *extra[MORVIK_INDEXES] = {nullptr, nullptr, nullptr}; /* the --extra-* files by kind */
    const char *format = "text", *kind = nullptr, *field = nullptr, *top_text = nullptr;
    // argc stands for no file arguments, which selects standard input below.
    int first_file = argc;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = nullptr;
        int r;
        if (morvik_cli_is_help(a)) {
            fputs(morvik_summary_help, stdout);
            return MORVIK_CLI_OK;
        }
        // Everything after "--" is a file, so names that begin with a dash can be given.
        if (strcmp(a, "--") == 0) {
            first_file = i + 1;
            break;
        }
        // A lone "-" is a file argument meaning standard input. Options end at the first file, so
        // anything after it is taken as a file name, even if it starts with a dash.
        if (a[0] != '-' || a[1] == '\0') {
            first_file = i;
            break;
        }
        // Each option takes a value, stored through its into pointer. When an option is repeated,
        // the last value wins.
        const struct {
            const char *name;
            const char **into;
        } options[] = {{"--devices", &files.devices},
                       {"--browsers", &files.browsers},
                       {"--os", &files.os},
                       {"--extra-devices", &extra[MORVIK_DEVICES]},
                       {"--extra-browsers", &extra[MORVIK_BROWSERS]},
                       {"--extra-os", &extra[MORVIK_OS]},
                       {"--input", &kind},
                       {"--field", &field},
                       {"--format", &format},
                       {"--top", &top_text}};
        bool known = false;
        for (const auto &opt : options) {
            // 0 means the argument is not this option and the next name is tried; a negative
            // result is a usage error. i is passed by address so that a value given as a separate
            // argument can be stepped over.
            if ((r = morvik_cli_option("summary", argc, argv, &i, opt.name, &v)) != 0) {
                if (r < 0) return MORVIK_CLI_USAGE;
                *opt.into = v;
                known = true;
                break;
            }
        }
        if (!known) return morvik_cli_usage("summary", "unknown option '%s'", a);
    }
    enum { TEXT, JSON, HTML } fmt;
    if (strcmp(format, "text") == 0) fmt = TEXT;
    else if (strcmp(format, "json") == 0) fmt = JSON;
    else if (strcmp(format, "html") == 0) fmt = HTML;
    else return morvik_cli_usage("summary", "unknown format '%s' (text, json or html)", format);
    long top = 15;
    if (top_text) {
        char *end;
        // strtol reports overflow only through errno and does not clear it on success, so an old
        // value must not remain.
        errno = 0;
        top = strtol(top_text, &end, 10);
        // *end rejects trailing text such as "15x". An empty argument gives 0 and fails the range
        // test.
        if (errno || *end || top < 1 || top > 1000) return morvik_cli_usage("summary", "--top takes 1 to 1000");
    }
    morvik_input input{};
    char keep_list[8];
    int rc = morvik_cli_input_options("summary", kind, field, nullptr, &input, keep_list, sizeof keep_list);
    if (rc != MORVIK_CLI_OK) return rc;
    if (morvik_cli_data_files("summary", &files) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    if (extra[MORVIK_OS] && !files.os) return morvik_cli_usage("summary", "--extra-os needs an os file (--os F)");

    /* The indexes are large, so they live on the heap. */
    morvik_cli_set *set = new morvik_cli_set();
    rc = morvik_cli_set_load("summary", &files, extra, false, set);
    // Refers into set, so set must outlive all the reading below.
    const morvik_parser &parser = set->parser;

    /* The tables are large, so the summary lives on the heap. */
    morvik_summary *s = rc == MORVIK_CLI_OK ? new morvik_summary() : nullptr;
    // s is null when the patterns did not load; no input is then opened.
    if (s) {
        // Row t names tables[t], so the rows must stay in the order of the T_ constants: title
        // first, then JSON key.
        const char *titles[T_COUNT][2] = {{"Device categories", "categories"}, {"Device types", "device_types"},
                                          {"Browsers", "browsers"},           {"Operating systems", "os"},
                                          {"Vendors", "vendors"},             {"Models", "models"},
                                          {"Bots", "bots"},                   {"Bot kinds", "bot_kinds"},
                                          {"Unknown User-Agents", "unknown"}};
        for (int t = 0; t < T_COUNT; t++) {
            s->tables[t].title = titles[t][0];
            s->tables[t].key = titles[t][1];
        }
        if (first_file >= argc) rc = morvik_summary_read(s, &parser, &input, 0, "standard input");
        // All files add to the same s, so the shares cover them together. The first file that
        // cannot be opened or read ends the loop.
        for (int i = first_file; i < argc && rc == MORVIK_CLI_OK; i++) {
            const bool in_stdin = strcmp(argv[i], "-") == 0;
            const int fd = in_stdin ? 0 : open(argv[i], O_RDONLY);
            if (fd < 0) {
                morvik_cli_error("summary", "cannot open '%s': %s", argv[i], strerror(errno));
                rc = MORVIK_CLI_DATA;
                break;
            }
            rc = morvik_summary_read(s, &parser, &input, fd, in_stdin ? "standard input" : argv[i]);
            // Standard input was not opened here, so it is left open.
            if (!in_stdin) close(fd);
        }
    }
    // Nothing is printed unless every input was read, so a failure never leaves a partial summary
    // on standard output.
    if (rc == MORVIK_CLI_OK) {
        morvik_cli_out *out = new morvik_cli_out;
        // new leaves the fields of morvik_cli_out unset, so this must come before any put.
        morvik_cli_out_init(out, 1);
        if (fmt == TEXT) morvik_summary_text(*s, static_cast<size_t>(top), out);
        else if (fmt == JSON) morvik_summary_json(*s, static_cast<size_t>(top), out);
        else morvik_summary_html(*s, static_cast<size_t>(top), out);
        // The writers above do not check their puts. A failure in any earlier write is remembered
        // in the stream and reported by this last flush, which also sends the remaining bytes.
        if (morvik_cli_flush(out) < 0) {
            morvik_cli_error("summary", "cannot write the summary: %s", strerror(errno));
            rc = MORVIK_CLI_DATA;
        }
        delete out;
    }
    // s may be null here, which delete accepts.
    delete s;
    // Runs after a failed load too, and must come before delete, which takes away the object it
    // works on.
    morvik_cli_set_free(set);
    delete set;
    return rc;
}
