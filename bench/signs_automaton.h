// The alternative the signs' filter was measured against: an Aho-Corasick
// automaton over all signs, its failure links folded into a full table of
// transitions over byte classes (letters folded), one table load per byte
// of the text. Used by bench/signs_bench.cc only.
#ifndef MORVIK_SIGNS_AUTOMATON_H
#define MORVIK_SIGNS_AUTOMATON_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct signs_automaton {
    uint8_t cls[256] = {};
    uint32_t classes = 1;
    std::vector<uint32_t> next;    // row offset of the next state, bit 31: it ends a sign
    std::vector<uint32_t> out_at;  // states + 1
    std::vector<uint16_t> out;     // signs ending at each state

    explicit signs_automaton(const std::vector<std::string> &signs)
    {
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        for (const std::string &s : signs)
            for (unsigned char c : s)
                if (!cls[fold(c)]) cls[fold(c)] = static_cast<uint8_t>(classes++);
        for (int c = 'A'; c <= 'Z'; c++) cls[c] = cls[c + 32];
        std::vector<int32_t> go(classes, -1);
        std::vector<std::vector<uint16_t>> own(1);
        for (size_t i = 0; i < signs.size(); i++) {
            int32_t s = 0;
            for (unsigned char c : signs[i]) {
                size_t at = static_cast<size_t>(s) * classes + cls[c];
                if (go[at] < 0) {
                    go[at] = static_cast<int32_t>(own.size());
                    own.emplace_back();
                    go.resize(go.size() + classes, -1);
                }
                s = go[at];
            }
            own[static_cast<size_t>(s)].push_back(static_cast<uint16_t>(i));
        }
        const size_t states = own.size();
        std::vector<uint32_t> delta(states * classes, 0), fail(states, 0), queue{0};
        std::vector<std::vector<uint16_t>> outs(states);
        for (size_t qi = 0; qi < queue.size(); qi++) {
            const uint32_t s = queue[qi];
            outs[s] = own[s];
            if (s) outs[s].insert(outs[s].end(), outs[fail[s]].begin(), outs[fail[s]].end());
            for (uint32_t c = 0; c < classes; c++) {
                const int32_t child = go[static_cast<size_t>(s) * classes + c];
                const uint32_t via = s == 0 ? 0 : delta[static_cast<size_t>(fail[s]) * classes + c];
                if (child >= 0) {
                    fail[static_cast<size_t>(child)] = via;
                    delta[static_cast<size_t>(s) * classes + c] = static_cast<uint32_t>(child);
                    queue.push_back(static_cast<uint32_t>(child));
                } else {
                    delta[static_cast<size_t>(s) * classes + c] = via;
                }
            }
        }
        for (size_t s = 0; s < states; s++) {
            out_at.push_back(static_cast<uint32_t>(out.size()));
            out.insert(out.end(), outs[s].begin(), outs[s].end());
        }
        out_at.push_back(static_cast<uint32_t>(out.size()));
        for (uint32_t &t : delta) t = t * classes | (outs[t].empty() ? 0 : 0x80000000u);
        next.swap(delta);
    }

    // The number of matches of all signs in the len bytes at s.
    size_t count(const char *s, size_t len) const
    {
        size_t found = 0;
        uint32_t row = 0;
        for (size_t i = 0; i < len; i++) {
            const uint32_t t = next[row + cls[static_cast<unsigned char>(s[i])]];
            row = t & 0x7FFFFFFFu;
            if (t & 0x80000000u) found += out_at[row / classes + 1] - out_at[row / classes];
        }
        return found;
    }
};

#endif
