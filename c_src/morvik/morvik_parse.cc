/*
 * One call for everything: a User-Agent (and the Client Hints of its
 * request) against a device, a browser and an operating system index, read
 * into one record of what sent the request.
 *
 * The parser reads a handful of values of every winning record. Looking
 * them up by key on every call would cost a case-insensitive scan per value,
 * so morvik_parser_init builds, once, a table from every record the indexes
 * can hand out to the values it needs.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

/* ---- the field table ---------------------------------------------------------- */

/* The answer's fields (morvik_fields.h) as data: which index's record gives
 * each, from which key, and of what kind. */
struct morvik_row {
    int which;
    const char *key;
    int kind;
};

constexpr morvik_row morvik_rows[MORVIK_FIELDS] = {
#define MORVIK_ROW(member, index, key, column, group, name, kind) {index, key, kind},
    MORVIK_FIELD_MAP(MORVIK_ROW)
#undef MORVIK_ROW
};

/* The keys the flags read besides the answer's fields; part says whether
 * the flag belongs to the record's part of the answer (a device's tablet
 * flag does; the bot flag, which two records decide, does not). */
struct morvik_flag_input {
    int which;
    const char *key;
    bool part;
};

constexpr morvik_flag_input morvik_flag_inputs[] = {
    {MORVIK_DEVICES, "is_tablet", true},
    {MORVIK_BROWSERS, "is_crawler", false},
};
constexpr int morvik_flag_input_count = sizeof morvik_flag_inputs / sizeof morvik_flag_inputs[0];

/* Whether a row's value is read from its index's records. */
constexpr bool morvik_is_read(const morvik_row &r) { return r.which >= 0 && r.kind != MORVIK_KIND_FLAG; }

/* The value number of field f among the values read from its index's
 * records: fields first, in table order, then the flag inputs. */
constexpr int morvik_value_no(int f)
{
    int n = 0;
    for (int g = 0; g < f; g++) n += morvik_is_read(morvik_rows[g]) && morvik_rows[g].which == morvik_rows[f].which;
    return n;
}

constexpr int morvik_read_count(int which)
{
    int n = 0;
    for (const morvik_row &r : morvik_rows) n += morvik_is_read(r) && r.which == which;
    return n;
}

constexpr int morvik_input_no(int i)
{
    int n = morvik_read_count(morvik_flag_inputs[i].which);
    for (int j = 0; j < i; j++) n += morvik_flag_inputs[j].which == morvik_flag_inputs[i].which;
    return n;
}

constexpr int morvik_value_count(int which)
{
    int n = morvik_read_count(which);
    for (const morvik_flag_input &in : morvik_flag_inputs) n += in.which == which;
    return n;
}

constexpr int morvik_max_values()
{
    int n = 0;
    for (int w = 0; w < MORVIK_INDEXES; w++) n = morvik_value_count(w) > n ? morvik_value_count(w) : n;
    return n;
}

constexpr int morvik_fields = morvik_max_values(); /* values read from one index's records */
static_assert(morvik_fields <= 32, "a bit per value in the masks below");

/* The keys read from each index's records, by value number. */
struct morvik_key_table {
    const char *key[MORVIK_INDEXES][morvik_fields];
};

constexpr morvik_key_table morvik_make_keys()
{
    morvik_key_table t{};
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        if (morvik_is_read(morvik_rows[f])) t.key[morvik_rows[f].which][morvik_value_no(f)] = morvik_rows[f].key;
    }
    for (int i = 0; i < morvik_flag_input_count; i++) t.key[morvik_flag_inputs[i].which][morvik_input_no(i)] = morvik_flag_inputs[i].key;
    return t;
}

constexpr morvik_key_table morvik_field_keys = morvik_make_keys();

/* The values of each index's records that its part of the answer reads:
 * its TEXT fields and the flag inputs of its own flags. */
constexpr unsigned morvik_part_mask(int which)
{
    unsigned m = 0;
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        if (morvik_rows[f].which == which && morvik_rows[f].kind == MORVIK_KIND_TEXT) m |= 1u << morvik_value_no(f);
    }
    for (int i = 0; i < morvik_flag_input_count; i++) {
        if (morvik_flag_inputs[i].which == which && morvik_flag_inputs[i].part) m |= 1u << morvik_input_no(i);
    }
    return m;
}

/* The value numbers the code below reads by name. */
constexpr int morvik_v_device_type = morvik_value_no(MORVIK_FIELD_device_type);
constexpr int morvik_v_brand = morvik_value_no(MORVIK_FIELD_brand);
constexpr int morvik_v_model = morvik_value_no(MORVIK_FIELD_model);
constexpr int morvik_v_is_tablet = morvik_input_no(0);
constexpr int morvik_v_is_crawler = morvik_input_no(1);
constexpr int morvik_v_browser_version = morvik_value_no(MORVIK_FIELD_browser_version);
constexpr int morvik_v_os_version = morvik_value_no(MORVIK_FIELD_os_version);

/* The buffer of the brand a hinted model gives (after the fields'). */
constexpr int morvik_buf_hint_brand = MORVIK_FIELDS;

struct morvik_field_slot {
    const morvik_index *index; /* the index the record belongs to: a local one or the bundled one */
    const char *value[morvik_fields];
    unsigned templates; /* bit f set: value[f] is a template */
    unsigned present;   /* bit f set: the record has the key, bare or not */
    /* The flags of an answer that its values say, for a record whose values
     * they read are no templates: a device's tablet, phone and bot flags
     * (from device_type and is_tablet), a browser's crawler flag as bot
     * (from is_crawler). */
    bool tablet, phone, bot;
};

/* Every record an index can hand out, with its values by the record's slot
 * in records. */
struct morvik_field_table {
    morvik_record_table records;
    morvik_field_slot *slots; /* morvik_record_table_slots(&records) of them */
};

struct morvik_field_tables {
    morvik_field_table t[MORVIK_INDEXES]; /* each kind's records: its local index's, then its bundled one's */
    /* The local index of each kind, classified before the bundled one, or
     * null (morvik_parser_init_layers). */
    const morvik_index *local[MORVIK_INDEXES];
    /* When every sign of the device index is a sign of the browser index
     * (the bundled device file copies the client file's), one look for the
     * browser's signs serves both: to_device[browser sign] is the device
     * sign of the same text, or UINT32_MAX. Null when they differ. */
    uint32_t *to_device;
};

/* Matches kept for the look shared by both indexes; a text with more looks
 * for each index's own. */
constexpr size_t morvik_shared_signs = 64;

/* The map from the browser index's signs to the device index's, or null
 * when some device sign has no browser sign of its text (or two share one). */
uint32_t *morvik_sign_map(const morvik_index *devices, const morvik_index *browsers)
{
    const morvik_signs *d = devices->signs, *b = browsers->signs;
    if (!d || !b) return nullptr;
    auto *map = static_cast<uint32_t *>(malloc(b->count * sizeof(uint32_t)));
    if (!map) return nullptr;
    for (uint32_t j = 0; j < b->count; j++) map[j] = UINT32_MAX;
    for (uint32_t i = 0; i < d->count; i++) {
        uint32_t found = UINT32_MAX;
        for (uint32_t j = 0; j < b->count && found == UINT32_MAX; j++) {
            if (b->signs[j].len == d->signs[i].len && strncasecmp(b->signs[j].text, d->signs[i].text, d->signs[i].len) == 0)
                found = j;
        }
        if (found == UINT32_MAX || map[found] != UINT32_MAX) {
            free(map);
            return nullptr;
        }
        map[found] = i;
    }
    return map;
}

const morvik_field_slot *morvik_field_find(const morvik_field_table &t, const morvik_keyvalue *record)
{
    const long i = morvik_record_table_find(&t.records, record);
    return i < 0 ? nullptr : &t.slots[i];
}

bool morvik_has_key(const morvik_keyvalue *record, const char *key)
{
    return morvik_get_value_pos(const_cast<morvik_keyvalue *>(record), key) != nullptr;
}

bool morvik_eq(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

/* What a device type and an is_tablet value say of the device. */
bool morvik_is_phone(const char *type) { return morvik_eq(type, "smartphone") || morvik_eq(type, "feature_phone"); }
bool morvik_is_tablet(const char *type, const char *is_tablet)
{
    return morvik_eq(type, "tablet") || morvik_eq(is_tablet, "true");
}

/* The flags the answer reads from a record's values, computed once; they
 * hold where those values are no templates. */
void morvik_set_flags(morvik_field_slot &slot, int which)
{
    const char *const *v = slot.value;
    if (which == MORVIK_DEVICES) {
        slot.tablet = morvik_is_tablet(v[morvik_v_device_type], v[morvik_v_is_tablet]);
        slot.phone = morvik_is_phone(v[morvik_v_device_type]);
        slot.bot = morvik_eq(v[morvik_v_device_type], "bot");
    } else if (which == MORVIK_BROWSERS) {
        slot.bot = morvik_eq(v[morvik_v_is_crawler], "true");
    }
}

void morvik_field_add(morvik_field_table &t, const morvik_index *index, const morvik_keyvalue *record, int which)
{
    const char *const *keys = morvik_field_keys.key[which];
    int fresh;
    const long i = morvik_record_table_add(&t.records, record, &fresh);
    if (!fresh) return;
    morvik_field_slot &slot = t.slots[i];
    slot.index = index;
    for (int f = 0; f < morvik_fields; f++) {
        const char **at = keys[f] ? morvik_get_value_pos(const_cast<morvik_keyvalue *>(record), keys[f]) : nullptr;
        const char *v = at ? *at : nullptr;
        slot.value[f] = v;
        if (morvik_is_template(index, v)) slot.templates |= 1u << f;
        if (at) slot.present |= 1u << f;
    }
    morvik_set_flags(slot, which);
}

/* Calls f on every record the index can hand out: its entries' and its
 * error record. */
template <typename F>
void morvik_each_record(const morvik_index *index, F f)
{
    morvik_each_entry_record(index, [&f](const morvik_keyvalue *record) {
        f(record);
        return true;
    });
    f(&index->error);
}

/* The table of every record one kind can hand out: those of its local
 * index (or null) and of its bundled one. Each record's values are read
 * with its own index, whose directives say what is a template. */
bool morvik_field_build(morvik_field_table &t, const morvik_index *local, const morvik_index *index, int which)
{
    const morvik_index *layers[2] = {local, index};
    size_t count = 0;
    for (const morvik_index *in : layers) {
        if (in) morvik_each_record(in, [&count](const morvik_keyvalue *) { count++; });
    }
    if (morvik_record_table_init(&t.records, count) < 0) return false;
    t.slots = static_cast<morvik_field_slot *>(calloc(morvik_record_table_slots(&t.records), sizeof(morvik_field_slot)));
    if (!t.slots) return false;
    for (const morvik_index *in : layers) {
        if (!in) continue;
        /* The patterns of a class mostly lie side by side in the tree's
         * slabs, so a record that comes again right away is passed over at
         * once. */
        const morvik_keyvalue *last = nullptr;
        morvik_each_record(in, [&t, &last, in, which](const morvik_keyvalue *record) {
            if (record == last) return;
            last = record;
            morvik_field_add(t, in, record, which);
        });
    }
    return true;
}

/* ---- one index's winner ------------------------------------------------------- */

struct morvik_hit {
    const morvik_index *index;
    const morvik_keyvalue *kv;
    const morvik_field_slot *slot; /* null for a record the table lacks */
    morvik_match m;
    long at;                       /* the record's slot in the table, -1 for none */
};

morvik_hit morvik_hit_with(const morvik_field_table &t, const morvik_index *index, const morvik_keyvalue *kv,
                           const morvik_match &m)
{
    morvik_hit h;
    h.index = index;
    h.kv = kv;
    h.m = m;
    h.at = morvik_record_table_find(&t.records, kv);
    h.slot = h.at < 0 ? nullptr : &t.slots[h.at];
    return h;
}

/* The winner of a text read once for all three indexes. */
morvik_hit morvik_hit_of(const morvik_field_table &t, const morvik_index *index, const morvik_text &text)
{
    morvik_match m;
    const morvik_keyvalue *kv = morvik_classify_text(index, &text, &m);
    return morvik_hit_with(t, index, kv, m);
}

/* The winner of one kind: its local index's when that matches (its winner
 * is not its error record), else the bundled index's. The local index
 * looks for its own signs. */
morvik_hit morvik_layered_hit(const morvik_field_tables *tables, int which, const morvik_index *index,
                              const morvik_text &text)
{
    const morvik_index *local = tables->local[which];
    if (local) {
        morvik_text own = text;
        own.sign_index = nullptr;
        own.sign_found = nullptr;
        own.sign_count = 0;
        morvik_hit h = morvik_hit_of(tables->t[which], local, own);
        if (h.kv != &local->error) return h;
    }
    return morvik_hit_of(tables->t[which], index, text);
}

/* Field f of the winner, templates expanded into buf; null when the record
 * lacks it, has no value or expands to nothing. */
const char *morvik_hit_value(const morvik_hit &h, int f, const char *key, const morvik_text &text, char *buf)
{
    const char *v = h.slot ? h.slot->value[f] : morvik_get_kvalue(h.kv, key);
    if (!v) return nullptr;
    bool is_template = h.slot ? (h.slot->templates >> f) & 1 : morvik_is_template(h.index, v);
    if (is_template) v = morvik_expand_text(v, &text, &h.m, buf, MORVIK_TEMPLATE_MAX + 1);
    return v && *v ? v : nullptr;
}

/* ---- the parts of an answer one record decides ------------------------------ */

/* The values of each index's records that its part reads. */
constexpr unsigned morvik_part_fields[MORVIK_INDEXES] = {morvik_part_mask(MORVIK_DEVICES), morvik_part_mask(MORVIK_BROWSERS),
                                                        morvik_part_mask(MORVIK_OS)};

/* The device's flags: read once at morvik_parser_init unless a template
 * among the values they read (device_type, is_tablet) decides them. */
void morvik_device_flags(const morvik_hit &d, const morvik_text &text, morvik_parsed *out)
{
    if (d.slot && !(d.slot->templates & (1u << morvik_v_device_type | 1u << morvik_v_is_tablet))) {
        out->is_tablet = d.slot->tablet;
        out->is_mobile = d.slot->phone;
        return;
    }
    char flag[MORVIK_TEMPLATE_MAX + 1];
    out->is_tablet = morvik_is_tablet(out->device_type, morvik_hit_value(d, morvik_v_is_tablet, "is_tablet", text, flag));
    out->is_mobile = morvik_is_phone(out->device_type);
}

/* The part of the answer that the winner h of index W decides: its TEXT
 * fields, each expanded into its own buffer, and for a device its flags. */
template <int W>
void morvik_part(const morvik_hit &h, const morvik_text &text, morvik_parsed *out)
{
#define MORVIK_PART_MORVIK_KIND_TEXT(member, index, key)                                                               \
    if (index == W)                                                                                               \
        out->member = morvik_hit_value(h, morvik_value_no(MORVIK_FIELD_##member), key, text, out->buf[MORVIK_FIELD_##member]);
#define MORVIK_PART_MORVIK_KIND_VERSION(member, index, key)
#define MORVIK_PART_MORVIK_KIND_FLAG(member, index, key)
#define MORVIK_PART(member, index, key, column, group, name, kind) MORVIK_PART_##kind(member, index, key)
    MORVIK_FIELD_MAP(MORVIK_PART)
#undef MORVIK_PART
#undef MORVIK_PART_MORVIK_KIND_TEXT
#undef MORVIK_PART_MORVIK_KIND_VERSION
#undef MORVIK_PART_MORVIK_KIND_FLAG
    if (W == MORVIK_DEVICES) morvik_device_flags(h, text, out);
}

/* The lineage of a system a hint names, when the User-Agent named another. */
const char *morvik_os_family(const char *os)
{
    static const struct {
        const char *os, *family;
    } families[] = {{"Windows", "Windows"}, {"macOS", "macOS"},    {"Android", "Android"}, {"iOS", "iOS"},
                    {"Linux", "Linux"},     {"ChromeOS", "Linux"}, {"Fuchsia", "Fuchsia"}};
    for (const auto &f : families) {
        if (strcmp(os, f.os) == 0) return f.family;
    }
    return nullptr;
}

/* ---- what the parser reads from the User-Agent itself ------------------------ */

bool morvik_is_word(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_'; }

/* The version after the first occurrence of token (matched as written, at
 * the start of a word) in ua: digits and dots, into buf; null without one. */
const char *morvik_token_version(const char *ua, const char *token, char *buf)
{
    const size_t n = strlen(token);
    for (const char *at = strstr(ua, token); at; at = strstr(at + 1, token)) {
        if (at > ua && morvik_is_word(at[-1])) continue;
        const char *v = at + n, *e = v;
        while (((*e >= '0' && *e <= '9') || *e == '.') && e - v < MORVIK_TEMPLATE_MAX) e++;
        while (e > v && e[-1] == '.') e--;
        if (e == v || *v == '.') continue;
        memcpy(buf, v, static_cast<size_t>(e - v));
        buf[e - v] = '\0';
        return buf;
    }
    return nullptr;
}

/* The rendering engine's version, as the engine's own token writes it. */
const char *morvik_engine_version(const char *engine, const char *ua, char *buf)
{
    static const struct {
        const char *engine, *token;
    } tokens[] = {{"Blink", "Chrome/"},  {"WebKit", "AppleWebKit/"}, {"Gecko", "rv:"},        {"Trident", "Trident/"},
                  {"EdgeHTML", "Edge/"}, {"Presto", "Presto/"},      {"KHTML", "KHTML/"},     {"Goanna", "Goanna/"},
                  {"NetFront", "NetFront/"}};
    if (!engine) return nullptr;
    for (const auto &t : tokens) {
        if (strcmp(engine, t.engine) == 0) return morvik_token_version(ua, t.token, buf);
    }
    return nullptr;
}

/* A bit for each lower-case letter and digit (bit 63: any other byte), so
 * that a set of such characters is one word. */
constexpr unsigned morvik_char_bit(char c)
{
    return c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
           : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a' + 10)
                                  : 63u;
}
constexpr uint64_t morvik_char_bits(const char *s)
{
    uint64_t bits = 0;
    for (; *s; s++) bits |= uint64_t{1} << morvik_char_bit(*s);
    return bits;
}

/* The CPU architecture a User-Agent names, in a small vocabulary: amd64,
 * ia32, arm64, arm, ppc64, ppc, sparc, mips, riscv64. A token counts as a
 * whole word (letters, digits and '_'; case aside); the table is in order of
 * precedence, so that "Win64; x64" and "x86_64" are amd64 before a bare "x86"
 * is looked at, and WOW64 (a 32-bit browser on 64-bit Windows) tells the
 * machine: amd64. This runs on every call, so it visits only the token
 * starts the text's reading has found, passes over most of them on their
 * first two bytes, and compares folded bytes against lower-case tokens
 * without a library call per candidate. */
const char *morvik_cpu_of(const morvik_text &text)
{
    static const struct {
        const char *token, *cpu;
        bool prefix; /* the token may go on with more word characters */
    } tokens[] = {
        {"x86_64", "amd64", false}, {"x86-64", "amd64", false}, {"amd64", "amd64", false},  {"x64", "amd64", false},
        {"win64", "amd64", false},  {"wow64", "amd64", false},  {"aarch64", "arm64", false}, {"arm64", "arm64", false},
        {"armv8l", "arm", false},   {"armv8", "arm64", true},   {"armv", "arm", true},       {"arm", "arm", false},
        {"i686", "ia32", false},    {"i586", "ia32", false},    {"i486", "ia32", false},     {"i386", "ia32", false},
        {"x86", "ia32", false},     {"ppc64", "ppc64", true},   {"ppc", "ppc", false},       {"powerpc", "ppc", false},
        {"sparc", "sparc", true},   {"sun4u", "sparc", false},  {"mips", "mips", true},      {"riscv64", "riscv64", false},
    };
    constexpr int count = sizeof tokens / sizeof tokens[0];
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    auto starts = [&](const char *at, const char *token) {
        size_t n = 0;
        for (; token[n]; n++)
            if (lower(at[n]) != token[n]) return size_t{0};
        return n;
    };
    /* The tokens by their first letter, in order of precedence, with the
     * second characters they have. */
    static const signed char by_x[] = {0, 1, 3, 16, -1}, by_a[] = {2, 6, 7, 8, 9, 10, 11, -1}, by_w[] = {4, 5, -1},
                             by_i[] = {12, 13, 14, 15, -1}, by_p[] = {17, 18, 19, -1}, by_s[] = {20, 21, -1},
                             by_m[] = {22, -1}, by_r[] = {23, -1};
    static const struct {
        const signed char *list;
        uint64_t second;
    } by_first[26] = {/* a to z */
        {by_a, morvik_char_bits("amr")}, {}, {}, {}, {}, {}, {}, {}, {by_i, morvik_char_bits("3456")}, {}, {}, {},
        {by_m, morvik_char_bits("i")}, {}, {}, {by_p, morvik_char_bits("po")}, {}, {by_r, morvik_char_bits("i")},
        {by_s, morvik_char_bits("pu")}, {}, {}, {}, {by_w, morvik_char_bits("io")}, {by_x, morvik_char_bits("86")},
        {}, {}};
    const char *ua = text.str;
    /* Keeps the token of highest precedence starting at offset at; true
     * once nothing can come before it. */
    int best = count;
    auto visit = [&](size_t at) __attribute__((always_inline)) {
        const unsigned first = static_cast<unsigned>((ua[at] | 0x20) - 'a');
        /* A token start follows no letter or digit; a word start no '_' either. */
        if (first >= 26 || !by_first[first].list || (at > 0 && ua[at - 1] == '_')) return false;
        if (!(by_first[first].second >> morvik_char_bit(lower(ua[at + 1])) & 1)) return false;
        for (const signed char *list = by_first[first].list; *list >= 0 && *list < best; list++) {
            const int i = *list;
            const size_t n = starts(ua + at, tokens[i].token);
            if (n == 0) continue;
            if (!tokens[i].prefix && morvik_is_word(ua[at + n])) continue;
            best = i;
            break;
        }
        return best == 0;
    };
    if (text.listed) {
        for (size_t i = 0; i < text.tokens && !visit(text.at[i]); i++) {
        }
    } else {
        morvik_each_token(ua, text.len, visit);
    }
    return best < count ? tokens[best].cpu : nullptr;
}

/* The cpu the arch hint gives, the User-Agent's 64-bit form of the same
 * architecture kept where the bitness hint was not sent. */
const char *morvik_hint_cpu(const morvik_hints *h, const char *ua_cpu)
{
    if (h->cpu_bitness == 0 && ua_cpu) {
        if (strcmp(h->cpu, "ia32") == 0 && strcmp(ua_cpu, "amd64") == 0) return ua_cpu;
        if (strcmp(h->cpu, "arm") == 0 && strcmp(ua_cpu, "arm64") == 0) return ua_cpu;
    }
    return h->cpu;
}

/* Client Hints win over the User-Agent for what they say, except what the
 * User-Agent proves: a bot it names stays that bot, with its name (the
 * browser) and its device type, since any client can send hints. A headless
 * brand in the hints makes the answer a bot. */
void morvik_apply_hints(const morvik_parser *p, const morvik_field_tables *tables, const morvik_hints *h,
                        const char *ua, morvik_parsed *out)
{
    const bool ua_bot = out->is_bot != 0;
    if (h->have_brand && !ua_bot) {
        /* The User-Agent's version belongs to its own browser. */
        if (!morvik_eq(out->browser, h->brand) || h->brand_version[0])
            out->browser_version = h->brand_version[0] ? h->brand_version : nullptr;
        out->browser = h->brand;
        if (!out->engine) out->engine = "Blink"; /* only Chromium's browsers send the hints */
        if (!out->engine_version && strcmp(out->engine, "Blink") == 0)
            out->engine_version = morvik_token_version(ua, "Chrome/", out->buf[MORVIK_FIELD_engine_version]);
        if (!out->client_type) out->client_type = "browser";
        if (h->headless) {
            out->is_bot = 1;
            out->client_type = "bot";
        }
        out->from_hints = 1;
    }
    if (h->have_platform) {
        if (!morvik_eq(out->os, h->platform)) {
            out->os_version = nullptr;
            out->os_family = morvik_os_family(h->platform);
        }
        out->os = h->platform;
        if (h->have_platform_version) out->os_version = h->platform_version;
        out->from_hints = 1;
    }
    if (h->mobile >= 0) {
        out->is_mobile = h->mobile;
        bool phone = morvik_is_phone(out->device_type);
        if (ua_bot && morvik_eq(out->device_type, "bot")) {
            /* the bot's device stays the bot */
        } else if (h->mobile && !phone) {
            out->device_type = "smartphone";
            out->is_tablet = 0;
        } else if (!h->mobile && morvik_eq(out->device_type, "smartphone")) {
            out->device_type = "tablet"; /* a browser without the mobile view */
            out->is_tablet = 1;
        }
        out->from_hints = 1;
    }
    if (h->cpu) {
        out->cpu = morvik_hint_cpu(h, out->cpu);
        out->from_hints = 1;
    }
    if (h->have_model) {
        /* The model code tells the brand where a pattern knows it, and the
         * model in the form the User-Agent's model takes ("LG-H870" gives
         * H870 as LG-H870 in a User-Agent does); the hint as it came where
         * the pattern's model gives nothing. */
        morvik_text model;
        morvik_text_read(&model, h->model);
        morvik_hit m = morvik_layered_hit(tables, MORVIK_DEVICES, p->devices, model);
        const char *brand = morvik_hit_value(m, morvik_v_brand, "vendor", model, out->buf[morvik_buf_hint_brand]);
        if (brand) out->brand = brand;
        const char *code = morvik_hit_value(m, morvik_v_model, "model", model, out->buf[MORVIK_FIELD_model]);
        out->model = code ? code : h->model;
        out->from_hints = 1;
    }
}

}  // namespace

int morvik_parser_init(morvik_parser *p, const morvik_index *devices, const morvik_index *browsers,
                       const morvik_index *os)
{
    return morvik_parser_init_layers(p, devices, browsers, os, nullptr);
}

int morvik_parser_init_layers(morvik_parser *p, const morvik_index *devices, const morvik_index *browsers,
                              const morvik_index *os, const morvik_layers *local)
{
    if (!p) return -1;
    *p = morvik_parser{devices, browsers, os, nullptr};
    if (!devices || !browsers) return -1;
    const morvik_index *indexes[MORVIK_INDEXES] = {devices, browsers, os};
    const morvik_index *locals[MORVIK_INDEXES] = {local ? local->devices : nullptr, local ? local->browsers : nullptr,
                                                  local ? local->os : nullptr};
    /* A local layer lies over a bundled index; there is none to lie over
     * without the os index. */
    if (locals[MORVIK_OS] && !os) return -1;
    auto *tables = static_cast<morvik_field_tables *>(calloc(1, sizeof(morvik_field_tables)));
    if (!tables) return -1;
    p->fields = tables;
    for (int i = 0; i < MORVIK_INDEXES; i++) {
        tables->local[i] = locals[i];
        if (indexes[i] && !morvik_field_build(tables->t[i], locals[i], indexes[i], i)) {
            morvik_parser_free(p);
            return -1;
        }
    }
    /* Without the map each index looks for its own signs: slower, not wrong. */
    tables->to_device = morvik_sign_map(devices, browsers);
    return 0;
}

void morvik_parser_free(morvik_parser *p)
{
    if (!p) return;
    auto *tables = static_cast<morvik_field_tables *>(p->fields);
    if (tables) {
        for (auto &t : tables->t) {
            morvik_record_table_free(&t.records);
            free(t.slots);
        }
        free(tables->to_device);
        free(tables);
    }
    *p = morvik_parser{nullptr, nullptr, nullptr, nullptr};
}

void morvik_parse(const morvik_parser *p, const char *ua, const morvik_hints *hints, morvik_parsed *out)
{
    if (!out) return;
#define MORVIK_CLEAR_MORVIK_KIND_TEXT(member) out->member = nullptr;
#define MORVIK_CLEAR_MORVIK_KIND_VERSION(member) out->member = nullptr;
#define MORVIK_CLEAR_MORVIK_KIND_FLAG(member) out->member = 0;
#define MORVIK_CLEAR(member, index, key, column, group, name, kind) MORVIK_CLEAR_##kind(member)
    MORVIK_FIELD_MAP(MORVIK_CLEAR)
#undef MORVIK_CLEAR
#undef MORVIK_CLEAR_MORVIK_KIND_TEXT
#undef MORVIK_CLEAR_MORVIK_KIND_VERSION
#undef MORVIK_CLEAR_MORVIK_KIND_FLAG
    out->from_hints = 0;
    out->device_record = out->browser_record = out->os_record = nullptr;
    out->device_slot = out->browser_slot = out->os_slot = -1;
    out->device_match = out->browser_match = out->os_match = morvik_match{0, 0};
    if (!p || !p->devices || !p->browsers) return;
    if (!ua) ua = "";
    static const morvik_field_tables none{};
    const morvik_field_tables *tables = p->fields ? static_cast<const morvik_field_tables *>(p->fields) : &none;

    /* The User-Agent is measured and its tokens found once for all three. */
    morvik_text text;
    morvik_text_read(&text, ua);
    /* And its signs looked for once for both, where the two indexes' signs
     * allow it. */
    morvik_sign_match bfound[morvik_shared_signs], dfound[morvik_shared_signs];
    size_t nb = 0, nd = 0;
    const bool shared = tables->to_device &&
                        (nb = morvik_signs_find(p->browsers->signs, ua, text.len, bfound, morvik_shared_signs)) <=
                            morvik_shared_signs;
    if (shared) {
        for (size_t i = 0; i < nb; i++) {
            const uint32_t s = tables->to_device[bfound[i].sign];
            if (s != UINT32_MAX) dfound[nd++] = morvik_sign_match{s, bfound[i].start};
        }
        text.sign_index = p->devices->signs;
        text.sign_found = dfound;
        text.sign_count = nd;
    }
    morvik_hit d = morvik_layered_hit(tables, MORVIK_DEVICES, p->devices, text);
    if (shared) {
        text.sign_index = p->browsers->signs;
        text.sign_found = bfound;
        text.sign_count = nb;
    }
    morvik_hit b = morvik_layered_hit(tables, MORVIK_BROWSERS, p->browsers, text);
    text.sign_index = nullptr;
    out->device_record = d.kv;
    out->browser_record = b.kv;
    out->device_match = d.m;
    out->browser_match = b.m;
    out->device_slot = d.at;
    out->browser_slot = b.at;
    morvik_part<MORVIK_DEVICES>(d, text, out);
    morvik_part<MORVIK_BROWSERS>(b, text, out);
    if (out->browser) {
        /* A record without a version key gets the version after its match; a
         * bare key, or a template the User-Agent leaves empty, means none. */
        char *buf = out->buf[MORVIK_FIELD_browser_version];
        bool has_version = b.slot ? (b.slot->present >> morvik_v_browser_version) & 1 : morvik_has_key(b.kv, "version");
        out->browser_version = has_version ? morvik_hit_value(b, morvik_v_browser_version, "version", text, buf)
                                           : morvik_expand_text("${version}", &text, &b.m, buf, MORVIK_TEMPLATE_MAX + 1);
    }
    if (p->os) {
        morvik_hit o = morvik_layered_hit(tables, MORVIK_OS, p->os, text);
        out->os_record = o.kv;
        out->os_match = o.m;
        out->os_slot = o.at;
        morvik_part<MORVIK_OS>(o, text, out);
        out->os_version = morvik_hit_value(o, morvik_v_os_version, "os_version", text, out->buf[MORVIK_FIELD_os_version]);
    }
    char flag[MORVIK_TEMPLATE_MAX + 1];
    /* A bot device, else a crawler browser; each flag read once at
     * morvik_parser_init unless a template decides it. */
    bool bot = d.slot && !(d.slot->templates & 1u << morvik_v_device_type) ? d.slot->bot
                                                                           : morvik_eq(out->device_type, "bot");
    if (!bot)
        bot = b.slot && !(b.slot->templates & 1u << morvik_v_is_crawler)
                  ? b.slot->bot
                  : morvik_eq(morvik_hit_value(b, morvik_v_is_crawler, "is_crawler", text, flag), "true");
    out->is_bot = bot;
    out->engine_version = morvik_engine_version(out->engine, ua, out->buf[MORVIK_FIELD_engine_version]);
    out->cpu = morvik_cpu_of(text);
    if (hints) morvik_apply_hints(p, tables, hints, ua, out);
}

int morvik_parse_record(const morvik_parser *p, int which, const morvik_keyvalue *record, morvik_parsed *out)
{
    if (!p || !out) return -1;
    const morvik_index *indexes[MORVIK_INDEXES] = {p->devices, p->browsers, p->os};
    if (!p->fields || which < 0 || which >= MORVIK_INDEXES || !indexes[which]) return -1;
    const morvik_field_table &t = static_cast<const morvik_field_tables *>(p->fields)->t[which];
    const morvik_field_slot *slot = morvik_field_find(t, record);
    if (!slot) return -1;
    if (slot->templates & morvik_part_fields[which]) return 0;
    const morvik_hit h{indexes[which], record, slot, morvik_match{0, 0}, -1};
    morvik_text none;
    morvik_text_read(&none, "");
    if (which == MORVIK_DEVICES) morvik_part<MORVIK_DEVICES>(h, none, out);
    else if (which == MORVIK_BROWSERS) morvik_part<MORVIK_BROWSERS>(h, none, out);
    else morvik_part<MORVIK_OS>(h, none, out);
    return 1;
}

const morvik_record_table *morvik_parser_table(const morvik_parser *p, int which)
{
    const morvik_index *indexes[MORVIK_INDEXES] = {p ? p->devices : nullptr, p ? p->browsers : nullptr,
                                                   p ? p->os : nullptr};
    if (!p || !p->fields || which < 0 || which >= MORVIK_INDEXES || !indexes[which]) return nullptr;
    return &static_cast<const morvik_field_tables *>(p->fields)->t[which].records;
}

const morvik_index *morvik_parser_record_index(const morvik_parser *p, int which, const morvik_keyvalue *record)
{
    const morvik_record_table *t = morvik_parser_table(p, which);
    const long i = t ? morvik_record_table_find(t, record) : -1;
    return i < 0 ? nullptr : static_cast<const morvik_field_tables *>(p->fields)->t[which].slots[i].index;
}
