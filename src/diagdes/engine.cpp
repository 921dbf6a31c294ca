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

static std::atomic<EnginePath> engine_path;  // zero until chosen
std::atomic<const EngineRoutines *> chosen_routines;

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

// The batch paths' tables: the per-block routines of the ssse3 path where the
// processor has SSSE3, else the plain loops, and the batch engine. Filled by
// the first thread to need them; a thread that finds another filling them
// runs that one call per block, which gives the same results.
static EngineRoutines batch_routines[3];  // sse2, avx2, avx512
static std::atomic<int> batch_routines_state;  // 0 empty, 1 being filled, 2 ready

static const EngineRoutines *ready_batch_routines()
{
    int state = batch_routines_state.load(std::memory_order_acquire);
    if (state == 2)
        return batch_routines;
    if (state == 0 && batch_routines_state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        const EngineRoutines &base = cpu_features().ssse3 ? kSsse3Routines : kPlainRoutines;
        bool (*const blocks[3])(uint8_t *, const uint8_t *, int32_t, bool) = {BlocksSse2, BlocksAvx2, BlocksAvx512};
        for (int i = 0; i < 3; ++i) {
            batch_routines[i] = base;
            batch_routines[i].Blocks = blocks[i];
        }
        batch_routines_state.store(2, std::memory_order_release);
        return batch_routines;
    }
    return nullptr;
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

// Null while another thread is filling the batch paths' tables.
static const EngineRoutines *routines_of(EnginePath path)
{
#if ZELMARI_HAVE_SSSE3
    switch (path) {
    case EnginePath::plain: return &kPlainRoutines;
    case EnginePath::ssse3: return &kSsse3Routines;
    case EnginePath::sse2:
    case EnginePath::avx2:
    case EnginePath::avx512: {
        const EngineRoutines *tables = ready_batch_routines();
        return tables == nullptr ? nullptr : &tables[static_cast<int>(path) - static_cast<int>(EnginePath::sse2)];
    }
    }
#endif
    (void)path;
    return &kPlainRoutines;
}

static const EngineRoutines *take(EnginePath path)
{
    const EngineRoutines *routines = routines_of(path);
    if (routines == nullptr)
        return nullptr;
    engine_path.store(path, std::memory_order_relaxed);
    chosen_routines.store(routines, std::memory_order_release);
    return routines;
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
    while (take(path) == nullptr) {
    }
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
    const EnginePath path = engine_path.load(std::memory_order_relaxed);
    if (path >= EnginePath::plain && path <= EnginePath::avx512)
        return path;
    const EnginePath best = best_path();
    take(best);
    return best;
}

const EngineRoutines &ChooseRoutines()
{
    if (const EngineRoutines *routines = chosen_routines.load(std::memory_order_acquire))
        return *routines;
    const EnginePath path = ActiveEnginePath();
    if (const EngineRoutines *routines = chosen_routines.load(std::memory_order_acquire))
        return *routines;
    // Another thread is filling the batch tables: this call goes per block.
    (void)path;
    return cpu_has(EnginePath::ssse3) ? *routines_of(EnginePath::ssse3) : kPlainRoutines;
}
