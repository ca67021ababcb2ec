/*
 * Terms of the kestrel NIF: how record values and records become terms,
 * and how iodata arguments become texts.
 */
#include "kestrel_terms.h"

#include <stdint.h>
#include <string.h>

namespace {

/* Digit strings of up to this many significant digits fit an unsigned 64-bit
 * integer whatever the digits are (10^19 - 1 < 2^64). */
const size_t KESTREL_U64_DIGITS = 19;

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

}  // namespace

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
    unsigned char *b = enif_make_new_binary(env, length, out);
    if (!b)
        return 0;
    memcpy(b, s, length);
    return 1;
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

void kestrel_make_value_atoms(ErlNifEnv *env, kestrel_value_atoms *atoms)
{
    atoms->undefined = make_atom(env, "undefined");
    atoms->true_ = make_atom(env, "true");
    atoms->false_ = make_atom(env, "false");
    atoms->id = make_atom(env, "id");
}

int kestrel_make_value(ErlNifEnv *env, const kestrel_value_atoms *atoms, const char *key, const char *s,
                       ERL_NIF_TERM *out)
{
    if (!s) {
        *out = atoms ? atoms->undefined : make_atom(env, "undefined");
        return 1;
    }
    if (strcmp(s, "false") == 0) {
        *out = atoms ? atoms->false_ : make_atom(env, s);
        return 1;
    }
    if (strcmp(s, "true") == 0) {
        *out = atoms ? atoms->true_ : make_atom(env, s);
        return 1;
    }
    if (is_number(s) && strcmp(key, "id") != 0 && strcmp(key, "model") != 0)
        return kestrel_make_integer(env, s, out);
    return kestrel_make_binary(env, s, out);
}

int kestrel_make_key(ErlNifEnv *env, const char *key, ERL_NIF_TERM *out)
{
    if (strlen(key) > KESTREL_MAX_ATOM)
        return kestrel_make_binary(env, key, out);
    *out = make_atom(env, key);
    return 1;
}

int kestrel_record_list(ErlNifEnv *env, const morvik_keyvalue *kvd, ERL_NIF_TERM tl, const kestrel_expansion *x,
                        ERL_NIF_TERM *out)
{
    const kestrel_value_atoms *atoms = x ? x->atoms : nullptr;
    ERL_NIF_TERM value;
    if (!kestrel_make_value(env, atoms, "id", kvd->id, &value))
        return 0;
    ERL_NIF_TERM id = atoms ? atoms->id : make_atom(env, "id");
    ERL_NIF_TERM list = enif_make_list_cell(env, enif_make_tuple2(env, id, value), tl);
    char expanded[MORVIK_TEMPLATE_MAX + 1];
    for (uint16_t i = 0; i < kvd->size; i++) {
        const char *key = kvd->keys[i] ? kvd->keys[i] : "";
        const char *v = x ? morvik_expand_value(x->index, kvd->values[i], x->ua, x->m, expanded, sizeof expanded)
                          : kvd->values[i];
        ERL_NIF_TERM k;
        if (x && x->keys && x->keys[i])
            k = x->keys[i];
        else if (!kestrel_make_key(env, key, &k))
            return 0;
        if (!kestrel_make_value(env, atoms, key, v, &value))
            return 0;
        list = enif_make_list_cell(env, enif_make_tuple2(env, k, value), list);
    }
    *out = list;
    return 1;
}

/* iodata as its bytes, without a NUL: 0 when it is no iodata. */
int kestrel_inspect_iodata(ErlNifEnv *env, ERL_NIF_TERM term, ErlNifBinary *out)
{
    if (enif_inspect_binary(env, term, out))
        return 1;
    return enif_is_list(env, term) && enif_inspect_iolist_as_binary(env, term, out);
}

