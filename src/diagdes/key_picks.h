// Where each element of a key schedule, and each lane of its packed form,
// takes its bit from the key bytes: for the vector routines that build a
// schedule straight from the key (ssse3.cpp, avx2_key.cpp). Worked out from
// the constant tables when the library is compiled; internal linkage, like
// everything of the vector path.
#ifndef ZELMARI_DIAGDES_KEY_PICKS_H
#define ZELMARI_DIAGDES_KEY_PICKS_H

#include <cstdint>
#include <cstring>

#include "packed.h"
#include "tables.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Elements taken straight from key bytes: element i is bit mask[i] of
// byte[i]. A byte shuffle spreads the bytes, AND keeps the bit, and an
// unsigned minimum with 1 turns what is left into 0 or 1.

// Which key bit (0-based, LSB-first) element j of subkey i is: PC-2 picks
// from C and D, which have turned left by the sum of the shifts so far, and
// PC-1 filled them from the key.
constexpr int subkey_source(int i, int j)
{
    int turned = 0;
    for (int r = 0; r <= i; ++r) turned += LOOP_Table[r];
    const int q = PC2_Table[j] - 1;            // element of C (0..27) or D (28..55)
    const int half = q < 28 ? 0 : 28;
    const int before = half + (q - half + turned) % 28;
    return PC1_Table[before] - 1;
}

// Subkeys 0..15, three registers of 16 elements each.
struct SubkeyPicks {
    alignas(16) uint8_t byte[16][3][16];
    alignas(16) uint8_t mask[16][3][16];
};

constexpr SubkeyPicks make_subkey_source()
{
    SubkeyPicks p{};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 48; ++j) {
            const int bit = subkey_source(i, j);
            p.byte[i][j / 16][j % 16] = static_cast<uint8_t>(bit >> 3);
            p.mask[i][j / 16][j % 16] = static_cast<uint8_t>(1u << (bit & 7));
        }
    return p;
}

// The same for K after PC-1, whose last eight elements are still the key's
// last byte, as ByteToBit left them.
struct WidePicks {
    alignas(16) uint8_t byte[4][16];
    alignas(16) uint8_t mask[4][16];
};

constexpr WidePicks make_wide_picks(const uint8_t *table, int count)
{
    WidePicks p{};
    for (int i = 0; i < 64; ++i) {
        const int bit = i < count ? table[i] - 1 : i;
        p.byte[i / 16][i % 16] = static_cast<uint8_t>(bit >> 3);
        p.mask[i / 16][i % 16] = static_cast<uint8_t>(1u << (bit & 7));
    }
    return p;
}

constexpr SubkeyPicks kSubkeyPicks = make_subkey_source();
constexpr WidePicks kPC1Picks = make_wide_picks(PC1_Table, 56);

// Lane q of the even word of subkey i (lanes 0..31), and of its odd word
// (lanes 32..63), as the key bit that SetSubKey puts in the element the
// window of that byte holds there.
struct PackedPicks {
    BitPicks subkey[16];
};

constexpr PackedPicks make_packed_picks()
{
    PackedPicks p{};
    const SubkeyWindows &w = kSubkeyWindows;
    for (int i = 0; i < 16; ++i)
        for (int lane = 0; lane < 64; ++lane) {
            const int word = lane / 32, m = (lane % 32) / 8, b = lane % 8;
            const int element = (word == 0 ? w.even[m] : w.odd[m]) + b;
            set_pick(p.subkey[i], lane, subkey_source(i, element));
        }
    return p;
}

constexpr PackedPicks kPackedPicks = make_packed_picks();

#if defined(__i386__) || defined(__x86_64__)
// The picks on AVX2 registers, 32 lanes to a shuffle from the key bytes held
// in both halves of the register: for the key schedule of avx2_key.cpp and
// the one-block call that builds its schedule beside its rounds (ssse3.cpp).
#define KEY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

KEY_AVX2_INLINE __m256i key_in_both_halves(const uint8_t *key8)
{
    uint64_t bytes;
    std::memcpy(&bytes, key8, 8);
    return _mm256_set1_epi64x(static_cast<long long>(bytes));
}

KEY_AVX2_INLINE __m256i load32(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// 32 elements from 32 consecutive picks (byte and mask rows side by side).
KEY_AVX2_INLINE __m256i pick32(__m256i key, const uint8_t *byte, const uint8_t *mask)
{
    const __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(key, load32(byte)), load32(mask));
    return _mm256_min_epu8(v, _mm256_set1_epi8(1));
}

// The last 16 of 48, on the low half.
KEY_AVX2_INLINE __m128i pick16(__m256i key, const uint8_t (&byte)[16], const uint8_t (&mask)[16])
{
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(mask));
    const __m128i v = _mm_and_si128(
        _mm_shuffle_epi8(_mm256_castsi256_si128(key), _mm_load_si128(reinterpret_cast<const __m128i *>(byte))), m);
    return _mm_min_epu8(v, _mm_set1_epi8(1));
}

// 32 lanes of picks as the bits of a word, lane 0 in bit 0.
KEY_AVX2_INLINE uint32_t lanes32(__m256i key, const uint8_t *byte, const uint8_t *mask)
{
    const __m256i m = load32(mask);
    const __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(key, load32(byte)), m);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, m)));
}

// K as SetSubKey leaves it: PC-1's picks, turned 28 places back to where
// they started.
KEY_AVX2_INLINE void store_pc1(bool *k, __m256i key)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(k), pick32(key, kPC1Picks.byte[0], kPC1Picks.mask[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(k + 32), pick32(key, kPC1Picks.byte[2], kPC1Picks.mask[2]));
}

// The 48 elements of subkey i.
KEY_AVX2_INLINE void store_subkey(bool *elements, __m256i key, int i)
{
    const auto &byte = kSubkeyPicks.byte[i], &mask = kSubkeyPicks.mask[i];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(elements), pick32(key, byte[0], mask[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(elements + 32), pick16(key, byte[2], mask[2]));
}

// Elements 32m..32m+31 (m = 0..23) of a whole schedule, its subkeys one
// after another as in SubKey, where the picks' rows lie the same way. A
// schedule 32-byte aligned, as SubKey is, then takes 24 picks and stores,
// each store within a cache line, where store_subkey's 32 and 16 elements
// at a time take 32, four of them across two lines. Beside the rounds of
// one block under a new key this is faster; in a loop of its own
// (SetSubKeyAvx2) it came out slower, and that keeps store_subkey.
KEY_AVX2_INLINE void store_schedule_piece(bool (*schedule)[48], __m256i key, int m)
{
    const auto *byte = reinterpret_cast<const uint8_t *>(&kSubkeyPicks.byte) + 32 * m;
    const auto *mask = reinterpret_cast<const uint8_t *>(&kSubkeyPicks.mask) + 32 * m;
    auto *at = reinterpret_cast<__m256i *>(reinterpret_cast<unsigned char *>(schedule) + 32 * m);
    _mm256_storeu_si256(at, pick32(key, byte, mask));
}

// Subkey i packed: the even word in the low half, the odd in the high.
KEY_AVX2_INLINE uint64_t packed_subkey(__m256i key, int i)
{
    const BitPicks &p = kPackedPicks.subkey[i];
    const uint64_t even = lanes32(key, p.byte[0], p.mask[0]);
    const uint64_t odd = lanes32(key, p.byte[2], p.mask[2]);
    return even | odd << 32;
}
#endif

}  // namespace

#endif
