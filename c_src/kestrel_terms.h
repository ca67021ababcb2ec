/*
 * Terms of the kestrel NIF: atoms, binaries, the conversion of record values
 * (booleans, exact integers of any length, binaries), record lists, and the
 * reading of iodata arguments into NUL-terminated texts.
 *
 * The kestrel_ builders return 0 when memory runs out and leave nothing in
 * *out, so they serve the load's own environment as well as calls, which
 * then raise error:enomem (kestrel_raise_enomem).
 */
#ifndef KESTREL_TERMS_H
#define KESTREL_TERMS_H

#include <stddef.h>

#include <erl_nif.h>

#include "morvik_client.h"

/* The longest text an atom may hold. */
#define KESTREL_MAX_ATOM 255

/* Room for a User-Agent given as a binary, copied onto the stack with its
 * NUL instead of being flattened into a new binary. */
#define KESTREL_UA_STACK 1024

ERL_NIF_TERM make_atom(ErlNifEnv *env, const char *name);
ERL_NIF_TERM kestrel_raise_enomem(ErlNifEnv *env);
int kestrel_make_binary(ErlNifEnv *env, const char *s, ERL_NIF_TERM *out);
ERL_NIF_TERM make_eos(ErlNifEnv *env, const ERL_NIF_TERM iolist);
int kestrel_inspect_text(ErlNifEnv *env, ERL_NIF_TERM term, ErlNifBinary *text);
const char *kestrel_ua_text(ErlNifEnv *env, ERL_NIF_TERM term, char *buf, size_t cap);
int kestrel_inspect_iodata(ErlNifEnv *env, ERL_NIF_TERM term, ErlNifBinary *out);
int is_number(const char *s);
/* The atoms a value (and the id key) can be, made once by a caller that builds values on
 * every call (looking an atom up costs more than building a binary). */
typedef struct kestrel_value_atoms {
    ERL_NIF_TERM undefined, true_, false_, id;
} kestrel_value_atoms;
void kestrel_make_value_atoms(ErlNifEnv *env, kestrel_value_atoms *atoms);
/* The term of value s under key: undefined for null, the atoms true and
 * false, an integer for digits (except under id and model), else a binary.
 * atoms may be null; the atoms are then looked up. */
int kestrel_make_value(ErlNifEnv *env, const kestrel_value_atoms *atoms, const char *key, const char *s,
                       ERL_NIF_TERM *out);
int kestrel_make_key(ErlNifEnv *env, const char *key, ERL_NIF_TERM *out);
/* What a result built on a call reads besides its record: the User-Agent
 * and match its templates take text from, and atoms made once. */
typedef struct kestrel_expansion {
    const morvik_index *index;        /* the index whose templates expand */
    const char *ua;
    const morvik_match *m;
    const ERL_NIF_TERM *keys;         /* the record's keys as atoms, 0 for a key built anew; or null */
    const kestrel_value_atoms *atoms;
} kestrel_expansion;
/* The record's tuples in front of tl: pairs last to first, then id. With x,
 * templates are expanded against its User-Agent; without, values are taken
 * as they stand. 0 when memory runs out. */
int kestrel_record_list(ErlNifEnv *env, const morvik_keyvalue *kvd, ERL_NIF_TERM tl, const kestrel_expansion *x,
                        ERL_NIF_TERM *out);

#endif
