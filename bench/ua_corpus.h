// The User-Agent corpus of the benchmarks: a text file with one User-Agent
// per line, named by KESTREL_UA_CORPUS or, by default, the file that
// bench/fetch_corpus.sh writes, ${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt.
// Beside it the same script writes the labelled form that the accuracy
// report reads, user_agents_labelled.tsv: one "deviceCategory<TAB>userAgent"
// line per User-Agent (categories mobile, tablet, desktop).
// Header-only, so that the round-trip test reads the very file the
// benchmarks read.
#ifndef KESTREL_UA_CORPUS_H
#define KESTREL_UA_CORPUS_H

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline std::string ua_corpus_path()
{
    if (const char *p = std::getenv("KESTREL_UA_CORPUS"); p && *p) return p;
    if (const char *x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::string(x) + "/kestrel/user_agents.txt";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/kestrel/user_agents.txt";
}

// The non-empty lines of the file; none when it cannot be read.
inline std::vector<std::string> ua_corpus_read(const std::string &path)
{
    std::vector<std::string> uas;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) uas.push_back(line);
    return uas;
}

// The labelled corpus: KESTREL_UA_LABELLED, or user_agents_labelled.tsv in
// the cache folder.
inline std::string ua_corpus_labelled_path()
{
    if (const char *p = std::getenv("KESTREL_UA_LABELLED"); p && *p) return p;
    if (const char *x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::string(x) + "/kestrel/user_agents_labelled.tsv";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/kestrel/user_agents_labelled.tsv";
}

struct ua_labelled {
    std::string category;   // mobile, tablet or desktop
    std::string user_agent; // never empty
};

// The "category<TAB>User-Agent" lines of the file; lines without a tab or
// without a User-Agent are left out. None when it cannot be read.
inline std::vector<ua_labelled> ua_corpus_read_labelled(const std::string &path)
{
    std::vector<ua_labelled> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 == line.size()) continue;
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

#endif
