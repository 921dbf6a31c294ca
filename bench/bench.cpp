// Speed of the exports, with OpenSSL's DES as the reference point.
//
// Every cipher case loads its key on each call, as func1/func2 do: OpenSSL's
// cases include DES_set_key_unchecked for the same reason. After the run a
// table gives, for each case, how many times faster OpenSSL is than we are.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include "zelmari.h"

namespace {

const int64_t kCipherSizes[] = {8, 16, 64, 4096, 65536, 1 << 20};

std::vector<uint8_t> filled(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

const std::vector<uint8_t> kKey = filled(16);

template <int32_t (*Fn)(uint8_t *, const uint8_t *, int32_t, const uint8_t *, int32_t)>
void zelmari_cipher(benchmark::State &state, int32_t key_length)
{
    const auto n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = filled(n);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        Fn(out.data(), in.data(), static_cast<int32_t>(n), kKey.data(), key_length);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl_des(benchmark::State &state, bool triple, int direction)
{
    const auto n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = filled(n);
    std::vector<uint8_t> out(n);
    DES_cblock k1, k2;
    std::copy_n(kKey.begin(), 8, k1);
    std::copy_n(kKey.begin() + 8, 8, k2);
    for (auto _ : state) {
        DES_key_schedule s1, s2;
        DES_set_key_unchecked(&k1, &s1);
        if (triple) DES_set_key_unchecked(&k2, &s2);
        for (size_t off = 0; off < n; off += 8) {
            // const_DES_cblock is not const in OpenSSL 3, hence the const_cast.
            auto *src = reinterpret_cast<const_DES_cblock *>(const_cast<uint8_t *>(in.data() + off));
            auto *dst = reinterpret_cast<DES_cblock *>(out.data() + off);
            if (triple)
                DES_ecb3_encrypt(src, dst, &s1, &s2, &s1, direction);
            else
                DES_ecb_encrypt(src, dst, &s1, direction);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void zelmari_digest(benchmark::State &state)
{
    const auto half = static_cast<size_t>(state.range(0)) / 2;
    const std::vector<uint8_t> a = filled(half), b = filled(half / 2), c = filled(half - half / 2);
    uint8_t out[8];
    for (auto _ : state) {
        func3(out, a.data(), static_cast<int32_t>(half), b.data(), static_cast<int32_t>(b.size()),
              c.data(), static_cast<int32_t>(c.size()));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void register_all()
{
    struct Mode { const char *name; int32_t key_length; bool triple; };
    const Mode modes[] = {{"single", 8, false}, {"triple", 16, true}};
    for (const Mode &m : modes) {
        for (int64_t size : kCipherSizes) {
            const std::string tail = m.name;
            benchmark::RegisterBenchmark(("func1/" + tail).c_str(), zelmari_cipher<func1>, m.key_length)
                ->Arg(size);
            benchmark::RegisterBenchmark(("openssl-encrypt/" + tail).c_str(), openssl_des, m.triple,
                                         DES_ENCRYPT)->Arg(size);
            benchmark::RegisterBenchmark(("func2/" + tail).c_str(), zelmari_cipher<func2>, m.key_length)
                ->Arg(size);
            benchmark::RegisterBenchmark(("openssl-decrypt/" + tail).c_str(), openssl_des, m.triple,
                                         DES_DECRYPT)->Arg(size);
        }
    }
    for (int64_t size : {16, 1024, 65536})
        benchmark::RegisterBenchmark("func3", zelmari_digest)->Arg(size);
}

// Console output as usual, plus the OpenSSL-to-us ratio once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            if (!speed_.count(r.benchmark_name())) order_.push_back(r.benchmark_name());
            speed_[r.benchmark_name()] = it->second;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %14s %14s %8s %12s\n", "case", "zelmari MB/s", "openssl MB/s", "ratio",
                    "ns/block");
        for (const std::string &name : order_) {
            const double ours = speed_[name];
            for (const char *dir : {"encrypt", "decrypt"}) {
                const std::string fn = dir[0] == 'e' ? "func1/" : "func2/";
                if (name.rfind(fn, 0) != 0) continue;
                const std::string rest = name.substr(fn.size());
                auto ref = speed_.find(std::string("openssl-") + dir + "/" + rest);
                if (ref == speed_.end() || ours <= 0) continue;
                std::printf("%-22s %14.2f %14.2f %8.2f %12.1f\n", name.c_str(), ours / 1e6, ref->second / 1e6,
                            ref->second / ours, 8e9 / ours);
            }
        }
        // Growth: a flat ns/block from 64 B on means cost linear in the
        // length; what an 8-byte call costs beyond one such block is the key
        // schedule, paid once per call.
        for (const char *mode : {"single", "triple"}) {
            const std::string base = std::string("func1/") + mode + "/";
            auto one = speed_.find(base + "8"), many = speed_.find(base + std::to_string(1 << 20));
            if (one == speed_.end() || many == speed_.end()) continue;
            std::printf("func1 %s: key schedule about %.0f ns per call\n", mode,
                        8e9 / one->second - 8e9 / many->second);
        }
    }

private:
    std::map<std::string, double> speed_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
