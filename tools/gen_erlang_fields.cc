/*
 * Writes the Erlang side of the tables the NIF and kestrel.erl share:
 *
 *     gen_erlang_fields > src/kestrel_fields.hrl                (make fields)
 *     gen_erlang_fields load_codes > src/kestrel_load_codes.hrl
 *
 * kestrel_fields.hrl, from the answer's field table (morvik_fields.h), is
 * kestrel:parsed/1, which turns the NIF's flat tuple (kestrel_parse.cc)
 * into the maps of parse/1. kestrel_load_codes.hrl, from
 * c_src/kestrel_load_codes.h, gives the file and reason of each load code.
 *
 * The NIF's tuple holds the device's, the browser's and the system's parts
 * (each the TEXT fields and flags of that index, in table order), then every
 * version with its leading number, then the answer's own flags, then the
 * source. Each object group of the table becomes a map; a version also
 * gives major. bot_name and source are parse/1's own.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kestrel_load_codes.h"
#include "morvik_client.h"

namespace {

struct gen_field {
    const char *member;
    int which;
    const char *group;
    const char *name;
    int kind;
};

#define GEN_FIELD(member, index, key, column, group, name, kind) {#member, index, #group, #name, kind},
const gen_field gen_fields[MORVIK_FIELDS] = {MORVIK_FIELD_MAP(GEN_FIELD)};
#undef GEN_FIELD

bool gen_in_part(const gen_field &f, int which) { return f.which == which && f.kind != MORVIK_KIND_VERSION; }

std::string gen_var(const char *prefix, const gen_field &f) { return std::string(prefix) + f.member; }

/* The variable that holds field f's value. */
std::string gen_value(const gen_field &f) { return gen_var(f.kind == MORVIK_KIND_VERSION ? "V_" : "F_", f); }

std::string gen_join(const std::vector<std::string> &items, const char *sep)
{
    std::string out;
    for (size_t i = 0; i < items.size(); i++) out += (i ? sep : "") + items[i];
    return out;
}

} // namespace

/* The reasons of the load codes. */
int gen_load_codes()
{
    printf("%%%% The native library's load codes, from c_src/kestrel_load_codes.h: written by\n"
           "%%%% tools/gen_erlang_fields.cc (make fields); a test checks that it is current.\n"
           "%%%% Do not edit.\n\n"
           "%%%% Every code with the file it is about (or memory, or none), the reason and\n"
           "%%%% its description.\n"
           "-define(KESTREL_LOAD_CODES,\n        [");
    const char *sep = "";
#define GEN_LOAD_CODE(code, name, file, reason, text)                      \
    printf("%s{%d, %s, %s, \"%s\"}", sep, code, #file, #reason, text); \
    sep = ",\n         ";
    KESTREL_LOAD_CODES(GEN_LOAD_CODE)
#undef GEN_LOAD_CODE
    printf("]).\n\n%%%% The file and reason of a load code, or undefined.\n");
#define GEN_LOAD_REASON(code, name, file, reason, text) printf("load_code_reason(%d) -> {%s, %s};\n", code, #file, #reason);
    KESTREL_LOAD_CODES(GEN_LOAD_REASON)
#undef GEN_LOAD_REASON
    printf("load_code_reason(_) -> undefined.\n");
    return ferror(stdout) ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "load_codes") == 0) return gen_load_codes();
    /* The three parts, each a tuple of its fields, then the rest. */
    std::vector<std::string> parts, head;
    for (int w = 0; w < MORVIK_INDEXES; w++) {
        std::vector<std::string> vars;
        for (const gen_field &f : gen_fields) {
            if (gen_in_part(f, w)) vars.push_back(gen_value(f));
        }
        parts.push_back("{" + gen_join(vars, ", ") + "}");
    }
    for (const gen_field &f : gen_fields) {
        if (f.kind != MORVIK_KIND_VERSION) continue;
        head.push_back(gen_var("V_", f));
        head.push_back(gen_var("M_", f));
    }
    for (const gen_field &f : gen_fields) {
        if (f.which == MORVIK_ANSWER) head.push_back(gen_value(f));
    }
    head.push_back("Source");

    printf("%%%% The maps of parse/1, from the answer's field table c_src/morvik/morvik_fields.h:\n"
           "%%%% written by tools/gen_erlang_fields.cc (make fields); a test checks that it\n"
           "%%%% is current. Do not edit.\n\n"
           "%%%% The answer from the NIF's flat tuple.\n");
    printf("parsed({%s,\n        %s}) ->\n", gen_join(parts, ",\n        ").c_str(), gen_join(head, ", ").c_str());

    std::vector<std::string> groups, entries;
    for (const gen_field &f : gen_fields) {
        bool seen = false;
        for (const std::string &g : groups) seen = seen || g == f.group;
        if (seen) continue;
        groups.push_back(f.group);
        std::vector<std::string> keys;
        for (const gen_field &g : gen_fields) {
            if (strcmp(g.group, f.group) != 0) continue;
            keys.push_back(std::string(g.name) + " => " + gen_value(g));
            if (g.kind == MORVIK_KIND_VERSION) keys.push_back("major => " + gen_var("M_", g));
        }
        if (strcmp(f.group, "answer") == 0) {
            for (const std::string &k : keys) entries.push_back(k);
        } else {
            entries.push_back(std::string(f.group) + " => #{" + gen_join(keys, ", ") + "}");
        }
    }
    entries.push_back("bot_name => case F_is_bot of true -> F_browser; false -> undefined end");
    entries.push_back("source => Source");
    printf("    #{%s}.\n", gen_join(entries, ",\n      ").c_str());
    return ferror(stdout) ? 1 : 0;
}
