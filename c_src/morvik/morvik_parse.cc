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

#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

/* ---- the field table ---------------------------------------------------------- */

constexpr int morvik_fields = 5; /* values read from one index's records */

/* The keys read from each index's records, by field number. */
const char *const morvik_field_keys[MORVIK_INDEXES][morvik_fields] = {
    {"device_type", "vendor", "model", "is_tablet", nullptr},
    {"browser", "version", "engine", "client_type", "is_crawler"},
    {"os", "os_version", "os_family", nullptr, nullptr},
};

struct morvik_field_slot {
    const morvik_keyvalue *record; /* null marks a free slot */
    const char *value[morvik_fields];
    unsigned templates; /* bit f set: value[f] is a template */
    unsigned present;   /* bit f set: the record has the key, bare or not */
    /* The flags of an answer that its values say, for a record whose values
     * they read are no templates: a device's tablet, phone and bot flags
     * (from device_type and is_tablet), a browser's crawler flag as bot
     * (from is_crawler). */
    bool tablet, phone, bot;
};

/* Open addressing from record address to its values; a power of two of
 * slots, never more than half full, so probing always ends. */
struct morvik_field_table {
    morvik_field_slot *slots;
    size_t mask;
};

struct morvik_field_tables {
    morvik_field_table t[MORVIK_INDEXES];
};

const morvik_field_slot *morvik_field_find(const morvik_field_table &t, const morvik_keyvalue *record)
{
    if (!t.slots) return nullptr;
    for (size_t i = morvik_record_hash(record, t.mask);; i = (i + 1) & t.mask) {
        if (t.slots[i].record == record) return &t.slots[i];
        if (!t.slots[i].record) return nullptr;
    }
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
        slot.tablet = morvik_is_tablet(v[0], v[3]);
        slot.phone = morvik_is_phone(v[0]);
        slot.bot = morvik_eq(v[0], "bot");
    } else if (which == MORVIK_BROWSERS) {
        slot.bot = morvik_eq(v[4], "true");
    }
}

void morvik_field_add(morvik_field_table &t, const morvik_index *index, const morvik_keyvalue *record, int which)
{
    const char *const *keys = morvik_field_keys[which];
    size_t i = morvik_record_hash(record, t.mask);
    for (; t.slots[i].record; i = (i + 1) & t.mask) {
        if (t.slots[i].record == record) return;
    }
    morvik_field_slot &slot = t.slots[i];
    slot.record = record;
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

bool morvik_field_build(morvik_field_table &t, const morvik_index *index, int which)
{
    size_t count = 0;
    morvik_each_record(index, [&count](const morvik_keyvalue *) { count++; });
    size_t slots = 2;
    while (slots < 2 * count) slots *= 2;
    t.slots = static_cast<morvik_field_slot *>(calloc(slots, sizeof(morvik_field_slot)));
    if (!t.slots) return false;
    t.mask = slots - 1;
    morvik_each_record(index, [&t, index, which](const morvik_keyvalue *record) { morvik_field_add(t, index, record, which); });
    return true;
}

/* ---- one index's winner ------------------------------------------------------- */

struct morvik_hit {
    const morvik_index *index;
    const morvik_keyvalue *kv;
    const morvik_field_slot *slot; /* null for a record the table lacks */
    morvik_match m;
};

morvik_hit morvik_hit_with(const morvik_field_table &t, const morvik_index *index, const morvik_keyvalue *kv,
                           const morvik_match &m)
{
    morvik_hit h;
    h.index = index;
    h.kv = kv;
    h.m = m;
    h.slot = morvik_field_find(t, kv);
    return h;
}

/* The winner of a text read once for all three indexes. */
morvik_hit morvik_hit_of(const morvik_field_table &t, const morvik_index *index, const morvik_text &text)
{
    morvik_match m;
    const morvik_keyvalue *kv = morvik_classify_text(index, &text, &m);
    return morvik_hit_with(t, index, kv, m);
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

/* The fields of each index's records that the parts below read. */
constexpr unsigned morvik_part_fields[MORVIK_INDEXES] = {
    0xF, /* device_type, vendor, model, is_tablet */
    0xD, /* browser, engine, client_type */
    0x5, /* os, os_family */
};

void morvik_device_part(const morvik_hit &d, const morvik_text &text, morvik_parsed *out)
{
    out->device_type = morvik_hit_value(d, 0, "device_type", text, out->buf[0]);
    out->brand = morvik_hit_value(d, 1, "vendor", text, out->buf[1]);
    out->model = morvik_hit_value(d, 2, "model", text, out->buf[2]);
    if (d.slot && !(d.slot->templates & 0x9)) { /* device_type and is_tablet as they stand */
        out->is_tablet = d.slot->tablet;
        out->is_mobile = d.slot->phone;
        return;
    }
    char flag[MORVIK_TEMPLATE_MAX + 1];
    out->is_tablet = morvik_is_tablet(out->device_type, morvik_hit_value(d, 3, "is_tablet", text, flag));
    out->is_mobile = morvik_is_phone(out->device_type);
}

void morvik_browser_part(const morvik_hit &b, const morvik_text &text, morvik_parsed *out)
{
    out->browser = morvik_hit_value(b, 0, "browser", text, out->buf[3]);
    out->engine = morvik_hit_value(b, 2, "engine", text, out->buf[5]);
    out->client_type = morvik_hit_value(b, 3, "client_type", text, out->buf[6]);
}

void morvik_os_part(const morvik_hit &o, const morvik_text &text, morvik_parsed *out)
{
    out->os = morvik_hit_value(o, 0, "os", text, out->buf[7]);
    out->os_family = morvik_hit_value(o, 2, "os_family", text, out->buf[9]);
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

/* Client Hints win over the User-Agent for what they say. */
void morvik_apply_hints(const morvik_parser *p, const morvik_field_tables *tables, const morvik_hints *h,
                        morvik_parsed *out)
{
    if (h->have_brand) {
        /* The User-Agent's version belongs to its own browser. */
        if (!morvik_eq(out->browser, h->brand) || h->brand_version[0])
            out->browser_version = h->brand_version[0] ? h->brand_version : nullptr;
        out->browser = h->brand;
        if (!out->engine) out->engine = "Blink"; /* only Chromium's browsers send the hints */
        if (!out->client_type) out->client_type = "browser";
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
        if (h->mobile && !phone) {
            out->device_type = "smartphone";
            out->is_tablet = 0;
        } else if (!h->mobile && morvik_eq(out->device_type, "smartphone")) {
            out->device_type = "tablet"; /* a browser without the mobile view */
            out->is_tablet = 1;
        }
        out->from_hints = 1;
    }
    if (h->have_model) {
        /* The model code tells the brand where a pattern knows it, and the
         * model in the form the User-Agent's model takes ("LG-H870" gives
         * H870 as LG-H870 in a User-Agent does); the hint as it came where
         * the pattern's model gives nothing. */
        morvik_text model;
        morvik_text_read(&model, h->model);
        morvik_hit m = morvik_hit_of(tables->t[MORVIK_DEVICES], p->devices, model);
        const char *brand = morvik_hit_value(m, 1, "vendor", model, out->buf[10]);
        if (brand) out->brand = brand;
        const char *code = morvik_hit_value(m, 2, "model", model, out->buf[2]);
        out->model = code ? code : h->model;
        out->from_hints = 1;
    }
}

}  // namespace

int morvik_parser_init(morvik_parser *p, const morvik_index *devices, const morvik_index *browsers,
                       const morvik_index *os)
{
    if (!p) return -1;
    *p = morvik_parser{devices, browsers, os, nullptr};
    if (!devices || !browsers) return -1;
    auto *tables = static_cast<morvik_field_tables *>(calloc(1, sizeof(morvik_field_tables)));
    if (!tables) return -1;
    p->fields = tables;
    const morvik_index *indexes[MORVIK_INDEXES] = {devices, browsers, os};
    for (int i = 0; i < MORVIK_INDEXES; i++) {
        if (indexes[i] && !morvik_field_build(tables->t[i], indexes[i], i)) {
            morvik_parser_free(p);
            return -1;
        }
    }
    return 0;
}

void morvik_parser_free(morvik_parser *p)
{
    if (!p) return;
    auto *tables = static_cast<morvik_field_tables *>(p->fields);
    if (tables) {
        for (auto &t : tables->t) free(t.slots);
        free(tables);
    }
    *p = morvik_parser{nullptr, nullptr, nullptr, nullptr};
}

void morvik_parse(const morvik_parser *p, const char *ua, const morvik_hints *hints, morvik_parsed *out)
{
    if (!out) return;
    out->browser = out->browser_version = out->engine = out->client_type = nullptr;
    out->os = out->os_version = out->os_family = nullptr;
    out->device_type = out->brand = out->model = nullptr;
    out->is_mobile = out->is_tablet = out->is_bot = out->from_hints = 0;
    out->device_record = out->browser_record = out->os_record = nullptr;
    out->device_match = out->browser_match = out->os_match = morvik_match{0, 0};
    if (!p || !p->devices || !p->browsers) return;
    if (!ua) ua = "";
    static const morvik_field_tables none{};
    const morvik_field_tables *tables = p->fields ? static_cast<const morvik_field_tables *>(p->fields) : &none;

    /* The User-Agent is measured and its tokens found once for all three. */
    morvik_text text;
    morvik_text_read(&text, ua);
    morvik_hit d = morvik_hit_of(tables->t[MORVIK_DEVICES], p->devices, text);
    morvik_hit b = morvik_hit_of(tables->t[MORVIK_BROWSERS], p->browsers, text);
    out->device_record = d.kv;
    out->browser_record = b.kv;
    out->device_match = d.m;
    out->browser_match = b.m;
    morvik_device_part(d, text, out);
    morvik_browser_part(b, text, out);
    if (out->browser) {
        /* A record without a version key gets the version after its match; a
         * bare key, or a template the User-Agent leaves empty, means none. */
        bool has_version = b.slot ? (b.slot->present >> 1) & 1 : morvik_has_key(b.kv, "version");
        out->browser_version = has_version ? morvik_hit_value(b, 1, "version", text, out->buf[4])
                                           : morvik_expand_text("${version}", &text, &b.m, out->buf[4],
                                                                MORVIK_TEMPLATE_MAX + 1);
    }
    if (p->os) {
        morvik_hit o = morvik_hit_of(tables->t[MORVIK_OS], p->os, text);
        out->os_record = o.kv;
        out->os_match = o.m;
        morvik_os_part(o, text, out);
        out->os_version = morvik_hit_value(o, 1, "os_version", text, out->buf[8]);
    }
    char flag[MORVIK_TEMPLATE_MAX + 1];
    /* A bot device, else a crawler browser; each flag read once at
     * morvik_parser_init unless a template decides it. */
    bool bot = d.slot && !(d.slot->templates & 0x1) ? d.slot->bot : morvik_eq(out->device_type, "bot");
    if (!bot)
        bot = b.slot && !(b.slot->templates & 0x10) ? b.slot->bot
                                                     : morvik_eq(morvik_hit_value(b, 4, "is_crawler", text, flag), "true");
    out->is_bot = bot;
    if (hints) morvik_apply_hints(p, tables, hints, out);
}

int morvik_parse_part(const morvik_parser *p, int which, const morvik_keyvalue *record, morvik_parsed *out)
{
    const morvik_index *indexes[MORVIK_INDEXES] = {p->devices, p->browsers, p->os};
    if (!p->fields || which < 0 || which >= MORVIK_INDEXES || !indexes[which]) return -1;
    const morvik_field_table &t = static_cast<const morvik_field_tables *>(p->fields)->t[which];
    const morvik_field_slot *slot = morvik_field_find(t, record);
    if (!slot) return -1;
    if (slot->templates & morvik_part_fields[which]) return 0;
    const morvik_hit h{indexes[which], record, slot, morvik_match{0, 0}};
    morvik_text none;
    morvik_text_read(&none, "");
    if (which == MORVIK_DEVICES) morvik_device_part(h, none, out);
    else if (which == MORVIK_BROWSERS) morvik_browser_part(h, none, out);
    else morvik_os_part(h, none, out);
    return 1;
}
