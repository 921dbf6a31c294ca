// The key schedule on AVX2 registers, for calls that build a new one: a
// shuffle picks 32 elements or lanes at once, twice what the ssse3 routines
// pick, from the key bytes held in both halves of the register.

#include <cstring>

#include "engine.h"
#include "key_picks.h"
#include "state.h"

#if ZELMARI_HAVE_SSSE3
#include <immintrin.h>

// Compiled per function for AVX2, with internal linkage for every helper, as
// in the other vector files.
#define KEY_AVX2 __attribute__((target("avx2"), noinline))
#define KEY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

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

KEY_AVX2 void set_sub_key(bool (*schedule)[48], const uint8_t *key8)
{
    const __m256i key = key_in_both_halves(key8);
    // K as the ssse3 routine leaves it.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(K), pick32(key, kPC1Picks.byte[0], kPC1Picks.mask[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(K + 32), pick32(key, kPC1Picks.byte[2], kPC1Picks.mask[2]));
    for (int i = 0; i < 16; ++i) {
        const auto &byte = kSubkeyPicks.byte[i], &mask = kSubkeyPicks.mask[i];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(&schedule[i][0]), pick32(key, byte[0], mask[0]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&schedule[i][32]), pick16(key, byte[2], mask[2]));
    }
}

KEY_AVX2 void pack_schedule(uint64_t *packed, const uint8_t *key8)
{
    const __m256i key = key_in_both_halves(key8);
    for (int i = 0; i < 16; ++i) {
        const BitPicks &p = kPackedPicks.subkey[i];
        const uint64_t even = lanes32(key, p.byte[0], p.mask[0]);
        const uint64_t odd = lanes32(key, p.byte[2], p.mask[2]);
        // Copied, not assigned: the rounds read these words as two halves.
        const uint64_t word = even | odd << 32;
        std::memcpy(packed + i, &word, 8);
    }
}

}  // namespace

void SetSubKeyAvx2(bool (*schedule)[48], const uint8_t *key8)
{
    set_sub_key(schedule, key8);
}

void PackScheduleAvx2(uint64_t *packed, const uint8_t *key8)
{
    pack_schedule(packed, key8);
}
#endif  // ZELMARI_HAVE_SSSE3
