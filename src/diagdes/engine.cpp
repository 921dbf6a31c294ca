// Engine paths: which code the cipher routines run on this processor.

#include "engine.h"

#if ZELMARI_HAVE_SSSE3
#include <cpuid.h>
#endif

// The plain path runs on any processor. The vector path needs SSSE3, which
// neither the i686 nor the x86-64 baseline includes, so it is compiled per
// function for that target and taken only when CPUID reports it. The choice
// is made on first use and kept: CPUID is slow under some hypervisors.
static EnginePath engine_path;  // zero until chosen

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
    engine_path = path;
    return true;
}

EnginePath ActiveEnginePath()
{
    if (engine_path != EnginePath::plain && engine_path != EnginePath::ssse3)
        engine_path = cpu_has_ssse3() ? EnginePath::ssse3 : EnginePath::plain;
    return engine_path;
}

bool use_ssse3()
{
#if ZELMARI_HAVE_SSSE3
    return ActiveEnginePath() == EnginePath::ssse3;
#else
    return false;
#endif
}

