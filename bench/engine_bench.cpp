// Where the many-block engine starts to pay, per register width and mode:
// each width's batches on any count of blocks (no threshold) beside the
// ssse3 path, which takes such calls two blocks at a time, key set-up
// included in every call as in Des_Go. The thresholds in diagdes.h come from these figures: the fewest
// blocks at which a width's time drops below the per-block time.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "diagdes.h"

namespace {

const int64_t kBlocks[] = {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 128, 256, 512, 1024, 8192};

std::vector<uint8_t> filled(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

const std::vector<uint8_t> kKey = filled(16);

void per_block(benchmark::State &state, int32_t key_length)
{
    if (!ForceEnginePath(EnginePath::ssse3)) return state.SkipWithError("no SSSE3");
    const auto blocks = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> in = filled(8 * static_cast<size_t>(blocks));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        Des_Go(out.data(), in.data(), 8 * blocks, kKey.data(), key_length, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}

void batches(benchmark::State &state, EnginePath path, void (*run)(uint8_t *, const uint8_t *, int32_t, bool),
             int32_t key_length)
{
    if (!ForceEnginePath(path)) return state.SkipWithError("path not supported here");
    const auto blocks = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> in = filled(8 * static_cast<size_t>(blocks));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        SetKey(kKey.data(), key_length);
        run(out.data(), in.data(), blocks, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}

}  // namespace

int main(int argc, char **argv)
{
    struct Mode { const char *name; int32_t key_length; };
    for (const Mode &m : {Mode{"single", 8}, Mode{"triple", 16}}) {
        for (int64_t n : kBlocks) {
            const std::string tail = std::string("/") + m.name;
            benchmark::RegisterBenchmark(("per-block" + tail).c_str(), per_block, m.key_length)->Arg(n);
            benchmark::RegisterBenchmark(("sse2" + tail).c_str(), batches, EnginePath::sse2, BatchesSse2,
                                         m.key_length)->Arg(n);
            benchmark::RegisterBenchmark(("avx2" + tail).c_str(), batches, EnginePath::avx2, BatchesAvx2,
                                         m.key_length)->Arg(n);
            benchmark::RegisterBenchmark(("avx512" + tail).c_str(), batches, EnginePath::avx512, BatchesAvx512,
                                         m.key_length)->Arg(n);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
