/*
 * The content digest of a loaded file: SHA-256 over its bytes, as 64
 * lower-case hex digits. Nodes of a cluster, and an operator comparing a
 * node with a file on disk, tell data sets apart by it.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MORVIK_SHA_NI 1
#endif

#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

// Running state of one digest: sha256_init, any number of sha256_update calls, then one
// sha256_hex, which pads and so uses the state up. Between calls used is 0 to 63, because a block
// that fills is compressed at once; block holds only the tail not yet hashed.
struct sha256 {
    uint32_t h[8];
    uint64_t bytes;      /* message length so far */
    unsigned char block[64];
    size_t used;         /* bytes of block filled */
    void (*blocks)(uint32_t h[8], const unsigned char *p, size_t n); /* n whole blocks at p */
};

const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_block(uint32_t state[8], const unsigned char *p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++) {
        // Assembling the words by shifts gives big-endian order on any host. The casts matter: a
        // byte of 0x80 or more, promoted to int, would overflow when shifted left by 24.
        w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    }
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha256_k[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void sha256_blocks_plain(uint32_t state[8], const unsigned char *p, size_t n)
{
    for (; n > 0; n--, p += 64) sha256_block(state, p);
}

#ifdef MORVIK_SHA_NI
/* The same with the processor's SHA instructions, about ten times faster:
 * a load digests every byte of its files, so this is most of what a load
 * costs beyond building the tree. The state is kept as ABEF and CDGH, the
 * order the round instruction takes. */
/* Whether the processor has the SHA extensions (CPUID leaf 7, EBX bit 29)
 * and SSE4.1 (leaf 1, ECX bit 19); read directly, as not every compiler's
 * __builtin_cpu_supports knows "sha". */
bool sha256_ni_present()
{
    unsigned a, b, c, d;
    // __get_cpuid returns 0 if the processor lacks the leaf, so older processors fall back to the
    // plain code.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19))) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
}

// The target attribute allows these instructions in this function alone, so the rest of the file
// still runs on processors without them. Call it only after sha256_ni_present() has returned true.
// It must leave the same state as sha256_blocks_plain.
__attribute__((target("sha,sse4.1"))) void sha256_blocks_ni(uint32_t state[8], const unsigned char *p, size_t n)
{
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL); /* big-endian words */
    // Lanes from low to high: t becomes b a d c and cdgh becomes h g f e. The alignr then joins f
    // e with b a, and the blend joins h g with d c.
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0])), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, t, 0xF0);
    for (; n > 0; n--, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4]; /* the message words of the last four groups of four rounds */
        for (int g = 0; g < 16; g++) {
            // w is a ring: from group 4 on, slot g & 3 still holds the words from 16 back, which
            // the new ones replace. For g = 4, x holds words 0 to 3 and the alignr below yields
            // words 9 to 12, the w[i - 7] terms for words 16 to 19.
            __m128i &x = w[g & 3];
            if (g < 4) {
                x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), swap);
            } else {
                const __m128i last = w[(g + 3) & 3];
                x = _mm_add_epi32(_mm_sha256msg1_epu32(x, w[(g + 1) & 3]), _mm_alignr_epi8(last, w[(g + 2) & 3], 4));
                x = _mm_sha256msg2_epu32(x, last);
            }
            __m128i m = _mm_add_epi32(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&sha256_k[4 * g])));
            // Each call does two rounds with the low two lanes of m and returns the new ABEF,
            // while the old ABEF serves as the new CDGH. The variables thus swap roles here and
            // swap back at the second call, after the shuffle has brought down the upper two
            // lanes.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
            m = _mm_shuffle_epi32(m, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    // Undoes the lane order: t becomes a b e f and cdgh becomes g h c d, from which the stores
    // write a b c d and e f g h.
    t = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(t, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(cdgh, t, 8));
}
#endif

// accelerated is a request: without processor or build support the plain routine stays in place.
void sha256_init(sha256 *s, bool accelerated)
{
    s->blocks = sha256_blocks_plain;
#ifdef MORVIK_SHA_NI
    if (accelerated && sha256_ni_present()) s->blocks = sha256_blocks_ni;
#else
    (void)accelerated;
#endif
    static const uint32_t start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, start, sizeof start);
    s->bytes = 0;
    s->used = 0;
}

void sha256_update(sha256 *s, const unsigned char *p, size_t n)
{
    s->bytes += n;
    // Top up a partial block first. With used = 60 and n = 200, 4 bytes complete it, 192 go
    // through as three blocks and 4 are kept.
    if (s->used > 0) {
        size_t take = sizeof s->block - s->used;
        if (take > n) take = n;
        memcpy(s->block + s->used, p, take);
        s->used += take;
        p += take;
        n -= take;
        if (s->used < sizeof s->block) return;
        s->blocks(s->h, s->block, 1);
        s->used = 0;
    }
    /* Whole blocks straight from the input. */
    if (n >= 64) s->blocks(s->h, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
    memcpy(s->block, p, n);
    s->used = n;
}

void sha256_hex(sha256 *s, char out[MORVIK_DIGEST_TEXT])
{
    // Taken before padding, since sha256_update counts the padding bytes too.
    const uint64_t bits = s->bytes * 8;
    const unsigned char one = 0x80, zero = 0;
    // Padding may spill into another block: 3 message bytes need 52 zeros, but 60 need 3 to finish
    // this block and 56 in the next. The length then fills the last 8 bytes, which triggers the
    // final compression.
    sha256_update(s, &one, 1);
    while (s->used != 56) sha256_update(s, &zero, 1);
    unsigned char len[8];
    for (int i = 0; i < 8; i++) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha256_update(s, len, sizeof len);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        // Most significant byte first: i = 5 takes h[1] >> 16.
        const unsigned byte = (s->h[i / 4] >> (24 - 8 * (i % 4))) & 0xff;
        out[2 * i] = hex[byte >> 4];
        out[2 * i + 1] = hex[byte & 0xf];
    }
    out[64] = '\0';
}

} // namespace

// Hashes from the stream's current position to its end and leaves it open for the caller. On
// failure returns -1 with out empty.
int morvik_digest_stream(FILE *f, char out[MORVIK_DIGEST_TEXT])
{
    out[0] = '\0';
    if (!f) return -1;
    sha256 s;
    sha256_init(&s, true);
    unsigned char buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) sha256_update(&s, buf, n);
    // fread returns 0 on an error as well as at the end; without this test a partly read file
    // would get a plausible digest.
    if (ferror(f)) return -1;
    sha256_hex(&s, out);
    return 0;
}

int morvik_digest_file(const char *path, char out[MORVIK_DIGEST_TEXT])
{
    if (!out) return -1;
    out[0] = '\0';
    // Binary mode, so that no platform translates line ends before hashing.
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) return -1;
    int rc = morvik_digest_stream(f, out);
    fclose(f);
    return rc;
}

void morvik_digest_bytes(const void *p, size_t n, bool accelerated, char out[MORVIK_DIGEST_TEXT])
{
    sha256 s;
    sha256_init(&s, accelerated);
    sha256_update(&s, static_cast<const unsigned char *>(p), n);
    sha256_hex(&s, out);
}
