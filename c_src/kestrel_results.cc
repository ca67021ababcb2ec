/*
 * Results of classify/1 and browser_classify/1: the table of every record's
 * prepared result {ok, List}, built once at load, and the calls that answer
 * with a copy of one, or build a result where templates make it depend on
 * the User-Agent.
 */
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "kestrel_nif.h"
#include "kestrel_terms.h"
#include "morvik_client.h"

/* ---- prepared results -------------------------------------------------- */

/* The table's slot of record, or null when it has none. */
const kestrel_result_slot *kestrel_find_slot(const kestrel_results *results, const morvik_keyvalue *record)
{
    const long i = morvik_record_table_find(&results->records, record);
    return i < 0 ? nullptr : &results->slots[i];
}

namespace {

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

} // namespace

/* Appends the result {ok, List} and returns its position, or 0. */
int kestrel_add_term(kestrel_results *results, ERL_NIF_TERM result)
{
    if (results->count >= results->capacity)
        return 0;
    results->all[results->count++] = result;
    return results->count;
}

/* The slot of record in the table: its own, or a free one claimed for it
 * (position 0, no keys), then *fresh is set; null when the table is full,
 * which a table made for every record of its index never is. */
kestrel_result_slot *kestrel_claim_slot(kestrel_results *results, const morvik_keyvalue *record, bool *fresh)
{
    int is_new = 0;
    const long i = morvik_record_table_add(&results->records, record, &is_new);
    *fresh = is_new != 0;
    return i < 0 ? nullptr : &results->slots[i];
}

void kestrel_free_results(kestrel_results *results)
{
    for (size_t i = 0; results->slots && i < morvik_record_table_slots(&results->records); i++) {
        if (results->slots[i].keys)
            enif_free(results->slots[i].keys);
    }
    if (results->slots)
        enif_free(results->slots);
    if (results->all)
        enif_free(results->all);
    morvik_record_table_free(&results->records);
    results->slots = nullptr;
    results->all = nullptr;
}

namespace {

/* Enters record once with its prepared result; for a record with templates,
 * whose result calls build, its keys as atoms, since looking an atom up
 * costs more than the rest of the result. */
int kestrel_add_result(ErlNifEnv *terms, const morvik_index *index, kestrel_results *results,
                       const morvik_keyvalue *record)
{
    bool fresh;
    kestrel_result_slot *slot = kestrel_claim_slot(results, record, &fresh);
    if (!slot)
        return 0;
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

} // namespace

/* An empty table for every record the index and the local index laid
 * over it (null: none) can hand out, with room for as many terms. The
 * local index's error record is never an answer, so it has no place. */
int kestrel_alloc_results(const morvik_index *index, const morvik_index *local, kestrel_results *results)
{
    size_t count = 1; /* the error record */
    auto counter = [&count](const morvik_keyvalue *) {
        count++;
        return true;
    };
    kestrel_each_record(index, counter);
    if (local)
        kestrel_each_record(local, counter);
    if (morvik_record_table_init(&results->records, count) < 0)
        return 0;
    const size_t slots = morvik_record_table_slots(&results->records);
    results->slots = static_cast<kestrel_result_slot *>(enif_alloc(slots * sizeof(kestrel_result_slot)));
    results->capacity = static_cast<int>(count);
    results->all = static_cast<ERL_NIF_TERM *>(enif_alloc(static_cast<size_t>(results->capacity) * sizeof(ERL_NIF_TERM)));
    if (!results->slots || !results->all)
        return 0;
    memset(results->slots, 0, slots * sizeof(kestrel_result_slot));
    return 1;
}

/* Builds the table of every record the index and its local index (or
 * null) can hand out. Each record's templates are those of its own
 * index. */
int kestrel_prepare_results(ErlNifEnv *terms, const morvik_index *index, const morvik_index *local,
                            kestrel_results *results)
{
    if (!kestrel_alloc_results(index, local, results))
        return 0;
    results->ok = make_atom(terms, "ok");
    kestrel_make_value_atoms(terms, &results->values);
    if (!kestrel_add_result(terms, index, results, &index->error))
        return 0;
    for (const morvik_index *from : {index, local}) {
        if (from && !kestrel_each_record(from, [terms, from, results](const morvik_keyvalue *record) {
                return kestrel_add_result(terms, from, results, record);
            }))
            return 0;
    }
    return 1;
}

/* ---- classification ---------------------------------------------------- */
namespace {

/* Above this many bytes a User-Agent is classified on a dirty CPU scheduler:
 * measured, the length at which one classification against a large index
 * passes about 100 microseconds (5 to 6 ns a byte). parse/1 classifies three
 * times, so its limit is a third of that. */
const size_t KESTREL_DIRTY_BYTES = 16384;

/* Classifies ua against the local index first, when there is one, and
 * against index when the local one does not match (its winner is its own
 * error record, which is never an answer): a copy of the winner's
 * prepared result when it has one, else the result {ok, List} built here,
 * templates expanded against ua by the winner's own index. Returns an
 * exception term when a value cannot be built; the caller must return that
 * term as it is. */
ERL_NIF_TERM ua_do_classify(ErlNifEnv *env, const morvik_index *index, const morvik_index *local,
                            const kestrel_results *results, const char *ua)
{
    morvik_match m;
    const morvik_keyvalue *kvd = nullptr;
    if (local) {
        kvd = morvik_classify_match(local, ua, &m);
        if (kvd == &local->error)
            kvd = nullptr;
        else
            index = local;
    }
    if (!kvd)
        kvd = morvik_classify_match(index, ua, &m);
    const kestrel_result_slot *slot = kestrel_find_slot(results, kvd);
    if (slot && slot->position)
        return enif_make_copy(env, results->all[slot->position - 1]);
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

} // namespace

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

namespace {

/* The shared body of both calls; text_rule selects classify/1's rule. */
ERL_NIF_TERM kestrel_classify_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int device, int text_rule)
{
    kestrel_store *store = kestrel_store_of(env);
    if (argc != 1 || !store)
        return enif_make_badarg(env);
    char buf[KESTREL_UA_STACK];
    const char *ua = kestrel_ua_text(env, argv[0], buf, sizeof buf);
    if (!ua)
        return enif_make_badarg(env);
    kestrel_stripe *held;
    const ua_state *state = kestrel_enter(store, &held);
    if (!state)
        return kestrel_raise_not_loaded(env);
    ERL_NIF_TERM result;
    if (text_rule && kestrel_is_text_device(ua))
        result = enif_make_copy(env, state->text_device);
    else if (device)
        result = ua_do_classify(env, &state->di, kestrel_local(state, KESTREL_DEVICE), &state->dresults, ua);
    else
        result = ua_do_classify(env, &state->bi, kestrel_local(state, KESTREL_BROWSER), &state->bresults, ua);
    kestrel_leave(held);
    return result;
}

ERL_NIF_TERM ua_classify_dirty(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_classify_call(env, argc, argv, 1, 1);
}

ERL_NIF_TERM ua_browser_classify_dirty(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_classify_call(env, argc, argv, 0, 0);
}

} // namespace

/* classify_data(UA): the result against the device index. */
ERL_NIF_TERM ua_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    if (argc == 1 && kestrel_is_long(env, argv[0], KESTREL_DIRTY_BYTES))
        return enif_schedule_nif(env, "classify_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_classify_dirty, argc, argv);
    return kestrel_classify_call(env, argc, argv, 1, 1);
}

/* browser_classify_data(UA): the same against the browser index. */
ERL_NIF_TERM ua_browser_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    if (argc == 1 && kestrel_is_long(env, argv[0], KESTREL_DIRTY_BYTES))
        return enif_schedule_nif(env, "browser_classify_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_browser_classify_dirty,
                                 argc, argv);
    return kestrel_classify_call(env, argc, argv, 0, 0);
}
