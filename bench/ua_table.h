// The test table tests/data/user_agents.tsv and the rules for judging a
// classification against it: reading and checking the table's rows, and
// comparing what the device and browser indexes give for one row with what
// the row expects. Header-only, so that the accuracy report and the bundled
// data test judge by the very same rules.
//
// Rules: vendor and browser compare ignoring ASCII case; an empty expected
// value expects the key bare or absent; device type "unknown" is also met by
// a result without a device_type (nothing matched); the bot flag is the
// browser record's is_crawler ("true", any case; absent counts as false).
// Through morvik_parse, the browser and operating system with their major
// versions: a browser major is the version's leading number, an operating
// system major its leading components (ua_os_major_matches); an empty
// expected major expects no version. Also through morvik_parse, the model
// (its expanded model) and the model name (the device record's model_name,
// expanded where it is a template): both compare exactly, letter case
// included, since the model is the User-Agent's own text and a marketing
// name has one spelling; an empty expected value expects none, and a
// column that holds "?" (not labelled yet) is not judged. A row's
// known_miss ("FIELD: why") names the one field it knowingly misses: the
// tests expect that miss instead of the value.
#ifndef KESTREL_UA_TABLE_H
#define KESTREL_UA_TABLE_H

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "morvik_client.h"

// One row of the table; empty strings are unknown values.
struct ua_table_row {
    int line = 0;              // line number in the file, from 1
    std::string device_type;   // device class type, from the vocabulary below
    std::string vendor;        // brand of the device; empty for generic classes and bots
    std::string model;         // the model as the User-Agent writes it; "?" while not labelled
    std::string model_name;    // the model's marketing name where one is known; "?" while not labelled
    std::string browser;       // client family, or the bot's product token
    std::string browser_major; // major version of the client, when the UA has one
    std::string os;            // operating system
    std::string os_major;      // its major version as the UA writes it
    bool is_bot = false;       // not a person's browser or app
    std::string known_miss;    // the field this row knowingly misses ("" for none), from "FIELD: why"
    std::string known_why;     // why it misses, the text after "FIELD: "
    std::string user_agent;    // the User-Agent, never empty
};

struct ua_table {
    std::vector<ua_table_row> rows;
    std::vector<std::string> errors; // "line N: what is wrong"; empty for a sound file
    bool opened = false;             // false when the file could not be read
};

// The device types a device class may have, as the pattern data documents them.
inline const std::vector<std::string> &ua_device_types()
{
    static const std::vector<std::string> types = {
        "smartphone", "feature_phone", "tablet", "desktop", "tv",     "console", "wearable",
        "ereader",    "car",           "media_player", "camera", "bot",  "unknown"};
    return types;
}

inline bool ua_is_device_type(const std::string &t)
{
    for (const std::string &k : ua_device_types())
        if (k == t) return true;
    return false;
}

// The number of columns of a row; the User-Agent is the last.
constexpr size_t ua_table_columns = 11;

// Splits on tabs; the last column keeps everything after the tenth tab.
inline std::vector<std::string> ua_table_split(const std::string &line)
{
    std::vector<std::string> cols;
    size_t start = 0;
    while (cols.size() < ua_table_columns - 1) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) break;
        cols.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    cols.push_back(line.substr(start));
    return cols;
}

// The fields a row's known_miss may name: the judged columns.
inline bool ua_is_judged_field(const std::string &f)
{
    static const char *const fields[] = {"device_type", "vendor", "model",  "model_name", "browser",
                                         "browser_major", "os",   "os_major", "is_bot"};
    for (const char *k : fields)
        if (f == k) return true;
    return false;
}

// Reads the table. Lines starting with '#' and empty lines are skipped;
// every other line must have the eleven columns with a known device type, a
// bot flag of "true" or "false", a known_miss that is empty or names a
// judged field and says why, and a User-Agent not seen before. Rows with
// such faults are reported in errors and left out of rows.
inline ua_table ua_table_read(const std::string &path)
{
    ua_table t;
    std::ifstream in(path);
    if (!in) return t;
    t.opened = true;
    std::set<std::string> seen;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string where = "line " + std::to_string(n) + ": ";
        std::vector<std::string> c = ua_table_split(line);
        if (c.size() != ua_table_columns || c[ua_table_columns - 1].find('\t') != std::string::npos) {
            t.errors.push_back(where + "not eleven tab-separated columns");
            continue;
        }
        ua_table_row r;
        r.line = n;
        r.device_type = c[0];
        r.vendor = c[1];
        r.model = c[2];
        r.model_name = c[3];
        r.browser = c[4];
        r.browser_major = c[5];
        r.os = c[6];
        r.os_major = c[7];
        r.user_agent = c[10];
        if (!ua_is_device_type(r.device_type)) {
            t.errors.push_back(where + "device type '" + r.device_type + "' is not in the vocabulary");
            continue;
        }
        if (c[8] != "true" && c[8] != "false") {
            t.errors.push_back(where + "is_bot must be true or false, not '" + c[8] + "'");
            continue;
        }
        r.is_bot = c[8] == "true";
        if (!c[9].empty()) {
            size_t colon = c[9].find(": ");
            r.known_miss = c[9].substr(0, colon);
            if (colon != std::string::npos) r.known_why = c[9].substr(colon + 2);
            if (!ua_is_judged_field(r.known_miss) || r.known_why.empty()) {
                t.errors.push_back(where + "known_miss must be \"FIELD: why\" with a judged field, not '" + c[9] +
                                   "'");
                continue;
            }
        }
        if (r.user_agent.empty()) {
            t.errors.push_back(where + "empty User-Agent");
            continue;
        }
        if (!seen.insert(r.user_agent).second) {
            t.errors.push_back(where + "User-Agent listed twice");
            continue;
        }
        t.rows.push_back(r);
    }
    return t;
}

// ---- judging one row -------------------------------------------------------

inline bool ua_equal_nocase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

// An expected value against what a record gives (null: absent or bare).
inline bool ua_value_matches(const std::string &expected, const char *got)
{
    if (expected.empty()) return !got || !*got;
    return got && ua_equal_nocase(expected.c_str(), got);
}

inline bool ua_is_true(const char *v) { return v && ua_equal_nocase(v, "true"); }

// A text for reports: the value, or "(none)" when absent or bare.
inline std::string ua_shown(const char *v) { return v && *v ? std::string(v) : std::string("(none)"); }
inline std::string ua_shown(const std::string &v) { return v.empty() ? std::string("(none)") : v; }

// What the two indexes give for one User-Agent, and how that meets a row.
struct ua_row_result {
    const morvik_keyvalue *device = nullptr;  // the device record (maybe the error record)
    const morvik_keyvalue *browser = nullptr; // the client record (maybe the error record)
    const char *device_type = nullptr;        // device_type of the device record
    const char *vendor = nullptr;             // vendor of the device record
    std::string browser_name;                 // browser of the client record, its template expanded; empty when none
    bool is_bot = false;                      // is_crawler of the client record
    bool device_says_bot = false;             // the device record's device_type is bot
    bool device_type_ok = false;
    bool vendor_ok = false;
    bool browser_ok = false;
    bool bot_ok = false;
};

inline ua_row_result ua_classify_ua(const morvik_index *devices, const morvik_index *browsers, const char *ua)
{
    ua_row_result r;
    r.device = morvik_classify(devices, ua);
    r.device_type = morvik_get_kvalue(r.device, "device_type");
    r.vendor = morvik_get_kvalue(r.device, "vendor");
    /* A bot known by a generic sign is named by a template on the User-Agent. */
    morvik_match m{0, 0};
    r.browser = morvik_classify_match(browsers, ua, &m);
    const char *name = morvik_get_kvalue(r.browser, "browser");
    char buf[MORVIK_TEMPLATE_MAX + 1];
    name = morvik_expand_value(browsers, name, ua, &m, buf, sizeof buf);
    r.browser_name = name ? name : "";
    r.is_bot = ua_is_true(morvik_get_kvalue(r.browser, "is_crawler"));
    r.device_says_bot = r.device_type && ua_equal_nocase(r.device_type, "bot");
    return r;
}

inline ua_row_result ua_table_check(const morvik_index *devices, const morvik_index *browsers,
                                    const ua_table_row &row)
{
    ua_row_result r = ua_classify_ua(devices, browsers, row.user_agent.c_str());
    r.device_type_ok = ua_value_matches(row.device_type, r.device_type) ||
                       (row.device_type == "unknown" && (!r.device_type || !*r.device_type));
    r.vendor_ok = ua_value_matches(row.vendor, r.vendor);
    r.browser_ok = ua_value_matches(row.browser, r.browser_name.c_str());
    r.bot_ok = r.is_bot == row.is_bot;
    return r;
}

// The device category of the npm corpus that a device type falls in:
// "mobile", "tablet", "desktop", or "other" for every other type and for
// no result at all.
inline const char *ua_device_category(const char *device_type)
{
    if (!device_type) return "other";
    if (ua_equal_nocase(device_type, "smartphone") || ua_equal_nocase(device_type, "feature_phone")) return "mobile";
    if (ua_equal_nocase(device_type, "tablet")) return "tablet";
    if (ua_equal_nocase(device_type, "desktop")) return "desktop";
    return "other";
}

// ---- browser and operating system through morvik_parse -------------------------

// Whether an operating system version meets the table's os_major: for
// Windows the whole marketing name ("8" does not meet "8.1"); for every
// other system the leading components of the version ("16" meets "16.6",
// "8.1" meets "8.1.2", but "1" does not meet "16").
inline bool ua_os_major_matches(const std::string &os, const std::string &major, const std::string &version)
{
    if (os == "Windows") return version == major;
    return version == major || version.rfind(major + ".", 0) == 0;
}

// The leading number of a version; "" when it starts with none.
inline std::string ua_leading_number(const char *version)
{
    std::string n;
    for (const char *p = version; p && *p >= '0' && *p <= '9'; ++p) n += *p;
    return n;
}

struct ua_parse_result {
    std::string browser, browser_version, os, os_version; // "" for none
    std::string model, model_name;                        // "" for none
    std::string os_id;                                    // the winning system record, "" for none
    bool browser_ok = false, browser_major_ok = false, os_ok = false, os_major_ok = false;
    bool model_judged = false, model_name_judged = false; // false where the row says "?"
    bool model_ok = false, model_name_ok = false;
};

// The table's marker of a cell not labelled yet.
inline bool ua_unlabelled(const std::string &v) { return v == "?"; }

inline ua_parse_result ua_parse_check(const morvik_parser *parser, const ua_table_row &row)
{
    morvik_parsed p;
    morvik_parse(parser, row.user_agent.c_str(), nullptr, &p);
    auto text = [](const char *v) { return std::string(v ? v : ""); };
    ua_parse_result r;
    r.browser = text(p.browser);
    r.browser_version = text(p.browser_version);
    r.os = text(p.os);
    r.os_version = text(p.os_version);
    r.os_id = p.os_record ? text(p.os_record->id) : "";
    r.browser_ok = ua_value_matches(row.browser, p.browser);
    r.browser_major_ok = r.browser_ok && (row.browser_major.empty() ? r.browser_version.empty()
                                                                     : ua_leading_number(p.browser_version) ==
                                                                           row.browser_major);
    r.model = text(p.model);
    char name[MORVIK_TEMPLATE_MAX + 1];
    r.model_name = text(morvik_expand_value(parser->devices, morvik_get_kvalue(p.device_record, "model_name"),
                                            row.user_agent.c_str(), &p.device_match, name, sizeof name));
    r.model_judged = !ua_unlabelled(row.model);
    r.model_ok = r.model_judged && r.model == row.model;
    r.model_name_judged = !ua_unlabelled(row.model_name);
    r.model_name_ok = r.model_name_judged && r.model_name == row.model_name;
    r.os_ok = ua_value_matches(row.os, p.os);
    r.os_major_ok = r.os_ok && (row.os_major.empty() ? r.os_version.empty()
                                                     : ua_os_major_matches(r.os, row.os_major, r.os_version));
    return r;
}

#endif
