// The many-block engine per register width and mode.
//
// Where it starts to pay: each width's batches on any count of blocks (no
// threshold) beside the ssse3 path, which takes such calls two blocks at a
// time, key set-up included in every call as in Des_Go. The thresholds in
// diagdes.h come from these figures: the fewest blocks at which a width's
// time drops below the per-block time.
//
// How near it runs to its bound: at the end, for 8,192 blocks a call, the
// cycles each block takes beside the fewest the logic operations of a batch
// allow. The operations are counted, not assumed: the S-box networks' gates
// by running the networks of sbox_gates.inc once on a counting type, plus
// the subkey and round-output XORs and the two transposes. The bound divides
// them by the logic operations a cycle this processor sustains at that
// width, measured by a loop of independent XORs; the clock is measured by a
// chain of dependent additions, one a cycle; both run as cases of their own
// (rate/...), so that every figure is the fastest of its repetitions.
// Beside the bound, each width's time on those calls as a ratio of
// OpenSSL's low-level DES loop, its key set up in every call too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "diagdes.h"
#include "openssl_peer.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const int64_t kBlocks[] = {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 128, 256, 512, 1024, 8192};
constexpr int64_t kLong = 8192;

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

// The plain loops, as a processor without SSSE3 runs every short call.
void plain_loop(benchmark::State &state, int32_t key_length)
{
    if (!ForceEnginePath(EnginePath::plain)) return state.SkipWithError("no plain path");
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

void openssl_loop(benchmark::State &state, int32_t key_length)
{
    const auto blocks = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = filled(8 * blocks);
    std::vector<uint8_t> out(in.size());
    OpenSslLowLevel peer;
    for (auto _ : state) {
        peer.set_key(kKey.data(), key_length > 8, false);
        peer.run(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- counting the networks' gates -------------------------------------------

long gates_counted;

struct Counted {};

Counted count_gate()
{
    ++gates_counted;
    return {};
}

#define SBOX_V Counted
#define SBOX_FN inline
#define SBOX_AND(a, b) ((void)(a), (void)(b), count_gate())
#define SBOX_OR(a, b) ((void)(a), (void)(b), count_gate())
#define SBOX_XOR(a, b) ((void)(a), (void)(b), count_gate())
#define SBOX_ANDN(a, b) ((void)(a), (void)(b), count_gate())
#define SBOX_NOT(a) ((void)(a), count_gate())
#define SBOX_TERN(a, b, c, imm) ((void)(a), (void)(b), (void)(c), count_gate())
// Both files name their boxes sbox1 to sbox8.
namespace two_input {
#include "sbox_gates.inc"
}
namespace three_input {
#include "sbox_ternary.inc"
}
#undef SBOX_V
#undef SBOX_FN
#undef SBOX_AND
#undef SBOX_OR
#undef SBOX_XOR
#undef SBOX_ANDN
#undef SBOX_NOT
#undef SBOX_TERN

template <void (*... Box)(Counted, Counted, Counted, Counted, Counted, Counted, Counted &, Counted &, Counted &,
                          Counted &)>
long count_boxes()
{
    gates_counted = 0;
    Counted x, y0, y1, y2, y3;
    (Box(x, x, x, x, x, x, y0, y1, y2, y3), ...);
    return gates_counted;
}

// The gates of the eight networks a width runs: three-input ones where it
// has a three-input instruction (AVX-512's vpternlogd), two-input ones
// elsewhere.
long network_gates(bool three)
{
    if (three)
        return count_boxes<three_input::sbox1, three_input::sbox2, three_input::sbox3, three_input::sbox4,
                           three_input::sbox5, three_input::sbox6, three_input::sbox7, three_input::sbox8>();
    return count_boxes<two_input::sbox1, two_input::sbox2, two_input::sbox3, two_input::sbox4, two_input::sbox5,
                       two_input::sbox6, two_input::sbox7, two_input::sbox8>();
}

// Logic operations of one batch: per round the networks, 48 subkey XORs and
// 32 XORs of the round's output into the other half; per transpose, steps of
// 32 register pairs. The AVX-512 width swaps bit blocks in all six steps, at
// two shifts and two three-input selects a pair. The others swap in three
// steps, at two shifts, an AND and three XORs a pair, and interleave in four
// on the way in and three on the way back, at two operations a pair.
double batch_operations(bool triple, bool three)
{
    const double round = static_cast<double>(network_gates(three)) + 48 + 32;
    const double interleaves = 32 * 2;
    const double transposes = three ? 2 * 6 * 32 * 4 : 2 * 3 * 32 * 6 + (4 + 3) * interleaves;
    return 16 * round * (triple ? 3 : 1) + transposes;
}

// --- the processor's own rates ------------------------------------------------

constexpr long kRateLoops = 1 << 16;

// A chain of dependent additions: one a cycle, so cycles a second.
void additions()
{
    unsigned long x = 0;
    for (long i = 0; i < kRateLoops; ++i)
        __asm__ volatile(
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
            : "+r"(x));
}
constexpr int kAdditions = 16;

// The rate loops as cases of their own, timed and repeated like the rest.
void rate(benchmark::State &state, EnginePath path, void (*loop)())
{
    if (!EnginePathSupported(path)) return state.SkipWithError("path not supported here");
    for (auto _ : state) loop();
}

// Twelve independent chains of XORs at one width: as many as the vector
// units complete, so logic operations a second.
#if defined(__x86_64__)
#define XORS12(op, r)                                                                                        \
    op " %%" r "4, %%" r "0, %%" r "0\n\t" op " %%" r "4, %%" r "1, %%" r "1\n\t" op " %%" r "4, %%" r       \
       "2, %%" r "2\n\t" op " %%" r "4, %%" r "3, %%" r "3\n\t" op " %%" r "4, %%" r "5, %%" r "5\n\t" op   \
       " %%" r "4, %%" r "6, %%" r "6\n\t" op " %%" r "4, %%" r "7, %%" r "7\n\t" op " %%" r "4, %%" r     \
       "8, %%" r "8\n\t" op " %%" r "4, %%" r "9, %%" r "9\n\t" op " %%" r "4, %%" r "10, %%" r "10\n\t" op \
       " %%" r "4, %%" r "11, %%" r "11\n\t" op " %%" r "4, %%" r "12, %%" r "12\n\t"
constexpr int kChains = 12;
#else
// Eight vector registers: seven chains.
#define XORS12(op, r)                                                                                        \
    op " %%" r "4, %%" r "0, %%" r "0\n\t" op " %%" r "4, %%" r "1, %%" r "1\n\t" op " %%" r "4, %%" r       \
       "2, %%" r "2\n\t" op " %%" r "4, %%" r "3, %%" r "3\n\t" op " %%" r "4, %%" r "5, %%" r "5\n\t" op   \
       " %%" r "4, %%" r "6, %%" r "6\n\t" op " %%" r "4, %%" r "7, %%" r "7\n\t"
constexpr int kChains = 7;
#endif

__attribute__((target("sse2"))) void xors_sse2()
{
    for (long i = 0; i < kRateLoops; ++i)
        __asm__ volatile("pxor %%xmm4, %%xmm0\n\tpxor %%xmm4, %%xmm1\n\tpxor %%xmm4, %%xmm2\n\t"
                         "pxor %%xmm4, %%xmm3\n\tpxor %%xmm4, %%xmm5\n\tpxor %%xmm4, %%xmm6\n\t"
                         "pxor %%xmm4, %%xmm7\n\t" ::
                             : "xmm0", "xmm1", "xmm2", "xmm3", "xmm5", "xmm6", "xmm7");
}
constexpr int kSse2Chains = 7;

__attribute__((target("avx2"))) void xors_avx2()
{
    for (long i = 0; i < kRateLoops; ++i)
        __asm__ volatile(XORS12("vpxor", "ymm")::
                             : "xmm0", "xmm1", "xmm2", "xmm3", "xmm5", "xmm6", "xmm7"
#if defined(__x86_64__)
                               , "xmm8", "xmm9", "xmm10", "xmm11", "xmm12"
#endif
        );
}

__attribute__((target("avx512f"))) void xors_avx512()
{
    for (long i = 0; i < kRateLoops; ++i)
        __asm__ volatile(XORS12("vpxord", "zmm")::
                             : "xmm0", "xmm1", "xmm2", "xmm3", "xmm5", "xmm6", "xmm7"
#if defined(__x86_64__)
                               , "xmm8", "xmm9", "xmm10", "xmm11", "xmm12"
#endif
        );
}

struct Width {
    const char *name;
    EnginePath path;
    int32_t lanes;
    void (*xors)();
    int chains;
};

const Width kWidths[] = {
    {"sse2", EnginePath::sse2, kSse2Lanes, xors_sse2, kSse2Chains},
    {"avx2", EnginePath::avx2, kAvx2Lanes, xors_avx2, kChains},
    {"avx512", EnginePath::avx512, kAvx512Lanes, xors_avx512, kChains},
};

// Keeps each case's fastest repetition, shows the runs as usual, and adds
// the table of cycles against the bound.
class BoundReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double s = r.real_accumulated_time / static_cast<double>(r.iterations);
            auto [it, fresh] = best_.emplace(r.benchmark_name(), s);
            if (!fresh) it->second = std::min(it->second, s);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto clock = best_.find("rate/clock");
        if (clock == best_.end()) return;
        const double hz = kAdditions * static_cast<double>(kRateLoops) / clock->second;
        std::printf("\nS-box networks: %ld two-input gates, %ld three-input (AVX-512). Clock about %.2f GHz"
                    " (dependent additions).\n",
                    network_gates(false), network_gates(true), hz / 1e9);
        std::printf("%-16s %12s %14s %12s %8s %10s\n", "width/mode", "ops/cycle", "cycles/block", "bound", "x bound",
                    "/ openssl");
        for (const Width &w : kWidths) {
            auto xors = best_.find(std::string("rate/") + w.name);
            if (xors == best_.end()) continue;
            const double ops_per_cycle = w.chains * static_cast<double>(kRateLoops) / xors->second / hz;
            for (const char *mode : {"single", "triple"}) {
                auto it = best_.find(std::string(w.name) + "/" + mode + "/" + std::to_string(kLong));
                if (it == best_.end()) continue;
                const double cycles = it->second * hz / kLong;
                const double bound =
                    batch_operations(mode[0] == 't', w.path == EnginePath::avx512) / w.lanes / ops_per_cycle;
                auto peer = best_.find(std::string("openssl/") + mode + "/" + std::to_string(kLong));
                const double to_peer = peer == best_.end() ? 0 : it->second / peer->second;
                std::printf("%-16s %12.2f %14.2f %12.2f %8.2f %10.3f\n", (std::string(w.name) + "/" + mode).c_str(),
                            ops_per_cycle, cycles, bound, cycles / bound, to_peer);
            }
        }
    }

private:
    std::map<std::string, double> best_;
};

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
    for (const Mode &m : {Mode{"single", 8}, Mode{"triple", 16}})
        for (int64_t n : {1, 8, 64})
            benchmark::RegisterBenchmark((std::string("plain/") + m.name).c_str(), plain_loop, m.key_length)->Arg(n);
    for (const Mode &m : {Mode{"single", 8}, Mode{"triple", 16}})
        benchmark::RegisterBenchmark((std::string("openssl/") + m.name).c_str(), openssl_loop, m.key_length)
            ->Arg(kLong);
    benchmark::RegisterBenchmark("rate/clock", rate, EnginePath::plain, additions);
    for (const Width &w : kWidths) benchmark::RegisterBenchmark((std::string("rate/") + w.name).c_str(), rate, w.path, w.xors);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
