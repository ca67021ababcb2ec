/*
 * parse/1 of the kestrel NIF: the request headers it reads, and its answer
 * as the flat tuple kestrel:parsed/1 turns into maps, each record's part of
 * the answer prepared once at load where the record decides it alone.
 */
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "kestrel_nif.h"
#include "kestrel_terms.h"
#include "morvik_client.h"

namespace {

/* The vocabulary of device_type and client_type, which parse/1 gives as
 * atoms; a value outside it gives unknown (devices) or undefined (clients). */
const char *const kestrel_device_types[KESTREL_DEVICE_TYPES] = {
    "smartphone", "feature_phone", "tablet", "desktop", "tv",  "console", "wearable",
    "ereader",    "car",           "media_player", "camera", "bot", "unknown"};
const char *const kestrel_client_types[KESTREL_CLIENT_TYPES] = {
    "browser", "mobile_app", "in_app_browser", "webview", "library", "feed_reader", "media_player", "email_client",
    "bot"};


} // namespace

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

namespace {

/* Above this many bytes parse/1 runs on a dirty CPU scheduler: it classifies
 * three times, so its limit is a third of classify/1's (kestrel_results.cc). */
const size_t KESTREL_DIRTY_PARSE_BYTES = 5120;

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
    KESTREL_H_ARCH,
    KESTREL_H_BITNESS,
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
    KESTREL_HEADER("sec-ch-ua-model"),    KESTREL_HEADER("sec-ch-ua-arch"),
    KESTREL_HEADER("sec-ch-ua-bitness"),
#undef KESTREL_HEADER
};

/* The headers of one request that parse/1 reads. Of several headers whose
 * names differ only in letter case, the first counts: in a list its first,
 * in a map the one whose key comes first in Erlang term order (the order in
 * which a small map holds its keys), so that a map answers the same
 * whatever its size. */
struct kestrel_request {
    ErlNifBinary value[KESTREL_H_COUNT];
    int have[KESTREL_H_COUNT];
    ERL_NIF_TERM key[KESTREL_H_COUNT]; /* the name the value came with */
    int from_map;                      /* 1 while a map is read */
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
        if (!req->have[i] || (req->from_map && enif_compare(name, req->key[i]) < 0)) {
            req->value[i] = v;
            req->have[i] = 1;
            req->key[i] = name;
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
        req->from_map = 1;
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

/* ---- bounded work on a normal scheduler ------------------------------------
 *
 * Reading headers flattens names and values, which costs as much as they
 * are long and deep. On a normal scheduler the call first checks, in work
 * bounded by KESTREL_HEADERS_BUDGET whatever the input, that the request is
 * small: at most KESTREL_HEADERS_NORMAL headers, and names and list values
 * whose cells and bytes fit the budget at a depth of at most
 * KESTREL_IODATA_DEPTH. Anything larger moves the call to a dirty scheduler
 * before anything is walked in full. Binary values are not walked at all
 * (their size is known at once). */

const long KESTREL_HEADERS_NORMAL = 64;
const long KESTREL_HEADERS_BUDGET = 8192;
const int KESTREL_IODATA_DEPTH = 32;

/* Takes what walking the iodata t costs from *budget; false when the budget
 * runs out, the nesting is too deep, or t is no iodata (the dirty call then
 * decides). Binaries cost their size, list cells one each. */
bool kestrel_iodata_within(ErlNifEnv *env, ERL_NIF_TERM t, long *budget, int depth)
{
    ErlNifBinary b;
    if (enif_inspect_binary(env, t, &b)) {
        *budget -= static_cast<long>(b.size);
        return *budget >= 0;
    }
    if (depth >= KESTREL_IODATA_DEPTH)
        return false;
    ERL_NIF_TERM head, tail = t;
    while (enif_get_list_cell(env, tail, &head, &tail)) {
        if (--*budget < 0)
            return false;
        if (!enif_is_number(env, head) && !kestrel_iodata_within(env, head, budget, depth + 1))
            return false;
    }
    return enif_is_empty_list(env, tail) || kestrel_iodata_within(env, tail, budget, depth + 1);
}

/* One header's name, and its value when it is a list, within the budget. */
bool kestrel_header_within(ErlNifEnv *env, ERL_NIF_TERM name, ERL_NIF_TERM value, long *budget)
{
    if (!kestrel_iodata_within(env, name, budget, 0))
        return false;
    return enif_is_binary(env, value) || kestrel_iodata_within(env, value, budget, 0);
}

/* Whether the headers can be read on a normal scheduler. */
bool kestrel_headers_small(ErlNifEnv *env, ERL_NIF_TERM headers)
{
    long budget = KESTREL_HEADERS_BUDGET;
    if (enif_is_map(env, headers)) {
        size_t size = 0;
        if (!enif_get_map_size(env, headers, &size) || size > static_cast<size_t>(KESTREL_HEADERS_NORMAL))
            return false;
        ErlNifMapIterator it;
        if (!enif_map_iterator_create(env, headers, &it, ERL_NIF_MAP_ITERATOR_FIRST))
            return false;
        bool ok = true;
        ERL_NIF_TERM k, v;
        while (ok && enif_map_iterator_get_pair(env, &it, &k, &v)) {
            ok = kestrel_header_within(env, k, v, &budget);
            enif_map_iterator_next(env, &it);
        }
        enif_map_iterator_destroy(env, &it);
        return ok;
    }
    ERL_NIF_TERM head, tail = headers;
    long count = 0;
    while (enif_get_list_cell(env, tail, &head, &tail)) {
        int arity = 0;
        const ERL_NIF_TERM *pair = nullptr;
        if (++count > KESTREL_HEADERS_NORMAL || !enif_get_tuple(env, head, &arity, &pair) || arity != 2 ||
            !kestrel_header_within(env, pair[0], pair[1], &budget))
            return false;
    }
    return true;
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

/* The answer's fields (morvik_fields.h) as the NIF reads them. */
struct kestrel_field {
    int which;                        /* the index whose record gives it, or MORVIK_ANSWER */
    int kind;                         /* MORVIK_KIND_* */
    const char *morvik_parsed::*text; /* a text field, or null */
    int morvik_parsed::*flag;         /* a flag, or null */
};

#define KESTREL_TEXT_OF_MORVIK_KIND_TEXT(member) &morvik_parsed::member
#define KESTREL_TEXT_OF_MORVIK_KIND_VERSION(member) &morvik_parsed::member
#define KESTREL_TEXT_OF_MORVIK_KIND_FLAG(member) nullptr
#define KESTREL_FLAG_OF_MORVIK_KIND_TEXT(member) nullptr
#define KESTREL_FLAG_OF_MORVIK_KIND_VERSION(member) nullptr
#define KESTREL_FLAG_OF_MORVIK_KIND_FLAG(member) &morvik_parsed::member
#define KESTREL_FIELD(member, index, key, column, group, name, kind) \
    {index, kind, KESTREL_TEXT_OF_##kind(member), KESTREL_FLAG_OF_##kind(member)},

constexpr kestrel_field kestrel_fields[MORVIK_FIELDS] = {MORVIK_FIELD_MAP(KESTREL_FIELD)};

#undef KESTREL_FIELD

/* Whether field f belongs to the part one record of index which decides
 * (morvik_parse_record): its TEXT fields and its own flags. */
constexpr bool kestrel_in_part(int f, int which)
{
    return kestrel_fields[f].which == which && kestrel_fields[f].kind != MORVIK_KIND_VERSION;
}

/* The term of field f of p: a flag as true or false; device_type and
 * client_type as atoms of their vocabulary; other texts as binaries, or
 * undefined. 0 when memory runs out. */
int kestrel_field_term(ErlNifEnv *env, const kestrel_atoms *a, int f, const morvik_parsed *p, ERL_NIF_TERM *out)
{
    const kestrel_field &field = kestrel_fields[f];
    if (field.flag) {
        *out = p->*field.flag ? a->true_ : a->false_;
        return 1;
    }
    const char *s = p->*field.text;
    switch (f) {
    case MORVIK_FIELD_device_type:
        *out = kestrel_vocabulary(a->device_types, kestrel_device_types, KESTREL_DEVICE_TYPES, s, a->unknown);
        return 1;
    case MORVIK_FIELD_client_type:
        *out = kestrel_vocabulary(a->client_types, kestrel_client_types, KESTREL_CLIENT_TYPES, s, a->undefined);
        return 1;
    default:
        return kestrel_text_term(env, a, s, out);
    }
}

/* The part of parse/1's answer that one record of the file which decides,
 * as kestrel:parsed/2 (kestrel_fields.hrl) reads it: a tuple of the fields
 * of that index's part in table order. 0 when memory runs out. */
int kestrel_part_term(ErlNifEnv *env, const kestrel_atoms *a, kestrel_file which, const morvik_parsed *p,
                      ERL_NIF_TERM *out)
{
    ERL_NIF_TERM terms[MORVIK_FIELDS];
    unsigned n = 0;
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        if (kestrel_in_part(f, which) && !kestrel_field_term(env, a, f, p, &terms[n++]))
            return 0;
    }
    *out = enif_make_tuple_from_array(env, terms, n);
    return 1;
}

} // namespace

/* For every record of each index, and of the local index laid over it,
 * that decides its part of the answer alone (no template among the values
 * the part reads), that part, built once: a call whose winner has one, and
 * which took no Client Hint, copies it instead of building the part. */
int kestrel_prepare_parts(ua_state *state)
{
    static_assert(static_cast<int>(KESTREL_DEVICE) == MORVIK_DEVICES &&
                      static_cast<int>(KESTREL_BROWSER) == MORVIK_BROWSERS && static_cast<int>(KESTREL_OS) == MORVIK_OS,
                  "the files in the order the parser numbers its indexes");
    const morvik_index *indexes[3] = {&state->di, &state->bi, state->has_os ? &state->oi : nullptr};
    for (kestrel_file which : {KESTREL_DEVICE, KESTREL_BROWSER, KESTREL_OS}) {
        kestrel_results *r = &state->parts[which];
        if (!indexes[which])
            continue;
        const morvik_index *local = kestrel_local(state, which);
        if (!kestrel_alloc_results(indexes[which], local, r))
            return 0;
        auto add = [state, which, r](const morvik_keyvalue *record) {
            bool fresh;
            kestrel_result_slot *slot = kestrel_claim_slot(r, record, &fresh);
            morvik_parsed parsed;
            if (!slot)
                return false;
            if (!fresh || morvik_parse_record(&state->parser, which, record, &parsed) != 1)
                return true;
            ERL_NIF_TERM part;
            if (!kestrel_part_term(state->terms, &state->atoms, which, &parsed, &part))
                return false;
            slot->position = kestrel_add_term(r, part);
            return slot->position != 0;
        };
        if (!add(&indexes[which]->error) || !kestrel_each_record(indexes[which], add) ||
            (local && !kestrel_each_record(local, add)))
            return 0;
    }
    return 1;
}

namespace {

/* A part of the answer: a copy of the prepared one when there is one and
 * the call took no hint, else built for the call. */
int kestrel_part(ErlNifEnv *env, const ua_state *state, kestrel_file which, const morvik_keyvalue *record,
                 const morvik_parsed *p, ERL_NIF_TERM *out)
{
    if (record && !p->from_hints) {
        const kestrel_result_slot *slot = kestrel_find_slot(&state->parts[which], record);
        if (slot && slot->position) {
            *out = enif_make_copy(env, state->parts[which].all[slot->position - 1]);
            return 1;
        }
    }
    return kestrel_part_term(env, &state->atoms, which, p, out);
}

/* What parse/1 answers, as the flat tuple kestrel:parsed/1 reads: maps
 * with keys known at compile time are built far more cheaply in Erlang,
 * where their key tuple is a literal, than here, where every map would have
 * its keys sorted and checked on each call. The tuple holds the device's,
 * the browser's and the system's parts, then each version with its leading
 * number, then the answer's own flags, then the source. */
ERL_NIF_TERM kestrel_parsed_tuple(ErlNifEnv *env, const ua_state *state, const morvik_parsed *p)
{
    const kestrel_atoms *a = &state->atoms;
    ERL_NIF_TERM fields[MORVIK_INDEXES + 2 * MORVIK_FIELDS + 1];
    unsigned n = 0;
    if (!kestrel_part(env, state, KESTREL_DEVICE, p->device_record, p, &fields[n++]) ||
        !kestrel_part(env, state, KESTREL_BROWSER, p->browser_record, p, &fields[n++]) ||
        !kestrel_part(env, state, KESTREL_OS, p->os_record, p, &fields[n++]))
        return kestrel_raise_enomem(env);
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        if (kestrel_fields[f].kind != MORVIK_KIND_VERSION)
            continue;
        const char *version = p->*kestrel_fields[f].text;
        if (!kestrel_text_term(env, a, version, &fields[n++]))
            return kestrel_raise_enomem(env);
        fields[n++] = kestrel_major(env, a, version);
    }
    for (int f = 0; f < MORVIK_FIELDS; f++) {
        if (kestrel_fields[f].which == MORVIK_ANSWER && !kestrel_field_term(env, a, f, p, &fields[n++]))
            return kestrel_raise_enomem(env);
    }
    fields[n++] = p->from_hints ? a->client_hints : a->ua;
    return enif_make_tuple_from_array(env, fields, n);
}

/* parse_data(Request): a User-Agent (iodata) or request headers (a
 * map, or a list of {Name, Value}) to the tuple of kestrel:parsed/1. On a
 * normal scheduler (dirty 0) a long User-Agent moves the call to a dirty
 * one, where it starts again. */
ERL_NIF_TERM kestrel_parse_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int dirty);

ERL_NIF_TERM ua_parse_dirty(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_parse_call(env, argc, argv, 1);
}

} // namespace

ERL_NIF_TERM ua_parse(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[])
{
    return kestrel_parse_call(env, argc, argv, 0);
}

namespace {

ERL_NIF_TERM kestrel_parse_call(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[], int dirty)
{
    kestrel_store *store = kestrel_store_of(env);
    if (argc != 1 || !store)
        return enif_make_badarg(env);

    char stack[KESTREL_UA_STACK];
    char *heap = nullptr;
    const char *ua = nullptr;
    morvik_hints hints;
    const morvik_hints *read_hints = nullptr; /* a bare User-Agent has none */
    if (kestrel_is_headers(env, argv[0])) {
        if (!dirty && !kestrel_headers_small(env, argv[0]))
            return enif_schedule_nif(env, "parse_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_parse_dirty, argc, argv);
        kestrel_request req;
        if (!kestrel_take_headers(env, argv[0], &req))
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
        int any = morvik_hints_parse(&hints, v[KESTREL_H_CH_UA], n[KESTREL_H_CH_UA], v[KESTREL_H_FULL_LIST],
                                     n[KESTREL_H_FULL_LIST], v[KESTREL_H_MOBILE], n[KESTREL_H_MOBILE],
                                     v[KESTREL_H_PLATFORM], n[KESTREL_H_PLATFORM], v[KESTREL_H_PLATFORM_VERSION],
                                     n[KESTREL_H_PLATFORM_VERSION], v[KESTREL_H_MODEL], n[KESTREL_H_MODEL]);
        if (morvik_hints_parse_cpu(&hints, v[KESTREL_H_ARCH], n[KESTREL_H_ARCH], v[KESTREL_H_BITNESS],
                                   n[KESTREL_H_BITNESS]))
            any = 1;
        if (any)
            read_hints = &hints;
    } else {
        if (!dirty && kestrel_is_long(env, argv[0], KESTREL_DIRTY_PARSE_BYTES))
            return enif_schedule_nif(env, "parse_data", ERL_NIF_DIRTY_JOB_CPU_BOUND, ua_parse_dirty, argc, argv);
        ua = kestrel_ua_text(env, argv[0], stack, sizeof stack);
        if (!ua)
            return enif_make_badarg(env);
    }

    kestrel_stripe *held;
    const ua_state *state = kestrel_enter(store, &held);
    ERL_NIF_TERM result;
    if (state) {
        morvik_parsed parsed;
        morvik_parse(&state->parser, ua, read_hints, &parsed);
        result = kestrel_parsed_tuple(env, state, &parsed);
        kestrel_leave(held);
    } else {
        result = kestrel_raise_not_loaded(env);
    }
    if (heap)
        enif_free(heap);
    return result;
}

} // namespace
