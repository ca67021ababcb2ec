// The accuracy report behind `make accuracy`: classifies the test table
// tests/data/user_agents.tsv and the labelled npm "user-agents" corpus with
// a device file and a browser file, through the library exactly as callers
// use it, and prints every miss and the accuracy of each field, then the
// statistics of both files. With the operating system file it also judges
// the table's browser and system names and major versions as morvik_parse
// (kestrel:parse/1) gives them. It is a report: misses do not change the exit
// status, which is non-zero only when a file cannot be loaded or read.
//
//   accuracy [--devices FILE] [--browsers FILE] [--os FILE] [--table FILE]
//            [--corpus FILE] [--summary]
//
// The corpus is the "deviceCategory<TAB>userAgent" file of
// bench/fetch_corpus.sh (see ua_corpus.h); it is skipped with a message when
// missing. --summary leaves out the lists of misses.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "ua_corpus.h"
#include "ua_table.h"

namespace {

// Loads pattern files into indexes, runs the rows of a test table and the entries of a labelled
// corpus through them, and tallies the hits. Control runs from main, which reads the options,
// fills one acc_file per pattern file and, if the third file loads, initialises a parser over the
// three indexes. The two run functions share those indexes, print their misses as they finish and
// hand back plain structs of figures. The print functions then only format these structs, so the
// figures stand together after the long lists. The parser has to be freed while the indexes it was
// initialised with still exist.
struct acc_options {
    std::string devices = MORVIK_SOURCE_DIR "/priv/devices.dtree";
    std::string browsers = MORVIK_SOURCE_DIR "/priv/browsers.dtree";
    std::string os = MORVIK_SOURCE_DIR "/priv/os.dtree";
    std::string table = MORVIK_SOURCE_DIR "/tests/data/user_agents.tsv";
    std::string corpus = ua_corpus_labelled_path();
    bool summary = false; // figures only, no lists of misses
};

// One loaded pattern file and what it costs.
struct acc_file {
    // Set before the load is tried, so it names the file even when loaded stays false.
    std::string path;
    std::unique_ptr<morvik_index> di{new morvik_index};
    double load_ms = 0;
    long entry_lines = 0;  // lines of the file that are neither comments nor blank
    long tree_entries = 0; // entries in the tree, every expansion of a pattern counted
    bool loaded = false;

    // The index is initialised here and not in acc_load, because the destructor calls morvik_free
    // on it even when no load was tried or the load failed.
    acc_file() { morvik_init_index(di.get()); }
    // Runs before the members are destroyed, so morvik_free still sees a live index; the
    // unique_ptr then deletes the struct itself.
    ~acc_file() { morvik_free(di.get()); }
    // A plain copy is ruled out because two objects must not both free the same index.
    acc_file(const acc_file &) = delete;
    acc_file &operator=(const acc_file &) = delete;
};

// Loads path into the index of f and fills in the cost figures. On failure it returns false with
// loaded still false and the counts at 0, and f can still be destroyed as usual. It is meant to be
// called once per acc_file, since entry_lines is added to and not reset.
bool acc_load(acc_file &f, const std::string &path)
{
    f.path = path;
    // The two clock readings enclose the loader call alone, so counting entries and reading the
    // file again below do not add to load_ms. A steady clock is not moved by changes of the system
    // time.
    auto t0 = std::chrono::steady_clock::now();
    int r = morvik_load_file(f.di.get(), path.c_str());
    auto t1 = std::chrono::steady_clock::now();
    // Only a negative result counts as failure; zero is accepted.
    if (r < 0) return false;
    f.loaded = true;
    f.load_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    f.tree_entries = dtree_print(&f.di->dti, nullptr);
    // A second pass over the text, as the tree count cannot give the number of lines: one pattern
    // may expand to several entries. If the file cannot be opened again, the loop ends at once and
    // entry_lines stays 0.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') ++f.entry_lines;
    return true;
}

// A count of hits among a number of cases.
struct acc_score {
    long hits = 0;
    long total = 0;
    void add(bool hit)
    {
        ++total;
        // A bool adds 1 or 0, so hits can never exceed total.
        hits += hit;
    }
};

// Formats part of whole with two decimals: 3 of 8 gives "37.50%". A whole of 0 gives "0.00%"
// instead of a division by zero, which matters for scores that no row was added to.
std::string acc_percent(long part, long whole)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return buf;
}

void acc_print_score(const char *name, const acc_score &s)
{
    std::printf("  %-30s %6ld/%-6ld %s\n", name, s.hits, s.total, acc_percent(s.hits, s.total).c_str());
}

// Gives printf a real string in both null cases, a null record and a record without an id, because
// passing null for %s is undefined.
const char *acc_id(const morvik_keyvalue *kv) { return kv && kv->id ? kv->id : "(null)"; }

// ---- the test table ----------------------------------------------------------

struct acc_table_figures {
    long rows = 0;
    long errors = 0;
    // These five are judged from the direct classifications. The total of bot_device counts just
    // the rows marked as bots, so it is normally smaller than the other four totals.
    acc_score device_type, vendor, browser, bot, bot_device;
    // The totals stay 0 when there is no parser, and acc_print_table_figures relies on that to
    // leave the parse lines out.
    acc_score parse_browser, parse_browser_major, parse_os, parse_os_major; // through morvik_parse
    acc_score parse_model, parse_model_name; // rows whose cell is labelled only
};

// Judges each row twice when a parser is given: ua_table_check works on the two indexes directly,
// ua_parse_check goes through the parser. A null parser skips the second part. ok is written only
// on failure, so the caller must set it to true beforehand.
acc_table_figures acc_run_table(const acc_options &o, const acc_file &dev, const acc_file &brw,
                                const morvik_parser *parser, bool &ok)
{
    acc_table_figures fig;
    ua_table t = ua_table_read(o.table);
    // Only a table that could not be opened is a failure; one that opens but holds no rows goes on
    // and gives zero totals.
    if (!t.opened) {
        std::fprintf(stderr, "accuracy: cannot read the table '%s'\n", o.table.c_str());
        ok = false;
        return fig;
    }
    fig.rows = static_cast<long>(t.rows.size());
    // Malformed rows are kept apart from the good ones: they are printed and counted here but
    // enter no score.
    fig.errors = static_cast<long>(t.errors.size());
    std::printf("\n== table %s: %ld rows\n", o.table.c_str(), fig.rows);
    for (const std::string &e : t.errors) std::printf("  table error, %s\n", e.c_str());

    std::vector<std::string> miss_type, miss_vendor, miss_browser, miss_bot, miss_bot_device, miss_bmajor, miss_os,
        miss_omajor, miss_model, miss_model_name;
    // Holds just the short first part of a miss line, which snprintf cuts at 255 characters if
    // need be. The User-Agent is appended afterwards as a std::string, so its length does not
    // matter here.
    char buf[256];
    for (const ua_table_row &row : t.rows) {
        ua_row_result r = ua_table_check(dev.di.get(), brw.di.get(), row);
        if (parser) {
            ua_parse_result pr = ua_parse_check(parser, row);
            fig.parse_browser.add(pr.browser_ok);
            fig.parse_browser_major.add(pr.browser_major_ok);
            fig.parse_os.add(pr.os_ok);
            fig.parse_os_major.add(pr.os_major_ok);
            // A row without a label for the model is left out of the total, so it counts neither
            // as a hit nor as a miss. The same holds for the model name in the next line.
            if (pr.model_judged) fig.parse_model.add(pr.model_ok);
            if (pr.model_name_judged) fig.parse_model_name.add(pr.model_name_ok);
            const std::string ua = "  " + row.user_agent;
            // Lists a wrong major only when the browser name was right, to keep one wrong name
            // from showing up as two misses. The score above still counts the row, so this list
            // can be shorter than total minus hits.
            if (!o.summary && pr.browser_ok && !pr.browser_major_ok) {
                std::snprintf(buf, sizeof buf, "  line %d: %s expected major %s, got version %s", row.line,
                              row.browser.c_str(), ua_shown(row.browser_major).c_str(),
                              ua_shown(pr.browser_version).c_str());
                miss_bmajor.push_back(buf + ua);
            }
            if (!o.summary && !pr.os_ok) {
                std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s", row.line, ua_shown(row.os).c_str(),
                              ua_shown(pr.os).c_str());
                miss_os.push_back(buf + ua);
            }
            // The same split as for browsers: a wrong system name is listed under miss_os, and
            // only a right name with a wrong major comes here.
            if (!o.summary && pr.os_ok && !pr.os_major_ok) {
                std::snprintf(buf, sizeof buf, "  line %d: %s expected major %s, got version %s", row.line,
                              row.os.c_str(), ua_shown(row.os_major).c_str(), ua_shown(pr.os_version).c_str());
                miss_omajor.push_back(buf + ua);
            }
            // The id in brackets is that of the device record found by ua_table_check, not
            // something the parser returned; it points to the pattern entry to look at.
            if (!o.summary && pr.model_judged && !pr.model_ok) {
                std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s [%s]", row.line,
                              ua_shown(row.model).c_str(), ua_shown(pr.model).c_str(), acc_id(r.device));
                miss_model.push_back(buf + ua);
            }
            if (!o.summary && pr.model_name_judged && !pr.model_name_ok) {
                std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s [%s]", row.line,
                              ua_shown(row.model_name).c_str(), ua_shown(pr.model_name).c_str(), acc_id(r.device));
                miss_model_name.push_back(buf + ua);
            }
        }
        fig.device_type.add(r.device_type_ok);
        fig.vendor.add(r.vendor_ok);
        fig.browser.add(r.browser_ok);
        fig.bot.add(r.bot_ok);
        if (row.is_bot) fig.bot_device.add(r.device_says_bot);
        // Must stay below the scores: --summary drops the miss texts but must not change the
        // figures.
        if (o.summary) continue;
        const std::string ua = "  " + row.user_agent;
        if (!r.device_type_ok) {
            std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s [%s]", row.line, row.device_type.c_str(),
                          ua_shown(r.device_type).c_str(), acc_id(r.device));
            miss_type.push_back(buf + ua);
        }
        if (!r.vendor_ok) {
            std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s [%s]", row.line, ua_shown(row.vendor).c_str(),
                          ua_shown(r.vendor).c_str(), acc_id(r.device));
            miss_vendor.push_back(buf + ua);
        }
        if (!r.browser_ok) {
            std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s [%s]", row.line, ua_shown(row.browser).c_str(),
                          ua_shown(r.browser_name).c_str(), acc_id(r.browser));
            miss_browser.push_back(buf + ua);
        }
        // Compares the bot flag in both directions, so a person's browser taken for a bot is a
        // miss just like a bot that was not recognised.
        if (!r.bot_ok) {
            std::snprintf(buf, sizeof buf, "  line %d: expected %s, got %s [%s]", row.line, row.is_bot ? "true" : "false",
                          r.is_bot ? "true" : "false", acc_id(r.browser));
            miss_bot.push_back(buf + ua);
        }
        // Covers bot rows alone and looks at the device record, whereas the bot flag above is
        // taken from the browser record. One row can therefore be in both lists.
        if (row.is_bot && !r.device_says_bot) {
            std::snprintf(buf, sizeof buf, "  line %d: device_type %s [%s]", row.line, ua_shown(r.device_type).c_str(),
                          acc_id(r.device));
            miss_bot_device.push_back(buf + ua);
        }
    }
    auto list = [](const char *what, const std::vector<std::string> &misses) {
        std::printf("-- %s misses: %zu\n", what, misses.size());
        for (const std::string &m : misses) std::printf("%s\n", m.c_str());
    };
    if (!o.summary) {
        list("device type", miss_type);
        list("vendor", miss_vendor);
        list("browser", miss_browser);
        list("bot flag (browser is_crawler)", miss_bot);
        list("bot rows without device_type bot", miss_bot_device);
        // Without a parser these lists would be empty and their "misses: 0" would read like a
        // perfect result, so they are not printed at all.
        if (parser) {
            list("browser major (parse)", miss_bmajor);
            list("operating system (parse)", miss_os);
            list("operating system major (parse)", miss_omajor);
            list("model (parse)", miss_model);
            list("model name (parse)", miss_model_name);
        }
    }
    return fig;
}

void acc_print_table_figures(const acc_table_figures &f)
{
    std::printf("table: %ld rows%s\n", f.rows, f.errors ? " (and malformed rows, see above)" : "");
    acc_print_score("device type", f.device_type);
    acc_print_score("vendor", f.vendor);
    acc_print_score("browser family", f.browser);
    acc_print_score("bot flag (browser is_crawler)", f.bot);
    acc_print_score("bot rows: device_type bot", f.bot_device);
    // Each row adds to parse_browser when there is a parser, so a total of 0 means that nothing
    // was parsed. The two model scores can still be 0/0 here if no row is labelled, and then show
    // 0.00%.
    if (f.parse_browser.total) {
        acc_print_score("parse: browser", f.parse_browser);
        acc_print_score("parse: browser and major", f.parse_browser_major);
        acc_print_score("parse: os", f.parse_os);
        acc_print_score("parse: os and major", f.parse_os_major);
        acc_print_score("parse: model (labelled rows)", f.parse_model);
        acc_print_score("parse: model name (labelled)", f.parse_model_name);
    }
}

// ---- the labelled corpus -------------------------------------------------------

struct acc_corpus_figures {
    bool present = false;
    long size = 0;
    acc_score category;
    // Each entry adds once to category and once to its own label, so the totals in this map sum to
    // category.total.
    std::map<std::string, acc_score> by_label;                 // per expected category
    std::map<std::pair<std::string, std::string>, long> confusion; // (expected, got) -> count of misses
    long desktop_as_mobile = 0;
    long bot_browser = 0; // is_crawler true in the client record
    long bot_device = 0;  // device_type bot in the device record
};

// Classifies each corpus entry, reduces the device type to a category and compares that with the
// label. An empty or missing corpus is no error: present stays false and the caller carries on.
acc_corpus_figures acc_run_corpus(const acc_options &o, const acc_file &dev, const acc_file &brw)
{
    acc_corpus_figures fig;
    std::vector<ua_labelled> corpus = ua_corpus_read_labelled(o.corpus);
    if (corpus.empty()) {
        std::printf("\n== corpus %s: missing or empty, skipped (bench/fetch_corpus.sh writes it)\n", o.corpus.c_str());
        return fig;
    }
    fig.present = true;
    fig.size = static_cast<long>(corpus.size());
    std::printf("\n== corpus %s: %ld User-Agents\n", o.corpus.c_str(), fig.size);
    std::vector<std::string> miss_category, miss_bot;
    char buf[256];
    for (const ua_labelled &e : corpus) {
        ua_row_result r = ua_classify_ua(dev.di.get(), brw.di.get(), e.user_agent.c_str());
        const char *got = ua_device_category(r.device_type);
        // A std::string compared with a C string compares the characters, not the pointers.
        bool hit = e.category == got;
        fig.category.add(hit);
        fig.by_label[e.category].add(hit);
        // Example: an entry labelled "desktop" that comes out as "mobile" raises both totals
        // without a hit, adds 1 to the pair (desktop, mobile) here and 1 to desktop_as_mobile
        // below.
        if (!hit) ++fig.confusion[{e.category, got}];
        // Both sides are C strings on the right-hand test, hence strcmp. This count repeats the
        // (desktop, mobile) entry of confusion, but is also printed when it is 0, whereas the map
        // holds only pairs that occurred.
        if (e.category == "desktop" && std::strcmp(got, "mobile") == 0) ++fig.desktop_as_mobile;
        fig.bot_browser += r.is_bot;
        fig.bot_device += r.device_says_bot;
        if (o.summary) continue;
        const std::string ua = "  " + e.user_agent;
        if (!hit) {
            std::snprintf(buf, sizeof buf, "  expected %s, got %s (%s) [%s]", e.category.c_str(), got,
                          ua_shown(r.device_type).c_str(), acc_id(r.device));
            miss_category.push_back(buf + ua);
        }
        // An entry flagged by both records gets a single line, so this list can be shorter than
        // bot_browser plus bot_device. With both flags the text reads "browser is_crawler,
        // device_type bot"; with the device flag alone, "device_type bot".
        if (r.is_bot || r.device_says_bot) {
            std::snprintf(buf, sizeof buf, "  %s%s [%s / %s]", r.is_bot ? "browser is_crawler" : "",
                          r.device_says_bot ? (r.is_bot ? ", device_type bot" : "device_type bot") : "",
                          acc_id(r.browser), acc_id(r.device));
            miss_bot.push_back(buf + ua);
        }
    }
    if (!o.summary) {
        std::printf("-- device category misses: %zu\n", miss_category.size());
        for (const std::string &m : miss_category) std::printf("%s\n", m.c_str());
        std::printf("-- taken for bots (every corpus User-Agent is a person's browser): %zu\n", miss_bot.size());
        for (const std::string &m : miss_bot) std::printf("%s\n", m.c_str());
    }
    return fig;
}

void acc_print_corpus_figures(const acc_corpus_figures &f)
{
    if (!f.present) {
        std::printf("corpus: not available\n");
        return;
    }
    std::printf("corpus: %ld User-Agents\n", f.size);
    acc_print_score("device category", f.category);
    // The map is sorted, so labels come out in the same order on each run and two reports can be
    // compared line by line.
    for (const auto &[label, s] : f.by_label) acc_print_score(("  labelled " + label).c_str(), s);
    std::printf("  %-30s %6ld\n", "desktop classified as mobile", f.desktop_as_mobile);
    for (const auto &[pair, n] : f.confusion)
        std::printf("  %-30s %6ld\n", ("  " + pair.first + " -> " + pair.second).c_str(), n);
    // Divides by the whole corpus, which cannot be 0 here because present is set only for a corpus
    // with entries.
    std::printf("  %-30s %6ld/%-6ld %s\n", "false-positive bots (browser)", f.bot_browser, f.size,
                acc_percent(f.bot_browser, f.size).c_str());
    std::printf("  %-30s %6ld/%-6ld %s\n", "device_type bot (device)", f.bot_device, f.size,
                acc_percent(f.bot_device, f.size).c_str());
}

void acc_print_file(const char *name, const acc_file &f)
{
    std::printf("%-8s %s: %ld patterns (entry lines), %ld tree entries, %zu of 65535 nodes, %zu bytes, load %.1f ms\n",
                name, f.path.c_str(), f.entry_lines, f.tree_entries, f.di->dti.node_count, f.di->dti.size, f.load_ms);
}

// Returns the exit status so that main can print the usage and leave in one statement.
int acc_usage()
{
    std::fprintf(stderr,
                 "usage: accuracy [--devices FILE] [--browsers FILE] [--os FILE] [--table FILE] [--corpus FILE] "
                 "[--summary]\n");
    return 2;
}

}  // namespace

// Returns 2 for bad arguments, for a device or browser file that does not load and for a table
// that cannot be read, else 0. A missing system file or corpus only shortens the report.
int main(int argc, char **argv)
{
    acc_options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Maps an option that takes a file to the field it sets, or to null for other arguments.
        // If an option is repeated, the last value wins.
        std::string *target = a == "--devices"    ? &o.devices
                              : a == "--browsers" ? &o.browsers
                              : a == "--os"       ? &o.os
                              : a == "--table"    ? &o.table
                              : a == "--corpus"   ? &o.corpus
                                                  : nullptr;
        // A file option given last has no value: this test fails, the argument is not "--summary"
        // either, and it ends in the usage message.
        if (target && i + 1 < argc) {
            *target = argv[++i];
        } else if (a == "--summary") {
            o.summary = true;
        } else {
            return acc_usage();
        }
    }

    acc_file dev, brw;
    // The second load is not tried when the first fails. The message names both files, as it does
    // not tell which one was refused.
    if (!acc_load(dev, o.devices) || !acc_load(brw, o.browsers)) {
        std::fprintf(stderr, "accuracy: cannot load the pattern files '%s' and '%s'\n", o.devices.c_str(),
                     o.browsers.c_str());
        return 2;
    }
    std::printf("kestrel accuracy report (%s)\n", morvik_get_version());
    acc_print_file("devices", dev);
    acc_print_file("browsers", brw);
    /* The operating system file is optional: without it the report judges
     * what the two classic indexes give. */
    acc_file os;
    // Zeroed at the start because morvik_parser_free is called on it on both ways out below, even
    // when morvik_parser_init never ran.
    morvik_parser parser{};
    // Stays null unless the system file loaded and the parser was initialised, and it is the only
    // thing that tells acc_run_table whether to judge the parse results.
    const morvik_parser *with_os = nullptr;
    // An empty --os value skips the system file without a message.
    if (!o.os.empty() && acc_load(os, o.os)) {
        acc_print_file("os", os);
        if (morvik_parser_init(&parser, dev.di.get(), brw.di.get(), os.di.get()) == 0) with_os = &parser;
    } else if (!o.os.empty()) {
        std::printf("os file %s: cannot be loaded, browser and system majors not judged\n", o.os.c_str());
    }

    bool ok = true;
    acc_table_figures tf = acc_run_table(o, dev, brw, with_os, ok);
    if (!ok) {
        // Freed by hand before the return, while dev, brw and os are still alive; their
        // destructors run only when main is left.
        morvik_parser_free(&parser);
        return 2;
    }
    acc_corpus_figures cf = acc_run_corpus(o, dev, brw);

    std::printf("\n== summary\n");
    acc_print_file("devices", dev);
    acc_print_file("browsers", brw);
    // Tests the load and not with_os, so the figures of the file are shown even if the parser
    // could not be initialised over it.
    if (os.loaded) acc_print_file("os", os);
    acc_print_table_figures(tf);
    acc_print_corpus_figures(cf);
    morvik_parser_free(&parser);
    return 0;
}
