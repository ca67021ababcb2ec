// Tests of the bundled pattern files priv/devices.dtree and priv/browsers.dtree:
// every row of the test table tests/data/user_agents.tsv gives the device
// type, vendor, browser family and bot flag it expects (judged by the rules of
// bench/ua_table.h, which the accuracy report shares), and through
// morvik_parse, with priv/os.dtree, its browser and system with their major
// versions, its model and its model name; bot rows are bots on the device
// side too, and both files keep the
// structure that docs/pattern-data.md documents: no line the loader would
// skip, every class record with exactly the documented keys and consistent
// flags, client versions that are version templates only, and no two
// identifiers that fold together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../bench/ua_table.h"
#include "morvik_client.h"
#include "morvik_signs.h"
#include "morvik_internal.h"
#include "test_dir.h"

namespace {

const char *const bundled_devices = MORVIK_SOURCE_DIR "/priv/devices.dtree";
const char *const bundled_browsers = MORVIK_SOURCE_DIR "/priv/browsers.dtree";
const char *const bundled_os = MORVIK_SOURCE_DIR "/priv/os.dtree";
const char *const bundled_table = MORVIK_SOURCE_DIR "/tests/data/user_agents.tsv";

// The keys of a device class and of a client class, in the documented order.
const std::vector<std::string> bundled_device_keys = {
    "vendor",       "model",        "model_name",         "family",    "device_type", "device_os", "displayWidth",
    "displayHeight", "inputDevices", "is_wireless_device", "is_tablet", "is_desktop",  "is_crawler", "parentId"};
const std::vector<std::string> bundled_client_keys = {"browser", "vendor", "engine", "client_type", "bot_kind", "is_crawler"};
// The same with the optional version key, which goes right after browser.
const std::vector<std::string> bundled_versioned_client_keys = {"browser",     "version",   "vendor", "engine",
                                                                "client_type", "bot_kind", "is_crawler"};

const std::set<std::string> bundled_client_types = {"browser", "mobile_app",   "in_app_browser", "webview", "library",
                                                    "feed_reader", "media_player", "email_client", "bot"};
const std::set<std::string> bundled_bot_kinds = {"crawler", "fetcher",  "preview", "feed",    "monitor",  "scanner",
                                                 "seo",     "archiver", "library", "tool",    "headless", "ai"};
const std::set<std::string> bundled_engines = {"Blink", "WebKit", "Gecko", "Trident", "EdgeHTML",
                                               "Presto", "NetFront", "KHTML", "Text"};
const std::set<std::string> bundled_wireless_types = {"smartphone", "feature_phone", "tablet",
                                                      "wearable",   "ereader",       "car"};

// A loaded index, freed with the object.
struct bundled_index {
    std::unique_ptr<morvik_index> di{new morvik_index};
    int lines = -1;
    explicit bundled_index(const char *path)
    {
        morvik_init_index(di.get());
        lines = morvik_load_file(di.get(), path);
    }
    ~bundled_index() { morvik_free(di.get()); }
    bundled_index(const bundled_index &) = delete;
    bundled_index &operator=(const bundled_index &) = delete;
};

// ---- the file lint -----------------------------------------------------------------

// One entry line cut into its first four fields, as the loader cuts them for
// the files this project writes (quoted fields, ';' between them).
struct bundled_entry {
    std::string pattern, id, type, cparam;
    bool ok = false;
};

bundled_entry bundled_split_entry(const std::string &line)
{
    bundled_entry e;
    std::string *fields[4] = {&e.pattern, &e.id, &e.type, &e.cparam};
    size_t p = 0;
    for (int f = 0; f < 4; ++f) {
        if (p > line.size()) return e;
        if (p < line.size() && line[p] == '"') {
            // A quoted field ends at a quote not after a backslash that is
            // followed by ';' (or the end of the line).
            size_t q = p + 1;
            for (;;) {
                q = line.find('"', q);
                if (q == std::string::npos) return e;
                bool escaped = line[q - 1] == '\\';
                if (!escaped && (q + 1 == line.size() || line[q + 1] == ';')) break;
                ++q;
            }
            *fields[f] = line.substr(p + 1, q - p - 1);
            p = q + 2;
        } else {
            size_t q = line.find(';', p);
            if (q == std::string::npos) {
                if (f < 2) return e; // no id field: a bad line
                *fields[f] = line.substr(p);
                p = line.size() + 1;
            } else {
                *fields[f] = line.substr(p, q - p);
                p = q + 1;
            }
        }
    }
    e.ok = true;
    return e;
}

// Identifiers compared as a reader would: lower case, punctuation removed.
std::string bundled_fold(const std::string &id)
{
    std::string f;
    for (char c : id)
        if (std::isalnum(static_cast<unsigned char>(c))) f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

// Every fault of the file that would make the loader skip or drop a line,
// and every pair of identifiers that fold together; one text per fault.
std::vector<std::string> bundled_lint(const char *path, const test_dir &tmp)
{
    std::vector<std::string> faults;
    std::ifstream in(path);
    if (!in) return {"cannot read the file"};
    static const std::regex type_re("^[SWBCN][0-9]*(:[0-9]+)?$");
    std::string directives;                         // the option lines so far, for one-line loads
    std::map<std::string, int> seen;                // pattern, id, type and chain of each entry line
    std::map<std::string, std::pair<std::string, int>> folds; // folded id -> first spelling and line
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const std::string where = "line " + std::to_string(n) + ": ";
        if (line.size() > 10238) {
            faults.push_back(where + "longer than 10,238 characters");
            continue;
        }
        if (line.rfind("#$", 0) == 0) {
            directives += line + "\n";
            continue;
        }
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty() || line.find_first_not_of(" \t\r") == std::string::npos) {
            faults.push_back(where + "blank line (the loader counts it as a bad line)");
            continue;
        }
        bundled_entry e = bundled_split_entry(line);
        if (!e.ok || e.id.empty()) {
            faults.push_back(where + "no identifier field");
            continue;
        }
        if (!std::regex_match(e.type, type_re)) faults.push_back(where + "type field '" + e.type + "' is not S, W<rank>, B, C<rank> or N with an optional :position");
        if (e.pattern.empty() || e.pattern.size() > 127) faults.push_back(where + "pattern empty or longer than 127 characters");
        const std::string key = e.pattern + "\x1f" + e.id + "\x1f" + e.type + "\x1f" + e.cparam;
        if (auto [it, fresh] = seen.emplace(key, n); !fresh)
            faults.push_back(where + "repeats line " + std::to_string(it->second));
        std::string cparam_id = e.cparam.substr(0, e.cparam.find(':'));
        for (const std::string &id : {e.id, cparam_id}) {
            if (id.empty()) continue;
            auto [it, fresh] = folds.emplace(bundled_fold(id), std::make_pair(id, n));
            if (!fresh && it->second.first != id)
                faults.push_back(where + "identifier '" + id + "' folds together with '" + it->second.first +
                                 "' of line " + std::to_string(it->second.second));
        }
        // The line alone, under the options in force, must store its pattern.
        const std::string one = tmp.write("one.dtree", directives + line + "\n");
        std::unique_ptr<morvik_index> di(new morvik_index);
        morvik_init_index(di.get());
        const bool sign = !e.pattern.empty() && e.pattern[0] == '?';
        if (morvik_load_file(di.get(), one.c_str()) < 0 ||
            (sign ? !di->signs || di->signs->count != 1 : dtree_print(&di->dti, nullptr) == 0))
            faults.push_back(where + "the pattern '" + e.pattern + "' is not stored");
        morvik_free(di.get());
    }
    return faults;
}

// ---- the records ------------------------------------------------------------------

// Every pattern payload of the tree, each record once.
void bundled_collect(const dtree_dt_index *h, const dtree_dt_node *n, std::set<const morvik_keyvalue *> &out)
{
    if (!n->curr) return;
    for (const dtree_dt_node *d = n; d->curr; d = dtree_node_ptr(h, d->dup)) {
        if ((d->flags & DTREE_FLAG_TOKEN) && d->payload) out.insert(static_cast<const morvik_keyvalue *>(d->payload));
    }
    for (packed_ptr c : n->nodes)
        if (c) bundled_collect(h, dtree_node_ptr(h, c), out);
}

std::set<const morvik_keyvalue *> bundled_results(const morvik_index *di)
{
    std::set<const morvik_keyvalue *> out;
    if (di->dti.head) bundled_collect(&di->dti, di->dti.head, out);
    // The signs anywhere that can win; an exception (N) never does.
    for (uint32_t i = 0; di->signs && i < di->signs->count; i++)
        if (di->signs->signs[i].flag != DTREE_FLAG_NONE) out.insert(di->signs->signs[i].record);
    std::set<const morvik_keyvalue *> results;
    for (const morvik_keyvalue *kv : out)
        if (std::strncmp(kv->id, "anchor", 6) != 0) results.insert(kv);
    return results;
}

std::string bundled_value(const morvik_keyvalue *kv, const char *key)
{
    const char *v = morvik_get_kvalue(kv, key);
    return v ? v : "";
}

// The faults of one record: keys other than expected (or in another order),
// and the faults that check adds for the record's values.
template <typename Check>
void bundled_check_record(const morvik_keyvalue *kv, const std::vector<std::string> &keys, Check check,
                          std::vector<std::string> &faults)
{
    std::vector<std::string> got;
    for (uint16_t i = 0; i < kv->size; ++i) got.push_back(kv->keys[i]);
    const std::string who = std::string("'") + kv->id + "': ";
    if (got != keys) {
        std::string text;
        for (const std::string &k : got) text += (text.empty() ? "" : ",") + k;
        faults.push_back(who + "keys are [" + text + "]");
        return;
    }
    check(kv, who, faults);
}

bool bundled_is_bool(const std::string &v) { return v == "true" || v == "false"; }

// A value made of version placeholders only: one or more of ${version} and
// ${version:NAME}, NAME 1 to 32 characters without '$', '{' or '}'.
bool bundled_is_version_template(const std::string &v)
{
    static const std::regex one("\\$\\{version(:[^${}]{1,32})?\\}");
    return !v.empty() && std::regex_replace(v, one, "").empty();
}

std::string bundled_join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines) s += "  " + l + "\n";
    return s;
}

// One row's verdicts, field by field. A field the row's known_miss names must
// still miss: its miss is only listed, and a row that no longer misses it is
// a fault (the column is to be cleared), so a known miss never outlives what
// it excuses.
struct bundled_verdict {
    const ua_table_row &row;
    std::string misses;             // this row's faults, "; " separated
    std::vector<std::string> &known; // the expected misses of every row so far

    void judge(const char *field, bool ok, const std::string &miss)
    {
        if (row.known_miss == field) {
            if (ok)
                add(std::string("known miss of ") + field + " no longer misses: clear its known_miss");
            else
                known.push_back("line " + std::to_string(row.line) + ": " + miss + ": " + row.known_why);
            return;
        }
        if (!ok) add(miss);
    }
    void add(const std::string &text) { misses += (misses.empty() ? "" : "; ") + text; }
};

void bundled_show_known(const std::vector<std::string> &known)
{
    if (!known.empty()) std::printf("rows that knowingly miss:\n%s", bundled_join(known).c_str());
}

// ---- tests --------------------------------------------------------------------------

TEST(BundledTable, TableIsWellFormed)
{
    ua_table t = ua_table_read(bundled_table);
    ASSERT_TRUE(t.opened) << bundled_table;
    EXPECT_TRUE(t.errors.empty()) << bundled_join(t.errors);
    EXPECT_FALSE(t.rows.empty());
    std::vector<std::string> faults;
    for (const ua_table_row &r : t.rows)
        if (r.is_bot != (r.device_type == "bot"))
            faults.push_back("line " + std::to_string(r.line) + ": is_bot " + (r.is_bot ? "true" : "false") +
                             " with device type " + r.device_type);
    EXPECT_TRUE(faults.empty()) << "bots are exactly the rows of device type bot:\n" << bundled_join(faults);
}

TEST(BundledTable, EveryRowGivesItsClasses)
{
    bundled_index dev(bundled_devices), brw(bundled_browsers);
    ASSERT_GE(dev.lines, 0) << bundled_devices;
    ASSERT_GE(brw.lines, 0) << bundled_browsers;
    ua_table t = ua_table_read(bundled_table);
    ASSERT_FALSE(t.rows.empty()) << bundled_table;

    std::vector<std::string> misses, known;
    for (const ua_table_row &row : t.rows) {
        ua_row_result r = ua_table_check(dev.di.get(), brw.di.get(), row);
        bundled_verdict v{row, "", known};
        auto got = [](const char *field, const std::string &expected, const std::string &value) {
            return std::string(field) + " " + expected + " got " + value;
        };
        v.judge("device_type", r.device_type_ok, got("device_type", row.device_type, ua_shown(r.device_type)));
        v.judge("vendor", r.vendor_ok, got("vendor", ua_shown(row.vendor), ua_shown(r.vendor)));
        v.judge("browser", r.browser_ok, got("browser", ua_shown(row.browser), ua_shown(r.browser_name)));
        v.judge("is_bot", r.bot_ok, got("is_bot", row.is_bot ? "true" : "false", r.is_bot ? "true" : "false"));
        if (!v.misses.empty())
            misses.push_back("line " + std::to_string(row.line) + ": " + v.misses + " [" + r.device->id + " / " +
                             r.browser->id + "]  " + row.user_agent);
    }
    bundled_show_known(known);
    EXPECT_TRUE(misses.empty()) << misses.size() << " of " << t.rows.size() << " rows miss:\n" << bundled_join(misses);
}

// A parser over the three bundled files, freed with the object.
struct bundled_parser {
    bundled_index dev{bundled_devices}, brw{bundled_browsers}, os{bundled_os};
    morvik_parser p{};
    int rc = -1;
    bundled_parser()
    {
        if (dev.lines >= 0 && brw.lines >= 0 && os.lines >= 0) rc = morvik_parser_init(&p, dev.di.get(), brw.di.get(), os.di.get());
    }
    ~bundled_parser() { morvik_parser_free(&p); }
    bundled_parser(const bundled_parser &) = delete;
    bundled_parser &operator=(const bundled_parser &) = delete;
};

TEST(BundledTable, EveryRowGetsItsBrowserAndSystemMajorsThroughParse)
{
    bundled_parser bp;
    ASSERT_EQ(bp.rc, 0) << "cannot load " << bundled_devices << ", " << bundled_browsers << " and " << bundled_os;
    ua_table t = ua_table_read(bundled_table);
    ASSERT_FALSE(t.rows.empty()) << bundled_table;

    std::vector<std::string> misses, known;
    for (const ua_table_row &row : t.rows) {
        ua_parse_result r = ua_parse_check(&bp.p, row);
        bundled_verdict v{row, "", known};
        v.judge("browser", r.browser_ok, "browser " + ua_shown(row.browser) + " got " + ua_shown(r.browser));
        if (r.browser_ok)
            v.judge("browser_major", r.browser_major_ok,
                    "browser_major " + ua_shown(row.browser_major) + " got version " + ua_shown(r.browser_version));
        v.judge("os", r.os_ok, "os " + ua_shown(row.os) + " got " + ua_shown(r.os));
        if (r.os_ok)
            v.judge("os_major", r.os_major_ok,
                    "os_major " + ua_shown(row.os_major) + " got version " + ua_shown(r.os_version));
        if (!v.misses.empty())
            misses.push_back("line " + std::to_string(row.line) + ": " + v.misses + " [" + r.os_id + "]  " +
                             row.user_agent);
    }
    bundled_show_known(known);
    EXPECT_TRUE(misses.empty()) << misses.size() << " of " << t.rows.size() << " rows miss through morvik_parse:\n"
                                << bundled_join(misses);
}

// The model judge: exact, "?" unjudged, "" expects none, and a model name
// that is a template expanded against the row's User-Agent.
TEST(BundledTable, ModelColumnsAreJudgedExactly)
{
    test_dir tmp;
    ASSERT_TRUE(tmp.ok());
    bundled_index dev(tmp.write("d.dtree", "#$regex\n#$templates\n"
                                           "\"lg-.?.?.?.?\";lg;W6;;vendor=LG,model=${match:3},model_name=G ${match:3},\n"
                                           "\"nomodel\";none;W6;;vendor=X,model,model_name,\n")
                                     .c_str());
    bundled_index brw(tmp.write("b.dtree", "x;b;N;;browser=B\n").c_str());
    morvik_parser p{};
    ASSERT_EQ(morvik_parser_init(&p, dev.di.get(), brw.di.get(), nullptr), 0);
    struct Case {
        const char *model, *model_name, *ua;
        bool model_judged, model_ok, name_judged, name_ok;
    } cases[] = {
        {"D803", "G D803", "Mozilla/5.0 (Linux; Android 4.4; LG-D803)", true, true, true, true},
        {"d803", "G D8", "Mozilla/5.0 (Linux; Android 4.4; LG-D803)", true, false, true, false},
        {"?", "?", "Mozilla/5.0 (Linux; Android 4.4; LG-D803)", false, false, false, false},
        {"", "", "Mozilla/5.0 (Linux; Android 4.4; LG-D803)", true, false, true, false},
        {"", "", "Mozilla/5.0 (nomodel)", true, true, true, true},
        {"D803", "?", "Mozilla/5.0 (nomodel)", true, false, false, false},
    };
    for (const Case &c : cases) {
        ua_table_row row;
        row.model = c.model;
        row.model_name = c.model_name;
        row.user_agent = c.ua;
        ua_parse_result r = ua_parse_check(&p, row);
        EXPECT_EQ(r.model_judged, c.model_judged) << c.model << " " << c.ua;
        EXPECT_EQ(r.model_ok, c.model_ok) << c.model << " " << c.ua;
        EXPECT_EQ(r.model_name_judged, c.name_judged) << c.model_name << " " << c.ua;
        EXPECT_EQ(r.model_name_ok, c.name_ok) << c.model_name << " " << c.ua;
    }
    morvik_parser_free(&p);
}

TEST(BundledTable, EveryRowGetsItsModelAndModelNameThroughParse)
{
    bundled_parser bp;
    ASSERT_EQ(bp.rc, 0) << "cannot load " << bundled_devices << ", " << bundled_browsers << " and " << bundled_os;
    ua_table t = ua_table_read(bundled_table);
    ASSERT_FALSE(t.rows.empty()) << bundled_table;
    std::vector<std::string> misses, known;
    for (const ua_table_row &row : t.rows) {
        ua_parse_result r = ua_parse_check(&bp.p, row);
        bundled_verdict v{row, "", known};
        if (r.model_judged) v.judge("model", r.model_ok, "model '" + row.model + "' got '" + r.model + "'");
        if (r.model_name_judged)
            v.judge("model_name", r.model_name_ok,
                    "model_name '" + row.model_name + "' got '" + r.model_name + "'");
        if (!v.misses.empty())
            misses.push_back("line " + std::to_string(row.line) + ": " + v.misses + "  " + row.user_agent);
    }
    bundled_show_known(known);
    EXPECT_TRUE(misses.empty()) << misses.size() << " of " << t.rows.size() << " rows miss:\n" << bundled_join(misses);
}

// The part of an answer a winning record decides alone (which the binding
// prepares once per record) is what parse says for every row it wins.
TEST(BundledTable, PreparedPartsAreWhatParseSays)
{
    bundled_parser bp;
    ASSERT_EQ(bp.rc, 0);
    ua_table t = ua_table_read(bundled_table);
    ASSERT_FALSE(t.rows.empty()) << bundled_table;
    auto same = [](const char *a, const char *b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); };
    int prepared[3] = {0, 0, 0};
    std::vector<std::string> differ;
    static morvik_parsed r, part;
    for (const ua_table_row &row : t.rows) {
        morvik_parse(&bp.p, row.user_agent.c_str(), nullptr, &r);
        const morvik_keyvalue *winners[3] = {r.device_record, r.browser_record, r.os_record};
        for (int which = 0; which < 3; which++) {
            int rc = morvik_parse_record(&bp.p, which, winners[which], &part);
            ASSERT_GE(rc, 0) << "line " << row.line << ": a winner the parser's table lacks";
            if (rc == 0) continue;
            prepared[which]++;
            bool ok = which == 0   ? same(part.device_type, r.device_type) && same(part.brand, r.brand) &&
                                         same(part.model, r.model) && part.is_mobile == r.is_mobile &&
                                         part.is_tablet == r.is_tablet
                      : which == 1 ? same(part.browser, r.browser) && same(part.engine, r.engine) &&
                                         same(part.client_type, r.client_type)
                                   : same(part.os, r.os) && same(part.os_family, r.os_family);
            if (!ok) differ.push_back("line " + std::to_string(row.line) + " index " + std::to_string(which));
        }
    }
    EXPECT_TRUE(differ.empty()) << bundled_join(differ);
    for (int which = 0; which < 3; which++) EXPECT_GT(prepared[which], 0) << "no prepared part for index " << which;
    EXPECT_EQ(morvik_parse_record(&bp.p, 3, r.device_record, &part), -1);
}

TEST(BundledTable, BotRowsAreBotsOnTheDeviceSide)
{
    bundled_index dev(bundled_devices), brw(bundled_browsers);
    ASSERT_GE(dev.lines, 0) << bundled_devices;
    ASSERT_GE(brw.lines, 0) << bundled_browsers;
    ua_table t = ua_table_read(bundled_table);
    std::vector<std::string> misses;
    for (const ua_table_row &row : t.rows) {
        if (!row.is_bot) continue;
        ua_row_result r = ua_classify_ua(dev.di.get(), brw.di.get(), row.user_agent.c_str());
        if (!r.device_says_bot)
            misses.push_back("line " + std::to_string(row.line) + ": device_type " + ua_shown(r.device_type) + " [" +
                             r.device->id + "]  " + row.user_agent);
    }
    EXPECT_TRUE(misses.empty()) << misses.size() << " bot rows are not bots in " << bundled_devices << ":\n"
                                << bundled_join(misses);
}

TEST(BundledFiles, NoLineIsSkippedAndNoIdentifiersFoldTogether)
{
    test_dir tmp;
    ASSERT_TRUE(tmp.ok());
    for (const char *path : {bundled_devices, bundled_browsers}) {
        std::vector<std::string> faults = bundled_lint(path, tmp);
        EXPECT_TRUE(faults.empty()) << path << ":\n" << bundled_join(faults);
    }
}

TEST(BundledFiles, DeviceRecordsCarryTheDocumentedKeysAndFlags)
{
    bundled_index dev(bundled_devices);
    ASSERT_GE(dev.lines, 0) << bundled_devices;
    std::set<const morvik_keyvalue *> records = bundled_results(dev.di.get());
    ASSERT_FALSE(records.empty());
    const std::vector<std::string> &types = ua_device_types();
    std::vector<std::string> faults;
    for (const morvik_keyvalue *kv : records) {
        bundled_check_record(kv, bundled_device_keys, [&types](const morvik_keyvalue *r, const std::string &who,
                                                               std::vector<std::string> &out) {
            const std::string type = bundled_value(r, "device_type");
            if (std::find(types.begin(), types.end(), type) == types.end())
                out.push_back(who + "device_type '" + type + "' is not in the vocabulary");
            for (const char *flag : {"is_wireless_device", "is_tablet", "is_desktop", "is_crawler"})
                if (!bundled_is_bool(bundled_value(r, flag)))
                    out.push_back(who + flag + " is '" + bundled_value(r, flag) + "', not true or false");
            const bool tablet = bundled_value(r, "is_tablet") == "true";
            if (tablet != (type == "tablet") && !(tablet && type == "ereader"))
                out.push_back(who + "is_tablet " + bundled_value(r, "is_tablet") + " with device_type " + type);
            if ((bundled_value(r, "is_desktop") == "true") != (type == "desktop"))
                out.push_back(who + "is_desktop " + bundled_value(r, "is_desktop") + " with device_type " + type);
            if ((bundled_value(r, "is_crawler") == "true") != (type == "bot"))
                out.push_back(who + "is_crawler " + bundled_value(r, "is_crawler") + " with device_type " + type);
            if ((bundled_value(r, "is_wireless_device") == "true") != (bundled_wireless_types.count(type) > 0))
                out.push_back(who + "is_wireless_device " + bundled_value(r, "is_wireless_device") +
                              " with device_type " + type);
        }, faults);
    }
    EXPECT_TRUE(faults.empty()) << bundled_devices << ":\n" << bundled_join(faults);
}

TEST(BundledFiles, ClientRecordsCarryTheDocumentedKeysAndFlags)
{
    bundled_index brw(bundled_browsers);
    ASSERT_GE(brw.lines, 0) << bundled_browsers;
    std::set<const morvik_keyvalue *> records = bundled_results(brw.di.get());
    ASSERT_FALSE(records.empty());
    const bool templates = (brw.di->dti.sflags & MORVIK_SFLAG_TEMPLATES) != 0;
    std::vector<std::string> faults;
    for (const morvik_keyvalue *kv : records) {
        const bool versioned = morvik_get_value_pos(const_cast<morvik_keyvalue *>(kv), "version") != nullptr;
        bundled_check_record(kv, versioned ? bundled_versioned_client_keys : bundled_client_keys,
                             [templates](const morvik_keyvalue *r, const std::string &who, std::vector<std::string> &out) {
            const std::string type = bundled_value(r, "client_type");
            if (!bundled_client_types.count(type)) out.push_back(who + "client_type '" + type + "' is not in the vocabulary");
            // A kind of automated client belongs to bots and libraries only,
            // and every class that names one has its kind; the generic signs
            // may know none.
            const std::string kind = bundled_value(r, "bot_kind");
            const bool automated = type == "bot" || type == "library";
            if (!kind.empty() && !bundled_bot_kinds.count(kind))
                out.push_back(who + "bot_kind '" + kind + "' is not in the vocabulary");
            if (!kind.empty() && !automated) out.push_back(who + "bot_kind '" + kind + "' on client_type " + type);
            if (kind.empty() && automated && std::strncmp(r->id, "botGeneric", 10) != 0 && std::strncmp(r->id, "botSign", 7) != 0)
                out.push_back(who + "a named bot or library without bot_kind");
            const std::string engine = bundled_value(r, "engine");
            if (!engine.empty() && !bundled_engines.count(engine))
                out.push_back(who + "engine '" + engine + "' is not in the vocabulary");
            if (bundled_value(r, "browser").empty()) out.push_back(who + "no browser name");
            const std::string crawler = bundled_value(r, "is_crawler");
            if (!bundled_is_bool(crawler)) out.push_back(who + "is_crawler is '" + crawler + "', not true or false");
            if ((crawler == "true") != (type == "bot" || type == "library"))
                out.push_back(who + "is_crawler " + crawler + " with client_type " + type);
            // A version is bare or read from the User-Agent; only it may be a
            // template, and only where the file expands templates.
            const std::string version = bundled_value(r, "version");
            if (!version.empty() && !bundled_is_version_template(version))
                out.push_back(who + "version '" + version + "' is not made of ${version} and ${version:NAME}");
            if (!version.empty() && !templates) out.push_back(who + "a version template in a file without #$templates");
            // A bot known by a generic sign is named by the User-Agent's token.
            for (uint16_t i = 0; i < r->size; ++i) {
                const bool bot_name = std::strcmp(r->keys[i], "browser") == 0 && crawler == "true" && r->values[i] &&
                                      (std::strcmp(r->values[i], "${token}") == 0 ||
                                       std::strcmp(r->values[i], "${product}") == 0);
                if (std::strcmp(r->keys[i], "version") != 0 && !bot_name && r->values[i] && std::strchr(r->values[i], '$'))
                    out.push_back(who + r->keys[i] + " holds a '$': only version and a bot's name may be templates");
            }
        }, faults);
    }
    EXPECT_TRUE(faults.empty()) << bundled_browsers << ":\n" << bundled_join(faults);
}

}  // namespace
