// The coverage report of `make accuracy`: for corpora of real User-Agents
// that carry no labels for our fields, the share of User-Agents that get a
// vendor, a model, an operating system with its version and a browser with
// its version through morvik_parse (kestrel:parse/1), and the tokens that
// the devices without a vendor write most often, so that the next gap in the
// data shows without labels. It is a report: the exit status is non-zero
// only when a pattern file cannot be loaded.
//
//   coverage [--devices FILE] [--browsers FILE] [--os FILE] [--top N]
//            [--corpus FILE]...
//
// Without --corpus it reads the benchmark corpus (ua_corpus.h); each
// --corpus adds one. A corpus is a text file of one User-Agent per line; a
// line with a tab (the labelled form) counts with the text after its last tab.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morvik_client.h"
#include "ua_corpus.h"

namespace {

struct cov_options {
    std::string devices = MORVIK_SOURCE_DIR "/priv/devices.dtree";
    std::string browsers = MORVIK_SOURCE_DIR "/priv/browsers.dtree";
    std::string os = MORVIK_SOURCE_DIR "/priv/os.dtree";
    std::vector<std::string> corpora;
    long top = 20; // entries of each token list
};

struct cov_index {
    std::unique_ptr<morvik_index> di{new morvik_index};
    cov_index() { morvik_init_index(di.get()); }
    ~cov_index() { morvik_free(di.get()); }
    cov_index(const cov_index &) = delete;
    cov_index &operator=(const cov_index &) = delete;
};

bool cov_set(const char *v) { return v && *v; }

std::string cov_trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A comment field as a device token: trimmed, without " Build/..." and the
// build text after it.
std::string cov_device_token(std::string field)
{
    size_t build = field.find(" Build/");
    if (build != std::string::npos) field.erase(build);
    return cov_trim(field);
}

// Fields that say nothing of the device: the system's own words and
// language tags ("en", "en-us", "zh_CN").
bool cov_generic_field(const std::string &f)
{
    static const char *const words[] = {"U", "Linux", "Mobile", "Tablet", "wv", "K", "I", "N", "compatible"};
    for (const char *w : words)
        if (f == w) return true;
    if (f.rfind("Android", 0) == 0 || f.rfind("CPU ", 0) == 0 || f.rfind("rv:", 0) == 0) return true;
    auto letters = [&f](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= f.size() || !std::isalpha(static_cast<unsigned char>(f[i]))) return false;
        return true;
    };
    if (f.size() == 2 && letters(0, 2)) return true;
    return f.size() == 5 && letters(0, 2) && (f[2] == '-' || f[2] == '_') && letters(3, 2);
}

// The telling fields of the first comment ("(Linux; U; Android 4.0.4; en-us;
// GT-P3100 Build/IMM76D)" gives GT-P3100).
std::vector<std::string> cov_comment_tokens(const std::string &ua)
{
    std::vector<std::string> out;
    size_t open = ua.find('(');
    if (open == std::string::npos) return out;
    size_t close = ua.find(')', open);
    std::string comment = ua.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    size_t start = 0;
    while (start <= comment.size()) {
        size_t semi = comment.find(';', start);
        std::string f = cov_device_token(comment.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (!f.empty() && !cov_generic_field(f)) out.push_back(f);
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return out;
}

// The first telling field after "Android x;" ("SM-A515F" in "(Linux; Android
// 12; SM-A515F Build/SP1A)", "GT-P3100" in "(Linux; U; Android 4.0.4; en-us;
// GT-P3100 Build/IMM76D)"); "" when the User-Agent writes none.
std::string cov_android_token(const std::string &ua)
{
    size_t at = ua.find("Android ");
    if (at == std::string::npos) return "";
    size_t p = at + 8;
    if (p >= ua.size() || ua[p] < '0' || ua[p] > '9') return "";
    while (p < ua.size() && ua[p] != ';' && ua[p] != ')') ++p;
    while (p < ua.size() && ua[p] == ';') {
        size_t end = ua.find_first_of(";)", p + 1);
        std::string f = cov_device_token(ua.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1));
        if (!cov_generic_field(f) || f == "K") return f;
        if (end == std::string::npos) break;
        p = end;
    }
    return "";
}

struct cov_figures {
    long size = 0;
    long vendor = 0, model = 0, os = 0, os_version = 0, browser = 0, browser_version = 0;
    long no_vendor = 0; // devices (not desktops, not bots) without a vendor
    long reduced = 0;   // of them, Chrome's reduced "Android x; K", which names no device
    std::map<std::string, long> android_tokens, comment_tokens;
};

std::string cov_percent(long part, long whole)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return buf;
}

void cov_print_top(const char *what, const std::map<std::string, long> &counts, long top)
{
    std::vector<std::pair<long, std::string>> v;
    for (const auto &[token, n] : counts) v.emplace_back(n, token);
    std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::printf("  -- %s (%zu distinct)\n", what, v.size());
    for (size_t i = 0; i < v.size() && static_cast<long>(i) < top; ++i)
        std::printf("  %6ld  %s\n", v[i].first, v[i].second.c_str());
}

void cov_run(const morvik_parser *parser, const std::string &path, long top)
{
    std::vector<std::string> uas = ua_corpus_read(path);
    if (uas.empty()) {
        std::printf("\n== coverage of %s: missing or empty, skipped\n", path.c_str());
        return;
    }
    cov_figures f;
    morvik_parsed p;
    for (std::string ua : uas) {
        size_t tab = ua.rfind('\t');
        if (tab != std::string::npos) ua.erase(0, tab + 1);
        if (ua.empty()) continue;
        ++f.size;
        morvik_parse(parser, ua.c_str(), nullptr, &p);
        f.vendor += cov_set(p.brand);
        f.model += cov_set(p.model);
        f.os += cov_set(p.os);
        f.os_version += cov_set(p.os) && cov_set(p.os_version);
        f.browser += cov_set(p.browser);
        f.browser_version += cov_set(p.browser) && cov_set(p.browser_version);
        if (cov_set(p.brand) || p.is_bot) continue;
        if (p.device_type && (std::strcmp(p.device_type, "desktop") == 0 || std::strcmp(p.device_type, "bot") == 0))
            continue;
        ++f.no_vendor;
        /* An Android device is listed by its token after "Android x;", any
         * other by the fields of its first comment. */
        std::string android = cov_android_token(ua);
        if (android == "K") ++f.reduced;
        else if (!android.empty()) ++f.android_tokens[android];
        else for (const std::string &t : cov_comment_tokens(ua)) ++f.comment_tokens[t];
    }
    std::printf("\n== coverage of %s: %ld User-Agents\n", path.c_str(), f.size);
    auto line = [&f](const char *what, long n) { std::printf("  %-28s %6ld/%-6ld %s\n", what, n, f.size, cov_percent(n, f.size).c_str()); };
    line("vendor", f.vendor);
    line("model", f.model);
    line("os", f.os);
    line("os with version", f.os_version);
    line("browser", f.browser);
    line("browser with version", f.browser_version);
    line("device without vendor", f.no_vendor);
    line("  reduced \"Android x; K\"", f.reduced);
    cov_print_top("token after \"Android x;\", devices without vendor", f.android_tokens, top);
    cov_print_top("fields of the first comment, other devices without vendor", f.comment_tokens, top);
}

bool cov_load(cov_index &idx, const std::string &path)
{
    if (morvik_load_file(idx.di.get(), path.c_str()) >= 0) return true;
    std::fprintf(stderr, "coverage: cannot load '%s'\n", path.c_str());
    return false;
}

int cov_usage()
{
    std::fprintf(stderr, "usage: coverage [--devices FILE] [--browsers FILE] [--os FILE] [--top N] [--corpus FILE]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    cov_options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return cov_usage();
        std::string v = argv[++i];
        if (a == "--devices") o.devices = v;
        else if (a == "--browsers") o.browsers = v;
        else if (a == "--os") o.os = v;
        else if (a == "--corpus") o.corpora.push_back(v);
        else if (a == "--top") o.top = std::strtol(v.c_str(), nullptr, 10);
        else return cov_usage();
    }
    if (o.corpora.empty()) o.corpora.push_back(ua_corpus_path());

    cov_index dev, brw, os;
    if (!cov_load(dev, o.devices) || !cov_load(brw, o.browsers) || !cov_load(os, o.os)) return 2;
    morvik_parser parser{};
    if (morvik_parser_init(&parser, dev.di.get(), brw.di.get(), os.di.get()) != 0) {
        std::fprintf(stderr, "coverage: out of memory\n");
        return 2;
    }
    std::printf("kestrel coverage report (%s): what the bundled data tells of unlabelled User-Agents\n",
                morvik_get_version());
    for (const std::string &c : o.corpora) cov_run(&parser, c, o.top);
    morvik_parser_free(&parser);
    return 0;
}
