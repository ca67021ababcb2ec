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
 * in classify/1, browser_classify/1 and parse/1 alike. A ua_state is a
 * resource object. The Erlang side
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
 * Loads return the codes of kestrel_load_codes.h (0 is success): the load
 * callback to the runtime, which puts them into the error tuple of
 * erlang:load_nif/2, and load_data/1 as {error, Code}.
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

/* Releases a state and everything it holds; each part may be absent. */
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

/* Drops one reference to the census; the last one frees it. */
void kestrel_census_release(kestrel_census *census)
{
    if (census && census->refs.fetch_sub(1) == 1) {
        census->~kestrel_census();
        enif_free(census);
    }
}

/* The destructor of the resource type. */
void kestrel_free_data(ErlNifEnv *env, void *obj)
{
    (void)env;
    kestrel_data *data = static_cast<kestrel_data *>(obj);
    kestrel_free_state(data->state);
    if (data->census) {
        data->census->live.fetch_sub(1);
        kestrel_census_release(data->census);
    }
}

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
            !kestrel_prepare_results(state->terms, &state->di, layers.devices, &state->dresults, 1) ||
            !kestrel_prepare_results(state->terms, &state->bi, layers.browsers, &state->bresults, 0) ||
            morvik_parser_init_layers(&state->parser, &state->di, &state->bi, state->has_os ? &state->oi : nullptr,
                                      &layers) < 0 ||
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
    data->census = priv->census;
    priv->census->refs.fetch_add(1);
    priv->census->live.fetch_add(1);
    return data;
}

ErlNifResourceType *kestrel_open_type(ErlNifEnv *env)
{
    ErlNifResourceFlags tried;
    return enif_open_resource_type(env, nullptr, "kestrel_data", kestrel_free_data,
                                   static_cast<ErlNifResourceFlags>(ERL_NIF_RT_CREATE | ERL_NIF_RT_TAKEOVER), &tried);
}

/* The instance's private data with the state of the load information; it
 * shares the census of the instance it upgrades (shared), or starts one. */
int kestrel_load_instance(ErlNifEnv *env, void **priv, ERL_NIF_TERM info, kestrel_census *shared)
{
    /* The files first: a load that fails touches no resource type. */
    ua_state *state = nullptr;
    int code = kestrel_load_state(env, info, &state);
    if (code != KESTREL_LOAD_OK)
        return code;
    void *block = enif_alloc(sizeof(kestrel_priv));
    void *census = shared ? nullptr : enif_alloc(sizeof(kestrel_census));
    ErlNifResourceType *type = block && (shared || census) ? kestrel_open_type(env) : nullptr;
    if (!type) {
        if (block)
            enif_free(block);
        if (census)
            enif_free(census);
        kestrel_free_state(state);
        return KESTREL_LOAD_NO_MEMORY;
    }
    kestrel_priv *p = new (block) kestrel_priv;
    p->data_type = type;
    p->initial.store(state);
    if (shared) {
        p->census = shared;
        shared->refs.fetch_add(1);
    } else {
        p->census = new (census) kestrel_census;
        p->census->live.store(0);
        p->census->refs.store(1);
    }
    *priv = p;
    return KESTREL_LOAD_OK;
}

int on_load(ErlNifEnv *env, void **priv, ERL_NIF_TERM info)
{
    return kestrel_load_instance(env, priv, info, nullptr);
}

/* The old instance keeps its private data (old_priv is not touched) until
 * its own unload; the new instance gets its own, sharing the census, since
 * the data sets of both versions count alike. */
int on_upgrade(ErlNifEnv *env, void **new_priv, void **old_priv, ERL_NIF_TERM info)
{
    const kestrel_priv *old = old_priv ? static_cast<const kestrel_priv *>(*old_priv) : nullptr;
    return kestrel_load_instance(env, new_priv, info, old ? old->census : nullptr);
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
    kestrel_census_release(p->census);
    p->~kestrel_priv();
    enif_free(p);
}

/* live_data_sets(): how many data sets are alive, published or waiting for
 * the runtime to release them. */
ERL_NIF_TERM ua_live_data_sets(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    (void)argv;
    const kestrel_priv *p = static_cast<const kestrel_priv *>(enif_priv_data(env));
    if (argc != 0 || !p)
        return enif_make_badarg(env);
    return enif_make_long(env, p->census->live.load());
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

/* load_data(Files): a new state from load information as on_load takes it,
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
    ERL_NIF_TERM text, digest, version = make_atom(env, "undefined");
    if (!kestrel_make_binary(env, morvik_describe_losses(info, what, sizeof what), &text) ||
        !kestrel_make_binary(env, info->digest, &digest) ||
        (index->data_version && !kestrel_make_binary(env, index->data_version, &version)))
        return kestrel_raise_enomem(env);
    map = kestrel_put(env, map, "digest", digest);
    map = kestrel_put(env, map, "data_version", version);
    return kestrel_put(env, map, "loss_text", text);
}

ERL_NIF_TERM kestrel_state_term(ErlNifEnv *env, kestrel_data *data)
{
    ua_state *state = data->state;
    ERL_NIF_TERM info = kestrel_put(env, enif_make_new_map(env), "device", kestrel_info_map(env, &state->dinfo, &state->di));
    info = kestrel_put(env, info, "browser", kestrel_info_map(env, &state->binfo, &state->bi));
    if (state->has_os)
        info = kestrel_put(env, info, "os", kestrel_info_map(env, &state->oinfo, &state->oi));
    static const char *const local_keys[3] = {"extra_device", "extra_browser", "extra_os"};
    for (int k = 0; k < 3; k++) {
        if (state->has_local[k])
            info = kestrel_put(env, info, local_keys[k], kestrel_info_map(env, &state->linfo[k], &state->local[k]));
    }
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
    {"live_data_sets", 0, ua_live_data_sets, 0},
};

} // namespace

ERL_NIF_INIT(kestrel, nif_functions, on_load, nullptr, on_upgrade, on_unload)
