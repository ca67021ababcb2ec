/*
 * The fields of morvik_parse's answer, written once. Every layer expands
 * this table: the members of morvik_parsed, the keys the parser reads from
 * the winning records, the parts of an answer one record decides
 * (morvik_parse_record), the morvik tool's TSV columns, header line and
 * JSON, and the NIF's maps of parse/1. docs/adding-a-field.md tells how to
 * add one.
 *
 *     XX(member, index, key, column, group, name, kind)
 *
 *   member  the morvik_parsed member (const char * for TEXT and VERSION,
 *           int 0/1 for FLAG)
 *   index   the parser's index whose winning record gives it
 *           (MORVIK_DEVICES, MORVIK_BROWSERS, MORVIK_OS), or MORVIK_ANSWER
 *           for a value the parser computes itself on every call: a flag
 *           several records decide, or a text it reads from the
 *           User-Agent and the hints (engine_version, cpu)
 *   key     the record key its value is read from ("" for a flag or a
 *           MORVIK_ANSWER text: the parser computes those)
 *   column  its TSV column
 *   group   the JSON object and parse/1 map it belongs to: browser, os,
 *           device, or answer for the answer itself
 *   name    its key in that object and map
 *   kind    MORVIK_KIND_TEXT     the record decides it alone (templates aside),
 *                           as text, or with MORVIK_ANSWER the parser
 *                           computes it per call; null when unknown. No
 *                           major: engine_version is a TEXT field of the
 *                           browser group so that the group keeps one
 *                           major, the browser's
 *           MORVIK_KIND_VERSION  text the User-Agent decides (a version after the
 *                           match); parse/1 adds its leading number as major
 *           MORVIK_KIND_FLAG     0 or 1, computed by the parser
 *
 * Rows are in output order: the TSV columns, and the keys within each JSON
 * object, follow them. A row of TEXT kind is all a field the data carries
 * needs; a flag or a version also needs the code that computes it in
 * morvik_parse.cc.
 */
#ifndef MORVIK_FIELDS_H
#define MORVIK_FIELDS_H

/* The index of a flag that no one record decides. */
#define MORVIK_ANSWER (-1)

#define MORVIK_FIELD_MAP(XX)                                                                                   \
    XX(browser, MORVIK_BROWSERS, "browser", "browser", browser, name, MORVIK_KIND_TEXT)                              \
    XX(browser_version, MORVIK_BROWSERS, "version", "browser_version", browser, version, MORVIK_KIND_VERSION)       \
    XX(engine, MORVIK_BROWSERS, "engine", "engine", browser, engine, MORVIK_KIND_TEXT)                               \
    XX(engine_version, MORVIK_ANSWER, "", "engine_version", browser, engine_version, MORVIK_KIND_TEXT)             \
    XX(client_type, MORVIK_BROWSERS, "client_type", "client_type", browser, type, MORVIK_KIND_TEXT)                 \
    XX(os, MORVIK_OS, "os", "os", os, name, MORVIK_KIND_TEXT)                                                        \
    XX(os_version, MORVIK_OS, "os_version", "os_version", os, version, MORVIK_KIND_VERSION)                         \
    XX(os_family, MORVIK_OS, "os_family", "os_family", os, family, MORVIK_KIND_TEXT)                                 \
    XX(device_type, MORVIK_DEVICES, "device_type", "device_type", device, type, MORVIK_KIND_TEXT)                   \
    XX(brand, MORVIK_DEVICES, "vendor", "brand", device, brand, MORVIK_KIND_TEXT)                                    \
    XX(model, MORVIK_DEVICES, "model", "model", device, model, MORVIK_KIND_TEXT)                                     \
    XX(model_name, MORVIK_DEVICES, "model_name", "model_name", device, model_name, MORVIK_KIND_TEXT)                 \
    XX(cpu, MORVIK_ANSWER, "", "cpu", device, cpu, MORVIK_KIND_TEXT)                                                 \
    XX(is_mobile, MORVIK_DEVICES, "", "is_mobile", device, is_mobile, MORVIK_KIND_FLAG)                              \
    XX(is_tablet, MORVIK_DEVICES, "", "is_tablet", device, is_tablet, MORVIK_KIND_FLAG)                              \
    XX(is_bot, MORVIK_ANSWER, "", "bot", answer, bot, MORVIK_KIND_FLAG)                                             \
    XX(bot_kind, MORVIK_BROWSERS, "bot_kind", "bot_kind", answer, bot_kind, MORVIK_KIND_TEXT)

/* The kinds, as values (the table names them as tokens). */
#define MORVIK_KIND_TEXT 0
#define MORVIK_KIND_VERSION 1
#define MORVIK_KIND_FLAG 2

/* Field numbers in table order: MORVIK_FIELD_browser, ...; MORVIK_FIELDS
 * counts them. */
enum morvik_field {
#define MORVIK_FIELD_NUMBER(member, index, key, column, group, name, kind) MORVIK_FIELD_##member,
    MORVIK_FIELD_MAP(MORVIK_FIELD_NUMBER)
#undef MORVIK_FIELD_NUMBER
    MORVIK_FIELDS
};

#endif /* MORVIK_FIELDS_H */
