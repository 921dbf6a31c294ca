// Engine paths: which code the cipher routines run on this processor.
//
// The plain path runs on any processor. The vector path needs SSSE3, which
// neither the i686 nor the x86-64 baseline includes, so it is compiled per
// function for that target and taken only when CPUID reports it. The choice
// is made on first use and kept: CPUID is slow under some hypervisors. Two
// threads making it at once store the same values.

#include "engine.h"

#if ZELMARI_HAVE_SSSE3
#include <cpuid.h>
#endif

static constexpr EngineRoutines kPlainRoutines{};  // every member null: the plain loops

static std::atomic<EnginePath> engine_path;  // zero until chosen
std::atomic<const EngineRoutines *> chosen_routines;

static bool cpu_has_ssse3()
{
#if ZELMARI_HAVE_SSSE3
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    return (d & bit_SSE2) != 0 && (c & bit_SSSE3) != 0;
#else
    return false;
#endif
}

static const EngineRoutines &routines_of(EnginePath path)
{
#if ZELMARI_HAVE_SSSE3
    if (path == EnginePath::ssse3)
        return kSsse3Routines;
#endif
    (void)path;
    return kPlainRoutines;
}

static void take(EnginePath path)
{
    engine_path.store(path, std::memory_order_relaxed);
    chosen_routines.store(&routines_of(path), std::memory_order_relaxed);
}

bool EnginePathSupported(EnginePath path)
{
    switch (path) {
    case EnginePath::plain: return true;
    case EnginePath::ssse3: return cpu_has_ssse3();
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

EnginePath ActiveEnginePath()
{
    const EnginePath path = engine_path.load(std::memory_order_relaxed);
    if (path == EnginePath::plain || path == EnginePath::ssse3)
        return path;
    take(cpu_has_ssse3() ? EnginePath::ssse3 : EnginePath::plain);
    return engine_path.load(std::memory_order_relaxed);
}

const EngineRoutines &ChooseRoutines()
{
    ActiveEnginePath();
    return *chosen_routines.load(std::memory_order_relaxed);
}
