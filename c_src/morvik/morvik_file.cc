/*
 * Dtree text files: morvik_load_file() reads a file of directive and entry
 * lines into a classifier index, morvik_write_file() writes an index back in
 * the same format.
 *
 * An entry line, as the writer produces it:
 *
 *     "pattern";"id";W12:3;"chain-id:-1";"key"="value","bare-key",...
 *      field 1  2    3     4             5 onwards: the key/value list
 *
 * Fields 1 to 4 end at ';', the key/value tokens at ',' or '='. A field is
 * trimmed of blanks (unless "#$notrim"), and a field that opens with '"' runs
 * on over separators until it closes with a '"' that no backslash precedes.
 * Lines starting with '#' are directives ("#$option", "#@error-id",
 * "#!cached,strings") or comments.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "dtree_client.h"
#include "dtree_trace.h"
#include "morvik_client.h"
#include "morvik_internal.h"
#include "morvik_signs.h"

namespace {

/* ======================================================================
 * Limits
 * ====================================================================== */

constexpr int morvik_line_size = 10240; /* the line buffer */
constexpr int morvik_line_max = 10238;  /* characters a line may hold before its newline */
constexpr int morvik_max_pairs = 30;    /* pairs kept from one entry line */
static_assert(morvik_max_pairs == MORVIK_LINE_PAIRS, "the line report holds every pair kept");
constexpr int morvik_path_size = DTREE_PATH_MAX;

/* Fields 1 to 4 of an entry line end at ';'. */
constexpr int morvik_header_fields = 4;

/* ======================================================================
 * Parsed entry line
 * ====================================================================== */

struct dtree_kv_pair {
    char *key;      /* key text, in the line buffer */
    char *value;    /* value text, or null for a key without value */
    size_t key_len; /* length of key */
    size_t val_len; /* length of value; 0 without one */
};

struct dtree_file_entry {
    char *pattern;      /* pattern text, in the line buffer */
    char *id;           /* id text; null when the line has no id field */
    char *cparam;       /* chain parameter text; null without a fourth field */
    char *type;         /* type field text; null without a third field */
    size_t pattern_len; /* length of pattern */
    size_t id_len;      /* length of id */
    size_t cparam_len;  /* length of the chain parameter's identifier */
    int count;          /* pairs stored in p, 0..30 */
    dtree_flag_f flag;  /* the type bit */
    unsigned int pos;   /* position, limited to 0..255 before insertion */
    unsigned int rank;  /* rank, limited to 0..255 before insertion */
    int dir;            /* direction, limited to -127..127 before insertion */
    dtree_kv_pair p[morvik_max_pairs]; /* the pairs in line order */
    char *dropped_key;  /* a key left waiting at the end of the line, or null */
    int pairs_cut;      /* 1 when the line went on after the last pair kept */
};

/* One field as cut from the line. */
struct morvik_field {
    char *text; /* the field's text, NUL-terminated in the line buffer */
    size_t len; /* its length */
    char sep;   /* the separator that ended the field; 0 at the end of the line */
    char *next; /* where the next field begins (valid when sep is not 0) */
};

/* Everything one load works with besides the line buffer. */
struct morvik_load_state {
    morvik_index *di;
    dtree_dt_index ids;     /* identifier text -> record, only during the load */
    const char **keys;      /* the key array the last new pair list got */
    int keys_size;          /* its number of entries */
    morvik_load_info *info; /* what the load read and lost; never null */
    morvik_line *line;      /* the report of the line being read, or null without a callback */
    std::vector<morvik_sign> signs; /* the signs read so far, in file order */
};

/* ======================================================================
 * Field syntax
 * ====================================================================== */

/* The line's text ends at its newline or at the first NUL. fgets writes a
 * NUL after what it read, so a NUL byte of the file inside a line simply ends
 * the line's text early and nothing after it is ever looked at. */
bool morvik_is_eol(char c) { return c == '\n' || c == '\0'; }

bool morvik_is_blank(char c) { return c == ' ' || c == '\t'; }

/* The bytes that end a field: its separators (those of the key/value list
 * when kv) and the line end. */
const char *morvik_field_stops(bool kv) { return kv ? ",=\n" : ";\n"; }

/* Cuts the field that starts at s. kv selects the separators of the
 * key/value list. The text is ended with a NUL written over the closing
 * quote, a trailing blank or the separator, which is why the separator is
 * returned in fd->sep. */
void morvik_cut_field(char *s, bool kv, int notrim, morvik_field *fd)
{
    if (!notrim) {
        while (morvik_is_blank(*s)) s++;
    }
    char *start = s;
    char *scan = s;
    for (;;) {
        char *e = scan;
        e += strcspn(e, morvik_field_stops(kv));
        /* The end is set anew at each separator, so blanks trimmed before an
         * earlier separator belong to a quoted field that runs on past it. */
        char *end = e;
        if (!notrim) {
            while (end > start && morvik_is_blank(end[-1])) end--;
        }
        bool at_eol = morvik_is_eol(*e);
        size_t n = static_cast<size_t>(end - start);
        bool quoted = *start == '"';
        bool closed = quoted && n >= 2 && end[-1] == '"' && end[-2] != '\\';
        if (quoted && !closed && !at_eol) {
            scan = e + 1; /* take the separator into the quoted field */
            continue;
        }
        fd->sep = at_eol ? '\0' : *e;
        fd->next = at_eol ? e : e + 1;
        if (closed) {
            fd->text = start + 1;
            fd->len = n - 2;
            end[-1] = '\0';
        } else {
            /* Unquoted, or a quote left open at the end of the line, which
             * keeps its opening quote. */
            fd->text = start;
            fd->len = n;
            *end = '\0';
        }
        break;
    }
    if (DTREE_TRACE_LEVEL >= 4 && strlen(fd->text) != fd->len) {
        dtree_trace(4, "LOAD: ERROR: '%s' != %zu\n", fd->text, fd->len);
    }
}

/* Whether nothing but blanks and the line end follow s. */
bool morvik_rest_blank(const char *s)
{
    s += strspn(s, " \t\r");
    return morvik_is_eol(*s);
}

/* Splits one entry line into fe (cleared by the caller). Fields 1 to 4 end
 * at ';'; after the fourth ';' the rest is the key/value list. */
void morvik_parse_fentry(char *buf, dtree_file_entry *fe, int notrim)
{
    morvik_field fd;
    char *s = buf;
    for (int i = 0; i < morvik_header_fields; i++) {
        morvik_cut_field(s, false, notrim, &fd);
        switch (i) {
        case 0:
            fe->pattern = fd.text;
            fe->pattern_len = fd.len;
            break;
        case 1:
            fe->id = fd.text;
            fe->id_len = fd.len;
            break;
        case 2:
            fe->type = fd.text;
            break;
        default:
            fe->cparam = fd.text;
            fe->cparam_len = fd.len;
            break;
        }
        if (!fd.sep) return;
        s = fd.next;
    }

    /* A key waits for its value after '='; after ',' it is a pair without
     * value; a key still waiting at the end of the line is dropped. */
    char *key = nullptr;
    size_t key_len = 0;
    for (;;) {
        morvik_cut_field(s, true, notrim, &fd);
        if (!key) {
            if (fd.sep == ',') {
                dtree_kv_pair *p = &fe->p[fe->count++];
                p->key = fd.text;
                p->key_len = fd.len;
                if (fe->count == morvik_max_pairs) {
                    fe->pairs_cut = fd.sep != 0 && !morvik_rest_blank(fd.next);
                    return;
                }
            } else {
                key = fd.text;
                key_len = fd.len;
            }
        } else {
            dtree_kv_pair *p = &fe->p[fe->count++];
            p->key = key;
            p->key_len = key_len;
            p->value = fd.text;
            p->val_len = fd.len;
            key = nullptr;
            if (fe->count == morvik_max_pairs) {
                fe->pairs_cut = fd.sep != 0 && !morvik_rest_blank(fd.next);
                return;
            }
        }
        if (!fd.sep) {
            if (key && key_len > 0) fe->dropped_key = key;
            return;
        }
        s = fd.next;
    }
}

/* strtol, base 10, held in the 32-bit range so that a huge number reads as
 * out of range instead of wrapping into range. */
int morvik_strtoi(const char *s)
{
    long v = strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool morvik_is_digit(char c) { return c >= '0' && c <= '9'; }

/* The type field: the first of S W B C N sets the type; a rank may follow
 * W or C directly; the first ':' introduces the position and ends the field. */
void morvik_read_type(dtree_file_entry *fe)
{
    int rank = 0;
    int pos = 0;
    dtree_flag_f flag = 0;
    for (const char *t = fe->type; t && *t; t++) {
        if (*t == ':') {
            pos = morvik_strtoi(t + 1);
            break;
        }
        if (flag) continue;
        switch (*t) {
        case 'S': flag = DTREE_FLAG_STRONG; break;
        case 'W': flag = DTREE_FLAG_WEAK; break;
        case 'B': flag = DTREE_FLAG_BCHAIN; break;
        case 'C': flag = DTREE_FLAG_CHAIN; break;
        case 'N': flag = DTREE_FLAG_NONE; break;
        default: continue;
        }
        if ((flag == DTREE_FLAG_WEAK || flag == DTREE_FLAG_CHAIN) && morvik_is_digit(t[1])) {
            rank = morvik_strtoi(t + 1);
        }
    }
    fe->flag = flag ? flag : DTREE_FLAG_NONE;
    fe->rank = static_cast<unsigned int>(rank);
    fe->pos = static_cast<unsigned int>(pos);
}

/* The chain field: identifier before the first ':', direction after the
 * last one. The identifier is cut in place. */
void morvik_read_cparam(dtree_file_entry *fe)
{
    fe->dir = 0;
    if (!fe->cparam || !*fe->cparam) {
        fe->cparam_len = 0;
        return;
    }
    char *last = strrchr(fe->cparam, ':');
    if (last) {
        fe->dir = morvik_strtoi(last + 1);
        char *first = strchr(fe->cparam, ':');
        *first = '\0';
        fe->cparam_len = static_cast<size_t>(first - fe->cparam);
    }
}

/* Narrows position, rank and direction to what a node holds; a position
 * out of range means "the last token" (254), never the single-token 255. */
void morvik_limit_values(dtree_file_entry *fe)
{
    if (fe->pos > 255) fe->pos = 254; /* negative values arrive as huge unsigned ones */
    if (fe->rank > 255) fe->rank = 255;
    if (fe->dir < -127) fe->dir = -127;
    if (fe->dir > 127) fe->dir = 127;
}

/* '^' binds the pattern to the first token, an unescaped trailing '$' to the
 * last one; both together to a text of exactly one token. */
void morvik_read_anchors(dtree_file_entry *fe)
{
    if (fe->pattern_len > 0 && fe->pattern[0] == '^') {
        fe->pattern++;
        fe->pattern_len--;
        fe->pos = 1;
    }
    size_t n = fe->pattern_len;
    if (n > 0 && fe->pattern[n - 1] == '$' && (n == 1 || fe->pattern[n - 2] != '\\')) {
        fe->pattern[n - 1] = '\0';
        fe->pattern_len--;
        fe->pos = fe->pos == 1 ? 255 : 254;
    }
}

void morvik_trace_entry(const dtree_file_entry *fe)
{
    dtree_trace(4,
                "LOAD: line dump: pattern: '%s':%zu id: '%s':%zu type: '%s' flag: %ud cparam: "
                "'%s':%zu prd: %d,%d,%d\nKVS",
                fe->pattern, fe->pattern_len, fe->id ? fe->id : "", fe->id_len,
                fe->type ? fe->type : "", static_cast<unsigned>(fe->flag),
                fe->cparam ? fe->cparam : "", fe->cparam_len, static_cast<int>(fe->pos),
                static_cast<int>(fe->rank), fe->dir);
    for (int i = 0; i < fe->count; i++) {
        dtree_trace(4, ",'%s':%zu='%s':%zu", fe->p[i].key, fe->p[i].key_len,
                    fe->p[i].value ? fe->p[i].value : "", fe->p[i].val_len);
    }
    dtree_trace(4, "\n");
}

/* ======================================================================
 * Records
 * ====================================================================== */

/* Makes a record for the identifier t (n characters) and enters it in the
 * identifier table, replacing whatever was entered under an equal
 * identifier. A "#!" string (force) is copied before the record is carved,
 * every other identifier after: the order decides the records' storage
 * offsets, which break ties between equal candidates in classification.
 * Null when memory runs out. */
morvik_keyvalue *morvik_make_record(morvik_load_state *st, const char *t, size_t n, bool force)
{
    dtree_dt_index *h = &st->di->dti;
    char *id = nullptr;
    if (force) {
        id = dtree_alloc_string(h, t, static_cast<int>(n));
        if (!id) return nullptr;
        dtree_trace(4, "INIT FORCE string: '%s'\n", id);
    }
    morvik_keyvalue *kv = static_cast<morvik_keyvalue *>(dtree_alloc_mem(h, sizeof(morvik_keyvalue)));
    if (!kv) return nullptr;
    if (!force) {
        id = dtree_alloc_string(h, t, static_cast<int>(n));
        if (!id) return nullptr;
    }
    kv->id = id;
    if (morvik_ids_add(&st->ids, kv) < 0) return nullptr;
    dtree_trace(4, "IDS: Successful add: '%s'\n", id);
    return kv;
}

/* The record of identifier t: the one entered in the table under exactly
 * this text, else a new one. */
morvik_keyvalue *morvik_find_record(morvik_load_state *st, const char *t, size_t n)
{
    morvik_keyvalue *found = morvik_ids_find(&st->ids, t);
    if (found) return found;
    return morvik_make_record(st, t, n, false);
}

/* Gives kv the pairs of the line. The key array is shared with the previous
 * record that got new pairs when the keys match in count, order and text
 * (ignoring case). -1 when memory runs out. */
int morvik_set_pairs(morvik_load_state *st, morvik_keyvalue *kv, const dtree_file_entry *fe)
{
    dtree_dt_index *h = &st->di->dti;
    int c = fe->count;
    bool same = st->keys && st->keys_size == c;
    for (int i = 0; same && i < c; i++) {
        same = strcasecmp(st->keys[i], fe->p[i].key) == 0;
    }
    if (!same) {
        dtree_trace(4, "LOAD: allocating new keys count: %d\n", c);
        const char **keys = static_cast<const char **>(dtree_alloc_mem(h, sizeof(char *) * static_cast<size_t>(c)));
        if (!keys) return -1;
        for (int i = 0; i < c; i++) {
            keys[i] = dtree_alloc_string(h, fe->p[i].key, static_cast<int>(fe->p[i].key_len));
            if (!keys[i]) return -1;
        }
        st->keys = keys;
        st->keys_size = c;
    }
    const char **values = static_cast<const char **>(dtree_alloc_mem(h, sizeof(char *) * static_cast<size_t>(c)));
    if (!values) return -1;
    for (int i = 0; i < c; i++) {
        if (!fe->p[i].value) continue;
        values[i] = dtree_alloc_string(h, fe->p[i].value, static_cast<int>(fe->p[i].val_len));
        if (!values[i]) return -1;
    }
    kv->keys = st->keys;
    kv->values = values;
    kv->size = static_cast<uint16_t>(c);
    return 0;
}

/* ======================================================================
 * Lines
 * ====================================================================== */

/* Length of the line's text, its newline excluded. */
size_t morvik_text_len(const char *s) { return strcspn(s, "\n"); }

/* Arms the buffer before fgets: byte 10,238 reads as a newline until fgets
 * writes there, byte 10,239 as a non-NUL until fgets writes its NUL there. */
void morvik_arm_line(char *buf)
{
    buf[morvik_line_max] = '\n';
    buf[morvik_line_max + 1] = 'x';
}

/* After fgets: whether the line went on past what the buffer holds. The line
 * fits when byte 10,238 still is (or became) the newline, or when fgets put
 * its NUL there. A NUL at 10,238 that came from the file (then fgets wrote its
 * own at 10,239) does not make the line fit. */
bool morvik_line_overflow(const char *buf)
{
    char c = buf[morvik_line_max];
    if (c == '\n') return false;
    if (c == '\0' && buf[morvik_line_max + 1] != '\0') return false;
    return true;
}

/* "#$word": the first word that matches sets its flag. "partial" is compared
 * over six letters, the others over their full length. Whether a word matched. */
bool morvik_read_option(dtree_dt_index *h, const char *t)
{
    if (strncasecmp(t, "partial", 6) == 0) {
        h->sflags |= DTREE_SFLAG_PARTIAL;
        dtree_trace(4, "INIT FORCE: partial\n");
    } else if (strncasecmp(t, "regex", 5) == 0) {
        h->sflags |= DTREE_SFLAG_REGEX;
        dtree_trace(4, "INIT FORCE: regex\n");
    } else if (strncasecmp(t, "dups", 4) == 0) {
        h->sflags |= DTREE_SFLAG_DUPS;
        dtree_trace(4, "INIT FORCE: dups\n");
    } else if (strncasecmp(t, "notrim", 6) == 0) {
        h->sflags |= DTREE_SFLAG_NOTRIM;
        dtree_trace(4, "INIT FORCE: notrim\n");
    } else if (strncasecmp(t, "templates", 9) == 0) {
        h->sflags |= MORVIK_SFLAG_TEMPLATES;
        dtree_trace(4, "INIT FORCE: templates\n");
    } else {
        return false;
    }
    return true;
}

/* "#!a,b,c": one record per string, in order; empty strings count. -1 when
 * memory runs out. */
int morvik_read_cache(morvik_load_state *st, const char *t)
{
    if (!*t) return 0; /* "#!" and nothing else, not even a newline */
    const char *end = t + morvik_text_len(t);
    for (;;) {
        const char *comma = static_cast<const char *>(memchr(t, ',', static_cast<size_t>(end - t)));
        const char *stop = comma ? comma : end;
        if (!morvik_make_record(st, t, static_cast<size_t>(stop - t), true)) return -1;
        if (!comma) return 0;
        t = comma + 1;
    }
}

/* The first comment line becomes the tree's comment; a block that cannot be
 * had leaves the comment to the next comment line. */
void morvik_read_comment(dtree_dt_index *h, const char *t)
{
    if (h->comment) return;
    if (*t == ' ') t++;
    size_t n = morvik_text_len(t);
    char *c = static_cast<char *>(dtree_alloc_mem(h, n + 1));
    if (!c) return;
    memcpy(c, t, n);
    h->comment = c;
}

/* A comment "# data-version: V" names the data's version: the first such
 * line counts, V up to its first blank, cut to MORVIK_DATA_VERSION_MAX. */
void morvik_read_data_version(morvik_index *di, const char *t)
{
    static const char key[] = " data-version:";
    if (di->data_version || strncmp(t, key, sizeof key - 1) != 0) return;
    t += sizeof key - 1;
    t += strspn(t, " \t");
    size_t n = strcspn(t, " \t\r\n");
    if (n == 0) return;
    if (n > MORVIK_DATA_VERSION_MAX) n = MORVIK_DATA_VERSION_MAX;
    char *v = static_cast<char *>(dtree_alloc_mem(&di->dti, n + 1));
    if (!v) return;
    memcpy(v, t, n);
    di->data_version = v;
}

/* A line that starts with '#'. -1 when memory runs out. */
int morvik_read_directive(morvik_load_state *st, char *buf)
{
    dtree_dt_index *h = &st->di->dti;
    switch (buf[1]) {
    case '$': {
        bool known = morvik_read_option(h, buf + 2);
        if (st->line) st->line->kind = known ? MORVIK_LINE_OPTION : MORVIK_LINE_OPTION_UNKNOWN;
        return 0;
    }
    case '@': {
        if (st->line) st->line->kind = MORVIK_LINE_ERROR_ID;
        const char *t = buf + 2;
        char *id = dtree_alloc_string(h, t, static_cast<int>(morvik_text_len(t)));
        if (!id) return -1;
        st->di->error.id = id;
        return 0;
    }
    case '!':
        if (st->line) st->line->kind = MORVIK_LINE_CACHE;
        return morvik_read_cache(st, buf + 2);
    default:
        if (st->line) st->line->kind = MORVIK_LINE_COMMENT;
        morvik_read_comment(h, buf + 1);
        morvik_read_data_version(st->di, buf + 1);
        return 0;
    }
}

/* Fills the report of an entry line from what the loader made of it. */
void morvik_report_entry(morvik_line *ln, const dtree_file_entry *fe, const morvik_keyvalue *kv,
                         const morvik_keyvalue *ckv, bool pairs_taken, int rc, const dtree_add_report *rep)
{
    ln->kind = MORVIK_LINE_ENTRY;
    ln->pattern = fe->pattern;
    ln->pattern_len = fe->pattern_len;
    ln->id = fe->id;
    ln->id_len = fe->id_len;
    ln->type = fe->type;
    ln->chain = fe->cparam_len > 0 ? fe->cparam : nullptr;
    ln->flag = fe->flag;
    ln->pos = fe->pos;
    ln->rank = fe->rank;
    ln->dir = fe->dir;
    ln->pairs = fe->count;
    for (int i = 0; i < fe->count && i < MORVIK_LINE_PAIRS; i++) {
        ln->keys[i] = fe->p[i].key;
        ln->values[i] = fe->p[i].value;
    }
    ln->pairs_cut = fe->pairs_cut;
    ln->dropped_key = fe->dropped_key;
    ln->record = kv;
    ln->chain_record = ckv;
    ln->pairs_taken = pairs_taken ? 1 : 0;
    ln->result = rc;
    ln->add = *rep;
}

/* A sign entry ("?text"): kept for the automaton built at the end of the
 * load. A sign may be S, W or N; C and B signs, empty and overlong texts are
 * refused, and a repeat (letter case aside) adds nothing. -1 when memory
 * runs out. */
int morvik_read_sign(morvik_load_state *st, dtree_file_entry *fe, const morvik_keyvalue *kv,
                     const morvik_keyvalue *ckv, bool pairs_taken)
{
    const char *text = fe->pattern + 1;
    const size_t len = fe->pattern_len - 1;
    dtree_add_report rep{0, 0, 0};
    int rc = 0;
    const bool typed = fe->flag == DTREE_FLAG_STRONG || fe->flag == DTREE_FLAG_WEAK || fe->flag == DTREE_FLAG_NONE;
    if (len > 0 && len <= DTREE_MAX_PATTERN && typed && st->signs.size() < MORVIK_SIGNS_MAX) {
        const dtree_rank_f rank = fe->flag == DTREE_FLAG_WEAK ? static_cast<dtree_rank_f>(fe->rank) : 0;
        for (const morvik_sign &sg : st->signs) {
            if (sg.record == kv && sg.flag == fe->flag && sg.rank == rank && sg.len == len &&
                strncasecmp(sg.text, text, len) == 0)
                rep.duplicates = 1;
        }
        if (!rep.duplicates) {
            char *copy = static_cast<char *>(dtree_alloc_mem(&st->di->dti, len + 1));
            if (!copy) return -1;
            memcpy(copy, text, len);
            st->signs.push_back(morvik_sign{copy, static_cast<uint16_t>(len), fe->flag, rank, kv});
            rep.stored = 1;
            rc = 1;
        }
    }
    morvik_count_pattern(st->info, rc, &rep, len);
    if (st->line) {
        morvik_report_entry(st->line, fe, kv, ckv, pairs_taken, rc, &rep);
        st->line->kind = MORVIK_LINE_SIGN;
        st->line->pattern = text;
        st->line->pattern_len = len;
    }
    return 0;
}

/* An entry line. -1 when memory runs out; bad lines and patterns the tree
 * does not store are not failures. */
int morvik_read_entry(morvik_load_state *st, char *buf, int lines)
{
    dtree_dt_index *h = &st->di->dti;
    char first = buf[0];
    dtree_file_entry fe;
    memset(&fe, 0, sizeof fe);
    const char after_blanks = buf[strspn(buf, " \t")];
    const bool blank = first != '\0' && (after_blanks == '\n' || after_blanks == '\0');
    morvik_parse_fentry(buf, &fe, (h->sflags & DTREE_SFLAG_NOTRIM) != 0);
    if (first == '\0' || !fe.id) {
        dtree_trace(4, "LOAD: bad line detected: '%s':%d\n", buf, lines);
        if (blank) st->info->blank_lines++;
        else st->info->bad_lines++;
        if (st->line) st->line->kind = blank ? MORVIK_LINE_BLANK : MORVIK_LINE_BAD;
        return 0;
    }
    morvik_read_type(&fe);
    morvik_read_cparam(&fe);
    morvik_line *ln = st->line;
    if (ln) {
        ln->type_pos = static_cast<int>(fe.pos);
        ln->type_rank = static_cast<int>(fe.rank);
        ln->chain_dir = fe.dir;
    }
    morvik_limit_values(&fe);
    /* A leading '?' makes a sign, which stands anywhere: no anchors. */
    const bool sign = fe.pattern_len > 0 && fe.pattern[0] == '?';
    if (!sign) morvik_read_anchors(&fe);
    morvik_trace_entry(&fe);

    morvik_keyvalue *kv = morvik_find_record(st, fe.id, fe.id_len);
    if (!kv) return -1;
    bool pairs_taken = fe.count > 0 && kv->size == 0;
    if (pairs_taken && morvik_set_pairs(st, kv, &fe) < 0) return -1;

    morvik_keyvalue *ckv = nullptr;
    if (fe.cparam_len > 0) {
        dtree_trace(4, "LOAD: cparam detected: '%s':%d\n", fe.cparam, fe.dir);
        ckv = morvik_find_record(st, fe.cparam, fe.cparam_len);
        if (!ckv) return -1;
    }
    if (sign) return morvik_read_sign(st, &fe, kv, ckv, pairs_taken);

    dtree_dt_add_entry entry{};
    entry.data = kv;
    entry.param = ckv;
    entry.flags = fe.flag;
    entry.pos = static_cast<dtree_pos_f>(fe.pos);
    entry.rank = static_cast<dtree_rank_f>(fe.rank);
    entry.dir = static_cast<dtree_dir_f>(fe.dir);
    dtree_add_report rep;
    int rc = dtree_add_entry_report(h, fe.pattern, &entry, &rep);
    if (rc < 0) return -1;
    if (rc > 0) {
        dtree_trace(4, "LOAD: Successful add, nodes: %u, size: %lu\n",
                    static_cast<unsigned>(h->node_count), static_cast<unsigned long>(h->size));
    }
    morvik_count_pattern(st->info, rc, &rep, fe.pattern_len);
    if (ln) morvik_report_entry(ln, &fe, kv, ckv, pairs_taken, rc, &rep);
    return 0;
}


/* ======================================================================
 * What is not a dtree file
 * ====================================================================== */

/* Whether the open file f holds a NUL byte anywhere: 1 with its offset in
 * *at, 0 without one, -1 when reading or rewinding fails. f is back at its
 * start after 0. A NUL would end a line's text where it stands (see
 * morvik_is_eol), so a file holding one is binary, not lines of text. */
int morvik_find_nul(FILE *f, long *at)
{
    char chunk[65536];
    long offset = 0;
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        const void *nul = memchr(chunk, '\0', got);
        if (nul) {
            *at = offset + static_cast<long>(static_cast<const char *>(nul) - chunk);
            return 1;
        }
        offset += static_cast<long>(got);
    }
    if (ferror(f) || fseek(f, 0, SEEK_SET) != 0) return -1;
    return 0;
}

/* Whether a finished load read nothing or almost nothing: no pattern
 * stored, or fewer than one in ten of the lines it tried to use did. */
bool morvik_nothing_loads(const morvik_load_info *info)
{
    long loaded = info->stored + info->duplicates;
    long lost = info->bad_lines + info->overlong_lines + info->long_patterns + info->unstored;
    return loaded == 0 || lost > 9 * loaded;
}

/* ======================================================================
 * Loader
 * ====================================================================== */

/* Reads the file at path into di. With policy, a file that is not a dtree
 * file is refused (morvik_load_file_info); without it every file of lines is
 * read as the format says. */
int morvik_load_lines(morvik_index *di, const char *path, morvik_load_info *info, morvik_line_fn fn, void *ctx,
                      bool policy, const morvik_load_options *opts)
{
    morvik_load_info unused;
    if (!info) info = &unused;
    if (morvik_load_start(di, path, info, opts) < 0) return -1;

    morvik_load_state st;
    st.di = di;
    morvik_ids_init(&st.ids);
    st.keys = nullptr;
    st.keys_size = 0;
    st.info = info;
    st.line = nullptr;
    dtree_trace(1, "DTREE: Loading '%s'\n", path);

    FILE *f = fopen(path, "r");
    if (!f) {
        info->sys_errno = errno;
        dtree_message(&di->dti, "DTREE: cannot open '%s'", path);
        return -1;
    }
    info->failure = MORVIK_LOAD_OK;
    if (policy) {
        int nul = morvik_find_nul(f, &info->nul_offset);
        if (nul != 0) {
            info->failure = nul > 0 ? MORVIK_LOAD_BINARY : MORVIK_LOAD_READ;
            if (nul < 0) info->sys_errno = errno;
            fclose(f);
            return -1;
        }
    }

    char buf[morvik_line_size];
    /* With a callback, each line is copied before the parser cuts it up. */
    char text[morvik_line_size];
    morvik_line line;
    int lines = 0;
    int rc = 0;
    for (;;) {
        morvik_arm_line(buf);
        if (!fgets(buf, sizeof buf, f)) break;
        if (lines < INT_MAX) lines++; /* saturate rather than overflow on absurd inputs */
        if (fn) {
            memset(&line, 0, sizeof line);
            line.number = lines;
            size_t n = std::min(strcspn(buf, "\n"), static_cast<size_t>(morvik_line_max));
            memcpy(text, buf, n);
            text[n] = '\0';
            line.text = text;
            line.text_len = n;
            st.line = &line;
        }
        if (morvik_line_overflow(buf)) {
            dtree_trace(4, "LOAD: overflow detected on line %d\n", lines);
            info->overlong_lines++;
            if (fn) {
                line.kind = MORVIK_LINE_OVERLONG;
                line.sflags = di->dti.sflags;
                fn(ctx, &line);
            }
            /* Discard the rest of the line piece by piece, by the same test. */
            do {
                morvik_arm_line(buf);
            } while (fgets(buf, sizeof buf, f) && morvik_line_overflow(buf));
            continue;
        }
        rc = buf[0] == '#' ? morvik_read_directive(&st, buf) : morvik_read_entry(&st, buf, lines);
        if (rc < 0) {
            info->failure = morvik_failure_reason(&di->dti, &st.ids);
            break;
        }
        if (fn) {
            line.sflags = di->dti.sflags;
            fn(ctx, &line);
        }
    }
    info->lines = lines;

    /* A read error ends the file early; a partial index must not pass for
     * the whole file. The digest reads the file's bytes once more from the
     * start, NULs and overlong lines included. */
    if (rc == 0 && (ferror(f) || fseek(f, 0, SEEK_SET) != 0 || morvik_digest_stream(f, info->digest) < 0)) {
        dtree_trace(1, "DTREE: read error on '%s'\n", path);
        info->sys_errno = errno;
        info->failure = MORVIK_LOAD_READ;
        rc = -1;
    }
    if (rc == 0 && !st.signs.empty()) {
        int why = MORVIK_LOAD_OK;
        di->signs = morvik_signs_build(&di->dti, st.signs.data(), st.signs.size(), &why);
        if (!di->signs) {
            info->failure = why;
            rc = -1;
        }
    }
    dtree_free(&st.ids);
    fclose(f);
    if (rc == 0 && policy && morvik_nothing_loads(info)) {
        info->failure = MORVIK_LOAD_NOTHING;
        rc = -1;
    }
    if (rc < 0) {
        morvik_free(di);
        return -1;
    }

    dtree_dt_index *h = &di->dti;
    if ((!di->error.id || strcmp(di->error.id, "serror") == 0) && h->dc_cache[0]) {
        di->error.id = h->dc_cache[0];
    }
    return lines;
}

} // namespace

int morvik_load_file_lint(morvik_index *di, const char *path, morvik_load_info *info, morvik_line_fn fn,
                          void *ctx)
{
    return morvik_load_lines(di, path, info, fn, ctx, true, nullptr);
}

int morvik_load_file_info(morvik_index *di, const char *path, morvik_load_info *info)
{
    return morvik_load_lines(di, path, info, nullptr, nullptr, true, nullptr);
}

int morvik_load_file_opts(morvik_index *di, const char *path, morvik_load_info *info,
                          const morvik_load_options *opts)
{
    return morvik_load_lines(di, path, info, nullptr, nullptr, true, opts);
}

long morvik_load_losses(const morvik_load_info *info)
{
    if (!info) return 0;
    return info->bad_lines + info->overlong_lines + info->long_patterns + info->unstored +
           info->cut_patterns + info->truncated_files + info->unread_elements;
}

char *morvik_describe_losses(const morvik_load_info *info, char *buf, size_t cap)
{
    if (!buf || cap == 0) return buf;
    buf[0] = '\0';
    if (!info) return buf;
    const struct {
        long n;
        const char *what;
    } parts[] = {
        {info->bad_lines, "bad lines"},
        {info->overlong_lines, "lines over 10238 characters"},
        {info->long_patterns, "patterns over 127 characters"},
        {info->unstored, "patterns not stored"},
        {info->cut_patterns, "patterns cut by the walk budget"},
        {info->truncated_files, "truncated files"},
        {info->unread_elements, "elements not read (not on one line, or an attribute form not read)"},
    };
    size_t used = 0;
    for (const auto &part : parts) {
        if (part.n == 0) continue;
        int w = snprintf(buf + used, cap - used, "%s%ld %s", used ? ", " : "", part.n, part.what);
        if (w < 0 || static_cast<size_t>(w) >= cap - used) {
            buf[used] = '\0'; /* whole parts only */
            break;
        }
        used += static_cast<size_t>(w);
    }
    return buf;
}

void morvik_report_losses(const morvik_index *di, const char *who, const char *path, const morvik_load_info *info)
{
    if (morvik_load_losses(info) == 0) return;
    char what[MORVIK_LOSSES_TEXT];
    morvik_describe_losses(info, what, sizeof what);
    dtree_message(&di->dti, "%s: '%s' loaded with losses: %s", who, path, what);
}

int morvik_load_file(morvik_index *di, const char *path)
{
    morvik_load_info info;
    int r = morvik_load_lines(di, path, &info, nullptr, nullptr, false, nullptr);
    if (r >= 0) morvik_report_losses(di, "DTREE", path, &info);
    return r;
}

/* ======================================================================
 * Writer
 * ====================================================================== */

namespace {

const char *morvik_text_or_empty(const char *s) { return s ? s : ""; }

const char *morvik_record_id(const void *p)
{
    return p ? morvik_text_or_empty(static_cast<const morvik_keyvalue *>(p)->id) : "";
}

/* Writes the key/value list of kv and the line's end. -1 on a write error. */
int morvik_write_pairs(const morvik_keyvalue *kv, FILE *f)
{
    if (kv && kv->keys) {
        bool bare = false;
        for (unsigned i = 0; i < kv->size; i++) {
            if (i > 0 && fputc(',', f) == EOF) return -1;
            if (fprintf(f, "\"%s\"", morvik_text_or_empty(kv->keys[i])) < 0) return -1;
            bare = !kv->values || !kv->values[i];
            if (!bare && fprintf(f, "=\"%s\"", kv->values[i]) < 0) return -1;
        }
        /* The loader drops a key still waiting for its value at the end of
         * the line; a comma after a bare last key stores it as a key without
         * value, as it stood in the record. */
        if (bare && fputc(',', f) == EOF) return -1;
    }
    if (fputc('\n', f) == EOF) return -1;
    return 0;
}

/* Writes the entry line of n with the path text in path. -1 on a write
 * error. */
int morvik_write_node(const dtree_dt_node *n, const char *path, FILE *f)
{
    dtree_flag_f fl = n->flags;
    char letter = (fl & DTREE_FLAG_STRONG)  ? 'S'
                  : (fl & DTREE_FLAG_WEAK)   ? 'W'
                  : (fl & DTREE_FLAG_BCHAIN) ? 'B'
                  : (fl & DTREE_FLAG_CHAIN)  ? 'C'
                                             : 'N';
    if (fprintf(f, "\"%s\";\"%s\";%c", path, morvik_record_id(n->payload), letter) < 0) return -1;
    if ((letter == 'W' || letter == 'C') && n->rank != 0) {
        if (fprintf(f, "%hd", static_cast<short>(n->rank)) < 0) return -1;
    }
    if (n->pos != 0) {
        if (fprintf(f, ":%hd", static_cast<short>(n->pos)) < 0) return -1;
    }
    if (fputc(';', f) == EOF) return -1;
    if (n->cparam) {
        if (fprintf(f, "\"%s", morvik_record_id(n->cparam)) < 0) return -1;
        if (n->dir != 0 && fprintf(f, ":%d", static_cast<int>(n->dir)) < 0) return -1;
        if (fputc('"', f) == EOF) return -1;
    }
    if (fputc(';', f) == EOF) return -1;
    return morvik_write_pairs(static_cast<const morvik_keyvalue *>(n->payload), f);
}

/* The sign lines, in the order they were read, after the tree's. The
 * number written, or -1 on a write error. */
long morvik_write_signs(const morvik_signs *g, FILE *f)
{
    long count = 0;
    for (uint32_t i = 0; g && i < g->count; i++) {
        const morvik_sign &sg = g->signs[i];
        const char letter = sg.flag == DTREE_FLAG_STRONG ? 'S' : sg.flag == DTREE_FLAG_WEAK ? 'W' : 'N';
        if (fprintf(f, "\"?%s\";\"%s\";%c", sg.text, morvik_record_id(sg.record), letter) < 0) return -1;
        if (letter == 'W' && sg.rank != 0 && fprintf(f, "%u", static_cast<unsigned>(sg.rank)) < 0) return -1;
        if (fputs(";;", f) == EOF || morvik_write_pairs(sg.record, f) < 0) return -1;
        count++;
    }
    return count;
}

/* Whether n's character is written with a backslash in a regex tree, so that
 * reading the pattern back stores the same character. A '.' is escaped only
 * as the literal dot of slot 43; the wildcard of slot 44 is written bare. */
bool morvik_needs_escape(const dtree_dt_index *h, const dtree_dt_node *n)
{
    if (!(h->sflags & DTREE_SFLAG_REGEX)) return false;
    switch (n->data) {
    case '"': case '(': case ')': case '?': case '[': case '\\': case ']':
        return true;
    case '.':
        return dtree_node_ptr(h, n->prev)->nodes[dtree_hash_char('.')] == n->curr;
    default:
        return false;
    }
}

/* The character written for n. Every node of slot 44 holds '.', which a
 * literal tree reads back as the dot of slot 43; there it is written as ';',
 * a character of slot 44, so the path comes back as it was. In a regex tree
 * the bare '.' is the wildcard of slot 44 already. */
char morvik_node_char(const dtree_dt_index *h, const dtree_dt_node *n)
{
    if (h->sflags & DTREE_SFLAG_REGEX) return n->data;
    if (n->data == '.' && dtree_node_ptr(h, n->prev)->nodes[DTREE_HASH_ANY] == n->curr) return ';';
    return n->data;
}

/* Writes the entries of n, its dup chain and its subtree, n's text starting
 * at path[depth]. The number of lines written, or -1 on a write error. */
long morvik_write_tree(const dtree_dt_index *h, const dtree_dt_node *n, char *path, int depth, FILE *f)
{
    if (!n || n->curr == 0) return 0;
    bool esc = morvik_needs_escape(h, n);
    /* n's text and the NUL after it must fit the path buffer; a node that
     * does not fit is left out with everything below it. */
    if (depth + (esc ? 2 : 1) > morvik_path_size - 1) return 0;
    int at = depth;
    if (esc) path[at++] = '\\';
    path[at] = morvik_node_char(h, n);
    path[at + 1] = '\0';

    long count = 0;
    if (n->flags & DTREE_FLAG_TOKEN) {
        if (morvik_write_node(n, path, f) < 0) return -1;
        count++;
    }
    for (packed_ptr d = n->dup; d != 0;) {
        const dtree_dt_node *dn = dtree_node_ptr(h, d);
        if (dn->curr == 0) break;
        if (morvik_write_node(dn, path, f) < 0) return -1;
        count++;
        d = dn->dup;
    }
    for (int slot = 0; slot < DTREE_HASH_SIZE; slot++) {
        if (n->nodes[slot] == 0) continue;
        long c = morvik_write_tree(h, dtree_node_ptr(h, n->nodes[slot]), path, at + 1, f);
        if (c < 0) return -1;
        count += c;
    }
    path[depth] = '\0';
    if (esc) path[depth + 1] = '\0';
    return count;
}

/* The directive lines: comment, data version, index flags, error identifier, cache. */
int morvik_write_header(const morvik_index *di, FILE *f)
{
    const dtree_dt_index *h = &di->dti;
    if (h->comment) {
        if (fprintf(f, "# %s\n", h->comment) < 0) return -1;
    } else if (fputs("# dtree dump\n", f) == EOF) {
        return -1;
    }
    /* The version line, unless the comment just written was that line. */
    if (di->data_version && !(h->comment && strncmp(h->comment, "data-version:", 13) == 0) &&
        fprintf(f, "# data-version: %s\n", di->data_version) < 0) {
        return -1;
    }
    if ((h->sflags & DTREE_SFLAG_PARTIAL) && fputs("#$partial\n", f) == EOF) return -1;
    if ((h->sflags & DTREE_SFLAG_REGEX) && fputs("#$regex\n", f) == EOF) return -1;
    if ((h->sflags & DTREE_SFLAG_DUPS) && fputs("#$dups\n", f) == EOF) return -1;
    if ((h->sflags & MORVIK_SFLAG_TEMPLATES) && fputs("#$templates\n", f) == EOF) return -1;
    if (di->error.id && strcmp(di->error.id, "serror") != 0) {
        if (fprintf(f, "#@%s\n", di->error.id) < 0) return -1;
    }
    if (h->dc_cache[0]) {
        if (fputs("#!", f) == EOF) return -1;
        for (int i = 0; i < DTREE_DC_CACHE_SIZE && h->dc_cache[i]; i++) {
            if (i > 0 && fputc(',', f) == EOF) return -1;
            if (fputs(h->dc_cache[i], f) == EOF) return -1;
        }
        if (fputc('\n', f) == EOF) return -1;
    }
    return 0;
}

/* ---- creation order ------------------------------------------------------ */

/* Equal-rank WEAK entries, and NONE entries, are decided by which record was
 * created first, and the loader creates records in the order their
 * identifiers first appear in the file. The writer lists entries in walk
 * order, which need not be that order; when it is not, "#!" lines naming the
 * records in their creation order come before the entry lines, so the loader
 * creates them in that order again. Only these records compete by creation
 * order; the others are left to the entry lines. */

struct morvik_order_walk {
    const dtree_dt_index *h;
    std::unordered_map<const void *, size_t> first_seen; /* record -> position on reload */
    std::vector<const morvik_keyvalue *> ranked;          /* records of WEAK and NONE entries */
    size_t next;
};

void morvik_order_see(morvik_order_walk &w, const void *rec)
{
    if (rec && w.first_seen.emplace(rec, w.next).second) w.next++;
}

void morvik_order_entry(morvik_order_walk &w, const dtree_dt_node *n)
{
    if (!(n->flags & DTREE_FLAG_TOKEN)) return;
    morvik_order_see(w, n->payload);
    morvik_order_see(w, n->cparam);
    if ((n->flags & (DTREE_FLAG_WEAK | DTREE_FLAG_NONE)) && n->payload)
        w.ranked.push_back(static_cast<const morvik_keyvalue *>(n->payload));
}

/* The same walk, with the same path limit, as morvik_write_tree. */
void morvik_order_tree(morvik_order_walk &w, const dtree_dt_node *n, int depth)
{
    if (!n || n->curr == 0) return;
    int at = depth + (morvik_needs_escape(w.h, n) ? 1 : 0);
    if (at + 1 > morvik_path_size - 1) return;
    morvik_order_entry(w, n);
    for (packed_ptr d = n->dup; d != 0;) {
        const dtree_dt_node *dn = dtree_node_ptr(w.h, d);
        if (dn->curr == 0) break;
        morvik_order_entry(w, dn);
        d = dn->dup;
    }
    for (int slot = 0; slot < DTREE_HASH_SIZE; slot++) {
        if (n->nodes[slot]) morvik_order_tree(w, dtree_node_ptr(w.h, n->nodes[slot]), at + 1);
    }
}

/* An identifier a "#!" line can name so that entry lines find its record:
 * no ',' (the list's separator) and one the identifier table can hold. */
bool morvik_declarable_id(const char *id)
{
    if (!id || !*id || strlen(id) > DTREE_MAX_PATTERN) return false;
    for (const char *c = id; *c; c++) {
        if (*c == ',' || (dtree_hash_char(*c) == 0 && *c != '0')) return false;
    }
    return true;
}

int morvik_write_order(const morvik_index *di, FILE *f)
{
    const dtree_dt_index *h = &di->dti;
    /* Without a cache line the first "#!" string would become the cache's
     * first entry, and with it the error identifier of a file that has none. */
    if (!h->head || !h->dc_cache[0]) return 0;
    morvik_order_walk w{h, {}, {}, 0};
    /* The cache line comes first and makes records of its strings, which
     * entry lines of the same identifiers then use. */
    for (int i = 0; i < DTREE_DC_CACHE_SIZE && h->dc_cache[i]; i++) w.next++;
    for (int slot = 0; slot < DTREE_HASH_SIZE; slot++) {
        if (h->head->nodes[slot]) morvik_order_tree(w, dtree_node_ptr(h, h->head->nodes[slot]), 0);
    }

    std::vector<const morvik_keyvalue *> recs;
    for (const morvik_keyvalue *kv : w.ranked) {
        if (morvik_record_order(h, kv) != UINT64_MAX) recs.push_back(kv);
    }
    std::sort(recs.begin(), recs.end());
    recs.erase(std::unique(recs.begin(), recs.end()), recs.end());
    auto reload_pos = [&w, h](const morvik_keyvalue *kv) {
        for (int i = 0; i < DTREE_DC_CACHE_SIZE && h->dc_cache[i]; i++) {
            if (kv->id && strcmp(kv->id, h->dc_cache[i]) == 0) return static_cast<size_t>(i);
        }
        return w.first_seen[kv];
    };
    std::vector<const morvik_keyvalue *> reloaded = recs;
    std::stable_sort(reloaded.begin(), reloaded.end(),
                     [&](const morvik_keyvalue *a, const morvik_keyvalue *b) { return reload_pos(a) < reload_pos(b); });
    std::sort(recs.begin(), recs.end(), [h](const morvik_keyvalue *a, const morvik_keyvalue *b) {
        return morvik_record_order(h, a) < morvik_record_order(h, b);
    });
    if (recs == reloaded) return 0;

    /* Lines stay far below the loader's limit of 10,238 characters. */
    const size_t line_budget = 8000;
    size_t used = 0;
    for (const morvik_keyvalue *kv : recs) {
        if (!morvik_declarable_id(kv->id)) continue;
        size_t n = strlen(kv->id);
        if (used > 0 && used + 1 + n > line_budget) {
            if (fputc('\n', f) == EOF) return -1;
            used = 0;
        }
        if (fputs(used == 0 ? "#!" : ",", f) == EOF || fputs(kv->id, f) == EOF) return -1;
        used += n + 2;
    }
    if (used > 0 && fputc('\n', f) == EOF) return -1;
    return 0;
}

} // namespace

int morvik_write_file(const morvik_index *di, const char *outFile)
{
    if (!di || !outFile) return -1;
    FILE *f = fopen(outFile, "w");
    if (!f) {
        dtree_message(&di->dti, "DTREE: cannot open '%s'", outFile);
        return -1;
    }
    const dtree_dt_index *h = &di->dti;
    char path[morvik_path_size] = {0};
    long count = 0;
    if (morvik_write_header(di, f) < 0 || morvik_write_order(di, f) < 0) count = -1;
    for (int slot = 0; h->head && count >= 0 && slot < DTREE_HASH_SIZE; slot++) {
        if (h->head->nodes[slot] == 0) continue;
        long c = morvik_write_tree(h, dtree_node_ptr(h, h->head->nodes[slot]), path, 0, f);
        count = c < 0 ? -1 : count + c;
    }
    if (count >= 0) {
        long c = morvik_write_signs(di->signs, f);
        count = c < 0 ? -1 : count + c;
    }
    /* Buffered data may only fail to reach the file when it is flushed:
     * the stream's error flag and the close both count. */
    bool failed = count < 0 || ferror(f);
    if (fclose(f) != 0) failed = true;
    if (failed) return -1;
    return static_cast<int>(count);
}
