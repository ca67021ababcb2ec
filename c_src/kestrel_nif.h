/*
 * What the files of the kestrel NIF share: the loaded state (ua_state), its
 * tables of prepared results, and the calls each file offers the others.
 *
 *     kestrel_nif.cc      lifecycle: load codes, states, load callbacks,
 *                         load statistics and the function table
 *     kestrel_store.cc    the published data sets and when each is freed
 *     kestrel_results.cc  prepared results and classify/1, browser_classify/1
 *     kestrel_parse.cc    parse/1: request headers and the answer's parts
 *     kestrel_terms.cc    terms: atoms, binaries, values, record lists
 *
 * Nothing here leaves the shared object: only nif_init and the library's
 * prefixed interface are exported.
 */
#ifndef KESTREL_NIF_H
#define KESTREL_NIF_H

#include <stddef.h>

#include <atomic>

#include <erl_nif.h>

#include "kestrel_terms.h"
#include "morvik_client.h"


/* What a table of prepared results keeps for one record. */
typedef struct kestrel_result_slot {
    int position;       /* its result's position in the table's terms, from 1; 0 for a record
                           with templates, whose result each call builds */
    ERL_NIF_TERM *keys; /* such a record's keys as atoms, made once (atoms belong to no
                           environment); 0 for a key too long for an atom; enif_alloc */
} kestrel_result_slot;

/* From record address to its prepared result: the library's record table,
 * and this table's data by its slots. */
typedef struct kestrel_results {
    morvik_record_table records; /* every record the index can hand out */
    kestrel_result_slot *slots;  /* by the record's slot in records, from enif_alloc, or null */
    ERL_NIF_TERM *all;           /* the results by position - 1, in ua_state.terms (enif_alloc) */
    int count;                   /* results in all */
    int capacity;                /* room in all */
    ERL_NIF_TERM ok;             /* the atoms of the results a call builds */
    kestrel_value_atoms values;  /* and of their ids and values */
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

/* One loaded set of data (see the top of kestrel_nif.cc). */
typedef struct ua_state {
    morvik_index di;           /* device index, from the first load path; classify/1 */
    morvik_index bi;           /* browser index, from the second load path; browser_classify/1 */
    morvik_index oi;           /* operating system index, from a third path; empty without one */
    int has_os;                /* whether the load information named an operating system file */
    morvik_load_info dinfo;    /* what the device file's load read and lost */
    morvik_load_info binfo;    /* the same for the browser file */
    morvik_load_info oinfo;    /* and for the operating system file */
    morvik_index local[3];     /* the user's own indexes laid over di, bi and oi, by kestrel_file;
                                  empty where the load information names none */
    int has_local[3];          /* whether the load information named each of them */
    morvik_load_info linfo[3]; /* what their loads read and lost */
    ErlNifEnv *terms;          /* process-independent; holds every prepared term */
    kestrel_results dresults;  /* prepared results of the device records, local ones too */
    kestrel_results bresults;  /* prepared results of the browser records, local ones too */
    ERL_NIF_TERM text_device;  /* {ok, [{id, <<"textDevice">>}]}, in terms */
    kestrel_results parts[3];  /* prepared parts of parse/1's answers, by kestrel_file (kestrel_prepare_parts) */
    ERL_NIF_TERM info;         /* what info/0 answers, in terms; set when published */
    morvik_parser parser;      /* the three indexes for parse/1 */
    kestrel_atoms atoms;       /* the keys and values of parse/1 */
} ua_state;

/* ---- the store of published data sets (kestrel_store.cc) ---------------- */

/* Stripes of counters per slot: a power of two, at most 64. */
#define KESTREL_STRIPES 64

/* One counter of the calls inside a slot, on a cache line of its own. */
typedef struct alignas(64) kestrel_stripe {
    std::atomic<long> inside;
} kestrel_stripe;

typedef struct kestrel_slot {
    kestrel_stripe stripes[KESTREL_STRIPES]; /* calls inside, by their threads' stripes */
    std::atomic<ua_state *> state;           /* the data set, or null; owned */
} kestrel_slot;

/* The published data sets, shared by every instance of the library that
 * an upgrade chain loaded, and freed by the last of them. */
typedef struct kestrel_store {
    kestrel_slot slots[2];
    std::atomic<int> current; /* the slot calls answer from; -1 before the first publish */
    std::atomic<long> refs;   /* instances holding the store */
    ErlNifMutex *lock;        /* held by a load and its publish */
    void *block;              /* the allocation the store is aligned in */
} kestrel_store;

/* A store with nothing published and one reference, or null. */
kestrel_store *kestrel_store_new();
void kestrel_store_keep(kestrel_store *store);
/* Drops a reference; the last frees the store and its data sets. */
void kestrel_store_release(kestrel_store *store);
/* The current data set, counted as in use until kestrel_leave(*held), or
 * null when nothing is published. Never waits. */
const ua_state *kestrel_enter(kestrel_store *store, kestrel_stripe **held);
void kestrel_leave(kestrel_stripe *held);
/* Makes state the current data set (null: none), then frees the one it
 * replaces once the calls inside that one have returned. The caller holds
 * the lock. */
void kestrel_publish(kestrel_store *store, ua_state *state);
void kestrel_store_lock(kestrel_store *store);
void kestrel_store_unlock(kestrel_store *store);

/* Releases a state and everything it holds; each part may be absent. */
void kestrel_free_state(ua_state *state);

/* A module instance's private data. */
typedef struct kestrel_priv {
    std::atomic<ua_state *> initial; /* the load information's state until initial_data/1 takes it */
    kestrel_store *store;            /* one reference */
} kestrel_priv;

/* The store of the calling instance, or null. */
inline kestrel_store *kestrel_store_of(ErlNifEnv *env)
{
    kestrel_priv *priv = static_cast<kestrel_priv *>(enif_priv_data(env));
    return priv ? priv->store : nullptr;
}

/* Which file of the load information a result is about. */
enum kestrel_file { KESTREL_DEVICE, KESTREL_BROWSER, KESTREL_OS };

/* The local index of kind which, or null when none is loaded. */
inline const morvik_index *kestrel_local(const ua_state *state, kestrel_file which)
{
    return state->has_local[which] ? &state->local[which] : nullptr;
}

/* ---- prepared results (kestrel_results.cc) ------------------------------ */

/* The table's slot of record, or null when it has none. */
const kestrel_result_slot *kestrel_find_slot(const kestrel_results *results, const morvik_keyvalue *record);
/* Appends the result {ok, List} and returns its position, or 0. */
int kestrel_add_term(kestrel_results *results, ERL_NIF_TERM result);
/* The slot of record in the table: its own, or a free one claimed for it
 * (position 0, no keys), then *fresh is set. The table always keeps a free
 * slot, so probing ends. */
kestrel_result_slot *kestrel_claim_slot(kestrel_results *results, const morvik_keyvalue *record, bool *fresh);
/* Releases what a table holds; it may be partly built. */
void kestrel_free_results(kestrel_results *results);
/* Calls f(record) on the record of every entry of the index until it
 * returns false; whether every call returned true. */
template <typename F>
bool kestrel_each_record(const morvik_index *index, F f)
{
    return morvik_each_record(
               index, [](void *ctx, const morvik_keyvalue *record) -> int { return (*static_cast<F *>(ctx))(record); },
               &f) != 0;
}
/* An empty table for every record the index and the local index laid
 * over it (null: none) can hand out, with room for as many terms. */
int kestrel_alloc_results(const morvik_index *index, const morvik_index *local, kestrel_results *results);
/* Builds the table of every record the index and its local index (or
 * null) can hand out. */
int kestrel_prepare_results(ErlNifEnv *terms, const morvik_index *index, const morvik_index *local,
                            kestrel_results *results);

/* Raises {not_loaded, kestrel}: a call while no data set is published. */
ERL_NIF_TERM kestrel_raise_not_loaded(ErlNifEnv *env);
/* Whether a call on this argument, longer than limit, belongs on a dirty
 * scheduler. */
int kestrel_is_long(ErlNifEnv *env, ERL_NIF_TERM term, size_t limit);

/* classify_data(UA) and browser_classify_data(UA). */
ERL_NIF_TERM ua_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
ERL_NIF_TERM ua_browser_classify(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);

/* ---- parse/1 (kestrel_parse.cc) ---------------------------------------- */

/* Makes the atoms of parse/1's answers, once per state. */
void kestrel_make_atoms(ErlNifEnv *env, kestrel_atoms *a);
/* Prepares the parts of parse/1's answers; 0 when memory runs out. */
int kestrel_prepare_parts(ua_state *state);
/* parse_data(Request). */
ERL_NIF_TERM ua_parse(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);

#endif
