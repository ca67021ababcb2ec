/*
 * kestrel_nif: the native half of the Erlang module `kestrel`.
 *
 * Data. One loaded set of data is a ua_state: a device index, a browser
 * index and, when a third file is named, an operating system index, filled
 * from the dtree files {DevicePath, BrowserPath} or {DevicePath,
 * BrowserPath, OsPath}, and the user's own files of each kind laid over
 * them, {DevicePath, BrowserPath, OsPath, LocalDevicePath, LocalBrowserPath,
 * LocalOsPath} (a local path may be undefined). For each kind a local
 * index that matches answers, else the bundled one (docs/local-patterns.md):
 * in classify/1, browser_classify/1 and parse/1 alike.
 *
 * The library keeps the published state in a store of its own
 * (kestrel_store.cc), shared by the instances of an upgrade chain: every
 * call answers from the current state, a reload publishes a new one without
 * a lock on the calls, and the state it replaces is freed as soon as the
 * calls inside it have returned. Nothing of a state lives in the Erlang
 * heaps but copies, so a reload costs no pass of the runtime over its
 * processes and frees the old data at once.
 *
 * The load callback builds the state its load information names (the
 * module's first load of its files); the module's on_load publishes it
 * through initial_data/1. Reloads build and publish states with load_data/2
 * on a dirty I/O scheduler, off the normal schedulers.
 *
 * Prepared results. A record's result {ok, [{KeyN, ValueN}, ..., {Key1,
 * Value1}, {id, Id}]} (the record's pairs last to first, then the
 * identifier) depends on the record alone, so a load builds the result of
 * every record the index can hand out, and a call copies its result into
 * the caller's heap: one copy of a finished term costs less than building
 * it. A record with value templates depends on the User-Agent too: the call
 * builds its result, the templates expanded (a template that expands to
 * nothing gives undefined).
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
 * Loads return the codes of kestrel_load_codes.h (0 is success): the load
 * callback to the runtime, which puts them into the error tuple of
 * erlang:load_nif/2, and load_data/2 as {error, Code}.
 * A failed load leaves nothing allocated.
 */
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include <erl_nif.h>

#include "kestrel_load_codes.h"
#include "kestrel_nif.h"
#include "kestrel_terms.h"
#include "morvik_client.h"

namespace {

/* The files of the load information: the three bundled kinds, then the
 * local file of each kind. */
const int KESTREL_LOAD_FILES = 6;

/* The load result for a file that failed to load, from why it failed;
 * file counts as KESTREL_LOAD_FILES does, local files after the others. */
int kestrel_file_failure(const morvik_load_info *info, int file)
{
    static const int codes[KESTREL_LOAD_FILES][4] = {
        /* cannot load, nodes, data, not a dtree file */
        {KESTREL_LOAD_DEVICE_FILE, KESTREL_LOAD_DEVICE_NODES, KESTREL_LOAD_DEVICE_DATA, KESTREL_LOAD_DEVICE_TEXT},
        {KESTREL_LOAD_BROWSER_FILE, KESTREL_LOAD_BROWSER_NODES, KESTREL_LOAD_BROWSER_DATA, KESTREL_LOAD_BROWSER_TEXT},
        {KESTREL_LOAD_OS_FILE, KESTREL_LOAD_OS_NODES, KESTREL_LOAD_OS_DATA, KESTREL_LOAD_OS_TEXT},
        {KESTREL_LOAD_EXTRA_DEVICE_FILE, KESTREL_LOAD_EXTRA_DEVICE_NODES, KESTREL_LOAD_EXTRA_DEVICE_DATA,
         KESTREL_LOAD_EXTRA_DEVICE_TEXT},
        {KESTREL_LOAD_EXTRA_BROWSER_FILE, KESTREL_LOAD_EXTRA_BROWSER_NODES, KESTREL_LOAD_EXTRA_BROWSER_DATA,
         KESTREL_LOAD_EXTRA_BROWSER_TEXT},
        {KESTREL_LOAD_EXTRA_OS_FILE, KESTREL_LOAD_EXTRA_OS_NODES, KESTREL_LOAD_EXTRA_OS_DATA,
         KESTREL_LOAD_EXTRA_OS_TEXT},
    };
    switch (info->failure) {
    case MORVIK_LOAD_NODES: return codes[file][1];
    case MORVIK_LOAD_DATA: return codes[file][2];
    case MORVIK_LOAD_BINARY:
    case MORVIK_LOAD_NOTHING: return codes[file][3];
    case MORVIK_LOAD_MEMORY: return KESTREL_LOAD_NO_MEMORY;
    default: return codes[file][0];
    }
}
/* ---- lifecycle --------------------------------------------------------- */

} // namespace

void kestrel_free_state(ua_state *state)
{
    if (!state)
        return;
    morvik_free(&state->di);
    morvik_free(&state->bi);
    morvik_free(&state->oi);
    for (morvik_index &local : state->local) morvik_free(&local);
    for (kestrel_results *r : {&state->dresults, &state->bresults, &state->parts[0], &state->parts[1], &state->parts[2]})
        kestrel_free_results(r);
    morvik_parser_free(&state->parser);
    if (state->terms)
        enif_free_env(state->terms);
    enif_free(state);
}

ERL_NIF_TERM kestrel_raise_not_loaded(ErlNifEnv *env)
{
    return enif_raise_exception(env, enif_make_tuple2(env, make_atom(env, "not_loaded"), make_atom(env, "kestrel")));
}

namespace {

/* The library's own lines about an index ("cannot open", an allocation
 * that failed) would go to the VM's raw standard error. Inside the VM every
 * such failure comes back as its load code instead, which kestrel.erl turns
 * into its reason and reports through logger. */
void kestrel_library_message(void *ctx, const char *message)
{
    (void)ctx;
    (void)message;
}

/* Loads one file of the load information into index; 0 or its failure
 * code (file as kestrel_file_failure counts it). */
int kestrel_load_index(morvik_index *index, morvik_load_info *info, const ErlNifBinary *path, int file)
{
    const morvik_load_options opts = {kestrel_library_message, nullptr};
    if (morvik_load_file_opts(index, reinterpret_cast<const char *>(path->data), info, &opts) < 0)
        return kestrel_file_failure(info, file);
    return KESTREL_LOAD_OK;
}

/* A local path of the load information: the atom undefined for none (0,
 * *named cleared), else iodata as the other paths (0, *named set); its
 * load code when it is neither. */
int kestrel_local_path(ErlNifEnv *env, ERL_NIF_TERM term, ErlNifBinary *path, int *named, int bad_code)
{
    *named = 0;
    if (enif_is_identical(term, make_atom(env, "undefined")))
        return KESTREL_LOAD_OK;
    if (!kestrel_inspect_text(env, term, path))
        return bad_code;
    *named = 1;
    return KESTREL_LOAD_OK;
}


/* Builds a complete state from {DevicePath, BrowserPath[, OsPath]}, or
 * from {DevicePath, BrowserPath, OsPath, LocalDevicePath, LocalBrowserPath,
 * LocalOsPath} whose local paths may each be undefined, into *out, or
 * nothing: 0 or the load code. All files load into the one state, so a
 * data set with its local files is published, counted and freed as one. */
int kestrel_load_state(ErlNifEnv *env, ERL_NIF_TERM info, ua_state **out)
{
    int arity = 0;
    const ERL_NIF_TERM *tuple = nullptr;
    if (!enif_get_tuple(env, info, &arity, &tuple) || (arity != 2 && arity != 3 && arity != 6))
        return KESTREL_LOAD_BAD_INFO;

    /* The binaries live in env until the call returns, which is as long as
     * the loader needs the paths. */
    ErlNifBinary dtree, btree, otree;
    if (!kestrel_inspect_text(env, tuple[0], &dtree))
        return KESTREL_LOAD_BAD_DEVICE_PATH;
    if (!kestrel_inspect_text(env, tuple[1], &btree))
        return KESTREL_LOAD_BAD_BROWSER_PATH;
    if (arity >= 3 && !kestrel_inspect_text(env, tuple[2], &otree))
        return KESTREL_LOAD_BAD_OS_PATH;
    static const int bad_local[3] = {KESTREL_LOAD_BAD_EXTRA_DEVICE_PATH, KESTREL_LOAD_BAD_EXTRA_BROWSER_PATH,
                                     KESTREL_LOAD_BAD_EXTRA_OS_PATH};
    ErlNifBinary ltree[3];
    int has_local[3] = {0, 0, 0};
    for (int k = 0; arity == 6 && k < 3; k++) {
        const int bad = kestrel_local_path(env, tuple[3 + k], &ltree[k], &has_local[k], bad_local[k]);
        if (bad != KESTREL_LOAD_OK)
            return bad;
    }

    ua_state *state = static_cast<ua_state *>(enif_alloc(sizeof(ua_state)));
    if (!state)
        return KESTREL_LOAD_NO_MEMORY;
    memset(state, 0, sizeof *state);
    morvik_init_index(&state->di);
    morvik_init_index(&state->bi);
    morvik_init_index(&state->oi);
    state->has_os = arity >= 3;
    for (int k = 0; k < 3; k++) {
        morvik_init_index(&state->local[k]);
        state->has_local[k] = has_local[k];
    }

    /* A failing load leaves its index empty, so freeing the state frees
     * exactly what loaded before it. */
    int code = kestrel_load_index(&state->di, &state->dinfo, &dtree, KESTREL_DEVICE);
    if (code == KESTREL_LOAD_OK)
        code = kestrel_load_index(&state->bi, &state->binfo, &btree, KESTREL_BROWSER);
    if (code == KESTREL_LOAD_OK && state->has_os)
        code = kestrel_load_index(&state->oi, &state->oinfo, &otree, KESTREL_OS);
    for (int k = 0; k < 3 && code == KESTREL_LOAD_OK; k++) {
        if (state->has_local[k])
            code = kestrel_load_index(&state->local[k], &state->linfo[k], &ltree[k], 3 + k);
    }
    if (code == KESTREL_LOAD_OK) {
        state->terms = enif_alloc_env();
        const morvik_layers layers = {kestrel_local(state, KESTREL_DEVICE), kestrel_local(state, KESTREL_BROWSER),
                                      kestrel_local(state, KESTREL_OS)};
        ERL_NIF_TERM id;
        /* A local operating system file comes only with an operating system
         * file (the load information has both or neither), so the parser
         * fails here only for want of memory. */
        if (!state->terms ||
            !kestrel_prepare_results(state->terms, &state->di, layers.devices, &state->dresults) ||
            !kestrel_prepare_results(state->terms, &state->bi, layers.browsers, &state->bresults) ||
            morvik_parser_init_layers(&state->parser, &state->di, &state->bi, state->has_os ? &state->oi : nullptr,
                                      &layers) < 0 ||
            !kestrel_make_binary(state->terms, "textDevice", &id)) {
            code = KESTREL_LOAD_NO_MEMORY;
        } else {
            ERL_NIF_TERM list = enif_make_list1(state->terms, enif_make_tuple2(state->terms, make_atom(state->terms, "id"), id));
            state->text_device = enif_make_tuple2(state->terms, make_atom(state->terms, "ok"), list);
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

/* ---- load statistics --------------------------------------------------- */

ERL_NIF_TERM kestrel_put(ErlNifEnv *env, ERL_NIF_TERM map, const char *key, ERL_NIF_TERM value)
{
    ERL_NIF_TERM out = map;
    enif_make_map_put(env, map, make_atom(env, key), value, &out);
    return out;
}

/* What one file's load read and lost, and the size of its index, into
 * *out; 0 when memory runs out. */
int kestrel_info_map(ErlNifEnv *env, const morvik_load_info *info, const morvik_index *index, ERL_NIF_TERM *out)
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
    ERL_NIF_TERM text, digest, version = make_atom(env, "undefined");
    if (!kestrel_make_binary(env, morvik_describe_losses(info, what, sizeof what), &text) ||
        !kestrel_make_binary(env, info->digest, &digest) ||
        (index->data_version && !kestrel_make_binary(env, index->data_version, &version)))
        return 0;
    map = kestrel_put(env, map, "digest", digest);
    map = kestrel_put(env, map, "data_version", version);
    *out = kestrel_put(env, map, "loss_text", text);
    return 1;
}

/* Sets what info/0 answers about state: what each file's load read and
 * lost, Files (the paths by their keys, a map) and the time of publishing,
 * as erlang:system_time(millisecond) gives it; 0 when memory runs out. */
int kestrel_set_info(ua_state *state, ERL_NIF_TERM files)
{
    ErlNifEnv *terms = state->terms;
    const struct {
        const char *key;
        int loaded;
        const morvik_load_info *info;
        const morvik_index *index;
    } files_info[] = {
        {"device", 1, &state->dinfo, &state->di},
        {"browser", 1, &state->binfo, &state->bi},
        {"os", state->has_os, &state->oinfo, &state->oi},
        {"extra_device", state->has_local[KESTREL_DEVICE], &state->linfo[KESTREL_DEVICE], &state->local[KESTREL_DEVICE]},
        {"extra_browser", state->has_local[KESTREL_BROWSER], &state->linfo[KESTREL_BROWSER], &state->local[KESTREL_BROWSER]},
        {"extra_os", state->has_local[KESTREL_OS], &state->linfo[KESTREL_OS], &state->local[KESTREL_OS]},
    };
    ERL_NIF_TERM info = enif_make_new_map(terms);
    for (const auto &f : files_info) {
        ERL_NIF_TERM one;
        if (!f.loaded)
            continue;
        if (!kestrel_info_map(terms, f.info, f.index, &one))
            return 0;
        info = kestrel_put(terms, info, f.key, one);
    }
    info = kestrel_put(terms, info, "files", enif_make_copy(terms, files));
    const ErlNifTime now = enif_monotonic_time(ERL_NIF_MSEC) + enif_time_offset(ERL_NIF_MSEC);
    state->info = kestrel_put(terms, info, "loaded_at", enif_make_int64(terms, now));
    return 1;
}

/* The instance's private data with the state of the load information; it
 * shares the store of the instance it upgrades (shared), or starts one. */
int kestrel_load_instance(ErlNifEnv *env, void **priv, ERL_NIF_TERM info, kestrel_store *shared)
{
    ua_state *state = nullptr;
    int code = kestrel_load_state(env, info, &state);
    if (code != KESTREL_LOAD_OK)
        return code;
    void *block = enif_alloc(sizeof(kestrel_priv));
    kestrel_store *store = block ? (shared ? shared : kestrel_store_new()) : nullptr;
    if (!store) {
        if (block)
            enif_free(block);
        kestrel_free_state(state);
        return KESTREL_LOAD_NO_MEMORY;
    }
    if (shared)
        kestrel_store_keep(shared);
    kestrel_priv *p = new (block) kestrel_priv;
    p->initial.store(state);
    p->store = store;
    *priv = p;
    return KESTREL_LOAD_OK;
}

int on_load(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    return kestrel_load_instance(env, priv, info, nullptr);
}

/* The new instance shares the old one's store, so that every version of
 * the module answers from the data set published last; old_priv itself is
 * not touched and goes with the old instance's unload. */
int on_upgrade(ErlNifEnv *env, void **new_priv, void **old_priv, ERL_NIF_TERM info)
{
    const kestrel_priv *old = old_priv ? static_cast<const kestrel_priv *>(*old_priv) : nullptr;
    return kestrel_load_instance(env, new_priv, info, old ? old->store : nullptr);
}

/* Frees the initial state if initial_data/1 never took it, and the store
 * with the last instance that holds it. */
void on_unload(ErlNifEnv *env, void *priv)
{
    (void)env;
    kestrel_priv *p = static_cast<kestrel_priv *>(priv);
    if (!p)
        return;
    kestrel_free_state(p->initial.exchange(nullptr));
    kestrel_store_release(p->store);
    p->~kestrel_priv();
    enif_free(p);
}

/* Publishes state with its files and answers {ok, Info}; frees it and
 * raises enomem when its information cannot be built. The caller holds the
 * store's lock. */
ERL_NIF_TERM kestrel_publish_term(ErlNifEnv *env, kestrel_store *store, ua_state *state, ERL_NIF_TERM files)
{
    if (!kestrel_set_info(state, files)) {
        kestrel_free_state(state);
        return kestrel_raise_enomem(env);
    }
    kestrel_publish(store, state);
    return enif_make_tuple2(env, make_atom(env, "ok"), enif_make_copy(env, state->info));
}

/* initial_data(Files): publishes the state of the load information, as
 * load_data/2 publishes one; the first call takes it, later ones raise
 * badarg. On a dirty I/O scheduler, since publishing waits for the calls
 * inside the data set it replaces. */
ERL_NIF_TERM ua_initial_data(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    kestrel_priv *p = static_cast<kestrel_priv *>(enif_priv_data(env));
    if (argc != 1 || !p || !enif_is_map(env, argv[0]))
        return enif_make_badarg(env);
    kestrel_store_lock(p->store);
    ua_state *state = p->initial.exchange(nullptr);
    ERL_NIF_TERM term = state ? kestrel_publish_term(env, p->store, state, argv[0]) : enif_make_badarg(env);
    kestrel_store_unlock(p->store);
    return term;
}

/* discard_data(): frees the state of the load information without
 * publishing it, and withdraws what an upgraded instance published (the
 * module loaded the library only for its functions). On a dirty I/O
 * scheduler, as it waits for the calls inside the withdrawn data set. */
ERL_NIF_TERM ua_discard_data(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    (void)argv;
    kestrel_priv *p = static_cast<kestrel_priv *>(enif_priv_data(env));
    if (argc != 0 || !p)
        return enif_make_badarg(env);
    kestrel_free_state(p->initial.exchange(nullptr));
    kestrel_store_lock(p->store);
    kestrel_publish(p->store, nullptr);
    kestrel_store_unlock(p->store);
    return make_atom(env, "ok");
}

/* load_data(LoadInformation, Files): loads a state from load information
 * as on_load takes it and publishes it, on a dirty I/O scheduler; {ok,
 * Info}, or {error, Code} with the data in use unchanged. The store's lock
 * is held from the load on, so only one state is being built while the
 * current one answers. */
ERL_NIF_TERM ua_load_data(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    kestrel_store *store = kestrel_store_of(env);
    if (argc != 2 || !store || !enif_is_map(env, argv[1]))
        return enif_make_badarg(env);
    kestrel_store_lock(store);
    ua_state *state = nullptr;
    const int code = kestrel_load_state(env, argv[0], &state);
    ERL_NIF_TERM term = code == KESTREL_LOAD_OK
                            ? kestrel_publish_term(env, store, state, argv[1])
                            : enif_make_tuple2(env, make_atom(env, "error"), enif_make_int(env, code));
    kestrel_store_unlock(store);
    return term;
}

/* data_info(): what info/0 answers about the published data set, or
 * undefined while none is. */
ERL_NIF_TERM ua_data_info(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    (void)argv;
    kestrel_store *store = kestrel_store_of(env);
    if (argc != 0 || !store)
        return enif_make_badarg(env);
    kestrel_stripe *held;
    const ua_state *state = kestrel_enter(store, &held);
    if (!state)
        return make_atom(env, "undefined");
    ERL_NIF_TERM info = enif_make_copy(env, state->info);
    kestrel_leave(held);
    return info;
}

ErlNifFunc nif_functions[] = {
    {"classify_data", 1, ua_classify, 0},
    {"browser_classify_data", 1, ua_browser_classify, 0},
    {"parse_data", 1, ua_parse, 0},
    {"initial_data", 1, ua_initial_data, ERL_NIF_DIRTY_JOB_IO_BOUND},
    {"discard_data", 0, ua_discard_data, ERL_NIF_DIRTY_JOB_IO_BOUND},
    {"load_data", 2, ua_load_data, ERL_NIF_DIRTY_JOB_IO_BOUND},
    {"data_info", 0, ua_data_info, 0},
};

} // namespace

ERL_NIF_INIT(kestrel, nif_functions, on_load, nullptr, on_upgrade, on_unload)
