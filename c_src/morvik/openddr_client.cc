/*
 * OpenDDR importer: builds a classifier index straight from the XML files of
 * an OpenDDR resource directory, without a dtree file in between.
 *
 *     DeviceDataSource.xml       device records: twelve kept properties and a
 *     DeviceDataSourcePatch.xml  parent each; read first, into the table `dev`
 *     BuilderDataSource.xml      one pattern per <value> of a builder device,
 *     BuilderDataSourcePatch.xml its record completed from its parents
 *
 * The files are not parsed as XML. They are read line by line, a line is
 * classified by plain substring tests, and values are cut out after a
 * case-insensitive search for their key, so every element that matters has
 * to stand on one line. All lasting memory (records, value arrays, strings,
 * the banner) is carved from the index being built; the device table `dev`
 * is a pattern tree of its own that lives for one load.
 *
 * Every buffer here has a fixed size and every write into one is bounded:
 * lines of up to 1,046 characters, identifiers, names, values and patterns of
 * up to 127, paths of up to 1,023.
 */
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <unordered_map>

#include "dtree_client.h"
#include "dtree_trace.h"
#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

/* ---- limits and constants ------------------------------------------------- */

constexpr int OPENDDR_LINE_SIZE = 1048;    /* one read: 1,047 bytes and the NUL */
constexpr int OPENDDR_LINE_MARK = 1046;    /* byte that tells a line that did not fit */
constexpr size_t OPENDDR_PATH_SIZE = 1024; /* directory, '/', file name and NUL */
constexpr size_t OPENDDR_TEXT_SIZE = 128;  /* identifiers, names, values, patterns */
constexpr size_t OPENDDR_TEXT_MAX = 127;   /* longest value kept, in bytes */
constexpr uint16_t OPENDDR_KEY_COUNT = 12;

/* Address of the data set's home page, named in the banner. */
constexpr const char *OPENDDR_HOME_PAGE = "http://www.openddr.org";

constexpr const char *OPENDDR_DEVICE_FILE = "DeviceDataSource.xml";
constexpr const char *OPENDDR_DEVICE_PATCH = "DeviceDataSourcePatch.xml";
constexpr const char *OPENDDR_BUILDER_FILE = "BuilderDataSource.xml";
constexpr const char *OPENDDR_BUILDER_PATCH = "BuilderDataSourcePatch.xml";

/* The keys kept of every device, in slot order. One table serves every device
 * record; records only read their keys, which is what makes the const_cast in
 * openddr_open_device sound. */
const char *const openddr_key_array[OPENDDR_KEY_COUNT] = {
    "vendor",
    "model",
    "parentId", /* the parent device's identifier, from the device line */
    "inputDevices",
    "displayHeight",
    "displayWidth",
    "device_os",
    "ajax_support_javascript",
    "is_tablet",
    "is_wireless_device",
    "is_crawler",
    "is_desktop",
};

/* Never handed to printf as a null %s. */
const char *openddr_show(const char *s) { return s ? s : "(null)"; }

/* ---- lines ---------------------------------------------------------------- */

/* After fgets, the marked byte is still the newline put there (short line), is
 * the line's own newline or its NUL (a line of exactly 1,046 characters), or
 * holds a character: then the line did not fit. */
bool openddr_line_fits(const char *buf)
{
    return buf[OPENDDR_LINE_MARK] == '\n' || buf[OPENDDR_LINE_MARK] == '\0';
}

/* ---- what the line reader cannot read ---------------------------------------
 *
 * The reader sees an element only where its start tag, with every attribute
 * it reads, stands on one line in the form it searches for. These helpers
 * find the elements it meets but cannot read, so that they are counted as
 * losses (morvik_load_info.unread_elements) instead of vanishing. */

/* The tags of the elements that carry data; a tag the reader reads is
 * followed by want. */
struct openddr_tag {
    const char *name; /* "<device" */
    char want;        /* ' ' or '>' */
};
constexpr openddr_tag OPENDDR_DEVICE_TAG = {"<device", ' '};
constexpr openddr_tag OPENDDR_PROPERTY_TAG = {"<property", ' '};
constexpr openddr_tag OPENDDR_VALUE_TAG = {"<value", '>'};

bool openddr_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

/* Occurrences in buf of the tag that are not the form the reader tests for
 * ("<device" at the end of a line, "<device>", "<value id=...>"), the tag
 * of another element ("<devices>") not counted. */
long openddr_missed_tags(const char *buf, const openddr_tag &tag)
{
    long n = 0;
    size_t len = strlen(tag.name);
    for (const char *p = strstr(buf, tag.name); p; p = strstr(p + len, tag.name)) {
        char next = p[len];
        if (next != tag.want && !openddr_name_char(next)) n++;
    }
    return n;
}

/* Whether the start tag at the first tag.name in buf is one the reader reads
 * whole: it closes on this line, and outside quoted values no attribute has
 * a blank around its '=' or a single-quoted value. */
bool openddr_tag_readable(const char *buf, const openddr_tag &tag)
{
    const char *p = strstr(buf, tag.name);
    if (!p) return true;
    bool quoted = false;
    for (p += strlen(tag.name); *p && *p != '\n'; p++) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && *p == '>') {
            return true;
        } else if (!quoted && *p == '=') {
            if (p[-1] == ' ' || p[-1] == '\t' || p[1] == ' ' || p[1] == '\t' || p[1] == '\'') return false;
        }
    }
    return false;
}

/* Counts the data elements in a piece of a line too long to read. */
void openddr_count_dropped(const char *piece, morvik_load_info *info)
{
    for (const char *tag : {"<device", "<property", "<value"}) {
        size_t len = strlen(tag);
        for (const char *p = strstr(piece, tag); p; p = strstr(p + len, tag)) {
            if (!openddr_name_char(p[len])) info->unread_elements++;
        }
    }
}

/* Reads the next line of at most 1,046 characters before its newline into buf
 * (OPENDDR_LINE_SIZE bytes). A longer line is dropped whole, every piece of
 * it, and reading goes on with the line after it; the elements it held are
 * counted in info. 1 a line, 0 end of file. */
int openddr_read_line(FILE *f, char *buf, morvik_load_info *info)
{
    for (;;) {
        buf[OPENDDR_LINE_MARK] = '\n';
        if (!fgets(buf, OPENDDR_LINE_SIZE, f)) return 0;
        if (openddr_line_fits(buf)) return 1;
        dtree_trace(4, "OPENDDR LOAD: overflow detected\n");
        openddr_count_dropped(buf, info);
        do {
            buf[OPENDDR_LINE_MARK] = '\n';
            if (!fgets(buf, OPENDDR_LINE_SIZE, f)) return 0;
            openddr_count_dropped(buf, info);
        } while (!openddr_line_fits(buf));
    }
}

/* ---- values ---------------------------------------------------------------- */

/* A one-pass, case-insensitive substring search that never steps back: on a
 * mismatch the candidate is dropped and the scan goes on after the
 * mismatching character, which is not tried as a new start. So "id=" is not
 * found in "iid=" (only a later " id=" is), and it is found at the end of
 * "parentId=". Device lines therefore name `id` before `parentId`. */
/* ASCII capitals for ASCII letters, every other byte as it is: toupper in
 * the C locale, inline, since the search below runs it on every byte of the
 * resource files. */
inline int openddr_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

const char *_alt_strcasestr(const char *haystack, const char *needle)
{
    if (!*haystack) return nullptr;
    if (!*needle) return haystack;
    /* The candidates are the places of the needle's first character, in
     * either case, found by the C library's scan. A mismatch after a
     * candidate's start resumes the search after the byte that did not
     * match, that byte itself not being taken as a new start. */
    char cases[3] = {*needle, '\0', '\0'};
    const int up = openddr_upper(static_cast<unsigned char>(*needle));
    if (up >= 'A' && up <= 'Z') {
        cases[0] = static_cast<char>(up);
        cases[1] = static_cast<char>(up + ('a' - 'A'));
    }
    for (const char *p = strpbrk(haystack, cases); p; p = strpbrk(p, cases)) {
        size_t j = 1;
        while (needle[j] &&
               openddr_upper(static_cast<unsigned char>(p[j])) == openddr_upper(static_cast<unsigned char>(needle[j])))
            j++;
        if (!needle[j]) return p;
        if (!p[j]) return nullptr;
        p += j + 1;
    }
    return nullptr;
}

/* The value of `attr` in the line `buf`: the text after attr + suffix, up to
 * `term` (see openddr_get_attr and openddr_get_value), at most 127 bytes,
 * taken as it stands. With h and vbuf the value is stored in h and written to
 * *vbuf (null when h has no memory left); with retbuf it is copied there
 * (OPENDDR_TEXT_SIZE bytes). Null when the key is not in the line.
 *
 * A value whose terminator is missing from the line (a quote that never
 * closes, element text without its '<', which includes an empty element such
 * as <value></value>) cannot be delimited: it counts as no value, exactly as
 * if the key were absent, and nothing is written anywhere. A device property
 * cut off that way is left to inheritance, a pattern is skipped. */
const char *openddr_get_str(const char *buf, const char *attr, dtree_dt_index *h, const char **vbuf,
                            char *retbuf, const char *suffix, char term)
{
    if (h && !vbuf) return nullptr;

    char key[OPENDDR_TEXT_SIZE];
    size_t slen = strlen(suffix);
    if (slen > OPENDDR_TEXT_SIZE - 2) return nullptr;
    size_t alen = strlen(attr);
    if (alen > OPENDDR_TEXT_SIZE - 2 - slen) alen = OPENDDR_TEXT_SIZE - 2 - slen;
    memcpy(key, attr, alen);
    memcpy(key + alen, suffix, slen);
    key[alen + slen] = '\0';

    const char *s = _alt_strcasestr(buf, key);
    if (!s) return nullptr;

    const char *start = s + alen + slen;
    const char *end = nullptr;
    bool skipped = false;
    if (*start == term) {
        start++;
        skipped = true;
    }
    if (skipped && *start == term) {
        end = start; /* two terminators in a row: the empty value */
    } else if (suffix[0] == '=' && start[-1] != '"') {
        /* Unquoted: ends at term, a blank, a control byte or any byte of 0x80
         * and above; the line's NUL stops it at the latest. */
        end = start;
        while (*end != term && static_cast<signed char>(*end) > 32) end++;
    } else {
        end = strchr(start, term); /* quoted or element text: blanks belong to the value */
    }
    if (!end) return nullptr;

    size_t len = static_cast<size_t>(end - start);
    if (len > OPENDDR_TEXT_MAX) len = OPENDDR_TEXT_MAX;

    if (h) {
        *vbuf = dtree_alloc_string(h, start, static_cast<int>(len));
        return *vbuf;
    }
    if (retbuf) {
        memcpy(retbuf, start, len);
        retbuf[len] = '\0';
        return retbuf;
    }
    return nullptr;
}

/* Attribute form: attr="value", attr=value or attr="". */
const char *openddr_get_attr(const char *buf, const char *attr, dtree_dt_index *h, const char **vbuf,
                             char *retbuf)
{
    return openddr_get_str(buf, attr, h, vbuf, retbuf, "=", '"');
}

/* Element form: <attr>value</attr>. */
const char *openddr_get_value(const char *buf, const char *attr, dtree_dt_index *h, const char **vbuf,
                              char *retbuf)
{
    return openddr_get_str(buf, attr, h, vbuf, retbuf, ">", '<');
}

/* Stores the value of `attr` into a record's slot. A missing attribute leaves
 * the slot alone; a value that is present but cannot be stored for want of
 * memory is a failure (-1), so that a load never ends "successfully" with
 * values silently missing. */
int openddr_store_attr(const char *buf, const char *attr, dtree_dt_index *h, const char **slot)
{
    if (!slot) return 0;
    if (openddr_get_attr(buf, attr, h, slot, nullptr)) return 0;
    char probe[OPENDDR_TEXT_SIZE];
    return openddr_get_attr(buf, attr, nullptr, nullptr, probe) ? -1 : 0;
}

/* ---- device records --------------------------------------------------------- */

/* Carves a stub record (identifier only, no keys) and files it in dev. */
int openddr_alloc_kvd(dtree_dt_index *h, dtree_dt_index *dev, const char *id)
{
    auto *kvd = static_cast<morvik_keyvalue *>(dtree_alloc_mem(h, sizeof(morvik_keyvalue)));
    if (!kvd) return -1;
    kvd->id = dtree_alloc_string(h, id, static_cast<int>(strlen(id)));
    if (!kvd->id) return -1;
    /* A result of 0 (an identifier the tree cannot hold) only means the stub
     * is not filed; running out of nodes is a failure like any other. */
    return morvik_ids_add(dev, kvd) < 0 ? -1 : 0;
}

/* The record a device element fills: the one already filed under `id` (a
 * stub, or an earlier element of this identifier) or a new one. Either way it
 * gets a fresh, empty value array and a fresh copy of the identifier, so
 * nothing of an earlier element survives. Null when memory runs out. */
morvik_keyvalue *openddr_open_device(dtree_dt_index *h, dtree_dt_index *dev, const char *id)
{
    morvik_keyvalue *rec = morvik_ids_find(dev, id);
    if (rec) {
        dtree_trace(4, "OpenDDR device overwrite found: '%s'\n", id);
    } else {
        rec = static_cast<morvik_keyvalue *>(dtree_alloc_mem(h, sizeof(morvik_keyvalue)));
        if (!rec) return nullptr;
    }
    auto *values = static_cast<const char **>(dtree_alloc_mem(h, OPENDDR_KEY_COUNT * sizeof(const char *)));
    if (!values) return nullptr;
    const char *copy = dtree_alloc_string(h, id, static_cast<int>(strlen(id)));
    if (!copy) return nullptr;
    rec->size = OPENDDR_KEY_COUNT;
    rec->keys = const_cast<const char **>(openddr_key_array);
    rec->values = values;
    rec->id = copy;
    return rec;
}

/* Reads one device element. 1 an element was read, 0 nothing more to read in
 * this file (its end, or a "</device>" with no element open), -1 failure.
 *
 * A "<device " line without an `id` attribute (or whose id cannot be
 * delimited) still opens an element, so that its properties are not taken
 * for those of another device and its "</device>" does not end the file, but
 * nothing of it is stored: an earlier identifier is never reused for it. */
int openddr_read_device_raw(FILE *f, dtree_dt_index *h, dtree_dt_index *dev, morvik_load_info *info)
{
    char buf[OPENDDR_LINE_SIZE];
    char temp[OPENDDR_TEXT_SIZE];
    morvik_keyvalue *rec = nullptr;
    bool open = false;

    while (openddr_read_line(f, buf, info)) {
        if (strstr(buf, "<device ")) {
            /* A new element takes over from one still open, which is never
             * completed. */
            open = true;
            rec = nullptr;
            bool has_id = openddr_get_attr(buf, "id", nullptr, nullptr, temp) != nullptr;
            if (!has_id || !openddr_tag_readable(buf, OPENDDR_DEVICE_TAG)) info->unread_elements++;
            if (has_id) {
                rec = openddr_open_device(h, dev, temp);
                if (!rec) return -1;
                if (openddr_store_attr(buf, "parentId", h, morvik_get_value_pos(rec, "parentId")) < 0)
                    return -1;
            }
            if (strstr(buf, "/>")) break;
        } else if (strstr(buf, "</device>")) {
            break;
        } else if (rec && strstr(buf, "<property ")) {
            /* A property without a name is skipped rather than filed under
             * the name of the one before it. */
            char probe[OPENDDR_TEXT_SIZE];
            bool has_name = openddr_get_attr(buf, "name", nullptr, nullptr, temp) != nullptr;
            if (!has_name || !openddr_get_attr(buf, "value", nullptr, nullptr, probe) ||
                !openddr_tag_readable(buf, OPENDDR_PROPERTY_TAG))
                info->unread_elements++;
            if (!has_name) continue;
            if (openddr_store_attr(buf, "value", h, morvik_get_value_pos(rec, temp)) < 0) return -1;
        } else {
            info->unread_elements += openddr_missed_tags(buf, OPENDDR_DEVICE_TAG);
            if (rec) info->unread_elements += openddr_missed_tags(buf, OPENDDR_PROPERTY_TAG);
        }
    }
    if (!rec) return open ? 1 : 0;

    dtree_trace(4, "OpenDDR id(%p): '%s'(%p)\nAttributes => ", static_cast<const void *>(rec), rec->id,
                static_cast<const void *>(rec->id));
    for (uint16_t i = 0; i < rec->size; i++)
        dtree_trace(4, "%s: '%s' ", rec->keys[i], openddr_show(rec->values[i]));
    dtree_trace(4, "\n");

    /* An identifier the tree cannot hold gives 0: the device is simply not
     * filed and no builder element finds it. */
    if (morvik_ids_add(dev, rec) < 0) return -1;
    return 1;
}

/* The nearest ancestor's value of `key`, walking parentId links through the
 * device table h. The ancestor's own text is handed back, shared. A stub, a
 * missing parent or an empty value ("" is a value) ends the walk.
 *
 * Parent links may form a loop (a device that is its own ancestor). The walk
 * keeps one marked record and moves the mark forward at every power of two
 * steps (Brent's cycle test): meeting the mark again means every record of
 * the loop has been seen, so the answer is null, found in bounded time and
 * without cutting any chain that does not loop. */
const char *openddr_copy_string(const dtree_dt_index *h, const char *parent, const char *key)
{
    const morvik_keyvalue *mark = nullptr;
    size_t steps = 0;
    size_t limit = 1;
    while (parent) {
        const morvik_keyvalue *p = morvik_ids_find(h, parent);
        if (!p || p == mark) return nullptr;
        const char *v = morvik_get_kvalue(p, key);
        if (v) return v;
        parent = morvik_get_kvalue(p, "parentId");
        if (++steps == limit) {
            mark = p;
            steps = 0;
            limit *= 2;
        }
    }
    return nullptr;
}

/* ---- paths ----------------------------------------------------------------- */

/* path "/" name into fpath; false when it would not fit. */
bool openddr_join(char *fpath, const char *path, const char *name)
{
    int n = snprintf(fpath, OPENDDR_PATH_SIZE, "%s/%s", path, name);
    return n >= 0 && static_cast<size_t>(n) < OPENDDR_PATH_SIZE;
}

/* Opens the resource file path "/" name for reading, reporting a file that
 * cannot be opened; null then, or when the joined path would not fit. */
FILE *openddr_open(const dtree_dt_index *h, const char *path, const char *name, const char *what, int *err)
{
    char fpath[OPENDDR_PATH_SIZE];
    if (!openddr_join(fpath, path, name)) {
        *err = ENAMETOOLONG;
        return nullptr;
    }
    dtree_trace(1, "OpenDDR %s: '%s'\n", what, fpath);
    FILE *f = fopen(fpath, "r");
    if (!f) {
        *err = errno;
        dtree_message(h, "OpenDDR: cannot open '%s'", fpath);
    }
    return f;
}

/* Whether a resource file read to its end closes its root element: a file
 * cut short (a failed copy, a full disk) would otherwise load as a smaller
 * set without a word. Only the tail is read; a stream that cannot seek is
 * taken as complete. */
bool openddr_complete(FILE *f)
{
    const long tail = 256;
    if (fseek(f, 0, SEEK_END) != 0) return true;
    long size = ftell(f);
    if (size < 0) return true;
    if (fseek(f, size > tail ? size - tail : 0, SEEK_SET) != 0) return true;
    char buf[tail + 1];
    size_t n = fread(buf, 1, static_cast<size_t>(tail), f);
    buf[n] = '\0';
    /* The tail may hold NUL bytes; look behind each of them too. */
    for (size_t i = 0; i < n; i += strlen(buf + i) + 1) {
        if (strstr(buf + i, "</ODDR>")) return true;
    }
    return false;
}

/* Reads the resource file path "/" name element by element: read(f) gives 1
 * for an element, 0 at the end of the file, -1 on failure. A file that cannot
 * be opened is reported and fails the load only when it is required. 0 or -1;
 * *count grows by the elements read. */
template <typename Read>
int openddr_read_file(const dtree_dt_index *h, const char *path, const char *name, const char *what, bool required,
                      int *count, Read read, morvik_load_info *info)
{
    int err = 0;
    FILE *f = openddr_open(h, path, name, what, &err);
    if (!f) {
        if (required) {
            info->failure = MORVIK_LOAD_OPEN;
            info->sys_errno = err;
        }
        return required ? -1 : 0;
    }
    int r;
    while ((r = read(f)) > 0) ++*count;
    if (r == 0 && ferror(f)) {
        info->failure = MORVIK_LOAD_READ;
        r = -1;
    }
    if (r == 0 && !openddr_complete(f)) info->truncated_files++;
    fclose(f);
    return r < 0 ? -1 : 0;
}

/* ---- patterns -------------------------------------------------------------- */

/* The plain form of a pattern: bracket groups give their first member, the
 * pattern syntax characters ? $ \ ^ ( ) go. Never longer than s. */
char *openddr_unregex(const char *s, char *dest)
{
    bool in_group = false;
    char *d = dest;
    for (const char *p = s; *p; p++) {
        char c = *p;
        if (c == '[') {
            /* The member right after '[' is written now and, read in its
             * turn inside the group, dropped then. */
            if (p[1]) *d++ = p[1];
            in_group = true;
        } else if (c == ']') {
            in_group = false;
        } else if (strchr("?$\\^()", c) || in_group) {
            continue;
        } else {
            *d++ = c;
        }
    }
    *d = '\0';
    return dest;
}

/* Rewrites a later chain step of a BlackBerry device into one pattern for the
 * model: "BlackBerry8100" and "blackberry 8100" become "blackberry.?8100.?".
 * A rest of more than 8 characters, or a pattern not starting with
 * "blackberry", is left alone. pattern is an OPENDDR_TEXT_SIZE buffer. */
void openddr_convert_bb(char *pattern)
{
    if (strncasecmp(pattern, "blackberry", 10) != 0) return;
    const char *rest = pattern + 10;
    if (*rest == ' ') rest++;
    if (strlen(rest) > 8) return;
    char converted[OPENDDR_TEXT_SIZE];
    int n = snprintf(converted, sizeof converted, "blackberry.?%s.?", rest);
    if (n < 0 || static_cast<size_t>(n) >= sizeof converted) return;
    memcpy(pattern, converted, static_cast<size_t>(n) + 1);
}

/* Completes der from its parents and stores the pattern. A chain pattern
 * without a predecessor is a chain's first step and gets DTREE_FLAG_BCHAIN
 * too. The result of dtree_add_entry. */
int openddr_add_device_pattern(dtree_dt_index *h, const dtree_dt_index *dev, morvik_keyvalue *der,
                               morvik_keyvalue *chain, const char *pattern, dtree_flag_f flags,
                               morvik_load_info *info)
{
    if (flags & DTREE_FLAG_CHAIN) {
        if (!chain) flags |= DTREE_FLAG_BCHAIN;
        dtree_trace(4, "OpenDDR CHAIN PATTERN: '%s' current: '%s' prev: '%s' flag: %u\n", pattern, der->id,
                    chain ? chain->id : "HEAD", static_cast<unsigned>(flags));
    }
    /* The record itself is completed, so it stays complete for every later
     * pattern of the device; a stub has no slots and stays as it is. */
    const char *parent = morvik_get_kvalue(der, "parentId");
    for (uint16_t i = 0; i < der->size; i++) {
        if (!der->values[i]) der->values[i] = openddr_copy_string(dev, parent, der->keys[i]);
    }
    dtree_dt_add_entry entry{};
    entry.data = der;
    entry.param = chain;
    entry.flags = flags;
    dtree_add_report rep;
    int r = dtree_add_entry_report(h, pattern, &entry, &rep);
    if (r >= 0) morvik_count_pattern(info, r, &rep, strlen(pattern));
    return r;
}

/* The record of a stored first chain step equal to `pattern`: first by its
 * raw text, then by its plain form through the index's own matcher. */
morvik_keyvalue *openddr_find_first_step(const dtree_dt_index *h, const char *pattern, const morvik_keyvalue *der)
{
    auto *found = static_cast<morvik_keyvalue *>(dtree_get(h, pattern, DTREE_FLAG_BCHAIN));
    if (!found) {
        char plain[OPENDDR_TEXT_SIZE];
        openddr_unregex(pattern, plain);
        dtree_trace(4, "OpenDDR ALT CHAIN PATTERN: '%s' id: '%s'\n", plain, der->id);
        const dtree_dt_node *node = dtree_get_node(h, plain, 0, 0);
        if (node) node = dtree_get_flag(h, node, DTREE_FLAG_BCHAIN, 0);
        if (node) found = static_cast<morvik_keyvalue *>(node->payload);
    }
    if (found)
        dtree_trace(4, "OpenDDR FOUND DUP CHAIN PATTERN: '%s' id: '%s' (%s)\n", pattern, der->id, found->id);
    return found;
}

/* Turns one <value> of the device element der into a pattern by the builder
 * state `flags`, following and updating the element's chain. 0 or -1. */
int openddr_apply_pattern(dtree_dt_index *h, const dtree_dt_index *dev, morvik_keyvalue *der,
                          morvik_keyvalue **chain, char *pattern, dtree_flag_f flags, morvik_load_info *info)
{
    dtree_trace(4, "OpenDDR pattern: '%s' id: '%s' flags: %d (%p)\n", pattern, der->id, flags,
                static_cast<const void *>(der));
    dtree_flag_f type = flags;
    morvik_keyvalue *param = *chain;

    if (*chain && strncasecmp(der->id, "blackberry", 10) == 0) {
        if (flags & DTREE_FLAG_CHAIN) {
            openddr_convert_bb(pattern);
            type = 0;
            param = nullptr;
        }
    } else if (!*chain && (flags & DTREE_FLAG_CHAIN)) {
        /* A first step that is already stored is shared, not stored again:
         * the element's later steps refer to the record that stored it. */
        dtree_trace(4, "OpenDDR CHAIN PATTERN: '%s' id: '%s'\n", pattern, der->id);
        morvik_keyvalue *found = openddr_find_first_step(h, pattern, der);
        if (found) {
            *chain = found;
            return 0;
        }
    }
    if (openddr_add_device_pattern(h, dev, der, param, pattern, type, info) < 0) return -1;
    if (flags & DTREE_FLAG_CHAIN) *chain = der;
    return 0;
}

/* Sets the index's comment from a "<ver>" line, unless the version cannot be
 * read or memory is short; a later "<ver>" line then tries again. buf is the
 * line, which the banner overwrites. */
void openddr_set_banner(dtree_dt_index *h, char *buf)
{
    char ver[OPENDDR_TEXT_SIZE];
    if (!openddr_get_value(buf, "ver", nullptr, nullptr, ver)) return;
    int n = snprintf(buf, OPENDDR_LINE_SIZE, "OpenDDR %s %s (device detection ddr)", ver, OPENDDR_HOME_PAGE);
    if (n < 0 || n >= OPENDDR_LINE_SIZE) return;
    auto *comment = static_cast<char *>(dtree_alloc_mem(h, static_cast<size_t>(n) + 1));
    if (!comment) return;
    memcpy(comment, buf, static_cast<size_t>(n));
    h->comment = comment;
}

/* Reads one device element of a builder file. 1 an element was read, 0
 * nothing more to read in this file (its end, or a "</device>" before any
 * "<device " line), -1 failure. */
int openddr_read_pattern(FILE *f, dtree_dt_index *h, const dtree_dt_index *dev, dtree_flag_f *flags,
                         morvik_load_info *info)
{
    char buf[OPENDDR_LINE_SIZE];
    char id[OPENDDR_TEXT_SIZE];
    char pattern[OPENDDR_TEXT_SIZE];
    morvik_keyvalue *der = nullptr;
    morvik_keyvalue *chain = nullptr;
    int ret = 0;

    while (openddr_read_line(f, buf, info)) {
        if (!h->comment && strstr(buf, "<ver>")) {
            openddr_set_banner(h, buf);
        } else if (strstr(buf, "<device ")) {
            /* Every device element starts its own chain. Without a readable
             * id the element contributes nothing (it still counts). */
            ret = 1;
            chain = nullptr;
            der = nullptr;
            if (openddr_get_attr(buf, "id", nullptr, nullptr, id))
                der = morvik_ids_find(dev, id);
            else
                info->unread_elements++;
            if (!openddr_tag_readable(buf, OPENDDR_DEVICE_TAG)) info->unread_elements++;
        } else if (strstr(buf, "<builder ")) {
            if (strstr(buf, "TwoStepDeviceBuilder"))
                *flags = DTREE_FLAG_CHAIN;
            else if (strstr(buf, "SimpleDeviceBuilder"))
                *flags = DTREE_FLAG_WEAK;
        } else if (*flags && strstr(buf, "</builder>")) {
            *flags = 0;
        } else if (strstr(buf, "</device>")) {
            return ret;
        } else if (der && strstr(buf, "<value>")) {
            if (!openddr_get_value(buf, "value", nullptr, nullptr, pattern)) {
                /* Text that does not end on its line; an empty element holds nothing. */
                if (!strstr(buf, "<value></value>")) info->unread_elements++;
                continue;
            }
            if (openddr_apply_pattern(h, dev, der, &chain, pattern, *flags, info) < 0) return -1;
        } else {
            info->unread_elements += openddr_missed_tags(buf, OPENDDR_DEVICE_TAG);
            if (der) info->unread_elements += openddr_missed_tags(buf, OPENDDR_VALUE_TAG);
        }
    }
    return ret;
}

/* ---- entries that can never be chosen ------------------------------------------
 *
 * OpenDDR gives several devices the same pattern. On a path whose dup chain
 * holds a strong entry of position 0, the lookup stops at the first such
 * entry, so an entry of another record after it is never chosen, at any
 * position, whatever else matches. Such an entry is left out, unless it is
 * the only path that holds its record: the record must stay in the index
 * (and in a file written from it) so that its identifier is still found.
 * Entries before the strong one stay, since an exact lookup (morvik_get)
 * takes the first entry of a path. Nothing a classification returns
 * changes. */

/* Counts, per record, the paths of the tree below n that hold it. */
void openddr_count_paths(const dtree_dt_index *h, const dtree_dt_node *n,
                         std::unordered_map<const void *, long> &paths)
{
    if (!n->curr) return;
    if (n->flags & DTREE_FLAG_TOKEN) {
        for (const dtree_dt_node *d = n; d->curr; d = dtree_node_ptr(h, d->dup)) {
            paths[d->payload]++;
            if (!d->dup) break;
        }
    }
    for (packed_ptr c : n->nodes) {
        if (c) openddr_count_paths(h, dtree_node_ptr(h, c), paths);
    }
}

/* Unlinks from the dup chains below n the entries that can never be chosen
 * and whose record another path still holds; counted in info->shadowed. */
void openddr_drop_shadowed(dtree_dt_index *h, const dtree_dt_node *n, std::unordered_map<const void *, long> &paths,
                           morvik_load_info *info)
{
    if (!n->curr) return;
    if (n->flags & DTREE_FLAG_TOKEN) {
        const dtree_dt_node *strong = nullptr;
        /* The tree's nodes live in the index being built, which this load
         * owns: changing a link is sound. */
        auto *prev = const_cast<dtree_dt_node *>(n);
        for (const dtree_dt_node *d = n; d->curr;) {
            const dtree_dt_node *next = d->dup ? dtree_node_ptr(h, d->dup) : nullptr;
            if (!strong && (d->flags & DTREE_FLAG_STRONG) && d->pos == 0) {
                strong = d;
            } else if (strong && d->payload != strong->payload && paths[d->payload] > 1) {
                paths[d->payload]--;
                prev->dup = d->dup;
                info->shadowed++;
                d = prev;
            }
            prev = const_cast<dtree_dt_node *>(d);
            if (!next) break;
            d = next;
        }
    }
    for (packed_ptr c : n->nodes) {
        if (c) openddr_drop_shadowed(h, dtree_node_ptr(h, c), paths, info);
    }
}

/* ---- driver ---------------------------------------------------------------- */

/* Everything of a load but the final release: the number of builder device
 * elements, or -1. */
int openddr_load(morvik_index *di, dtree_dt_index *dev, const char *path, morvik_load_info *info)
{
    dtree_dt_index *h = &di->dti;
    h->sflags = DTREE_SFLAG_REGEX | DTREE_SFLAG_DUPS;

    /* These six are the first strings stored, so they fill the string cache
     * and every later copy of them is shared. Without the error identifier
     * the index would hand out a record with no id: that is a failure. */
    di->error.id = dtree_alloc_string(h, "unknown", 7);
    if (!di->error.id) return -1;
    for (const char *stub : {"genericPhone", "genericTouchPhone", "desktopDevice"}) {
        if (openddr_alloc_kvd(h, dev, stub) < 0) return -1;
    }
    dtree_alloc_string(h, "true", 4);
    dtree_alloc_string(h, "false", 5);

    int dcount = 0;
    auto read_device = [h, dev, info](FILE *f) { return openddr_read_device_raw(f, h, dev, info); };
    if (openddr_read_file(&di->dti, path, OPENDDR_DEVICE_FILE, "device data", true, &dcount, read_device, info) < 0) return -1;
    if (openddr_read_file(&di->dti, path, OPENDDR_DEVICE_PATCH, "device data", false, &dcount, read_device, info) < 0)
        return -1;
    dtree_trace(4, "OpenDDR device data raw count: %d\n", dcount);
    dtree_trace(4, "Open DDR raw dtree stats: nodes: %zu slabs: %zu mem: %zu bytes strings: %zu(%zu,%zu)\n",
                dev->node_count, dev->slab_count, dev->size, dev->dc_count, dev->dc_slab_count,
                dev->dc_slab_pos);

    dtree_flag_f flags = 0;
    int pcount = 0;
    auto read_builder = [h, dev, &flags, info](FILE *f) { return openddr_read_pattern(f, h, dev, &flags, info); };
    if (openddr_read_file(&di->dti, path, OPENDDR_BUILDER_FILE, "builder data", true, &pcount, read_builder, info) < 0)
        return -1;
    if (openddr_read_file(&di->dti, path, OPENDDR_BUILDER_PATCH, "builder data", false, &pcount, read_builder, info) < 0)
        return -1;
    dtree_trace(4, "OpenDDR pattern data raw count: %d\n", pcount);
    if (h->head) {
        std::unordered_map<const void *, long> paths;
        openddr_count_paths(h, h->head, paths);
        openddr_drop_shadowed(h, h->head, paths, info);
    }
    return pcount;
}

}  // namespace

int openddr_load_resources_opts(morvik_index *di, const char *path, morvik_load_info *info,
                                const morvik_load_options *opts)
{
    morvik_load_info unused;
    if (!info) info = &unused;
    if (morvik_load_start(di, path, info, opts) < 0) return -1;

    /* A directory whose joined file paths would not fit is refused before
     * anything is read, so no file is ever opened under a cut-off name. */
    char fpath[OPENDDR_PATH_SIZE];
    for (const char *name : {OPENDDR_DEVICE_FILE, OPENDDR_DEVICE_PATCH, OPENDDR_BUILDER_FILE, OPENDDR_BUILDER_PATCH}) {
        if (!openddr_join(fpath, path, name)) {
            info->sys_errno = ENAMETOOLONG;
            dtree_message(&di->dti, "OpenDDR: cannot open '%s'", path);
            return -1;
        }
    }
    info->failure = MORVIK_LOAD_OK;

    dtree_dt_index dev;
    morvik_ids_init(&dev);
    int r = openddr_load(di, &dev, path, info);
    if (r < 0 && info->failure == MORVIK_LOAD_OK) info->failure = morvik_failure_reason(&di->dti, &dev);
    dtree_free(&dev);
    if (r < 0) morvik_free(di);
    return r;
}

int openddr_load_resources_info(morvik_index *di, const char *path, morvik_load_info *info)
{
    return openddr_load_resources_opts(di, path, info, nullptr);
}

int openddr_load_resources(morvik_index *di, const char *path)
{
    morvik_load_info info;
    int r = openddr_load_resources_info(di, path, &info);
    if (r >= 0) morvik_report_losses(di, "OpenDDR", path, &info);
    return r;
}
