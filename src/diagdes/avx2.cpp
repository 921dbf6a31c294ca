// The many-block engine on AVX2 registers: 256 blocks per batch.

#include <bit>
#include <cstring>

#include "engine.h"
#include "state.h"

#if ZELMARI_HAVE_SSSE3
#include <immintrin.h>

// Compiled per function for AVX2; every helper is inline within this file
// only (anonymous namespace), so that no copy built for AVX2 can stand in for
// a baseline one at link time.
#define BATCH_INLINE __attribute__((target("avx2"), always_inline)) inline
#define BATCH_OUTLINE __attribute__((target("avx2"), noinline))

namespace {

using V = __m256i;
#define V_AND _mm256_and_si256
#define V_OR _mm256_or_si256
#define V_XOR _mm256_xor_si256
#define V_ANDN _mm256_andnot_si256
#define V_NOT(a) _mm256_xor_si256((a), _mm256_set1_epi32(-1))
#define V_LOAD(p) _mm256_load_si256(p)
#define V_STORE(p, v) _mm256_store_si256((p), (v))
#define V_LOADU(p) _mm256_loadu_si256(p)
#define V_STOREU(p, v) _mm256_storeu_si256((p), (v))
#define V_SHL64 _mm256_slli_epi64
#define V_SHR64 _mm256_srli_epi64
#define V_SET64(m) _mm256_set1_epi64x(static_cast<long long>(m))
#define V_UNPACKLO8 _mm256_unpacklo_epi8
#define V_UNPACKHI8 _mm256_unpackhi_epi8
#define V_UNPACKLO16 _mm256_unpacklo_epi16
#define V_UNPACKHI16 _mm256_unpackhi_epi16
#define V_KEY(mask) _mm256_set1_epi32(static_cast<int>(mask))

constexpr BatchThreshold kThreshold = kAvx2Threshold;

#include "batch_engine.inc"
static_assert(kLanes == kAvx2Lanes);

}  // namespace

void BatchesAvx2(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt)
{
    run_batches(output, input, blocks, decrypt);
}

const BatchEngine kAvx2Batches = {BatchesAvx2, kLanes, kThreshold, nullptr, 0};
const BatchEngine kAvx2BatchesAmd19h = {BatchesAvx2, kLanes, kAvx2ThresholdAmd19h, nullptr, 0};
#endif  // ZELMARI_HAVE_SSSE3
