/*
 * morvik lint: the lines of a dtree file that the loader skips or reads
 * otherwise than they seem to say, each with its line number.
 *
 * The file is read by the loader itself (morvik_load_file_lint), which
 * reports every line with what it made of it, so lint and loader cannot
 * disagree. Most findings come from one line's report; shadowing needs the
 * whole tree and is decided after the load (morvik_lint_shadowed).
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

#include "dtree_client.h"
#include "cli.h"
#include "morvik_client.h"

namespace {

const char morvik_lint_help[] =
    "usage: morvik lint FILE\n"
    "\n"
    "Reads the dtree file FILE with the library's own loader and reports, as\n"
    "FILE:LINE: message, every line that the loader skips or reads otherwise\n"
    "than it seems to say:\n"
    "  - lines over 10238 characters (skipped whole) and bad lines (no id field);\n"
    "  - \"#$\" directives that name no option, or that set one by their first\n"
    "    letters only (\"#$regexp\");\n"
    "  - patterns over 127 characters, patterns stored nowhere, patterns whose\n"
    "    every path already held the same entry, patterns cut by the walk budget;\n"
    "  - signs (\"?text\") that are empty, over 127 characters, repeated, of type\n"
    "    C or B, or given a position or a chain, which a sign ignores;\n"
    "  - type fields the loader reads otherwise than written (unknown letters,\n"
    "    a second letter, digits after S, B or N) and ranks, positions or\n"
    "    directions out of range; anchors that replace the type's position;\n"
    "  - an identifier used again with other attributes (the loader keeps the\n"
    "    first line's), an empty identifier, more than 30 pairs, a bare last key\n"
    "    (which the loader drops), a quote left open, a CR before the newline;\n"
    "  - shadowed patterns: on every path the pattern stored, the lookup there\n"
    "    chooses an entry of another record whose position is 0 or the pattern's\n"
    "    own: a strong entry over everything (of two strong ones, the first\n"
    "    stored), the first weak one over later weak and all none entries, the\n"
    "    first none one over later none entries (chain entries all take their\n"
    "    step), so the pattern can never decide a classification. A pattern\n"
    "    shadowed by an alias is not reported: the record chosen there has the\n"
    "    same attributes as the pattern's own (the same keys and values in the\n"
    "    same order), so whichever wins, only the identifier differs.\n"
    "Exit status 0 when nothing is found, 1 with findings or when the file\n"
    "cannot be loaded, 2 on bad usage.\n";

/* What lint keeps of an entry line for the checks after the load. */
struct morvik_lint_entry {
    long line;
    std::string pattern;
    std::string id;
    dtree_flag_f sflags;
    dtree_flag_f flag;
    unsigned pos, rank;
    int dir;
    const morvik_keyvalue *record;
    const morvik_keyvalue *chain;
};

struct morvik_lint_finding {
    long line;
    std::string text;
};

struct morvik_lint_state {
    std::vector<morvik_lint_finding> findings;
    std::vector<morvik_lint_entry> entries;                   /* lines that stored their pattern */
    std::unordered_map<const void *, long> pairs_from;        /* record -> line that gave its pairs */
    std::map<std::tuple<const void *, unsigned, unsigned>, long> first_line; /* (record, pos, type) -> line */
};

void morvik_lint_add(morvik_lint_state *st, long line, const std::string &text)
{
    st->findings.push_back({line, text});
}

/* A text for a message: quoted, cut at 60 characters. */
std::string morvik_lint_quote(const char *s, size_t n)
{
    std::string t(s, std::min<size_t>(n, 60));
    for (char &c : t) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return "'" + t + (n > 60 ? "...'" : "'");
}

std::string morvik_lint_quote(const char *s) { return morvik_lint_quote(s ? s : "", s ? strlen(s) : 0); }

char morvik_lint_letter(dtree_flag_f f)
{
    return (f & DTREE_FLAG_STRONG)   ? 'S'
           : (f & DTREE_FLAG_WEAK)   ? 'W'
           : (f & DTREE_FLAG_BCHAIN) ? 'B'
           : (f & DTREE_FLAG_CHAIN)  ? 'C'
                                     : 'N';
}

/* The type field in its plain spelling, from what the loader read. */
std::string morvik_lint_type_text(const morvik_line *l)
{
    char letter = morvik_lint_letter(l->flag);
    std::string t(1, letter);
    if ((letter == 'W' || letter == 'C') && l->type_rank != 0) t += std::to_string(l->type_rank);
    if (l->type_pos != 0) t += ":" + std::to_string(l->type_pos);
    return t;
}

/* Option words as the loader knows them. */
bool morvik_lint_exact_option(const char *t)
{
    std::string w(t);
    while (!w.empty() && (w.back() == ' ' || w.back() == '\t' || w.back() == '\r')) w.pop_back();
    for (const char *o : {"partial", "regex", "dups", "notrim", "templates"}) {
        if (strcasecmp(w.c_str(), o) == 0) return true;
    }
    return false;
}

bool morvik_lint_same_value(const char *a, const char *b)
{
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

/* Whether the line's pairs say the same as the record's. */
bool morvik_lint_same_pairs(const morvik_line *l)
{
    const morvik_keyvalue *kv = l->record;
    if (!kv || kv->size != l->pairs) return false;
    for (int i = 0; i < l->pairs; i++) {
        if (!kv->keys || strcasecmp(kv->keys[i], l->keys[i]) != 0) return false;
        if (!morvik_lint_same_value(kv->values ? kv->values[i] : nullptr, l->values[i])) return false;
    }
    return true;
}

void morvik_lint_entry_line(morvik_lint_state *st, const morvik_line *l)
{
    long n = l->number;
    std::string pat = morvik_lint_quote(l->pattern, l->pattern_len);

    const bool sign = l->kind == MORVIK_LINE_SIGN;
    /* What became of the pattern. */
    if (sign) {
        if (l->result == 0 && l->pattern_len > DTREE_MAX_PATTERN) {
            morvik_lint_add(st, n, "sign " + pat + " has " + std::to_string(l->pattern_len) +
                                       " characters, over 127: not stored");
        } else if (l->result == 0 && l->add.duplicates > 0) {
            morvik_lint_add(st, n, "sign " + pat + " adds nothing: the same sign of the same class came before");
        } else if (l->result == 0 && l->pattern_len == 0) {
            morvik_lint_add(st, n, "empty sign ('?' alone): not stored");
        } else if (l->result == 0) {
            morvik_lint_add(st, n, "sign " + pat + " of type " + morvik_lint_letter(l->flag) +
                                       ": a sign is S, W or N (an exception); not stored");
        }
        if (l->type_pos != 0) morvik_lint_add(st, n, "a sign stands anywhere: its position is ignored");
        if (l->chain) morvik_lint_add(st, n, "a sign waits for no chain: its chain field is ignored");
    } else if (l->result == 0) {
        if (l->pattern_len > DTREE_MAX_PATTERN) {
            morvik_lint_add(st, n, "pattern " + pat + " has " + std::to_string(l->pattern_len) +
                                       " characters, over 127: not stored");
        } else if (l->add.duplicates > 0) {
            morvik_lint_add(st, n, "pattern " + pat + " adds nothing: every path already holds this entry");
        } else if (l->pattern_len == 0) {
            morvik_lint_add(st, n, "empty pattern: not stored");
        } else {
            morvik_lint_add(st, n, "pattern " + pat +
                                       " stored nowhere (a byte the tree cannot hold, an unclosed set, a leading "
                                       "'?', or without #$dups paths that hold another entry)");
        }
    } else if (l->add.cut > 0) {
        morvik_lint_add(st, n, "pattern " + pat + " expands into more than 65536 walks: " +
                                   std::to_string(l->add.cut) + " variants cut");
    }

    /* The type field as the loader reads it. */
    std::string want = morvik_lint_type_text(l);
    const char *type = l->type ? l->type : "";
    bool plain_n = *type == '\0' && l->flag == DTREE_FLAG_NONE && l->type_pos == 0;
    if (!plain_n && want != type) {
        morvik_lint_add(st, n, "type field " + morvik_lint_quote(type) + " reads as '" + want + "'");
    }
    if (l->type_rank < 0 || l->type_rank > 255) {
        morvik_lint_add(st, n, "rank " + std::to_string(l->type_rank) + " out of range 0..255, read as " +
                                   std::to_string(l->rank));
    }
    long tpos = sign ? 0 : l->type_pos;
    if (tpos < 0 || tpos > 255) {
        morvik_lint_add(st, n, "position " + std::to_string(tpos) + " out of range 0..255, read as 254");
        tpos = 254;
    }
    if (tpos != 0 && static_cast<unsigned>(tpos) != l->pos) {
        morvik_lint_add(st, n, "the pattern's anchor replaces position " + std::to_string(tpos) +
                                   " of the type field with " + std::to_string(l->pos));
    }
    if (l->chain_dir < -127 || l->chain_dir > 127) {
        morvik_lint_add(st, n, "direction " + std::to_string(l->chain_dir) + " out of range -127..127, read as " +
                                   std::to_string(l->dir));
    }

    /* Identifier and pairs. */
    if (l->id_len == 0) {
        morvik_lint_add(st, n, "empty identifier: a record of its own that no other line shares");
    }
    if (l->pairs_taken) {
        st->pairs_from.emplace(l->record, n);
    } else if (l->pairs > 0 && !morvik_lint_same_pairs(l)) {
        auto it = st->pairs_from.find(l->record);
        std::string from = it != st->pairs_from.end() ? " from line " + std::to_string(it->second) : "";
        morvik_lint_add(st, n, "identifier " + morvik_lint_quote(l->id, l->id_len) + " already has other attributes" +
                                   from + ": the pairs of this line are ignored");
    }
    if (l->pairs_cut) {
        morvik_lint_add(st, n, "more than 30 pairs: the rest of the line is ignored");
    }
    if (l->dropped_key) {
        morvik_lint_add(st, n, "bare last key " + morvik_lint_quote(l->dropped_key) +
                                   " is dropped by the loader (a ',' after it keeps it without a value)");
    }

    /* Quotes left open keep their opening quote in the text. */
    std::vector<const char *> texts = {l->pattern, l->id, l->type, l->chain};
    for (int i = 0; i < l->pairs; i++) {
        texts.push_back(l->keys[i]);
        texts.push_back(l->values[i]);
    }
    for (const char *t : texts) {
        if (t && t[0] == '"') {
            morvik_lint_add(st, n, "a field opens a quote that it does not close: " + morvik_lint_quote(t));
            break;
        }
    }

    if (l->result > 0 && !sign) {
        st->entries.push_back({n, std::string(l->pattern, l->pattern_len), std::string(l->id, l->id_len), l->sflags,
                               l->flag, l->pos, l->rank, l->dir, l->record, l->chain_record});
        st->first_line.emplace(std::make_tuple(static_cast<const void *>(l->record), l->pos, static_cast<unsigned>(l->flag)), n);
    }
}

struct morvik_lint_ctx {
    morvik_lint_state *st;
    dtree_flag_f sflags_before;
};

void morvik_lint_line(void *p, const morvik_line *l)
{
    auto *ctx = static_cast<morvik_lint_ctx *>(p);
    morvik_lint_state *st = ctx->st;
    long n = l->number;
    if (l->text_len > 0 && l->text[l->text_len - 1] == '\r') {
        morvik_lint_add(st, n, "the line ends with a carriage return (CRLF), which stays in its last field");
    }
    switch (l->kind) {
    case MORVIK_LINE_OVERLONG:
        morvik_lint_add(st, n, "line over 10238 characters: skipped whole");
        break;
    case MORVIK_LINE_BAD:
        morvik_lint_add(st, n, "bad line (no id field): skipped: " + morvik_lint_quote(l->text, l->text_len));
        break;
    case MORVIK_LINE_OPTION_UNKNOWN:
        morvik_lint_add(st, n, "directive " + morvik_lint_quote(l->text, l->text_len) + " names no option: ignored");
        break;
    case MORVIK_LINE_OPTION:
        if (!morvik_lint_exact_option(l->text + 2)) {
            morvik_lint_add(st, n, "directive " + morvik_lint_quote(l->text, l->text_len) +
                                       " sets an option by its first letters only");
        }
        break;
    case MORVIK_LINE_ENTRY:
    case MORVIK_LINE_SIGN:
        morvik_lint_entry_line(st, l);
        break;
    default:
        break;
    }
    ctx->sflags_before = l->sflags;
}

/* ---- shadowing ------------------------------------------------------------------ */

/* How the lookup at one node chooses (as the classifier does): a strong
 * entry wins at once, the first stored; else the first weak entry competes;
 * a none entry only where no weak one answers; chain entries (C and B) all
 * take their step, the first one found and every one after it on the node.
 * These rules are morvik_classify_token's; lint must follow them. An entry is reached at the
 * positions its own allows; another entry there covers it when its position
 * is 0 or the same. */
enum morvik_lint_class { MORVIK_LINT_STRONG, MORVIK_LINT_WEAK, MORVIK_LINT_NONE, MORVIK_LINT_CHAIN };

morvik_lint_class morvik_lint_class_of(dtree_flag_f f)
{
    if (f & DTREE_FLAG_STRONG) return MORVIK_LINT_STRONG;
    if (f & DTREE_FLAG_WEAK) return MORVIK_LINT_WEAK;
    if (f & (DTREE_FLAG_CHAIN | DTREE_FLAG_BCHAIN)) return MORVIK_LINT_CHAIN;
    return MORVIK_LINT_NONE;
}

/* Whether x, an entry of the same node, is chosen wherever the lookup
 * would reach e; before says whether x was stored before e. */
bool morvik_lint_beats(const dtree_dt_node *x, const dtree_dt_node *e, bool before)
{
    if (x->payload == e->payload || !(x->pos == 0 || x->pos == e->pos)) return false;
    morvik_lint_class cx = morvik_lint_class_of(x->flags), ce = morvik_lint_class_of(e->flags);
    if (cx == MORVIK_LINT_STRONG) return ce != MORVIK_LINT_STRONG || before;
    if (ce == MORVIK_LINT_STRONG) return false;
    if (cx == ce) return cx != MORVIK_LINT_CHAIN && before;
    return cx == MORVIK_LINT_WEAK && ce == MORVIK_LINT_NONE;
}

/* Whether two records say the same apart from their identifiers: the same
 * keys (as written) and values, in the same order. An entry shadowed by its
 * alias gives the same attributes whichever of the two wins, which data sets
 * with several names for one device (OpenDDR's aliases) write on purpose to
 * keep every name a record. */
bool morvik_lint_alias(const morvik_keyvalue *a, const morvik_keyvalue *b)
{
    if (!a || !b || a->size != b->size) return false;
    for (int i = 0; i < a->size; i++) {
        if (!morvik_lint_same_value(a->keys ? a->keys[i] : nullptr, b->keys ? b->keys[i] : nullptr)) return false;
        if (!morvik_lint_same_value(a->values ? a->values[i] : nullptr, b->values ? b->values[i] : nullptr))
            return false;
    }
    return true;
}

const char *morvik_lint_class_name(dtree_flag_f f)
{
    switch (morvik_lint_class_of(f)) {
    case MORVIK_LINT_STRONG: return "strong";
    case MORVIK_LINT_WEAK: return "weak";
    case MORVIK_LINT_CHAIN: return "chain";
    default: return "none";
    }
}

struct morvik_lint_walk {
    const dtree_dt_index *real;
    const dtree_dt_index *scratch;
    const morvik_lint_entry *entry;
    long paths;              /* paths that hold the line's entry */
    long shadowed;           /* of these, paths where another entry is chosen */
    const dtree_dt_node *by; /* the last entry that shadowed it */
    bool aliases;            /* every shadowing entry is of an alias */
};

/* The scratch tree holds the line's pattern alone; the real node reached by
 * the same slots is where the loader stored it. */
void morvik_lint_walk_paths(morvik_lint_walk &w, const dtree_dt_node *sn, const dtree_dt_node *rn)
{
    if (!sn->curr || !rn->curr) return;
    if (sn->flags & DTREE_FLAG_TOKEN) {
        const morvik_lint_entry *e = w.entry;
        const dtree_dt_node *self = nullptr;
        for (const dtree_dt_node *x = rn;;) {
            if ((x->flags & DTREE_FLAG_TOKEN) && !self && x->payload == e->record && x->cparam == e->chain &&
                (x->flags & ~DTREE_FLAG_TOKEN) == e->flag && x->pos == e->pos && x->rank == e->rank &&
                x->dir == e->dir) {
                self = x;
            }
            if (!x->dup) break;
            x = dtree_node_ptr(w.real, x->dup);
        }
        if (self) {
            const dtree_dt_node *by = nullptr;
            bool before = true;
            for (const dtree_dt_node *x = rn; !by;) {
                if (x == self) before = false;
                else if ((x->flags & DTREE_FLAG_TOKEN) && morvik_lint_beats(x, self, before)) by = x;
                if (!x->dup) break;
                x = dtree_node_ptr(w.real, x->dup);
            }
            w.paths++;
            if (by) {
                w.shadowed++;
                w.by = by;
                w.aliases = w.aliases && morvik_lint_alias(static_cast<const morvik_keyvalue *>(by->payload), e->record);
            }
        }
    }
    for (int s = 0; s < DTREE_HASH_SIZE; s++) {
        if (!sn->nodes[s]) continue;
        morvik_lint_walk_paths(w, dtree_node_ptr(w.scratch, sn->nodes[s]), dtree_node_ptr(w.real, rn->nodes[s]));
    }
}

/* Reports the lines whose every stored path is shadowed. */
void morvik_lint_shadowed(morvik_lint_state *st, const morvik_index *di)
{
    const dtree_dt_index *real = &di->dti;
    if (!real->head) return;
    for (const morvik_lint_entry &e : st->entries) {
        dtree_dt_index scratch;
        dtree_init_index(&scratch);
        scratch.sflags = e.sflags;
        dtree_dt_add_entry add{};
        add.data = const_cast<morvik_keyvalue *>(e.record);
        add.flags = e.flag;
        add.pos = static_cast<dtree_pos_f>(e.pos);
        if (dtree_add_entry(&scratch, e.pattern.c_str(), &add) > 0 && scratch.head) {
            morvik_lint_walk w{real, &scratch, &e, 0, 0, nullptr, true};
            morvik_lint_walk_paths(w, scratch.head, real->head);
            if (w.paths > 0 && w.shadowed == w.paths && w.by && !w.aliases) {
                const auto *kv = static_cast<const morvik_keyvalue *>(w.by->payload);
                unsigned type = w.by->flags & ~DTREE_FLAG_TOKEN;
                auto it = st->first_line.find(std::make_tuple(static_cast<const void *>(kv), static_cast<unsigned>(w.by->pos), type));
                std::string where = it != st->first_line.end() ? " on line " + std::to_string(it->second) : "";
                morvik_lint_add(st, e.line, "pattern " + morvik_lint_quote(e.pattern.c_str()) + " (" +
                                                morvik_lint_quote(e.id.c_str()) + ") is shadowed by the " + morvik_lint_class_name(w.by->flags) + " entry of " +
                                                morvik_lint_quote(kv ? kv->id : "") + where +
                                                ": wherever it matches, the lookup chooses that one");
            }
        }
        dtree_free(&scratch);
    }
}

} // namespace

int morvik_cmd_lint(int argc, char **argv)
{
    const char *file = nullptr;
    int status = morvik_cli_one_file("lint", morvik_lint_help, argc, argv, &file);
    if (status >= 0) return status;

    morvik_lint_state st;
    morvik_lint_ctx ctx{&st, 0};
    morvik_index di;
    morvik_load_info info;
    if (morvik_cli_load("lint", file, &di, &info, nullptr, morvik_lint_line, &ctx) != MORVIK_CLI_OK) {
        return MORVIK_CLI_DATA;
    }
    morvik_lint_shadowed(&st, &di);
    morvik_free(&di);

    std::stable_sort(st.findings.begin(), st.findings.end(),
                     [](const morvik_lint_finding &a, const morvik_lint_finding &b) { return a.line < b.line; });
    for (const morvik_lint_finding &f : st.findings) printf("%s:%ld: %s\n", file, f.line, f.text.c_str());
    if (st.findings.empty()) printf("%s: no findings (%ld lines)\n", file, info.lines);
    else printf("%s: %zu findings (%ld lines)\n", file, st.findings.size(), info.lines);
    if (fflush(stdout) != 0) return MORVIK_CLI_DATA;
    return st.findings.empty() ? MORVIK_CLI_OK : MORVIK_CLI_DATA;
}
