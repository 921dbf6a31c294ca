// Test program entry for suites that run once per engine path:
//   PROGRAM --engine-path=plain|ssse3|sse2|avx2|avx512 [GoogleTest options]
// forces that path for every routine before the tests start. A path that
// this processor cannot run exits with 77, which ctest reports as skipped.
//   PROGRAM --engine-path=auto --expect-path=NAME [GoogleTest options]
// leaves the choice to the library and fails unless it chose NAME: run on
// emulated processors, this checks the choice against what each one has.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "diagdes.h"

namespace {

struct Named { const char *name; EnginePath path; };
const Named kPaths[] = {{"plain", EnginePath::plain}, {"ssse3", EnginePath::ssse3}, {"sse2", EnginePath::sse2},
                        {"avx2", EnginePath::avx2},   {"avx512", EnginePath::avx512}};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char *wanted = nullptr;
    const char *expected = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--engine-path=", 14) == 0) wanted = argv[i] + 14;
        if (std::strncmp(argv[i], "--expect-path=", 14) == 0) expected = argv[i] + 14;
    }
    if (wanted == nullptr || (std::strcmp(wanted, "auto") == 0) != (expected != nullptr)) {
        std::fprintf(stderr, "usage: %s --engine-path=plain|ssse3|sse2|avx2|avx512 |"
                             " --engine-path=auto --expect-path=PATH"
                             " [gtest options]\n", argv[0]);
        return 2;
    }
    if (expected != nullptr) {
        const EnginePath chosen = ActiveEnginePath();
        const char *name = "unknown";
        for (const Named &p : kPaths)
            if (p.path == chosen) name = p.name;
        if (std::strcmp(name, expected) != 0) {
            std::fprintf(stderr, "the library chose engine path %s; this processor calls for %s\n", name,
                         expected);
            return 1;
        }
        std::printf("engine path %s, chosen by the library\n", name);
        return RUN_ALL_TESTS();
    }
    for (const Named &p : kPaths) {
        if (std::strcmp(p.name, wanted) != 0) continue;
        if (!ForceEnginePath(p.path)) {
            std::printf("engine path %s: not supported by this processor, skipped\n", wanted);
            return 77;
        }
        if (ActiveEnginePath() != p.path) {
            std::fprintf(stderr, "engine path %s was forced but is not the active one\n", wanted);
            return 1;
        }
        std::printf("engine path %s\n", wanted);
        return RUN_ALL_TESTS();
    }
    std::fprintf(stderr, "unknown engine path: %s\n", wanted);
    return 2;
}
