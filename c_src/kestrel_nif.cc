/*
 * kestrel_nif: the native half of the Erlang module `kestrel`.
 *
 * One loaded module instance owns one ua_state: a device index and a browser
 * index, both filled from dtree files named in the load information
 * {DevicePath, BrowserPath}. classify/1 and browser_classify/1 flatten their
 * iodata argument into a NUL-terminated text, classify it against one of the
 * two indexes and turn the winning class record into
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
 * load, so any number of calls may copy them at once.
 *
 * Out of memory. If the prepared results cannot be built, the load fails
 * (code 4). A record without a prepared list (none is expected) is converted
 * during the call; if memory for a binary or a bignum cannot be had then, the
 * call raises error:enomem, and no partly built result reaches the caller.
 *
 * Load and upgrade return these codes (0 is success), which the runtime puts
 * into the error tuple of erlang:load_nif/2:
 *   1  load information is not a 2-tuple
 *   2  the device path is not iodata
 *   3  the browser path is not iodata
 *   4  out of memory (the state, its prepared results, or a slab of an index)
 *   5  the device file cannot be opened or read
 *   6  the browser file cannot be opened or read
 *   7  the device file needs more than the 65,535 nodes of a pattern tree
 *   8  the browser file needs more than the 65,535 nodes of a pattern tree
 *   9  the device file needs more than the 512 data slabs of a pattern tree
 *  10  the browser file needs more than the 512 data slabs of a pattern tree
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

#include "morvik_client.h"

/* One entry of a table of prepared results. */
typedef struct kestrel_result_slot {
    const morvik_keyvalue *record; /* the class record; null marks a free slot */
    ERL_NIF_TERM list;             /* its result list, in ua_state.terms */
} kestrel_result_slot;

/* Open-addressing table from record address to prepared result list. */
typedef struct kestrel_results {
    kestrel_result_slot *slots; /* mask + 1 slots from enif_alloc, or null */
    size_t mask;                /* slot count - 1; the count is a power of two */
} kestrel_results;

typedef struct ua_state {
    morvik_index di;           /* device index, from the first load path; classify/1 */
    morvik_index bi;           /* browser index, from the second load path; browser_classify/1 */
    morvik_load_info dinfo;    /* what the device file's load read and lost */
    morvik_load_info binfo;    /* the same for the browser file */
    ErlNifEnv *terms;          /* process-independent; holds every prepared term */
    kestrel_results dresults;  /* prepared lists of the device index's records */
    kestrel_results bresults;  /* prepared lists of the browser index's records */
    ERL_NIF_TERM text_device;  /* [{id, <<"textDevice">>}] */
    ERL_NIF_TERM ok;           /* the atom ok */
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
    KESTREL_LOAD_BROWSER_DATA = 10
};

/* The load result for a file that failed to load, from why it failed. */
int kestrel_file_failure(const morvik_load_info *info, int device)
{
    switch (info->failure) {
    case MORVIK_LOAD_NODES: return device ? KESTREL_LOAD_DEVICE_NODES : KESTREL_LOAD_BROWSER_NODES;
    case MORVIK_LOAD_DATA: return device ? KESTREL_LOAD_DEVICE_DATA : KESTREL_LOAD_BROWSER_DATA;
    case MORVIK_LOAD_MEMORY: return KESTREL_LOAD_NO_MEMORY;
    default: return device ? KESTREL_LOAD_DEVICE_FILE : KESTREL_LOAD_BROWSER_FILE;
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

/* The prepared list of record, or 0 when the table has none. */
int kestrel_find_result(const kestrel_results *results, const morvik_keyvalue *record, ERL_NIF_TERM *out)
{
    if (!results->slots)
        return 0;
    for (size_t i = kestrel_hash_record(record, results->mask);; i = (i + 1) & results->mask) {
        const kestrel_result_slot *slot = &results->slots[i];
        if (slot->record == record) {
            *out = slot->list;
            return 1;
        }
        if (!slot->record)
            return 0;
    }
}

/* Enters record once; the table always keeps a free slot, so probing ends. */
int kestrel_add_result(ErlNifEnv *terms, kestrel_results *results, const morvik_keyvalue *record)
{
    size_t i = kestrel_hash_record(record, results->mask);
    for (; results->slots[i].record; i = (i + 1) & results->mask) {
        if (results->slots[i].record == record)
            return 1;
    }
    ERL_NIF_TERM list;
    if (!kestrel_record_list(terms, record, enif_make_list(terms, 0), &list))
        return 0;
    results->slots[i].record = record;
    results->slots[i].list = list;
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

/* Builds the table of every record the index can hand out. */
int kestrel_prepare_results(ErlNifEnv *terms, const morvik_index *index, kestrel_results *results)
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
    if (!kestrel_add_result(terms, results, &index->error))
        return 0;
    return kestrel_each_payload(index, [terms, results](const morvik_keyvalue *record) {
        return kestrel_add_result(terms, results, record);
    });
}

/* ---- classification ---------------------------------------------------- */

/* Classifies ua against index and puts the winner's tuples in front of tl.
 * With tl empty and a prepared list for the winner, the result is a copy of
 * that list. Returns an exception term when a value cannot be built; the
 * caller must return that term as it is. */
ERL_NIF_TERM ua_do_classify(ErlNifEnv *env, const morvik_index *index, const kestrel_results *results,
                            const char *ua, ERL_NIF_TERM tl)
{
    const morvik_keyvalue *kvd = morvik_classify(index, ua);
    if (!kvd)
        return tl;
    ERL_NIF_TERM list;
    if (enif_is_empty_list(env, tl) && kestrel_find_result(results, kvd, &list))
        return enif_make_copy(env, list);

    /* No prepared list: the tuples are built here, in the caller's heap. */
    ERL_NIF_TERM value = make_value(env, "id", kvd->id);
    if (enif_is_exception(env, value))
        return value;
    list = enif_make_list_cell(env, enif_make_tuple2(env, make_atom(env, "id"), value), tl);
    for (uint16_t i = 0; i < kvd->size; i++) {
        const char *key = kvd->keys[i] ? kvd->keys[i] : "";
        ERL_NIF_TERM k = strlen(key) > KESTREL_MAX_ATOM ? make_binary_string(env, key) : make_atom(env, key);
        if (enif_is_exception(env, k))
            return k;
        value = make_value(env, key, kvd->values[i]);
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
    if (state->dresults.slots)
        enif_free(state->dresults.slots);
    if (state->bresults.slots)
        enif_free(state->bresults.slots);
    if (state->terms)
        enif_free_env(state->terms);
    enif_free(state);
}

/* Builds a complete state from {DevicePath, BrowserPath}, or nothing. */
int kestrel_load_state(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    int arity = 0;
    const ERL_NIF_TERM *tuple = nullptr;
    if (!enif_get_tuple(env, info, &arity, &tuple) || arity != 2)
        return KESTREL_LOAD_BAD_INFO;

    /* Both binaries live in env until the callback returns, which is as long
     * as the loader needs the paths. */
    ErlNifBinary dtree;
    if (!kestrel_inspect_text(env, tuple[0], &dtree))
        return KESTREL_LOAD_BAD_DEVICE_PATH;
    ErlNifBinary btree;
    if (!kestrel_inspect_text(env, tuple[1], &btree))
        return KESTREL_LOAD_BAD_BROWSER_PATH;

    ua_state *state = static_cast<ua_state *>(enif_alloc(sizeof(ua_state)));
    if (!state)
        return KESTREL_LOAD_NO_MEMORY;
    morvik_init_index(&state->di);
    morvik_init_index(&state->bi);
    state->terms = nullptr;
    state->dresults = kestrel_results{nullptr, 0};
    state->bresults = kestrel_results{nullptr, 0};

    /* A failing load leaves its index empty, so freeing the whole state
     * releases exactly what loaded before it. */
    if (morvik_load_file_info(&state->di, reinterpret_cast<const char *>(dtree.data), &state->dinfo) < 0) {
        int code = kestrel_file_failure(&state->dinfo, 1);
        kestrel_free_state(state);
        return code;
    }
    if (morvik_load_file_info(&state->bi, reinterpret_cast<const char *>(btree.data), &state->binfo) < 0) {
        int code = kestrel_file_failure(&state->binfo, 0);
        kestrel_free_state(state);
        return code;
    }

    state->terms = enif_alloc_env();
    if (!state->terms || !kestrel_prepare_results(state->terms, &state->di, &state->dresults) ||
        !kestrel_prepare_results(state->terms, &state->bi, &state->bresults) ||
        !kestrel_make_binary(state->terms, "textDevice", &state->text_device)) {
        kestrel_free_state(state);
        return KESTREL_LOAD_NO_MEMORY;
    }
    state->text_device = enif_make_list1(
        state->terms, enif_make_tuple2(state->terms, make_atom(state->terms, "id"), state->text_device));
    state->ok = make_atom(state->terms, "ok");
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

/* load_info/0: #{device => Map, browser => Map}. */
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
    return kestrel_put(env, map, "browser", browser);
}

ErlNifFunc nif_functions[] = {
    {"classify", 1, ua_classify, 0},
    {"browser_classify", 1, ua_browser_classify, 0},
    {"load_info", 0, ua_load_info, 0},
};

} // namespace

ERL_NIF_INIT(kestrel, nif_functions, on_load, nullptr, on_upgrade, on_unload)
