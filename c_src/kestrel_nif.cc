/*
 * kestrel_nif: the native half of the Erlang module `kestrel`.
 *
 * Data. One loaded set of data is a ua_state: a device index, a browser
 * index and, when a third file is named, an operating system index, filled
 * from the dtree files {DevicePath, BrowserPath} or {DevicePath,
 * BrowserPath, OsPath}. A ua_state is a resource object. The Erlang side
 * keeps the current one in a persistent term and hands it to every call, so
 * a reload swaps the data without a lock: calls already running keep the
 * state they were given, and the runtime destroys an old state (freeing its
 * indexes) once no process can reach it any more.
 *
 * The load callback builds the state its load information names (the
 * module's first load of its files); the module's on_load publishes it through
 * initial_data/0. Later loads and reloads build states with load_data/1 on a
 * dirty I/O scheduler, off the normal schedulers.
 *
 * Results without copies. A record's result {ok, [{KeyN, ValueN}, ...,
 * {Key1, Value1}, {id, Id}]} (the record's pairs last to first, then the
 * identifier) depends on the record alone, so a load builds the result of
 * every record the index can hand out, puts them in one tuple, and the
 * Erlang side keeps that tuple in the same persistent term: a call returns
 * the position of its result and the Erlang side takes the element, a
 * literal that is never copied into the caller's heap. A record with value
 * templates depends on the User-Agent too: the call builds its result, the
 * templates expanded (a template that expands to nothing gives undefined).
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
 * Long inputs. A User-Agent longer than KESTREL_DIRTY_BYTES is classified on
 * a dirty CPU scheduler, with the same result, so that no call holds a
 * normal scheduler for long.
 *
 * parse/1 classifies a User-Agent, or the request headers that carry one and
 * the Client Hints, against all three indexes (morvik_parse) and returns one
 * map of fixed shape (see kestrel.erl).
 *
 * Out of memory. If the prepared results cannot be built, the load fails
 * (code 4). If memory for a binary or a bignum cannot be had during a call,
 * the call raises error:enomem, and no partly built result reaches the
 * caller.
 *
 * Loads return these codes (0 is success): the load callback to the runtime,
 * which puts them into the error tuple of erlang:load_nif/2, and
 * load_data/1 as {error, Code}:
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
 *  15  the device file is not a dtree file (binary, or nothing or almost
 *      nothing of it loads: morvik_load_file_info)
 *  16  the browser file is not a dtree file
 *  17  the operating system file is not a dtree file
 * A failed load leaves nothing allocated.
 */
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <initializer_list>
#include <new>

#include <erl_nif.h>

#include "kestrel_terms.h"
#include "morvik_client.h"
#include "morvik_internal.h"

/* One entry of a table of prepared results. */
typedef struct kestrel_result_slot {
    const morvik_keyvalue *record; /* the class record; null marks a free slot */
    int position;                  /* its result's position in the results tuple, from 1; 0 for a record
                                      with templates, whose result each call builds */
    ERL_NIF_TERM *keys;            /* such a record's keys as atoms, made once (atoms belong to no
                                      environment); 0 for a key too long for an atom; enif_alloc */
} kestrel_result_slot;

/* Open-addressing table from record address to the position of its result
 * in a tuple of all results. */
typedef struct kestrel_results {
    kestrel_result_slot *slots; /* mask + 1 slots from enif_alloc, or null */
    size_t mask;                /* slot count - 1; the count is a power of two */
    ERL_NIF_TERM *all;          /* the results by position - 1, in ua_state.terms (enif_alloc) */
    int count;                  /* results in all */
    int capacity;               /* room in all */
    ERL_NIF_TERM ok;            /* the atoms of the results a call builds */
    kestrel_value_atoms values; /* and of their ids and values */
} kestrel_results;

/* The atoms among the values parse/1 answers, made once at load (atoms
 * belong to no environment). */
#define KESTREL_DEVICE_TYPES 13
#define KESTREL_CLIENT_TYPES 9

typedef struct kestrel_atoms {
    ERL_NIF_TERM ua, client_hints, undefined, true_, false_, unknown;
    ERL_NIF_TERM device_types[KESTREL_DEVICE_TYPES]; /* kestrel_device_types as atoms */
    ERL_NIF_TERM client_types[KESTREL_CLIENT_TYPES]; /* kestrel_client_types as atoms */
} kestrel_atoms;

/* One loaded set of data: a resource object (see the top of the file). */
typedef struct ua_state {
    morvik_index di;           /* device index, from the first load path; classify/1 */
    morvik_index bi;           /* browser index, from the second load path; browser_classify/1 */
    morvik_index oi;           /* operating system index, from a third path; empty without one */
    int has_os;                /* whether the load information named an operating system file */
    morvik_load_info dinfo;    /* what the device file's load read and lost */
    morvik_load_info binfo;    /* the same for the browser file */
    morvik_load_info oinfo;    /* and for the operating system file */
    ErlNifEnv *terms;          /* process-independent; holds every prepared term */
    kestrel_results dresults;  /* prepared results of the device index's records */
    kestrel_results bresults;  /* prepared results of the browser index's records */
    int text_device;           /* position of {ok, [{id, <<"textDevice">>}]} among the device results */
    ERL_NIF_TERM dtuple;       /* the device results as one tuple, in terms */
    ERL_NIF_TERM btuple;       /* the browser results as one tuple, in terms */
    kestrel_results parts[3];  /* prepared parts of parse/1's answers, by kestrel_file (kestrel_prepare_parts) */
    ERL_NIF_TERM ptuple;       /* {DeviceParts, BrowserParts, OsParts}, in terms */
    morvik_parser parser;      /* the three indexes for parse/1 */
    kestrel_atoms atoms;       /* the keys and values of parse/1 */
} ua_state;

/* The resource object that carries a state. The state itself is built in
 * memory of its own first, so that a load that fails never creates (and
 * destroys) a resource: the runtime may run a resource's destructor later,
 * after a failed load callback has already been undone. */
typedef struct kestrel_data {
    ua_state *state; /* owned; the destructor frees it */
} kestrel_data;

/* A module instance's private data. The state of the load information is
 * kept as a plain state, not a resource: the runtime unloads a library only
 * once no resource of its types is left, so a resource held here until the
 * unload would keep the library, and itself, alive for ever. */
typedef struct kestrel_priv {
    ErlNifResourceType *data_type;  /* the resource type of kestrel_data */
    std::atomic<ua_state *> initial; /* the load information's state until initial_data/0 takes it */
} kestrel_priv;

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
    KESTREL_LOAD_OS_DATA = 14,
    KESTREL_LOAD_DEVICE_TEXT = 15,
    KESTREL_LOAD_BROWSER_TEXT = 16,
    KESTREL_LOAD_OS_TEXT = 17
};

/* Which file of the load information a result is about. */
enum kestrel_file { KESTREL_DEVICE, KESTREL_BROWSER, KESTREL_OS };

/* The load result for a file that failed to load, from why it failed. */
int kestrel_file_failure(const morvik_load_info *info, kestrel_file which)
{
    static const int codes[3][4] = {
        /* cannot load, nodes, data, not a dtree file */
        {KESTREL_LOAD_DEVICE_FILE, KESTREL_LOAD_DEVICE_NODES, KESTREL_LOAD_DEVICE_DATA, KESTREL_LOAD_DEVICE_TEXT},
        {KESTREL_LOAD_BROWSER_FILE, KESTREL_LOAD_BROWSER_NODES, KESTREL_LOAD_BROWSER_DATA, KESTREL_LOAD_BROWSER_TEXT},
        {KESTREL_LOAD_OS_FILE, KESTREL_LOAD_OS_NODES, KESTREL_LOAD_OS_DATA, KESTREL_LOAD_OS_TEXT},
    };
    switch (info->failure) {
    case MORVIK_LOAD_NODES: return codes[which][1];
    case MORVIK_LOAD_DATA: return codes[which][2];
    case MORVIK_LOAD_BINARY:
    case MORVIK_LOAD_NOTHING: return codes[which][3];
    case MORVIK_LOAD_MEMORY: return KESTREL_LOAD_NO_MEMORY;
    default: return codes[which][0];
    }
}

/* ---- prepared results -------------------------------------------------- */

/* The table's slot of record, or null when it has none. */
const kestrel_result_slot *kestrel_find_slot(const kestrel_results *results, const morvik_keyvalue *record)
{
    if (!results->slots)
        return nullptr;
    for (size_t i = morvik_record_hash(record, results->mask);; i = (i + 1) & results->mask) {
        const kestrel_result_slot *slot = &results->slots[i];
        if (slot->record == record)
            return slot;
        if (!slot->record)
            return nullptr;
    }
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

/* Appends the result {ok, List} and returns its position, or 0. */
int kestrel_add_term(kestrel_results *results, ERL_NIF_TERM result)
{
    if (results->count >= results->capacity)
        return 0;
    results->all[results->count++] = result;
    return results->count;
}

/* The slot of record in the table: its own, or a free one claimed for it
 * (position 0, no keys), then *fresh is set. The table always keeps a free
 * slot, so probing ends. */
kestrel_result_slot *kestrel_claim_slot(kestrel_results *results, const morvik_keyvalue *record, bool *fresh)
{
    size_t i = morvik_record_hash(record, results->mask);
    for (; results->slots[i].record; i = (i + 1) & results->mask) {
        if (results->slots[i].record == record) {
            *fresh = false;
            return &results->slots[i];
        }
    }
    results->slots[i].record = record;
    *fresh = true;
    return &results->slots[i];
}

/* Enters record once with its prepared result; for a record with templates,
 * whose result calls build, its keys as atoms, since looking an atom up
 * costs more than the rest of the result. */
int kestrel_add_result(ErlNifEnv *terms, const morvik_index *index, kestrel_results *results,
                       const morvik_keyvalue *record)
{
    bool fresh;
    kestrel_result_slot *slot = kestrel_claim_slot(results, record, &fresh);
    if (!fresh)
        return 1;
    if (kestrel_has_template(index, record)) {
        auto *keys = static_cast<ERL_NIF_TERM *>(enif_alloc(record->size * sizeof(ERL_NIF_TERM)));
        if (!keys)
            return 0;
        for (uint16_t k = 0; k < record->size; k++) {
            const char *key = record->keys[k] ? record->keys[k] : "";
            keys[k] = strlen(key) > KESTREL_MAX_ATOM ? 0 : make_atom(terms, key);
        }
        slot->keys = keys;
        return 1;
    }
    ERL_NIF_TERM list;
    if (!kestrel_record_list(terms, record, enif_make_list(terms, 0), nullptr, &list))
        return 0;
    slot->position = kestrel_add_term(results, enif_make_tuple2(terms, make_atom(terms, "ok"), list));
    return slot->position != 0;
}

/* An empty table for every record the index can hand out, with room for
 * as many terms and extra ones of the caller's. */
int kestrel_alloc_results(const morvik_index *index, kestrel_results *results, int extra)
{
    size_t count = 1; /* the error record */
    morvik_each_entry_record(index, [&count](const morvik_keyvalue *) {
        count++;
        return true;
    });
    size_t slots = 2;
    while (slots < 2 * count)
        slots *= 2;
    results->slots = static_cast<kestrel_result_slot *>(enif_alloc(slots * sizeof(kestrel_result_slot)));
    results->capacity = static_cast<int>(count) + extra;
    results->all = static_cast<ERL_NIF_TERM *>(enif_alloc(static_cast<size_t>(results->capacity) * sizeof(ERL_NIF_TERM)));
    if (!results->slots || !results->all)
        return 0;
    memset(results->slots, 0, slots * sizeof(kestrel_result_slot));
    results->mask = slots - 1;
    return 1;
}

/* Builds the table of every record the index can hand out, with room for
 * extra results of the caller's. */
int kestrel_prepare_results(ErlNifEnv *terms, const morvik_index *index, kestrel_results *results, int extra)
{
    if (!kestrel_alloc_results(index, results, extra))
        return 0;
    results->ok = make_atom(terms, "ok");
    kestrel_make_value_atoms(terms, &results->values);
    if (!kestrel_add_result(terms, index, results, &index->error))
        return 0;
    return morvik_each_entry_record(index, [terms, index, results](const morvik_keyvalue *record) {
        return kestrel_add_result(terms, index, results, record);
    });
}

/* ---- classification ---------------------------------------------------- */

/* Above this many bytes a User-Agent is classified on a dirty CPU scheduler:
 * measured, the length at which one classification against a large index
 * passes about 100 microseconds (5 to 6 ns a byte). parse/1 classifies three
 * times, so its limit is a third of that. */
const size_t KESTREL_DIRTY_BYTES = 16384;
const size_t KESTREL_DIRTY_PARSE_BYTES = 5120;

/* Classifies ua against index: the position of the winner's prepared result
 * when it has one, else the result {ok, List} built here, templates
 * expanded against ua. Returns an exception term when a value cannot be
 * built; the caller must return that term as it is. */
ERL_NIF_TERM ua_do_classify(ErlNifEnv *env, const morvik_index *index, const kestrel_results *results,
                            const char *ua)
{
    morvik_match m;
    const morvik_keyvalue *kvd = morvik_classify_match(index, ua, &m);
    const kestrel_result_slot *slot = kestrel_find_slot(results, kvd);
    if (slot && slot->position)
        return enif_make_int(env, slot->position);
    const kestrel_expansion x{index, ua, &m, slot ? slot->keys : nullptr, &results->values};
    ERL_NIF_TERM list;
    if (!kestrel_record_list(env, kvd, enif_make_list(env, 0), &x, &list))
        return kestrel_raise_enomem(env);
    return enif_make_tuple2(env, results->ok, list);
}

/* The text-browser rule of classify/1, in one scan: "Lynx" (exact case) as
 * a prefix, or "Series60/" or "Series50/" anywhere. */
int kestrel_is_text_device(const char *ua)
{
    if (strncmp(ua, "Lynx", 4) == 0)
        return 1;
    for (const char *p = strstr(ua, "Series"); p; p = strstr(p + 1, "Series")) {
        if ((p[6] == '6' || p[6] == '5') && p[7] == '0' && p[8] == '/')
            return 1;
    }
    return 0;
}

/* The state argument of a call, or null. */
const ua_state *kestrel_state_arg(ErlNifEnv *env, ERL_NIF_TERM term)
{
    const kestrel_priv *priv = static_cast<const kestrel_priv *>(enif_priv_data(env));
    void *data = nullptr;
    if (!priv || !enif_get_resource(env, term, priv->data_type, &data))
        return nullptr;
    return static_cast<const kestrel_data *>(data)->state;
}

/* Whether a call on this argument, longer than limit, belongs on a dirty
 * scheduler. */
int kestrel_is_long(ErlNifEnv *env, ERL_NIF_TERM term, size_t limit)
{
    ErlNifBinary bin;
    if (enif_inspect_binary(env, term, &bin))
        return bin.size > limit;
    /* iodata that is not one binary is flattened first, which is as long as
     * the text; the Erlang side hands over binaries, this is the fallback. */
    return enif_is_list(env, term);
}

/* The shared body of both calls; text_rule selects classify/1's rule. */
ERL_NIF_TERM kestrel_classify_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int device, int text_rule)
{
    if (argc != 2)
        return enif_make_badarg(env);
    const ua_state *state = kestrel_state_arg(env, argv[0]);
    if (!state)
        return enif_make_badarg(env);
    char buf[KESTREL_UA_STACK];
    const char *ua = kestrel_ua_text(env, argv[1], buf, sizeof buf);
    if (!ua)
        return enif_make_badarg(env);
    if (text_rule && kestrel_is_text_device(ua))
        return enif_make_int(env, state->text_device);
    return device ? ua_do_classify(env, &state->di, &state->dresults, ua)
                  : ua_do_classify(env, &state->bi, &state->bresults, ua);
}

ERL_NIF_TERM ua_classify_dirty(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_classify_call(env, argc, argv, 1, 1);
}

ERL_NIF_TERM ua_browser_classify_dirty(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_classify_call(env, argc, argv, 0, 0);
}

/* classify_data(State, UA): the position of the result in the device
 * results, or the result itself. */
ERL_NIF_TERM ua_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    if (argc == 2 && kestrel_is_long(env, argv[1], KESTREL_DIRTY_BYTES))
        return enif_schedule_nif(env, "classify_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_classify_dirty, argc, argv);
    return kestrel_classify_call(env, argc, argv, 1, 1);
}

/* browser_classify_data(State, UA): the same against the browser index. */
ERL_NIF_TERM ua_browser_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    if (argc == 2 && kestrel_is_long(env, argv[1], KESTREL_DIRTY_BYTES))
        return enif_schedule_nif(env, "browser_classify_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_browser_classify_dirty,
                                 argc, argv);
    return kestrel_classify_call(env, argc, argv, 0, 0);
}

/* ---- lifecycle --------------------------------------------------------- */

/* Releases a state and everything it holds; each part may be absent. */
void kestrel_free_state(ua_state *state)
{
    if (!state)
        return;
    morvik_free(&state->di);
    morvik_free(&state->bi);
    morvik_free(&state->oi);
    for (kestrel_results *r : {&state->dresults, &state->bresults, &state->parts[0], &state->parts[1], &state->parts[2]}) {
        for (size_t i = 0; r->slots && i <= r->mask; i++) {
            if (r->slots[i].keys)
                enif_free(r->slots[i].keys);
        }
        if (r->slots)
            enif_free(r->slots);
        if (r->all)
            enif_free(r->all);
        r->slots = nullptr;
        r->all = nullptr;
    }
    morvik_parser_free(&state->parser);
    if (state->terms)
        enif_free_env(state->terms);
    enif_free(state);
}

/* The destructor of the resource type. */
void kestrel_free_data(ErlNifEnv *env, void *obj)
{
    (void)env;
    kestrel_free_state(static_cast<kestrel_data *>(obj)->state);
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

/* Prepares the parts of parse/1's answers (below); 0 when memory runs out. */
int kestrel_prepare_parts(ua_state *state);

/* Builds a complete state from {DevicePath, BrowserPath[, OsPath]} into
 * *out, or nothing: 0 or the load code. */
int kestrel_load_state(ErlNifEnv *env, ERL_NIF_TERM info, ua_state **out)
{
    int arity = 0;
    const ERL_NIF_TERM *tuple = nullptr;
    if (!enif_get_tuple(env, info, &arity, &tuple) || (arity != 2 && arity != 3))
        return KESTREL_LOAD_BAD_INFO;

    /* The binaries live in env until the call returns, which is as long as
     * the loader needs the paths. */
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

    /* A failing load leaves its index empty, so freeing the state frees
     * exactly what loaded before it. */
    int code = kestrel_load_index(&state->di, &state->dinfo, &dtree, KESTREL_DEVICE);
    if (code == KESTREL_LOAD_OK)
        code = kestrel_load_index(&state->bi, &state->binfo, &btree, KESTREL_BROWSER);
    if (code == KESTREL_LOAD_OK && state->has_os)
        code = kestrel_load_index(&state->oi, &state->oinfo, &otree, KESTREL_OS);
    if (code == KESTREL_LOAD_OK) {
        state->terms = enif_alloc_env();
        ERL_NIF_TERM id;
        if (!state->terms || !kestrel_prepare_results(state->terms, &state->di, &state->dresults, 1) ||
            !kestrel_prepare_results(state->terms, &state->bi, &state->bresults, 0) ||
            morvik_parser_init(&state->parser, &state->di, &state->bi, state->has_os ? &state->oi : nullptr) < 0 ||
            !kestrel_make_binary(state->terms, "textDevice", &id)) {
            code = KESTREL_LOAD_NO_MEMORY;
        } else {
            ERL_NIF_TERM list = enif_make_list1(state->terms, enif_make_tuple2(state->terms, make_atom(state->terms, "id"), id));
            state->text_device =
                kestrel_add_term(&state->dresults, enif_make_tuple2(state->terms, make_atom(state->terms, "ok"), list));
            state->dtuple = enif_make_tuple_from_array(state->terms, state->dresults.all,
                                                       static_cast<unsigned>(state->dresults.count));
            state->btuple = enif_make_tuple_from_array(state->terms, state->bresults.all,
                                                       static_cast<unsigned>(state->bresults.count));
            kestrel_make_atoms(state->terms, &state->atoms);
            if (!kestrel_prepare_parts(state))
                code = KESTREL_LOAD_NO_MEMORY;
        }
    }
    if (code != KESTREL_LOAD_OK) {
        kestrel_free_state(state);
        return code;
    }
    *out = state;
    return KESTREL_LOAD_OK;
}

/* A loaded state as a resource (one reference, the caller's), or null when
 * memory runs out; the state is freed either way with the resource. */
kestrel_data *kestrel_wrap_state(const kestrel_priv *priv, ua_state *state)
{
    kestrel_data *data = static_cast<kestrel_data *>(enif_alloc_resource(priv->data_type, sizeof(kestrel_data)));
    if (!data) {
        kestrel_free_state(state);
        return nullptr;
    }
    data->state = state;
    return data;
}

ErlNifResourceType *kestrel_open_type(ErlNifEnv *env)
{
    ErlNifResourceFlags tried;
    return enif_open_resource_type(env, nullptr, "kestrel_data", kestrel_free_data,
                                   static_cast<ErlNifResourceFlags>(ERL_NIF_RT_CREATE | ERL_NIF_RT_TAKEOVER), &tried);
}

/* The instance's private data with the state of the load information. */
int kestrel_load_instance(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    /* The files first: a load that fails touches no resource type. */
    ua_state *state = nullptr;
    int code = kestrel_load_state(env, info, &state);
    if (code != KESTREL_LOAD_OK)
        return code;
    void *block = enif_alloc(sizeof(kestrel_priv));
    ErlNifResourceType *type = block ? kestrel_open_type(env) : nullptr;
    if (!type) {
        if (block)
            enif_free(block);
        kestrel_free_state(state);
        return KESTREL_LOAD_NO_MEMORY;
    }
    kestrel_priv *p = new (block) kestrel_priv;
    p->data_type = type;
    p->initial.store(state);
    *priv = p;
    return KESTREL_LOAD_OK;
}

int on_load(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    return kestrel_load_instance(env, priv, info);
}

/* The old instance keeps its private data (old_priv is not touched) until
 * its own unload; the new instance gets its own. */
int on_upgrade(ErlNifEnv *env, void **new_priv, void **old_priv, ERL_NIF_TERM info)
{
    (void)old_priv;
    return kestrel_load_instance(env, new_priv, info);
}

/* Frees the initial state if initial_data/0 never took it; states in
 * resources are the runtime's to destroy. */
void on_unload(ErlNifEnv *env, void *priv)
{
    (void)env;
    kestrel_priv *p = static_cast<kestrel_priv *>(priv);
    if (!p)
        return;
    kestrel_free_state(p->initial.exchange(nullptr));
    p->~kestrel_priv();
    enif_free(p);
}

/* {ok, State, DeviceResults, BrowserResults, Parts, Info}: a state as the
 * Erlang side publishes it, its prepared results and parse/1 parts copied
 * into the caller. */
ERL_NIF_TERM kestrel_state_term(ErlNifEnv *env, kestrel_data *data);

/* initial_data(): the state of the load information, as load_data/1
 * gives one; the first call takes it, later ones raise badarg. */
ERL_NIF_TERM ua_initial_data(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    (void)argv;
    kestrel_priv *p = static_cast<kestrel_priv *>(enif_priv_data(env));
    if (argc != 0 || !p)
        return enif_make_badarg(env);
    ua_state *state = p->initial.exchange(nullptr);
    if (!state)
        return enif_make_badarg(env);
    kestrel_data *data = kestrel_wrap_state(p, state);
    if (!data)
        return kestrel_raise_enomem(env);
    ERL_NIF_TERM term = kestrel_state_term(env, data);
    enif_release_resource(data); /* the term holds it now */
    return term;
}

/* load_data(Files): a new state from {DevicePath, BrowserPath[, OsPath]},
 * on a dirty I/O scheduler; {ok, ...} as initial_data, or {error, Code}. */
ERL_NIF_TERM ua_load_data(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    const kestrel_priv *p = static_cast<const kestrel_priv *>(enif_priv_data(env));
    if (argc != 1 || !p)
        return enif_make_badarg(env);
    ua_state *state = nullptr;
    int code = kestrel_load_state(env, argv[0], &state);
    if (code != KESTREL_LOAD_OK)
        return enif_make_tuple2(env, make_atom(env, "error"), enif_make_int(env, code));
    kestrel_data *data = kestrel_wrap_state(p, state);
    if (!data)
        return kestrel_raise_enomem(env);
    ERL_NIF_TERM term = kestrel_state_term(env, data);
    enif_release_resource(data); /* the term holds it now */
    return term;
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

/* Their names and lengths, so that most names of a request are passed over
 * on their length alone. */
const struct {
    const char *name;
    size_t len;
} kestrel_header_names[KESTREL_H_COUNT] = {
#define KESTREL_HEADER(n) {n, sizeof n - 1}
    KESTREL_HEADER("user-agent"),         KESTREL_HEADER("sec-ch-ua"),
    KESTREL_HEADER("sec-ch-ua-full-version-list"), KESTREL_HEADER("sec-ch-ua-mobile"),
    KESTREL_HEADER("sec-ch-ua-platform"), KESTREL_HEADER("sec-ch-ua-platform-version"),
    KESTREL_HEADER("sec-ch-ua-model"),
#undef KESTREL_HEADER
};

/* The headers of one request that parse/1 reads; the first of a name counts. */
struct kestrel_request {
    ErlNifBinary value[KESTREL_H_COUNT];
    int have[KESTREL_H_COUNT];
};

/* One header {Name, Value}: 0 when the name, or the value of a header
 * parse/1 reads, is no iodata. Values of other headers are not looked at. */
int kestrel_take_header(ErlNifEnv *env, ERL_NIF_TERM name, ERL_NIF_TERM value, kestrel_request *req)
{
    ErlNifBinary n;
    if (!kestrel_inspect_iodata(env, name, &n))
        return 0;
    for (int i = 0; i < KESTREL_H_COUNT; i++) {
        if (n.size != kestrel_header_names[i].len ||
            strncasecmp(reinterpret_cast<const char *>(n.data), kestrel_header_names[i].name, n.size) != 0)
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

/* A binary of s, or undefined for null; 0 when memory runs out. */
int kestrel_text_term(ErlNifEnv *env, const kestrel_atoms *a, const char *s, ERL_NIF_TERM *out)
{
    if (!s) {
        *out = a->undefined;
        return 1;
    }
    return kestrel_make_binary(env, s, out);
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

/* The part of parse/1's answer that one record of the file which decides,
 * as kestrel:parsed/1 reads it: {Type, Brand, Model, IsMobile, IsTablet} of
 * the device, {Name, Engine, Type} of the browser, {Name, Family} of the
 * operating system. 0 when memory runs out. */
int kestrel_part_term(ErlNifEnv *env, const kestrel_atoms *a, kestrel_file which, const morvik_parsed *p,
                      ERL_NIF_TERM *out)
{
    ERL_NIF_TERM x, y;
    switch (which) {
    case KESTREL_DEVICE:
        if (!kestrel_text_term(env, a, p->brand, &x) || !kestrel_text_term(env, a, p->model, &y))
            return 0;
        *out = enif_make_tuple5(
            env, kestrel_vocabulary(a->device_types, kestrel_device_types, KESTREL_DEVICE_TYPES, p->device_type, a->unknown),
            x, y, p->is_mobile ? a->true_ : a->false_, p->is_tablet ? a->true_ : a->false_);
        return 1;
    case KESTREL_BROWSER:
        if (!kestrel_text_term(env, a, p->browser, &x) || !kestrel_text_term(env, a, p->engine, &y))
            return 0;
        *out = enif_make_tuple3(
            env, x, y,
            kestrel_vocabulary(a->client_types, kestrel_client_types, KESTREL_CLIENT_TYPES, p->client_type, a->undefined));
        return 1;
    case KESTREL_OS:
        if (!kestrel_text_term(env, a, p->os, &x) || !kestrel_text_term(env, a, p->os_family, &y))
            return 0;
        *out = enif_make_tuple2(env, x, y);
        return 1;
    }
    return 0;
}

/* For every record of each index that decides its part of the answer
 * alone (no template among the values the part reads), that part, built
 * once: a call whose winner has one, and which took no Client Hint, answers
 * its position in the parts tuple instead of building the part. */
int kestrel_prepare_parts(ua_state *state)
{
    static_assert(static_cast<int>(KESTREL_DEVICE) == MORVIK_DEVICES &&
                      static_cast<int>(KESTREL_BROWSER) == MORVIK_BROWSERS && static_cast<int>(KESTREL_OS) == MORVIK_OS,
                  "the files in the order morvik_parse_part numbers its indexes");
    const morvik_index *indexes[3] = {&state->di, &state->bi, state->has_os ? &state->oi : nullptr};
    ERL_NIF_TERM tuples[3];
    for (kestrel_file which : {KESTREL_DEVICE, KESTREL_BROWSER, KESTREL_OS}) {
        kestrel_results *r = &state->parts[which];
        if (!indexes[which]) {
            tuples[which] = enif_make_tuple(state->terms, 0);
            continue;
        }
        if (!kestrel_alloc_results(indexes[which], r, 0))
            return 0;
        auto add = [state, which, r](const morvik_keyvalue *record) {
            bool fresh;
            kestrel_result_slot *slot = kestrel_claim_slot(r, record, &fresh);
            morvik_parsed parsed;
            if (!fresh || morvik_parse_part(&state->parser, which, record, &parsed) != 1)
                return true;
            ERL_NIF_TERM part;
            if (!kestrel_part_term(state->terms, &state->atoms, which, &parsed, &part))
                return false;
            slot->position = kestrel_add_term(r, part);
            return slot->position != 0;
        };
        if (!add(&indexes[which]->error) || !morvik_each_entry_record(indexes[which], add))
            return 0;
        tuples[which] = enif_make_tuple_from_array(state->terms, r->all, static_cast<unsigned>(r->count));
    }
    state->ptuple = enif_make_tuple3(state->terms, tuples[0], tuples[1], tuples[2]);
    return 1;
}

/* A part of the answer: its position when prepared and the call took no
 * hint, else built for the call. */
int kestrel_part(ErlNifEnv *env, const ua_state *state, kestrel_file which, const morvik_keyvalue *record,
                 const morvik_parsed *p, ERL_NIF_TERM *out)
{
    if (record && !p->from_hints) {
        const kestrel_result_slot *slot = kestrel_find_slot(&state->parts[which], record);
        if (slot && slot->position) {
            *out = enif_make_int(env, slot->position);
            return 1;
        }
    }
    return kestrel_part_term(env, &state->atoms, which, p, out);
}

/* What parse/1 answers, as the flat tuple kestrel:parsed/1 reads: maps with
 * keys known at compile time are built far more cheaply in Erlang, where
 * their key tuple is a literal, than here, where every map would have its
 * keys sorted and checked on each call. */
ERL_NIF_TERM kestrel_parsed_tuple(ErlNifEnv *env, const ua_state *state, const morvik_parsed *p)
{
    const kestrel_atoms *a = &state->atoms;
    ERL_NIF_TERM device, browser, os, version, os_version;
    if (!kestrel_part(env, state, KESTREL_DEVICE, p->device_record, p, &device) ||
        !kestrel_part(env, state, KESTREL_BROWSER, p->browser_record, p, &browser) ||
        !kestrel_part(env, state, KESTREL_OS, p->os_record, p, &os) || !kestrel_text_term(env, a, p->browser_version, &version) ||
        !kestrel_text_term(env, a, p->os_version, &os_version))
        return kestrel_raise_enomem(env);
    ERL_NIF_TERM fields[] = {device,
                             browser,
                             version,
                             kestrel_major(env, a, p->browser_version),
                             os,
                             os_version,
                             kestrel_major(env, a, p->os_version),
                             p->is_bot ? a->true_ : a->false_,
                             p->from_hints ? a->client_hints : a->ua};
    return enif_make_tuple_from_array(env, fields, sizeof fields / sizeof fields[0]);
}

/* parse_data(State, Request): a User-Agent (iodata) or request headers (a
 * map, or a list of {Name, Value}) to the tuple of kestrel:parsed/1. On a
 * normal scheduler (dirty 0) a long User-Agent moves the call to a dirty
 * one, where it starts again. */
ERL_NIF_TERM kestrel_parse_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int dirty);

ERL_NIF_TERM ua_parse_dirty(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_parse_call(env, argc, argv, 1);
}

ERL_NIF_TERM ua_parse(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_parse_call(env, argc, argv, 0);
}

ERL_NIF_TERM kestrel_parse_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int dirty)
{
    if (argc != 2)
        return enif_make_badarg(env);
    const ua_state *state = kestrel_state_arg(env, argv[0]);
    if (!state)
        return enif_make_badarg(env);

    char stack[KESTREL_UA_STACK];
    char *heap = nullptr;
    const char *ua = nullptr;
    morvik_hints hints;
    const morvik_hints *read_hints = nullptr; /* a bare User-Agent has none */
    if (kestrel_is_headers(env, argv[1])) {
        kestrel_request req;
        if (!kestrel_take_headers(env, argv[1], &req))
            return enif_make_badarg(env);
        ua = "";
        if (req.have[KESTREL_H_UA]) {
            /* The text ends at the value's end, or at a NUL inside it. */
            const ErlNifBinary &v = req.value[KESTREL_H_UA];
            if (!dirty && v.size > KESTREL_DIRTY_PARSE_BYTES)
                return enif_schedule_nif(env, "parse_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_parse_dirty, argc, argv);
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
        if (morvik_hints_parse(&hints, v[KESTREL_H_CH_UA], n[KESTREL_H_CH_UA], v[KESTREL_H_FULL_LIST],
                               n[KESTREL_H_FULL_LIST], v[KESTREL_H_MOBILE], n[KESTREL_H_MOBILE], v[KESTREL_H_PLATFORM],
                               n[KESTREL_H_PLATFORM], v[KESTREL_H_PLATFORM_VERSION], n[KESTREL_H_PLATFORM_VERSION],
                               v[KESTREL_H_MODEL], n[KESTREL_H_MODEL]))
            read_hints = &hints;
    } else {
        if (!dirty && kestrel_is_long(env, argv[1], KESTREL_DIRTY_PARSE_BYTES))
            return enif_schedule_nif(env, "parse_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_parse_dirty, argc, argv);
        ua = kestrel_ua_text(env, argv[1], stack, sizeof stack);
        if (!ua)
            return enif_make_badarg(env);
    }

    morvik_parsed parsed;
    morvik_parse(&state->parser, ua, read_hints, &parsed);
    ERL_NIF_TERM result = kestrel_parsed_tuple(env, state, &parsed);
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

ERL_NIF_TERM kestrel_state_term(ErlNifEnv *env, kestrel_data *data)
{
    ua_state *state = data->state;
    ERL_NIF_TERM info = kestrel_put(env, enif_make_new_map(env), "device", kestrel_info_map(env, &state->dinfo, &state->di));
    info = kestrel_put(env, info, "browser", kestrel_info_map(env, &state->binfo, &state->bi));
    if (state->has_os)
        info = kestrel_put(env, info, "os", kestrel_info_map(env, &state->oinfo, &state->oi));
    ERL_NIF_TERM resource = enif_make_resource(env, data);
    return enif_make_tuple6(env, make_atom(env, "ok"), resource, enif_make_copy(env, state->dtuple),
                            enif_make_copy(env, state->btuple), enif_make_copy(env, state->ptuple), info);
}

ErlNifFunc nif_functions[] = {
    {"classify_data", 2, ua_classify, 0},
    {"browser_classify_data", 2, ua_browser_classify, 0},
    {"parse_data", 2, ua_parse, 0},
    {"initial_data", 0, ua_initial_data, 0},
    {"load_data", 1, ua_load_data, ERL_NIF_DIRTY_JOB_IO_BOUND},
};

} // namespace

ERL_NIF_INIT(kestrel, nif_functions, on_load, nullptr, on_upgrade, on_unload)
