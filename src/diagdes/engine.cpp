// Engine paths: which code the cipher routines run on this processor.
//
// The plain path runs on any processor. The vector paths need SSSE3, SSE2,
// AVX2 or AVX-512, which neither the i686 nor the x86-64 baseline includes
// (i686 lacks even SSE2), so they are compiled per function for their target
// and taken only when CPUID reports the instructions and, for AVX and
// AVX-512, XGETBV shows the system saving their registers. The choice is
// made on first use and kept: CPUID is slow under some hypervisors. Two
// threads making it at once store the same values.

#include "engine.h"

#if ZELMARI_HAVE_SSSE3
#include <cpuid.h>
#endif

static constexpr EngineRoutines kPlainRoutines{};  // every member null: the plain loops

using BlocksRoutine = bool (*)(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);

static std::atomic<EnginePath> engine_path;  // zero until chosen
std::atomic<const EngineRoutines *> chosen_routines;
static std::atomic<BlocksRoutine> chosen_blocks;  // null on the per-block paths
static std::atomic<BlocksRoutine> chosen_pairs;   // null with the plain routines

#if ZELMARI_HAVE_SSSE3
struct CpuFeatures {
    bool sse2, ssse3, avx2, avx512;
};

static uint64_t saved_register_state()
{
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<uint64_t>(hi) << 32 | lo;
}

static CpuFeatures cpu_features()
{
    CpuFeatures f{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return f;
    f.sse2 = (d & bit_SSE2) != 0;
    f.ssse3 = f.sse2 && (c & bit_SSSE3) != 0;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return f;
    const uint64_t state = saved_register_state();
    constexpr uint64_t kSseAvx = 0x6, kOpmaskZmm = 0xE0;  // XCR0: XMM, YMM; opmask, ZMM 0-15, ZMM 16-31
    if ((state & kSseAvx) != kSseAvx)
        return f;
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) == 0)
        return f;
    f.avx2 = (b7 & bit_AVX2) != 0;
    f.avx512 = f.avx2 && (b7 & bit_AVX512F) != 0 && (state & kOpmaskZmm) == kOpmaskZmm;
    return f;
}

#endif

static bool cpu_has(EnginePath path)
{
#if ZELMARI_HAVE_SSSE3
    const CpuFeatures f = cpu_features();
    switch (path) {
    case EnginePath::plain: return true;
    case EnginePath::ssse3: return f.ssse3;
    case EnginePath::sse2: return f.sse2;
    case EnginePath::avx2: return f.avx2;
    case EnginePath::avx512: return f.avx512;
    }
    return false;
#else
    return path == EnginePath::plain;
#endif
}

// The per-block routines of a path: the batch paths use the ssse3 ones where
// the processor has SSSE3, else the plain loops.
static const EngineRoutines &routines_of(EnginePath path)
{
#if ZELMARI_HAVE_SSSE3
    if (path == EnginePath::ssse3 || (path >= EnginePath::sse2 && cpu_has(EnginePath::ssse3)))
        return kSsse3Routines;
#endif
    (void)path;
    return kPlainRoutines;
}

static BlocksRoutine blocks_of(EnginePath path)
{
#if ZELMARI_HAVE_SSSE3
    switch (path) {
    case EnginePath::sse2: return BlocksSse2;
    case EnginePath::avx2: return BlocksAvx2;
    case EnginePath::avx512: return BlocksAvx512;
    case EnginePath::plain:
    case EnginePath::ssse3: break;
    }
#endif
    (void)path;
    return nullptr;
}

// The path is stored last: a thread that sees it chosen sees its routines
// and batch entry too. Any mix of two paths' pieces gives the same results.
static void take(EnginePath path)
{
    const EngineRoutines &routines = routines_of(path);
    chosen_blocks.store(blocks_of(path), std::memory_order_relaxed);
#if ZELMARI_HAVE_SSSE3
    chosen_pairs.store(&routines == &kSsse3Routines ? PairsSsse3 : nullptr, std::memory_order_relaxed);
#endif
    chosen_routines.store(&routines, std::memory_order_release);
    engine_path.store(path, std::memory_order_release);
}

bool EnginePathSupported(EnginePath path)
{
    switch (path) {
    case EnginePath::plain:
    case EnginePath::ssse3:
    case EnginePath::sse2:
    case EnginePath::avx2:
    case EnginePath::avx512: return cpu_has(path);
    }
    return false;
}

bool ForceEnginePath(EnginePath path)
{
    if (!EnginePathSupported(path))
        return false;
    take(path);
    return true;
}

// The widest batch engine the processor has, else the per-block paths.
static EnginePath best_path()
{
    for (EnginePath p : {EnginePath::avx512, EnginePath::avx2, EnginePath::sse2, EnginePath::ssse3})
        if (cpu_has(p)) return p;
    return EnginePath::plain;
}

EnginePath ActiveEnginePath()
{
    const EnginePath path = engine_path.load(std::memory_order_acquire);
    if (path >= EnginePath::plain && path <= EnginePath::avx512)
        return path;
    const EnginePath best = best_path();
    take(best);
    return best;
}

const EngineRoutines &ChooseRoutines()
{
    ActiveEnginePath();
    return *chosen_routines.load(std::memory_order_acquire);
}

// A single block goes to the per-block loop without asking the batch
// routines, which would both decline it.
static_assert(kSse2Threshold.triple > 1 && kAvx2Threshold.triple > 1 && kAvx512Threshold.triple > 1 &&
              kSse2Threshold.single > 1 && kAvx2Threshold.single > 1 && kAvx512Threshold.single > 1);

bool BatchBlocks(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt)
{
    if (blocks < 2)
        return false;
    if (chosen_routines.load(std::memory_order_acquire) == nullptr)
        ChooseRoutines();
    const BlocksRoutine batch = chosen_blocks.load(std::memory_order_relaxed);
    if (batch != nullptr && batch(output, input, blocks, decrypt))
        return true;
    const BlocksRoutine pairs = chosen_pairs.load(std::memory_order_relaxed);
    return pairs != nullptr && pairs(output, input, blocks, decrypt);
}
