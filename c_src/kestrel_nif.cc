/*
 * kestrel_nif: the native half of the Erlang module `kestrel`.
 *
 * One loaded module instance owns one ua_state: a device index, a browser
 * index and, when the load information names a third file, an operating
 * system index, filled from the dtree files of the load information
 * {DevicePath, BrowserPath} or {DevicePath, BrowserPath, OsPath}.
 * classify/1 and browser_classify/1 flatten their iodata argument into a
 * NUL-terminated text, classify it against one of the indexes and turn the
 * winning class record into
 *
 *     {ok, [{KeyN, ValueN}, ..., {Key1, Value1}, {id, Id}]}
 *
 * (the record's pairs last to first, then the identifier).
 *
 * Value terms:
 *   "true" / "false"            the atoms true / false (exact case)
 *   a key without a value       the atom undefined
 *   one or more digits 0-9      the exact non-negative integer, except under
 *                               the keys "id" and "model", where digit strings
 *                               stay binaries; values beyond 64 bits become
 *                               bignums (built through the external term format)
 *   anything else               a binary with the bytes of the text
 *
 * Keys become atoms (Latin-1, case kept). A key longer than the atom limit of
 * 255 characters cannot be an atom and is given as a binary instead.
 *
 * Prepared results. A record's list depends on the record alone, so the load
 * builds the list of every record the index can hand out (every pattern's
 * payload and the error record) once, in an environment of the state's own,
 * and a call copies the prepared list into the caller's heap with
 * enif_make_copy. That saves the atom-table lookups, digit parsing and binary
 * allocations of every call. The prepared terms are never changed after the
 * load, so any number of calls may copy them at once. A record with value
 * templates depends on the User-Agent too: it has no prepared list and is
 * built by the call, its templates expanded (a template that expands to
 * nothing gives undefined).
 *
 * parse/1 classifies a User-Agent, or the request
 * headers that carry one and the Client Hints, against all three indexes
 * and returns one map of fixed shape (see kestrel.erl).
 *
 * Out of memory. If the prepared results cannot be built, the load fails
 * (code 4). A record without a prepared list (none is expected) is converted
 * during the call; if memory for a binary or a bignum cannot be had then, the
 * call raises error:enomem, and no partly built result reaches the caller.
 *
 * Load and upgrade return these codes (0 is success), which the runtime puts
 * into the error tuple of erlang:load_nif/2:
 *   1  load information is not a 2-tuple or a 3-tuple
 *   2  the device path is not iodata
 *   3  the browser path is not iodata
 *   4  out of memory (the state, its prepared results, or a slab of an index)
 *   5  the device file cannot be opened or read
 *   6  the browser file cannot be opened or read
 *   7  the device file needs more than the 65,535 nodes of a pattern tree
 *   8  the browser file needs more than the 65,535 nodes of a pattern tree
 *   9  the device file needs more than the 512 data slabs of a pattern tree
 *  10  the browser file needs more than the 512 data slabs of a pattern tree
 *  11  the operating system path is not iodata
 *  12  the operating system file cannot be opened or read
 *  13  the operating system file needs more than 65,535 nodes
 *  14  the operating system file needs more than 512 data slabs
 *
 * What each load read and lost (skipped lines, patterns not stored) is kept
 * in the state; load_info/0 hands it to the Erlang side, which reports
 * losses through the logger.
 * A failed load or upgrade leaves nothing allocated. An upgrade builds a new
 * state and never touches the old instance's one, which that instance's
 * unload releases.
 */
#include <stdint.h>
#include <string.h>

#include <erl_nif.h>

#include "kestrel_hints.h"
#include "morvik_client.h"

/* One entry of a table of prepared results. */
#define KESTREL_FIELDS 5 /* values of a record parse/1 reads */

typedef struct kestrel_result_slot {
    const morvik_keyvalue *record;        /* the class record; null marks a free slot */
    ERL_NIF_TERM list;                    /* its result list, in ua_state.terms; 0 for a record
                                             with templates, which calls build */
    const char *field[KESTREL_FIELDS];    /* the values parse/1 reads, by the index's field keys */
} kestrel_result_slot;

/* Open-addressing table from record address to prepared result list. */
typedef struct kestrel_results {
    kestrel_result_slot *slots; /* mask + 1 slots from enif_alloc, or null */
    size_t mask;                /* slot count - 1; the count is a power of two */
} kestrel_results;

/* The atoms parse/1 builds its maps of, made once at load (atoms belong to
 * no environment). */
#define KESTREL_DEVICE_TYPES 13
#define KESTREL_CLIENT_TYPES 9

typedef struct kestrel_atoms {
    ERL_NIF_TERM browser, os, device, bot, bot_name, source;
    ERL_NIF_TERM name, version, major, engine, type, family, brand, model, is_mobile, is_tablet;
    ERL_NIF_TERM ua, client_hints, undefined, true_, false_, unknown;
    ERL_NIF_TERM device_types[KESTREL_DEVICE_TYPES]; /* kestrel_device_types as atoms */
    ERL_NIF_TERM client_types[KESTREL_CLIENT_TYPES]; /* kestrel_client_types as atoms */
} kestrel_atoms;

typedef struct ua_state {
    morvik_index di;           /* device index, from the first load path; classify/1 */
    morvik_index bi;           /* browser index, from the second load path; browser_classify/1 */
    morvik_index oi;           /* operating system index, from a third path; empty without one */
    int has_os;                /* whether the load information named an operating system file */
    morvik_load_info dinfo;    /* what the device file's load read and lost */
    morvik_load_info binfo;    /* the same for the browser file */
    morvik_load_info oinfo;    /* and for the operating system file */
    ErlNifEnv *terms;          /* process-independent; holds every prepared term */
    kestrel_results dresults;  /* prepared lists and fields of the device index's records */
    kestrel_results bresults;  /* prepared lists and fields of the browser index's records */
    kestrel_results oresults;  /* fields of the operating system index's records */
    ERL_NIF_TERM text_device;  /* [{id, <<"textDevice">>}] */
    ERL_NIF_TERM ok;           /* the atom ok */
    kestrel_atoms atoms;       /* the keys and values of parse/1 */
} ua_state;

namespace {

/* Load and upgrade results; see the table at the top of the file. */
enum {
    KESTREL_LOAD_OK = 0,
    KESTREL_LOAD_BAD_INFO = 1,
    KESTREL_LOAD_BAD_DEVICE_PATH = 2,
    KESTREL_LOAD_BAD_BROWSER_PATH = 3,
    KESTREL_LOAD_NO_MEMORY = 4,
    KESTREL_LOAD_DEVICE_FILE = 5,
    KESTREL_LOAD_BROWSER_FILE = 6,
    KESTREL_LOAD_DEVICE_NODES = 7,
    KESTREL_LOAD_BROWSER_NODES = 8,
    KESTREL_LOAD_DEVICE_DATA = 9,
    KESTREL_LOAD_BROWSER_DATA = 10,
    KESTREL_LOAD_BAD_OS_PATH = 11,
    KESTREL_LOAD_OS_FILE = 12,
    KESTREL_LOAD_OS_NODES = 13,
    KESTREL_LOAD_OS_DATA = 14
};

/* Which file of the load information a result is about. */
enum kestrel_file { KESTREL_DEVICE, KESTREL_BROWSER, KESTREL_OS };

/* The load result for a file that failed to load, from why it failed. */
int kestrel_file_failure(const morvik_load_info *info, kestrel_file which)
{
    static const int codes[3][3] = {
        /* cannot load, nodes, data */
        {KESTREL_LOAD_DEVICE_FILE, KESTREL_LOAD_DEVICE_NODES, KESTREL_LOAD_DEVICE_DATA},
        {KESTREL_LOAD_BROWSER_FILE, KESTREL_LOAD_BROWSER_NODES, KESTREL_LOAD_BROWSER_DATA},
        {KESTREL_LOAD_OS_FILE, KESTREL_LOAD_OS_NODES, KESTREL_LOAD_OS_DATA},
    };
    switch (info->failure) {
    case MORVIK_LOAD_NODES: return codes[which][1];
    case MORVIK_LOAD_DATA: return codes[which][2];
    case MORVIK_LOAD_MEMORY: return KESTREL_LOAD_NO_MEMORY;
    default: return codes[which][0];
    }
}

/* The longest text an atom may hold. */
const size_t KESTREL_MAX_ATOM = 255;

/* Digit strings of up to this many significant digits fit an unsigned 64-bit
 * integer whatever the digits are (10^19 - 1 < 2^64). */
const size_t KESTREL_U64_DIGITS = 19;

/* ---- term helpers ------------------------------------------------------ */
/* The kestrel_ builders return 0 when memory runs out and leave nothing in
 * *out, so they serve the load's own environment too; make_value and
 * make_binary_string, used inside a call, raise error:enomem instead. */

ERL_NIF_TERM make_atom(ErlNifEnv *env, const char *name)
{
    ERL_NIF_TERM atom;
    if (enif_make_existing_atom(env, name, &atom, ERL_NIF_LATIN1))
        return atom;
    return enif_make_atom(env, name);
}

ERL_NIF_TERM kestrel_raise_enomem(ErlNifEnv *env)
{
    return enif_raise_exception(env, make_atom(env, "enomem"));
}

int kestrel_make_binary(ErlNifEnv *env, const char *s, ERL_NIF_TERM *out)
{
    size_t length = strlen(s);
    ErlNifBinary b;
    if (!enif_alloc_binary(length, &b))
        return 0;
    memcpy(b.data, s, length);
    *out = enif_make_binary(env, &b);
    return 1;
}

/* A binary holding the bytes of s without its NUL; error:enomem when the
 * binary cannot be allocated. */
ERL_NIF_TERM make_binary_string(ErlNifEnv *env, const char *s)
{
    ERL_NIF_TERM t;
    if (!kestrel_make_binary(env, s, &t))
        return kestrel_raise_enomem(env);
    return t;
}

/* [iolist, 0]: flattened, the bytes of iolist followed by one NUL. */
ERL_NIF_TERM make_eos(ErlNifEnv *env, const ERL_NIF_TERM iolist)
{
    return enif_make_list(env, 2, iolist, enif_make_int(env, 0));
}

/* Flattens iodata into a NUL-terminated text. Only a binary or a list is
 * iodata: inside [term, 0] a bare integer such as 47 would pass as the byte
 * "/", so it is refused before flattening. */
int kestrel_inspect_text(ErlNifEnv *env, ERL_NIF_TERM term, ErlNifBinary *text)
{
    if (!enif_is_binary(env, term) && !enif_is_list(env, term))
        return 0;
    return enif_inspect_iolist_as_binary(env, make_eos(env, term), text);
}

/* Room for a User-Agent given as a binary, copied onto the stack with its
 * NUL instead of being flattened into a new binary; nearly every real
 * User-Agent fits, and flattening costs a binary allocation per call. */
const size_t KESTREL_UA_STACK = 1024;

/* The User-Agent argument as a NUL-terminated text: a binary shorter than
 * cap is copied into buf, anything else goes through make_eos. The text
 * read is the same either way. Null when the argument is not iodata. */
const char *kestrel_ua_text(ErlNifEnv *env, ERL_NIF_TERM term, char *buf, size_t cap)
{
    ErlNifBinary text;
    if (enif_inspect_binary(env, term, &text) && text.size < cap) {
        memcpy(buf, text.data, text.size);
        buf[text.size] = '\0';
        return buf;
    }
    if (!kestrel_inspect_text(env, term, &text))
        return nullptr;
    /* The flattened text ends in the NUL that make_eos appended. */
    return reinterpret_cast<const char *>(text.data);
}

/* One or more decimal digits and nothing else. */
int is_number(const char *s)
{
    if (*s == '\0')
        return 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9')
            return 0;
    }
    return 1;
}

/* The integer of a digit string too long for 64 bits. The digits are folded
 * into 32-bit limbs nine at a time (10^9 < 2^32), and the limbs are handed to
 * the runtime as a big integer in the external term format, the one way a NIF
 * can make an integer wider than 64 bits. */
int kestrel_make_bignum(ErlNifEnv *env, const char *digits, size_t n, ERL_NIF_TERM *out)
{
    /* Each group of nine digits adds less than 30 bits: one limb, plus one
     * for the first group. */
    size_t cap = n / 9 + 2;
    size_t ext_cap = 7 + cap * 4; /* 131, tag, 4-byte length, sign, bytes */
    unsigned char *block = static_cast<unsigned char *>(enif_alloc(cap * 4 + ext_cap));
    if (!block)
        return 0;
    uint32_t *limbs = reinterpret_cast<uint32_t *>(block);
    unsigned char *ext = block + cap * 4;

    size_t used = 0;
    size_t i = 0;
    size_t group = n % 9 ? n % 9 : 9;
    while (i < n) {
        uint32_t chunk = 0;
        uint32_t scale = 1;
        for (size_t k = 0; k < group; k++) {
            chunk = chunk * 10 + static_cast<uint32_t>(digits[i + k] - '0');
            scale *= 10;
        }
        i += group;
        group = 9;
        uint64_t carry = chunk;
        for (size_t l = 0; l < used; l++) {
            uint64_t t = static_cast<uint64_t>(limbs[l]) * scale + carry;
            limbs[l] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        /* carry < 2^32 here, and cap bounds the limbs a value of n digits
         * can need, so the test never drops a limb. */
        if (carry && used < cap)
            limbs[used++] = static_cast<uint32_t>(carry);
    }

    size_t nbytes = used * 4;
    while (nbytes > 0 && ((limbs[(nbytes - 1) / 4] >> (8 * ((nbytes - 1) % 4))) & 0xff) == 0)
        nbytes--;

    size_t o = 0;
    ext[o++] = 131;
    if (nbytes <= 255) {
        ext[o++] = 110; /* SMALL_BIG_EXT */
        ext[o++] = static_cast<unsigned char>(nbytes);
    } else {
        ext[o++] = 111; /* LARGE_BIG_EXT */
        ext[o++] = static_cast<unsigned char>(nbytes >> 24);
        ext[o++] = static_cast<unsigned char>(nbytes >> 16);
        ext[o++] = static_cast<unsigned char>(nbytes >> 8);
        ext[o++] = static_cast<unsigned char>(nbytes);
    }
    ext[o++] = 0; /* sign: non-negative */
    for (size_t j = 0; j < nbytes && o < ext_cap; j++)
        ext[o++] = static_cast<unsigned char>(limbs[j / 4] >> (8 * (j % 4)));

    size_t read = enif_binary_to_term(env, ext, o, out, 0);
    enif_free(block);
    return read != 0;
}

/* The exact value of a digit string (is_number holds). */
int kestrel_make_integer(ErlNifEnv *env, const char *s, ERL_NIF_TERM *out)
{
    while (*s == '0' && s[1] != '\0')
        s++;
    size_t n = strlen(s);
    if (n > KESTREL_U64_DIGITS)
        return kestrel_make_bignum(env, s, n, out);
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v <= static_cast<uint64_t>(INT64_MAX))
        *out = enif_make_int64(env, static_cast<ErlNifSInt64>(v));
    else
        *out = enif_make_uint64(env, static_cast<ErlNifUInt64>(v));
    return 1;
}

int kestrel_make_value(ErlNifEnv *env, const char *key, const char *s, ERL_NIF_TERM *out)
{
    if (!s) {
        *out = make_atom(env, "undefined");
        return 1;
    }
    if (strcmp(s, "false") == 0 || strcmp(s, "true") == 0) {
        *out = make_atom(env, s);
        return 1;
    }
    if (is_number(s) && strcmp(key, "id") != 0 && strcmp(key, "model") != 0)
        return kestrel_make_integer(env, s, out);
    return kestrel_make_binary(env, s, out);
}

/* The term of value s under key; error:enomem when it cannot be built. */
ERL_NIF_TERM make_value(ErlNifEnv *env, const char *key, const char *s)
{
    ERL_NIF_TERM t;
    if (!kestrel_make_value(env, key, s, &t))
        return kestrel_raise_enomem(env);
    return t;
}

int kestrel_make_key(ErlNifEnv *env, const char *key, ERL_NIF_TERM *out)
{
    if (strlen(key) > KESTREL_MAX_ATOM)
        return kestrel_make_binary(env, key, out);
    *out = make_atom(env, key);
    return 1;
}

/* The record's tuples in front of tl: pairs last to first, then id. */
int kestrel_record_list(ErlNifEnv *env, const morvik_keyvalue *kvd, ERL_NIF_TERM tl, ERL_NIF_TERM *out)
{
    ERL_NIF_TERM value;
    if (!kestrel_make_value(env, "id", kvd->id, &value))
        return 0;
    ERL_NIF_TERM list = enif_make_list_cell(env, enif_make_tuple2(env, make_atom(env, "id"), value), tl);
    for (uint16_t i = 0; i < kvd->size; i++) {
        const char *key = kvd->keys[i] ? kvd->keys[i] : "";
        ERL_NIF_TERM k;
        if (!kestrel_make_key(env, key, &k) || !kestrel_make_value(env, key, kvd->values[i], &value))
            return 0;
        list = enif_make_list_cell(env, enif_make_tuple2(env, k, value), list);
    }
    *out = list;
    return 1;
}

/* ---- prepared results -------------------------------------------------- */

size_t kestrel_hash_record(const morvik_keyvalue *record, size_t mask)
{
    /* Records are at least 8-byte aligned; drop those bits, then mix. */
    uint64_t h = reinterpret_cast<uintptr_t>(record) >> 3;
    h *= UINT64_C(0x9E3779B97F4A7C15);
    return static_cast<size_t>(h >> 32) & mask;
}

/* The slot of record, or null when the table has none. */
const kestrel_result_slot *kestrel_find_slot(const kestrel_results *results, const morvik_keyvalue *record)
{
    if (!results->slots)
        return nullptr;
    for (size_t i = kestrel_hash_record(record, results->mask);; i = (i + 1) & results->mask) {
        const kestrel_result_slot *slot = &results->slots[i];
        if (slot->record == record)
            return slot;
        if (!slot->record)
            return nullptr;
    }
}

/* The prepared list of record, or 0 when the table has none. */
int kestrel_find_result(const kestrel_results *results, const morvik_keyvalue *record, ERL_NIF_TERM *out)
{
    const kestrel_result_slot *slot = kestrel_find_slot(results, record);
    if (!slot || !slot->list)
        return 0;
    *out = slot->list;
    return 1;
}

/* Whether a record holds a value template of its index, so that its result
 * depends on the User-Agent and cannot be prepared. */
int kestrel_has_template(const morvik_index *index, const morvik_keyvalue *record)
{
    for (uint16_t i = 0; i < record->size; i++) {
        if (morvik_is_template(index, record->values[i]))
            return 1;
    }
    return 0;
}

/* The keys of the values parse/1 reads from each index's records. */
const char *const kestrel_device_fields[KESTREL_FIELDS] = {"device_type", "vendor", "model", "is_tablet", nullptr};
const char *const kestrel_browser_fields[KESTREL_FIELDS] = {"browser", "version", "engine", "client_type",
                                                            "is_crawler"};
const char *const kestrel_os_fields[KESTREL_FIELDS] = {"os", "os_version", "os_family", nullptr, nullptr};

/* Enters record once, with its prepared list unless it has templates (or
 * lists are not wanted) and the values of the field keys; the table always
 * keeps a free slot, so probing ends. */
int kestrel_add_result(ErlNifEnv *terms, const morvik_index *index, kestrel_results *results,
                       const morvik_keyvalue *record, const char *const *fields, int lists)
{
    size_t i = kestrel_hash_record(record, results->mask);
    for (; results->slots[i].record; i = (i + 1) & results->mask) {
        if (results->slots[i].record == record)
            return 1;
    }
    kestrel_result_slot *slot = &results->slots[i];
    ERL_NIF_TERM list = 0;
    if (lists && !kestrel_has_template(index, record) &&
        !kestrel_record_list(terms, record, enif_make_list(terms, 0), &list))
        return 0;
    slot->record = record;
    slot->list = list;
    for (int f = 0; f < KESTREL_FIELDS; f++) slot->field[f] = fields[f] ? morvik_get_kvalue(record, fields[f]) : nullptr;
    return 1;
}

/* Calls f on every node of the index's tree that carries a payload. Node
 * slabs are zero-filled, so slots never handed out carry none. */
template <typename F>
int kestrel_each_payload(const morvik_index *index, F f)
{
    const dtree_dt_index *h = &index->dti;
    for (size_t s = 0; s < h->slab_count && s < DTREE_MAX_SLABS; s++) {
        for (size_t n = 0; n < DTREE_SLAB_NODES; n++) {
            const dtree_dt_node *node = &h->slabs[s][n];
            if ((node->flags & DTREE_FLAG_TOKEN) && node->payload) {
                if (!f(static_cast<const morvik_keyvalue *>(node->payload)))
                    return 0;
            }
        }
    }
    return 1;
}

/* Builds the table of every record the index can hand out: the values of
 * the field keys, and the prepared result lists when lists is set. */
int kestrel_prepare_results(ErlNifEnv *terms, const morvik_index *index, kestrel_results *results,
                            const char *const *fields, int lists)
{
    size_t count = 1; /* the error record */
    kestrel_each_payload(index, [&count](const morvik_keyvalue *) {
        count++;
        return 1;
    });
    size_t slots = 2;
    while (slots < 2 * count)
        slots *= 2;
    results->slots = static_cast<kestrel_result_slot *>(enif_alloc(slots * sizeof(kestrel_result_slot)));
    if (!results->slots)
        return 0;
    memset(results->slots, 0, slots * sizeof(kestrel_result_slot));
    results->mask = slots - 1;
    if (!kestrel_add_result(terms, index, results, &index->error, fields, lists))
        return 0;
    return kestrel_each_payload(index, [terms, index, results, fields, lists](const morvik_keyvalue *record) {
        return kestrel_add_result(terms, index, results, record, fields, lists);
    });
}

/* ---- classification ---------------------------------------------------- */

/* Classifies ua against index and puts the winner's tuples in front of tl.
 * With tl empty and a prepared list for the winner, the result is a copy of
 * that list. Otherwise the tuples are built here, templates expanded against
 * ua. Returns an exception term when a value cannot be built; the caller
 * must return that term as it is. */
ERL_NIF_TERM ua_do_classify(ErlNifEnv *env, const morvik_index *index, const kestrel_results *results,
                            const char *ua, ERL_NIF_TERM tl)
{
    morvik_match m;
    const morvik_keyvalue *kvd = morvik_classify_match(index, ua, &m);
    if (!kvd)
        return tl;
    ERL_NIF_TERM list;
    if (enif_is_empty_list(env, tl) && kestrel_find_result(results, kvd, &list))
        return enif_make_copy(env, list);

    ERL_NIF_TERM value = make_value(env, "id", kvd->id);
    if (enif_is_exception(env, value))
        return value;
    list = enif_make_list_cell(env, enif_make_tuple2(env, make_atom(env, "id"), value), tl);
    char expanded[MORVIK_TEMPLATE_MAX + 1];
    for (uint16_t i = 0; i < kvd->size; i++) {
        const char *key = kvd->keys[i] ? kvd->keys[i] : "";
        ERL_NIF_TERM k = strlen(key) > KESTREL_MAX_ATOM ? make_binary_string(env, key) : make_atom(env, key);
        if (enif_is_exception(env, k))
            return k;
        const char *v = morvik_expand_value(index, kvd->values[i], ua, &m, expanded, sizeof expanded);
        value = make_value(env, key, v);
        if (enif_is_exception(env, value))
            return value;
        list = enif_make_list_cell(env, enif_make_tuple2(env, k, value), list);
    }
    return list;
}

/* The text-browser rule of classify/1: exact case, "Lynx" only as a prefix. */
int kestrel_is_text_device(const char *ua)
{
    return strncmp(ua, "Lynx", 4) == 0 || strstr(ua, "Series60/") != nullptr ||
           strstr(ua, "Series50/") != nullptr;
}

/* The shared body of both calls; text_rule selects classify/1's extra rule. */
ERL_NIF_TERM kestrel_classify_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int device,
                                   int text_rule)
{
    if (argc != 1)
        return enif_make_badarg(env);
    char buf[KESTREL_UA_STACK];
    const char *ua = kestrel_ua_text(env, argv[0], buf, sizeof buf);
    if (!ua)
        return enif_make_badarg(env);
    const ua_state *state = static_cast<const ua_state *>(enif_priv_data(env));
    if (!state)
        return enif_raise_exception(
            env, enif_make_tuple2(env, make_atom(env, "not_loaded"), make_atom(env, "kestrel")));

    ERL_NIF_TERM list;
    if (text_rule && kestrel_is_text_device(ua)) {
        list = enif_make_copy(env, state->text_device);
    } else {
        list = device ? ua_do_classify(env, &state->di, &state->dresults, ua, enif_make_list(env, 0))
                      : ua_do_classify(env, &state->bi, &state->bresults, ua, enif_make_list(env, 0));
        if (enif_is_exception(env, list))
            return list;
    }
    return enif_make_tuple2(env, state->ok, list);
}

ERL_NIF_TERM ua_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_classify_call(env, argc, argv, 1, 1);
}

ERL_NIF_TERM ua_browser_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_classify_call(env, argc, argv, 0, 0);
}

/* ---- lifecycle --------------------------------------------------------- */

/* Releases everything a state holds; each part may be absent. */
void kestrel_free_state(ua_state *state)
{
    morvik_free(&state->di);
    morvik_free(&state->bi);
    morvik_free(&state->oi);
    if (state->dresults.slots)
        enif_free(state->dresults.slots);
    if (state->bresults.slots)
        enif_free(state->bresults.slots);
    if (state->oresults.slots)
        enif_free(state->oresults.slots);
    if (state->terms)
        enif_free_env(state->terms);
    enif_free(state);
}

/* The vocabulary of device_type and client_type, which parse/1 gives as
 * atoms; a value outside it gives unknown (devices) or undefined (clients). */
const char *const kestrel_device_types[KESTREL_DEVICE_TYPES] = {
    "smartphone", "feature_phone", "tablet", "desktop", "tv",  "console", "wearable",
    "ereader",    "car",           "media_player", "camera", "bot", "unknown"};
const char *const kestrel_client_types[KESTREL_CLIENT_TYPES] = {
    "browser", "mobile_app", "in_app_browser", "webview", "library", "feed_reader", "media_player", "email_client",
    "bot"};

void kestrel_make_atoms(ErlNifEnv *env, kestrel_atoms *a)
{
    for (int i = 0; i < KESTREL_DEVICE_TYPES; i++) a->device_types[i] = make_atom(env, kestrel_device_types[i]);
    for (int i = 0; i < KESTREL_CLIENT_TYPES; i++) a->client_types[i] = make_atom(env, kestrel_client_types[i]);
    a->browser = make_atom(env, "browser");
    a->os = make_atom(env, "os");
    a->device = make_atom(env, "device");
    a->bot = make_atom(env, "bot");
    a->bot_name = make_atom(env, "bot_name");
    a->source = make_atom(env, "source");
    a->name = make_atom(env, "name");
    a->version = make_atom(env, "version");
    a->major = make_atom(env, "major");
    a->engine = make_atom(env, "engine");
    a->type = make_atom(env, "type");
    a->family = make_atom(env, "family");
    a->brand = make_atom(env, "brand");
    a->model = make_atom(env, "model");
    a->is_mobile = make_atom(env, "is_mobile");
    a->is_tablet = make_atom(env, "is_tablet");
    a->ua = make_atom(env, "ua");
    a->client_hints = make_atom(env, "client_hints");
    a->undefined = make_atom(env, "undefined");
    a->true_ = make_atom(env, "true");
    a->false_ = make_atom(env, "false");
    a->unknown = make_atom(env, "unknown");
}

/* Loads one file of the load information into index; 0 or its failure code. */
int kestrel_load_index(morvik_index *index, morvik_load_info *info, const ErlNifBinary *path, kestrel_file which)
{
    if (morvik_load_file_info(index, reinterpret_cast<const char *>(path->data), info) < 0)
        return kestrel_file_failure(info, which);
    return KESTREL_LOAD_OK;
}

/* Builds a complete state from {DevicePath, BrowserPath[, OsPath]}, or
 * nothing. */
int kestrel_load_state(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    int arity = 0;
    const ERL_NIF_TERM *tuple = nullptr;
    if (!enif_get_tuple(env, info, &arity, &tuple) || (arity != 2 && arity != 3))
        return KESTREL_LOAD_BAD_INFO;

    /* The binaries live in env until the callback returns, which is as long
     * as the loader needs the paths. */
    ErlNifBinary dtree, btree, otree;
    if (!kestrel_inspect_text(env, tuple[0], &dtree))
        return KESTREL_LOAD_BAD_DEVICE_PATH;
    if (!kestrel_inspect_text(env, tuple[1], &btree))
        return KESTREL_LOAD_BAD_BROWSER_PATH;
    if (arity == 3 && !kestrel_inspect_text(env, tuple[2], &otree))
        return KESTREL_LOAD_BAD_OS_PATH;

    ua_state *state = static_cast<ua_state *>(enif_alloc(sizeof(ua_state)));
    if (!state)
        return KESTREL_LOAD_NO_MEMORY;
    memset(state, 0, sizeof *state);
    morvik_init_index(&state->di);
    morvik_init_index(&state->bi);
    morvik_init_index(&state->oi);
    state->has_os = arity == 3;

    /* A failing load leaves its index empty, so freeing the whole state
     * releases exactly what loaded before it. */
    int code = kestrel_load_index(&state->di, &state->dinfo, &dtree, KESTREL_DEVICE);
    if (code == KESTREL_LOAD_OK)
        code = kestrel_load_index(&state->bi, &state->binfo, &btree, KESTREL_BROWSER);
    if (code == KESTREL_LOAD_OK && state->has_os)
        code = kestrel_load_index(&state->oi, &state->oinfo, &otree, KESTREL_OS);
    if (code != KESTREL_LOAD_OK) {
        kestrel_free_state(state);
        return code;
    }

    state->terms = enif_alloc_env();
    if (!state->terms ||
        !kestrel_prepare_results(state->terms, &state->di, &state->dresults, kestrel_device_fields, 1) ||
        !kestrel_prepare_results(state->terms, &state->bi, &state->bresults, kestrel_browser_fields, 1) ||
        !kestrel_prepare_results(state->terms, &state->oi, &state->oresults, kestrel_os_fields, 0) ||
        !kestrel_make_binary(state->terms, "textDevice", &state->text_device)) {
        kestrel_free_state(state);
        return KESTREL_LOAD_NO_MEMORY;
    }
    state->text_device = enif_make_list1(
        state->terms, enif_make_tuple2(state->terms, make_atom(state->terms, "id"), state->text_device));
    state->ok = make_atom(state->terms, "ok");
    kestrel_make_atoms(state->terms, &state->atoms);
    *priv = state;
    return KESTREL_LOAD_OK;
}

int on_load(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    return kestrel_load_state(env, priv, info);
}

/* The old instance keeps its state (old_priv is not touched) until its own
 * unload; the new instance gets a state of its own. */
int on_upgrade(ErlNifEnv *env, void **new_priv, void **old_priv, ERL_NIF_TERM info)
{
    (void)old_priv;
    return kestrel_load_state(env, new_priv, info);
}

void on_unload(ErlNifEnv *env, void *priv)
{
    (void)env;
    if (priv)
        kestrel_free_state(static_cast<ua_state *>(priv));
}

/* ---- parse/1 ------------------------------------------------------------ */

/* The request headers parse/1 reads, by their names in lower case. */
enum kestrel_header {
    KESTREL_H_UA,
    KESTREL_H_CH_UA,
    KESTREL_H_FULL_LIST,
    KESTREL_H_MOBILE,
    KESTREL_H_PLATFORM,
    KESTREL_H_PLATFORM_VERSION,
    KESTREL_H_MODEL,
    KESTREL_H_COUNT
};

const char *const kestrel_header_names[KESTREL_H_COUNT] = {
    "user-agent",         "sec-ch-ua",          "sec-ch-ua-full-version-list", "sec-ch-ua-mobile",
    "sec-ch-ua-platform", "sec-ch-ua-platform-version", "sec-ch-ua-model"};

/* The headers of one request that parse/1 reads; the first of a name counts. */
struct kestrel_request {
    ErlNifBinary value[KESTREL_H_COUNT];
    int have[KESTREL_H_COUNT];
};

/* iodata as its bytes, without a NUL: 0 when it is no iodata. */
int kestrel_inspect_iodata(ErlNifEnv *env, ERL_NIF_TERM term, ErlNifBinary *out)
{
    if (enif_inspect_binary(env, term, out))
        return 1;
    return enif_is_list(env, term) && enif_inspect_iolist_as_binary(env, term, out);
}

/* One header {Name, Value}: 0 when the name, or the value of a header
 * parse/1 reads, is no iodata. Values of other headers are not looked at. */
int kestrel_take_header(ErlNifEnv *env, ERL_NIF_TERM name, ERL_NIF_TERM value, kestrel_request *req)
{
    ErlNifBinary n;
    if (!kestrel_inspect_iodata(env, name, &n))
        return 0;
    for (int i = 0; i < KESTREL_H_COUNT; i++) {
        const char *want = kestrel_header_names[i];
        if (n.size != strlen(want) || strncasecmp(reinterpret_cast<const char *>(n.data), want, n.size) != 0)
            continue;
        ErlNifBinary v;
        if (!kestrel_inspect_iodata(env, value, &v))
            return 0;
        if (!req->have[i]) {
            req->value[i] = v;
            req->have[i] = 1;
        }
        return 1;
    }
    return 1;
}

/* Reads a map of headers, or a list of {Name, Value}; 0 on anything else. */
int kestrel_take_headers(ErlNifEnv *env, ERL_NIF_TERM headers, kestrel_request *req)
{
    memset(req, 0, sizeof *req);
    if (enif_is_map(env, headers)) {
        ErlNifMapIterator it;
        if (!enif_map_iterator_create(env, headers, &it, ERL_NIF_MAP_ITERATOR_FIRST))
            return 0;
        int ok = 1;
        ERL_NIF_TERM k, v;
        while (ok && enif_map_iterator_get_pair(env, &it, &k, &v)) {
            ok = kestrel_take_header(env, k, v, req);
            enif_map_iterator_next(env, &it);
        }
        enif_map_iterator_destroy(env, &it);
        return ok;
    }
    ERL_NIF_TERM head, tail = headers;
    while (enif_get_list_cell(env, tail, &head, &tail)) {
        int arity = 0;
        const ERL_NIF_TERM *pair = nullptr;
        if (!enif_get_tuple(env, head, &arity, &pair) || arity != 2 || !kestrel_take_header(env, pair[0], pair[1], req))
            return 0;
    }
    return enif_is_empty_list(env, tail);
}

/* Whether the argument of parse/1 is a set of headers rather than a
 * User-Agent: a map, or a list whose first element is a tuple. */
int kestrel_is_headers(ErlNifEnv *env, ERL_NIF_TERM arg)
{
    ERL_NIF_TERM head, tail;
    return enif_is_map(env, arg) || (enif_get_list_cell(env, arg, &head, &tail) && enif_is_tuple(env, head));
}

/* One index's winner, where it matched, and the values parse/1 reads. */
struct kestrel_hit {
    const morvik_index *index;
    const morvik_keyvalue *kv;
    const kestrel_result_slot *slot; /* null for a record the table lacks */
    morvik_match m;
};

kestrel_hit kestrel_classify_hit(const morvik_index *index, const kestrel_results *results, const char *ua)
{
    kestrel_hit h;
    h.index = index;
    h.kv = morvik_classify_match(index, ua, &h.m);
    h.slot = kestrel_find_slot(results, h.kv);
    return h;
}

/* Field f of the winner (f indexes the index's field keys, whose name is
 * key), templates expanded into buf; null when the record lacks it, it has
 * no value or expands to nothing. */
const char *kestrel_hit_value(const kestrel_hit &h, int f, const char *key, const char *ua, char *buf)
{
    const char *v = h.slot ? h.slot->field[f] : morvik_get_kvalue(h.kv, key);
    if (!v)
        return nullptr;
    v = morvik_expand_value(h.index, v, ua, &h.m, buf, MORVIK_TEMPLATE_MAX + 1);
    return v && *v ? v : nullptr;
}

/* The version right after the winner's match, for records that name none. */
const char *kestrel_hit_version(const kestrel_hit &h, int f, const char *key, const char *ua, char *buf)
{
    const char *v = kestrel_hit_value(h, f, key, ua, buf);
    if (v || h.kv == &h.index->error)
        return v;
    return morvik_expand_template("${version}", ua, &h.m, buf, MORVIK_TEMPLATE_MAX + 1);
}

/* A binary of s, or undefined for null; 0 when memory runs out. */
int kestrel_text_term(ErlNifEnv *env, const kestrel_atoms *a, const char *s, ERL_NIF_TERM *out)
{
    if (!s) {
        *out = a->undefined;
        return 1;
    }
    size_t n = strlen(s);
    unsigned char *b = enif_make_new_binary(env, n, out);
    if (!b)
        return 0;
    memcpy(b, s, n);
    return 1;
}

/* The leading number of a version as an integer, else undefined. */
ERL_NIF_TERM kestrel_major(ErlNifEnv *env, const kestrel_atoms *a, const char *version)
{
    if (!version || *version < '0' || *version > '9')
        return a->undefined;
    long v = 0;
    for (int i = 0; i < 9 && version[i] >= '0' && version[i] <= '9'; i++) v = v * 10 + (version[i] - '0');
    return enif_make_long(env, v);
}

ERL_NIF_TERM kestrel_vocabulary(const ERL_NIF_TERM *atoms, const char *const *names, int n, const char *s,
                                ERL_NIF_TERM otherwise)
{
    for (int i = 0; s && i < n; i++) {
        if (strcmp(s, names[i]) == 0)
            return atoms[i];
    }
    return otherwise;
}

bool kestrel_eq(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

/* The lineage of a system named by a hint, for an os the User-Agent did not
 * name itself. */
const char *kestrel_os_family(const char *os)
{
    static const struct {
        const char *os, *family;
    } families[] = {{"Windows", "Windows"}, {"macOS", "macOS"}, {"Android", "Android"}, {"iOS", "iOS"},
                    {"Linux", "Linux"},     {"ChromeOS", "Linux"}, {"Fuchsia", "Fuchsia"}};
    for (const auto &f : families) {
        if (strcmp(os, f.os) == 0)
            return f.family;
    }
    return nullptr;
}

/* Everything parse/1 says about one request, as C strings and flags, before
 * it becomes a map. */
struct kestrel_parsed {
    char buf[12][MORVIK_TEMPLATE_MAX + 1];
    const char *browser, *browser_version, *engine, *client_type;
    const char *os, *os_version, *os_family;
    const char *device_type, *brand, *model;
    int is_mobile, is_tablet, bot, from_hints;
};

void kestrel_parse_ua(const ua_state *state, const char *ua, kestrel_parsed *p)
{
    kestrel_hit d = kestrel_classify_hit(&state->di, &state->dresults, ua);
    kestrel_hit b = kestrel_classify_hit(&state->bi, &state->bresults, ua);
    p->device_type = kestrel_hit_value(d, 0, "device_type", ua, p->buf[0]);
    p->brand = kestrel_hit_value(d, 1, "vendor", ua, p->buf[1]);
    p->model = kestrel_hit_value(d, 2, "model", ua, p->buf[2]);
    p->browser = kestrel_hit_value(b, 0, "browser", ua, p->buf[3]);
    p->browser_version = p->browser ? kestrel_hit_version(b, 1, "version", ua, p->buf[4]) : nullptr;
    p->engine = kestrel_hit_value(b, 2, "engine", ua, p->buf[5]);
    p->client_type = kestrel_hit_value(b, 3, "client_type", ua, p->buf[6]);
    p->os = p->os_version = p->os_family = nullptr;
    if (state->has_os) {
        kestrel_hit o = kestrel_classify_hit(&state->oi, &state->oresults, ua);
        p->os = kestrel_hit_value(o, 0, "os", ua, p->buf[7]);
        p->os_version = kestrel_hit_value(o, 1, "os_version", ua, p->buf[8]);
        p->os_family = kestrel_hit_value(o, 2, "os_family", ua, p->buf[9]);
    }
    p->is_tablet = kestrel_eq(p->device_type, "tablet") ||
                   kestrel_eq(kestrel_hit_value(d, 3, "is_tablet", ua, p->buf[10]), "true");
    p->is_mobile = kestrel_eq(p->device_type, "smartphone") || kestrel_eq(p->device_type, "feature_phone");
    p->bot = kestrel_eq(p->device_type, "bot") ||
             kestrel_eq(kestrel_hit_value(b, 4, "is_crawler", ua, p->buf[10]), "true");
    p->from_hints = 0;
}

/* Client Hints win over the User-Agent for what they say. */
void kestrel_apply_hints(const ua_state *state, const kestrel_hints *h, kestrel_parsed *p)
{
    if (h->have_brand) {
        if (!kestrel_eq(p->browser, h->brand) || h->brand_version[0])
            p->browser_version = h->brand_version[0] ? h->brand_version : nullptr;
        p->browser = h->brand;
        if (!p->engine)
            p->engine = "Blink"; /* only Chromium's browsers send the hints */
        if (!p->client_type)
            p->client_type = "browser";
        p->from_hints = 1;
    }
    if (h->have_platform) {
        if (!kestrel_eq(p->os, h->platform)) {
            p->os_version = nullptr;
            p->os_family = kestrel_os_family(h->platform);
        }
        p->os = h->platform;
        if (h->have_platform_version)
            p->os_version = h->platform_version;
        p->from_hints = 1;
    }
    if (h->mobile >= 0) {
        p->is_mobile = h->mobile;
        if (h->mobile && !kestrel_eq(p->device_type, "smartphone") && !kestrel_eq(p->device_type, "feature_phone")) {
            p->device_type = "smartphone";
            p->is_tablet = 0;
        } else if (!h->mobile && kestrel_eq(p->device_type, "smartphone")) {
            p->device_type = "tablet"; /* an Android browser without the mobile view */
            p->is_tablet = 1;
        }
        p->from_hints = 1;
    }
    if (h->have_model) {
        p->model = h->model;
        /* The model code tells the brand where a pattern knows it. */
        kestrel_hit m = kestrel_classify_hit(&state->di, &state->dresults, h->model);
        const char *brand = kestrel_hit_value(m, 1, "vendor", h->model, p->buf[11]);
        if (brand)
            p->brand = brand;
        p->from_hints = 1;
    }
}

ERL_NIF_TERM kestrel_parsed_map(ErlNifEnv *env, const ua_state *state, const kestrel_parsed *p)
{
    const kestrel_atoms *a = &state->atoms;
    ERL_NIF_TERM t[8];
    int ok = kestrel_text_term(env, a, p->browser, &t[0]) && kestrel_text_term(env, a, p->browser_version, &t[1]) &&
             kestrel_text_term(env, a, p->engine, &t[2]) && kestrel_text_term(env, a, p->os, &t[3]) &&
             kestrel_text_term(env, a, p->os_version, &t[4]) && kestrel_text_term(env, a, p->os_family, &t[5]) &&
             kestrel_text_term(env, a, p->brand, &t[6]) && kestrel_text_term(env, a, p->model, &t[7]);
    if (!ok)
        return kestrel_raise_enomem(env);
    ERL_NIF_TERM maps[3], out;
    ERL_NIF_TERM bkeys[] = {a->name, a->version, a->major, a->engine, a->type};
    ERL_NIF_TERM bvals[] = {t[0], t[1], kestrel_major(env, a, p->browser_version), t[2],
                            kestrel_vocabulary(a->client_types, kestrel_client_types, KESTREL_CLIENT_TYPES,
                                               p->client_type, a->undefined)};
    ERL_NIF_TERM okeys[] = {a->name, a->version, a->major, a->family};
    ERL_NIF_TERM ovals[] = {t[3], t[4], kestrel_major(env, a, p->os_version), t[5]};
    ERL_NIF_TERM dkeys[] = {a->type, a->brand, a->model, a->is_mobile, a->is_tablet};
    ERL_NIF_TERM dvals[] = {kestrel_vocabulary(a->device_types, kestrel_device_types, KESTREL_DEVICE_TYPES,
                                               p->device_type, a->unknown),
                            t[6], t[7], p->is_mobile ? a->true_ : a->false_, p->is_tablet ? a->true_ : a->false_};
    if (!enif_make_map_from_arrays(env, bkeys, bvals, 5, &maps[0]) ||
        !enif_make_map_from_arrays(env, okeys, ovals, 4, &maps[1]) ||
        !enif_make_map_from_arrays(env, dkeys, dvals, 5, &maps[2]))
        return enif_make_badarg(env);
    ERL_NIF_TERM bot_name = a->undefined;
    if (p->bot && p->browser && !kestrel_text_term(env, a, p->browser, &bot_name))
        return kestrel_raise_enomem(env);
    ERL_NIF_TERM keys[] = {a->browser, a->os, a->device, a->bot, a->bot_name, a->source};
    ERL_NIF_TERM vals[] = {maps[0], maps[1], maps[2], p->bot ? a->true_ : a->false_, bot_name,
                           p->from_hints ? a->client_hints : a->ua};
    if (!enif_make_map_from_arrays(env, keys, vals, 6, &out))
        return enif_make_badarg(env);
    return out;
}

/* parse/1: a User-Agent (iodata) or request headers (a map, or a list
 * of {Name, Value}) to the map of kestrel:parse/1. */
ERL_NIF_TERM ua_parse(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    if (argc != 1)
        return enif_make_badarg(env);
    const ua_state *state = static_cast<const ua_state *>(enif_priv_data(env));
    if (!state)
        return enif_raise_exception(
            env, enif_make_tuple2(env, make_atom(env, "not_loaded"), make_atom(env, "kestrel")));

    char stack[KESTREL_UA_STACK];
    char *heap = nullptr;
    const char *ua = nullptr;
    kestrel_hints hints;
    kestrel_hints_init(&hints);
    if (kestrel_is_headers(env, argv[0])) {
        kestrel_request req;
        if (!kestrel_take_headers(env, argv[0], &req))
            return enif_make_badarg(env);
        ua = "";
        if (req.have[KESTREL_H_UA]) {
            /* The text ends at the value's end, or at a NUL inside it. */
            const ErlNifBinary &v = req.value[KESTREL_H_UA];
            char *text = stack;
            if (v.size >= sizeof stack) {
                heap = static_cast<char *>(enif_alloc(v.size + 1));
                if (!heap)
                    return kestrel_raise_enomem(env);
                text = heap;
            }
            memcpy(text, v.data, v.size);
            text[v.size] = '\0';
            ua = text;
        }
        auto hint = [&req](int i, size_t *n) -> const char * {
            *n = req.have[i] ? req.value[i].size : 0;
            return req.have[i] ? reinterpret_cast<const char *>(req.value[i].data) : nullptr;
        };
        size_t n[KESTREL_H_COUNT];
        const char *v[KESTREL_H_COUNT];
        for (int i = 0; i < KESTREL_H_COUNT; i++) v[i] = hint(i, &n[i]);
        kestrel_hints_parse(&hints, v[KESTREL_H_CH_UA], n[KESTREL_H_CH_UA], v[KESTREL_H_FULL_LIST],
                            n[KESTREL_H_FULL_LIST], v[KESTREL_H_MOBILE], n[KESTREL_H_MOBILE], v[KESTREL_H_PLATFORM],
                            n[KESTREL_H_PLATFORM], v[KESTREL_H_PLATFORM_VERSION], n[KESTREL_H_PLATFORM_VERSION],
                            v[KESTREL_H_MODEL], n[KESTREL_H_MODEL]);
    } else {
        ua = kestrel_ua_text(env, argv[0], stack, sizeof stack);
        if (!ua)
            return enif_make_badarg(env);
    }

    kestrel_parsed parsed;
    kestrel_parse_ua(state, ua, &parsed);
    kestrel_apply_hints(state, &hints, &parsed);
    ERL_NIF_TERM result = kestrel_parsed_map(env, state, &parsed);
    if (heap)
        enif_free(heap);
    return result;
}

/* ---- load statistics --------------------------------------------------- */

ERL_NIF_TERM kestrel_put(ErlNifEnv *env, ERL_NIF_TERM map, const char *key, ERL_NIF_TERM value)
{
    ERL_NIF_TERM out = map;
    enif_make_map_put(env, map, make_atom(env, key), value, &out);
    return out;
}

/* What one file's load read and lost, and the size of its index. */
ERL_NIF_TERM kestrel_info_map(ErlNifEnv *env, const morvik_load_info *info, const morvik_index *index)
{
    const struct {
        const char *key;
        long value;
    } counts[] = {
        {"lines", info->lines},
        {"entries", info->entries},
        {"stored", info->stored},
        {"duplicates", info->duplicates},
        {"blank_lines", info->blank_lines},
        {"bad_lines", info->bad_lines},
        {"overlong_lines", info->overlong_lines},
        {"long_patterns", info->long_patterns},
        {"unstored", info->unstored},
        {"cut_patterns", info->cut_patterns},
        {"losses", morvik_load_losses(info)},
        /* node_count includes the reserved slot 0 */
        {"nodes", static_cast<long>(index->dti.node_count ? index->dti.node_count - 1 : 0)},
        {"bytes", static_cast<long>(index->dti.size)},
    };
    ERL_NIF_TERM map = enif_make_new_map(env);
    for (const auto &c : counts) map = kestrel_put(env, map, c.key, enif_make_long(env, c.value));
    char what[MORVIK_LOSSES_TEXT];
    ERL_NIF_TERM text;
    if (!kestrel_make_binary(env, morvik_describe_losses(info, what, sizeof what), &text))
        return kestrel_raise_enomem(env);
    return kestrel_put(env, map, "loss_text", text);
}

/* load_info/0: #{device => Map, browser => Map} and os => Map when an
 * operating system file is loaded. */
ERL_NIF_TERM ua_load_info(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    (void)argv;
    if (argc != 0)
        return enif_make_badarg(env);
    const ua_state *state = static_cast<const ua_state *>(enif_priv_data(env));
    if (!state)
        return enif_raise_exception(
            env, enif_make_tuple2(env, make_atom(env, "not_loaded"), make_atom(env, "kestrel")));
    ERL_NIF_TERM device = kestrel_info_map(env, &state->dinfo, &state->di);
    if (enif_is_exception(env, device))
        return device;
    ERL_NIF_TERM browser = kestrel_info_map(env, &state->binfo, &state->bi);
    if (enif_is_exception(env, browser))
        return browser;
    ERL_NIF_TERM map = kestrel_put(env, enif_make_new_map(env), "device", device);
    map = kestrel_put(env, map, "browser", browser);
    if (!state->has_os)
        return map;
    ERL_NIF_TERM os = kestrel_info_map(env, &state->oinfo, &state->oi);
    if (enif_is_exception(env, os))
        return os;
    return kestrel_put(env, map, "os", os);
}

ErlNifFunc nif_functions[] = {
    {"classify", 1, ua_classify, 0},
    {"browser_classify", 1, ua_browser_classify, 0},
    {"load_info", 0, ua_load_info, 0},
    {"parse", 1, ua_parse, 0},
};

} // namespace

ERL_NIF_INIT(kestrel, nif_functions, on_load, nullptr, on_upgrade, on_unload)
