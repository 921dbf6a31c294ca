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

namespace {

KEY_AVX2 void set_sub_key(bool (*schedule)[48], const uint8_t *key8)
{
    const __m256i key = key_in_both_halves(key8);
    store_pc1(K, key);
    for (int i = 0; i < 16; ++i)
        store_subkey(schedule[i], key, i);
}

KEY_AVX2 void pack_schedule(uint64_t *packed, const uint8_t *key8)
{
    const __m256i key = key_in_both_halves(key8);
    for (int i = 0; i < 16; ++i) {
        // Copied, not assigned: the rounds read these words as two halves.
        const uint64_t word = packed_subkey(key, i);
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
