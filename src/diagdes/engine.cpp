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
static std::atomic<const BatchEngine *> chosen_batches;  // null on the per-block paths
std::atomic<PairsRoutine> chosen_pairs;

// What the choice of path needs from CPUID, each leaf read once: under a
// hypervisor every CPUID leaves the guest, about 1.4 us on the machine this
// was measured on, and the first call pays for each one.
struct CpuFeatures {
    bool sse2, ssse3, avx2, avx512;
    bool amd19h;  // takes kAvx2ThresholdAmd19h
};

#if ZELMARI_HAVE_SSSE3
static uint64_t saved_register_state()
{
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<uint64_t>(hi) << 32 | lo;
}
#endif

static CpuFeatures cpu_features()
{
    CpuFeatures f{};
#if ZELMARI_HAVE_SSSE3
    // 0 where there is no CPUID; clang's header returns an int, GCC's an unsigned.
    const unsigned max_leaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
    if (max_leaf < 1)
        return f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    char vendor[12];
    for (int i = 0; i < 4; ++i) {
        vendor[i] = static_cast<char>(b >> (8 * i));
        vendor[4 + i] = static_cast<char>(d >> (8 * i));
        vendor[8 + i] = static_cast<char>(c >> (8 * i));
    }
    __cpuid(1, a, b, c, d);
    f.amd19h = Amd19hThresholds(vendor, a);
    f.sse2 = (d & bit_SSE2) != 0;
    f.ssse3 = f.sse2 && (c & bit_SSSE3) != 0;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return f;
    const uint64_t state = saved_register_state();
    constexpr uint64_t kSseAvx = 0x6, kOpmaskZmm = 0xE0;  // XCR0: XMM, YMM; opmask, ZMM 0-15, ZMM 16-31
    if ((state & kSseAvx) != kSseAvx || max_leaf < 7)
        return f;
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    __cpuid_count(7, 0, a7, b7, c7, d7);
    f.avx2 = (b7 & bit_AVX2) != 0;
    f.avx512 = f.avx2 && (b7 & bit_AVX512F) != 0 && (state & kOpmaskZmm) == kOpmaskZmm;
#endif
    return f;
}

static bool cpu_has(EnginePath path, const CpuFeatures &f)
{
    switch (path) {
    case EnginePath::plain: return true;
    case EnginePath::ssse3: return f.ssse3;
    case EnginePath::sse2: return f.sse2;
    case EnginePath::avx2: return f.avx2;
    case EnginePath::avx512: return f.avx512;
    }
    return false;
}

// The per-block routines of a path: the batch paths use the ssse3 ones where
// the processor has SSSE3, else the plain loops; the AVX2 and AVX-512 paths
// build their key schedules with AVX2.
static const EngineRoutines &routines_of(EnginePath path, const CpuFeatures &f)
{
#if ZELMARI_HAVE_SSSE3
    if (path == EnginePath::avx2 || path == EnginePath::avx512)
        return kSsse3Avx2Routines;
    if (path == EnginePath::ssse3 || (path >= EnginePath::sse2 && f.ssse3))
        return kSsse3Routines;
#endif
    (void)path;
    (void)f;
    return kPlainRoutines;
}

bool Amd19hThresholds(const char (&vendor)[12], uint32_t signature)
{
    static constexpr char kAmd[12] = {'A', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'A', 'M', 'D'};
    for (int i = 0; i < 12; ++i)
        if (vendor[i] != kAmd[i]) return false;
    // The family is the base family, plus the extended family where the
    // base reads 15.
    const uint32_t base = (signature >> 8) & 0xF;
    const uint32_t family = base == 0xF ? base + ((signature >> 20) & 0xFF) : base;
    return family == 0x19;
}

static const BatchEngine *batches_of(EnginePath path, const CpuFeatures &f)
{
#if ZELMARI_HAVE_SSSE3
    switch (path) {
    case EnginePath::sse2: return &kSse2Batches;
    case EnginePath::avx2: return f.amd19h ? &kAvx2BatchesAmd19h : &kAvx2Batches;
    case EnginePath::avx512: return &kAvx512Batches;
    case EnginePath::plain:
    case EnginePath::ssse3: break;
    }
#endif
    (void)path;
    (void)f;
    return nullptr;
}

// The path is stored last: a thread that sees it chosen sees its routines
// and batch entry too. Any mix of two paths' pieces gives the same results.
static void take(EnginePath path, const CpuFeatures &f)
{
    const EngineRoutines &routines = routines_of(path, f);
    chosen_batches.store(batches_of(path, f), std::memory_order_relaxed);
#if ZELMARI_HAVE_SSSE3
    chosen_pairs.store(&routines != &kPlainRoutines ? PairsSsse3 : nullptr, std::memory_order_relaxed);
#endif
    chosen_routines.store(&routines, std::memory_order_release);
    engine_path.store(path, std::memory_order_release);
}

bool EnginePathSupported(EnginePath path)
{
    return cpu_has(path, cpu_features());
}

bool ForceEnginePath(EnginePath path)
{
    const CpuFeatures f = cpu_features();
    if (!cpu_has(path, f))
        return false;
    take(path, f);
    return true;
}

// The widest batch engine the processor has, else the per-block paths.
static EnginePath best_path(const CpuFeatures &f)
{
    for (EnginePath p : {EnginePath::avx512, EnginePath::avx2, EnginePath::sse2, EnginePath::ssse3})
        if (cpu_has(p, f)) return p;
    return EnginePath::plain;
}

EnginePath ActiveEnginePath()
{
    const EnginePath path = engine_path.load(std::memory_order_acquire);
    if (path >= EnginePath::plain && path <= EnginePath::avx512)
        return path;
    const CpuFeatures f = cpu_features();
    const EnginePath best = best_path(f);
    take(best, f);
    return best;
}

BatchThreshold ActiveBatchThreshold()
{
    ActiveEnginePath();
    const BatchEngine *batches = chosen_batches.load(std::memory_order_relaxed);
    return batches != nullptr ? batches->threshold : BatchThreshold{0, 0};
}

const EngineRoutines &ChooseRoutines()
{
    ActiveEnginePath();
    return *chosen_routines.load(std::memory_order_acquire);
}

// Which routine takes a call, decided from the path in use, the block count
// and where the output lies against the input. A batch reads all of its
// blocks, and a pair both of its own, before writing any, so each declines
// an output that starts inside what it would still read: past the input's
// start and less than the call's length ahead for a batch, less than two
// blocks ahead for a pair. There one block after the other reads blocks it
// has already written, and the per-block loop does exactly that. A call of
// one block reads it whole before writing, wherever the output lies.
struct Plan {
    CallRoute route;
    const BatchEngine *batches;
    PairsRoutine pairs;
};

static Plan plan(const uint8_t *output, const uint8_t *input, int32_t blocks, bool triple)
{
    const EngineRoutines *routines = chosen_routines.load(std::memory_order_acquire);
    if (routines == nullptr)
        routines = &ChooseRoutines();
    const BatchEngine *batches = chosen_batches.load(std::memory_order_relaxed);
    const PairsRoutine pairs = chosen_pairs.load(std::memory_order_relaxed);
    const auto out = reinterpret_cast<uintptr_t>(output), in = reinterpret_cast<uintptr_t>(input);
    const uintptr_t ahead = out > in ? out - in : 0;  // 0: not past the input's start
    if (batches != nullptr && blocks >= (triple ? batches->threshold.triple : batches->threshold.single) &&
        (ahead == 0 || ahead >= 8 * static_cast<uintptr_t>(blocks))) {
        if (batches->short_calls != nullptr && blocks <= batches->short_blocks)
            batches = batches->short_calls;
        return {{CallRoutine::batches, batches->lanes}, batches, nullptr};
    }
    if (pairs != nullptr && (blocks == 1 || ahead == 0 || ahead >= 16))
        return {{CallRoutine::ssse3_pairs, 0}, nullptr, pairs};
#if ZELMARI_HAVE_SSSE3
    if (routines != &kPlainRoutines)
        return {{CallRoutine::ssse3_blocks, 0}, nullptr, nullptr};
#else
    (void)routines;
#endif
    return {{CallRoutine::plain_blocks, 0}, nullptr, nullptr};
}

// plan() gives one block to the pairs routine wherever there is one.
static_assert(kSse2Threshold.single > 1 && kSse2Threshold.triple > 1 && kAvx2Threshold.single > 1 &&
                  kAvx2Threshold.triple > 1 && kAvx2ThresholdAmd19h.single > 1 && kAvx2ThresholdAmd19h.triple > 1 &&
                  kAvx512Threshold.single > 1 && kAvx512Threshold.triple > 1,
              "no many-block engine takes a call of one block");

CallRoute RouteOf(const uint8_t *output, const uint8_t *input, int32_t blocks, bool triple)
{
    return plan(output, input, blocks, triple).route;
}

bool BatchBlocks(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt)
{
    const Plan p = plan(output, input, blocks, Is3DES);
    if (p.batches != nullptr) {
        p.batches->run(output, input, blocks, decrypt);
        return true;
    }
    if (p.pairs != nullptr) {
        p.pairs(output, input, blocks, decrypt);
        return true;
    }
    return false;
}
