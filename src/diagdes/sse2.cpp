// The many-block engine on SSE2 registers: 128 blocks per batch.

#include <bit>
#include <cstring>

#include "engine.h"
#include "state.h"

#if ZELMARI_HAVE_SSSE3
#include <immintrin.h>

// Compiled per function for SSE2, which the i686 baseline lacks; every
// helper is inline within this file only (anonymous namespace), so that no
// copy built for SSE2 can stand in for a baseline one at link time.
#define BATCH_INLINE __attribute__((target("sse2"), always_inline)) inline
#define BATCH_OUTLINE __attribute__((target("sse2"), noinline))

namespace {

using V = __m128i;
#define V_AND _mm_and_si128
#define V_OR _mm_or_si128
#define V_XOR _mm_xor_si128
#define V_ANDN _mm_andnot_si128
#define V_NOT(a) _mm_xor_si128((a), _mm_set1_epi32(-1))
#define V_LOAD(p) _mm_load_si128(p)
#define V_STORE(p, v) _mm_store_si128((p), (v))
#define V_LOADU(p) _mm_loadu_si128(p)
#define V_STOREU(p, v) _mm_storeu_si128((p), (v))
#define V_SHL64 _mm_slli_epi64
#define V_SHR64 _mm_srli_epi64
#define V_SET64(m) _mm_set1_epi64x(static_cast<long long>(m))
#define V_UNPACKLO8 _mm_unpacklo_epi8
#define V_UNPACKHI8 _mm_unpackhi_epi8
#define V_UNPACKLO16 _mm_unpacklo_epi16
#define V_UNPACKHI16 _mm_unpackhi_epi16
#define V_KEY(mask) _mm_set1_epi32(static_cast<int>(mask))
// A 32-bit mask to all lanes is a load and a pshufd here: the masks are
// kept whole, so that a round's 48 key XORs read them with no shuffle.
#define V_KEY_WHOLE

constexpr BatchThreshold kThreshold = kSse2Threshold;

#include "batch_engine.inc"
static_assert(kLanes == kSse2Lanes);

}  // namespace

void BatchesSse2(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt)
{
    run_batches(output, input, blocks, decrypt);
}

const BatchEngine kSse2Batches = {BatchesSse2, kLanes, kThreshold, nullptr, 0};
#endif  // ZELMARI_HAVE_SSSE3
