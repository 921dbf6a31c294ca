// The many-block engine on AVX-512 registers: 512 blocks per batch.

#include <bit>
#include <cstring>
#include <utility>

#include "engine.h"
#include "state.h"

#if ZELMARI_HAVE_SSSE3
#include <immintrin.h>

// Compiled per function for AVX-512F; every helper is inline within this
// file only (anonymous namespace), so that no copy built for AVX-512 can
// stand in for a baseline one at link time.
#define BATCH_INLINE __attribute__((target("avx512f"), always_inline)) inline
#define BATCH_OUTLINE __attribute__((target("avx512f"), noinline))

namespace {

using V = __m512i;
// As vector operators: GCC 12's intrinsics for these warn of an
// uninitialised value inside their own header.
#define V_AND(a, b) ((a) & (b))
#define V_OR(a, b) ((a) | (b))
#define V_XOR(a, b) ((a) ^ (b))
#define V_ANDN(a, b) (~(a) & (b))
#define V_NOT(a) (~(a))
#define V_LOAD(p) _mm512_load_si512(p)
#define V_STORE(p, v) _mm512_store_si512((p), (v))
#define V_LOADU(p) _mm512_loadu_si512(p)
#define V_STOREU(p, v) _mm512_storeu_si512((p), (v))
#define V_SHL64(a, n) ((V)((__v8du)(a) << (n)))
#define V_SHR64(a, n) ((V)((__v8du)(a) >> (n)))
#define V_SET64(m) _mm512_set1_epi64(static_cast<long long>(m))
#define V_KEY(mask) _mm512_set1_epi32(static_cast<int>(mask))
// vpternlogd: the S-boxes as networks of three-input gates.
#define V_TERN(a, b, c, imm) _mm512_ternarylogic_epi32((a), (b), (c), (imm))

constexpr BatchThreshold kThreshold = kAvx512Threshold;
// Every processor with AVX-512F has AVX2 (see engine.cpp).
#define BATCH_SHORT_TAIL BatchesAvx2
constexpr int32_t kShortTail = kAvx512ShortTail;

#include "batch_engine.inc"
static_assert(kLanes == kAvx512Lanes);

}  // namespace

void BatchesAvx512(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt)
{
    run_batches(output, input, blocks, decrypt);
}

const BatchEngine kAvx512Batches = {BatchesAvx512, kLanes, kThreshold, &kAvx2Batches, kShortTail};
#endif  // ZELMARI_HAVE_SSSE3
