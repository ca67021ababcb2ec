// The User-Agent corpus of the benchmarks: a text file with one User-Agent
// per line, named by KESTREL_UA_CORPUS or, by default, the file that
// bench/fetch_corpus.sh writes, ${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt.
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

#endif
