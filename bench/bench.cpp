// Speed of the exports beside the other DES implementations in Debian, in
// one process.
//
// Each cipher case runs two ways. "keyed" sets the key up in every call, as
// a host that changes its key each time makes func1/func2 do: our calls
// alternate between two keys, and the peers' cases include their key set-up.
// "kept" uses one key throughout: the library keeps the schedule of a
// repeated key, and the peers' cases set their key up once, outside the
// loop. OpenSSL's low-level DES is always compared; OpenSSL's EVP interface,
// libgcrypt, nettle, Crypto++ and Botan when the build found them.
//
// The console shows only the result: for every case the fastest of the
// repetitions (--benchmark_repetitions, each side's own fastest), MB/s of
// the slower direction, then our time as a ratio of each peer's.
//
// --paired[=ROUNDS] measures the short calls another way, for machines whose
// speed changes from one moment to the next: our calls and each peer's take
// turns in windows of about 40 us, ROUNDS pairs of windows (200 unless
// given), and each side's fastest window counts, so that both sides of a
// ratio meet the same spells of the machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "openssl_peer.h"

#if ZELMARI_BENCH_GCRYPT
#include <gcrypt.h>
#endif
#if ZELMARI_BENCH_NETTLE
#include <nettle/des.h>
#endif
#if ZELMARI_BENCH_CRYPTOPP
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#endif
#if ZELMARI_BENCH_BOTAN
#include <botan/block_cipher.h>
#endif

#include "zelmari.h"

namespace {

const int64_t kCipherSizes[] = {8, 16, 64, 4096, 65536, 1 << 20};

std::vector<uint8_t> filled(size_t n, unsigned salt = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7 + salt * 29);
    return v;
}

// Two keys, so that "keyed" calls of ours never repeat the last call's key.
const std::vector<uint8_t> kKey = filled(16), kOtherKey = filled(16, 1);

// --- our side ---------------------------------------------------------------

template <int32_t (*Fn)(uint8_t *, const uint8_t *, int32_t, const uint8_t *, int32_t)>
void zelmari_cipher(benchmark::State &state, int32_t key_length, bool new_key)
{
    const auto n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = filled(n);
    std::vector<uint8_t> out(n);
    const uint8_t *keys[2] = {kKey.data(), new_key ? kOtherKey.data() : kKey.data()};
    unsigned turn = 0;
    for (auto _ : state) {
        Fn(out.data(), in.data(), static_cast<int32_t>(n), keys[turn ^= 1], key_length);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// --- the peers --------------------------------------------------------------
//
// Each sets up a DES key (bytes 0-7) or a two-key triple-DES key (bytes 0-15,
// encrypt under the first, decrypt under the second, encrypt under the
// first, as our triple mode does) for one direction, then ciphers whole
// blocks in ECB mode. OpenSSL's low-level calls are in openssl_peer.h.

// Single DES sits in OpenSSL 3's legacy provider, loaded once beside the
// default one.
struct OpenSslEvp {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~OpenSslEvp() { EVP_CIPHER_CTX_free(ctx); }
    static bool available()
    {
        static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                                   OSSL_PROVIDER_load(nullptr, "default") != nullptr;
        return loaded;
    }
    void set_key(const uint8_t *key, bool triple, bool decrypt)
    {
        EVP_CipherInit_ex(ctx, triple ? EVP_des_ede_ecb() : EVP_des_ecb(), nullptr, key, nullptr, decrypt ? 0 : 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    void run(uint8_t *out, const uint8_t *in, size_t n)
    {
        int written = 0;
        EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(n));
    }
};

#if ZELMARI_BENCH_GCRYPT
// libgcrypt's triple DES takes all three keys: K1 K2 K1.
struct Gcrypt {
    gcry_cipher_hd_t h = nullptr;
    bool triple = false, decrypt = false;
    ~Gcrypt()
    {
        if (h) gcry_cipher_close(h);
    }
    static bool available()
    {
        static const bool ready = [] {
            if (!gcry_check_version(nullptr)) return false;
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
            return true;
        }();
        return ready;
    }
    void set_key(const uint8_t *key, bool t, bool d)
    {
        if (!h || t != triple) {
            if (h) gcry_cipher_close(h);
            gcry_cipher_open(&h, t ? GCRY_CIPHER_3DES : GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0);
        }
        triple = t, decrypt = d;
        uint8_t k[24];
        std::copy_n(key, 16, k);
        std::copy_n(key, 8, k + 16);
        gcry_cipher_setkey(h, k, triple ? 24 : 8);
    }
    void run(uint8_t *out, const uint8_t *in, size_t n)
    {
        if (decrypt)
            gcry_cipher_decrypt(h, out, n, in, n);
        else
            gcry_cipher_encrypt(h, out, n, in, n);
    }
};
#endif

#if ZELMARI_BENCH_NETTLE
struct Nettle {
    des_ctx single;
    des3_ctx three;
    bool triple = false, decrypt = false;
    static bool available() { return true; }
    void set_key(const uint8_t *key, bool t, bool d)
    {
        triple = t, decrypt = d;
        if (triple) {
            uint8_t k[24];
            std::copy_n(key, 16, k);
            std::copy_n(key, 8, k + 16);
            des3_set_key(&three, k);
        } else {
            des_set_key(&single, key);
        }
    }
    void run(uint8_t *out, const uint8_t *in, size_t n)
    {
        if (triple)
            (decrypt ? des3_decrypt : des3_encrypt)(&three, n, out, in);
        else
            (decrypt ? des_decrypt : des_encrypt)(&single, n, out, in);
    }
};
#endif

#if ZELMARI_BENCH_CRYPTOPP
struct CryptoPp {
    std::unique_ptr<CryptoPP::BlockCipher> cipher;
    bool triple = false, decrypt = false;
    static bool available() { return true; }
    template <typename Cipher>
    static std::unique_ptr<CryptoPP::BlockCipher> make(bool decrypt)
    {
        if (decrypt) return std::make_unique<typename Cipher::Decryption>();
        return std::make_unique<typename Cipher::Encryption>();
    }
    void set_key(const uint8_t *key, bool t, bool d)
    {
        if (!cipher || t != triple || d != decrypt)
            cipher = t ? make<CryptoPP::DES_EDE2>(d) : make<CryptoPP::DES>(d);
        triple = t, decrypt = d;
        cipher->SetKey(key, triple ? 16 : 8);
    }
    void run(uint8_t *out, const uint8_t *in, size_t n) { cipher->AdvancedProcessBlocks(in, nullptr, out, n, 0); }
};
#endif

#if ZELMARI_BENCH_BOTAN
// Botan's TripleDES takes two keys as 16 bytes.
struct Botan2 {
    std::unique_ptr<Botan::BlockCipher> cipher;
    bool triple = false, decrypt = false;
    static bool available() { return true; }
    void set_key(const uint8_t *key, bool t, bool d)
    {
        if (!cipher || t != triple) cipher = Botan::BlockCipher::create_or_throw(t ? "TripleDES" : "DES");
        triple = t, decrypt = d;
        cipher->set_key(key, triple ? 16 : 8);
    }
    void run(uint8_t *out, const uint8_t *in, size_t n)
    {
        if (decrypt)
            cipher->decrypt_n(in, out, n / 8);
        else
            cipher->encrypt_n(in, out, n / 8);
    }
};
#endif

template <typename Peer>
void peer_cipher(benchmark::State &state, bool triple, bool decrypt, bool keyed)
{
    const auto n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = filled(n);
    std::vector<uint8_t> out(n);
    Peer peer;
    peer.set_key(kKey.data(), triple, decrypt);
    for (auto _ : state) {
        if (keyed) peer.set_key(kKey.data(), triple, decrypt);
        peer.run(out.data(), in.data(), n);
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

// A peer is compared only if it gives OpenSSL's bytes for the same key,
// block and mode: the set-up above must mean the same cipher everywhere.
template <typename Peer>
bool agrees_with_openssl()
{
    const std::vector<uint8_t> in = filled(64);
    for (bool triple : {false, true})
        for (bool decrypt : {false, true}) {
            std::vector<uint8_t> want(64), got(64);
            OpenSslLowLevel reference;
            reference.set_key(kKey.data(), triple, decrypt);
            reference.run(want.data(), in.data(), 64);
            Peer peer;
            peer.set_key(kKey.data(), triple, decrypt);
            peer.run(got.data(), in.data(), 64);
            if (want != got) return false;
        }
    return true;
}

// --- paired windows -------------------------------------------------------

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0, int calls)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
}

// Nanoseconds a call over `calls` calls of n bytes; keyed as in the cases above.
double ours_window(bool triple, bool decrypt, bool keyed, const uint8_t *in, uint8_t *out, size_t n, int calls)
{
    const auto fn = decrypt ? func2 : func1;
    const int32_t key_length = triple ? 16 : 8, length = static_cast<int32_t>(n);
    const uint8_t *keys[2] = {kKey.data(), keyed ? kOtherKey.data() : kKey.data()};
    fn(out, in, length, keys[0], key_length);  // the window's first call then meets a key kept or new, as asked
    unsigned turn = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
        fn(out, in, length, keys[turn ^= 1], key_length);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    return ns_since(t0, calls);
}

template <typename Peer>
double peer_window(bool triple, bool decrypt, bool keyed, const uint8_t *in, uint8_t *out, size_t n, int calls)
{
    static Peer peer;  // built once: some peers allocate
    peer.set_key(kKey.data(), triple, decrypt);
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (keyed) peer.set_key(kKey.data(), triple, decrypt);
        peer.run(out, in, n);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    return ns_since(t0, calls);
}

using WindowFn = double (*)(bool, bool, bool, const uint8_t *, uint8_t *, size_t, int);

struct PeerEntry {
    const char *name;
    void (*bench)(benchmark::State &, bool, bool, bool);
    WindowFn window;
};

template <typename Peer>
void add_peer(std::vector<PeerEntry> &to, const char *name)
{
    if (!Peer::available())
        std::fprintf(stderr, "zelmari-bench: %s left out: it could not be set up\n", name);
    else if (!agrees_with_openssl<Peer>())
        std::fprintf(stderr, "zelmari-bench: %s left out: its output differs from OpenSSL's\n", name);
    else
        to.push_back({name, peer_cipher<Peer>, peer_window<Peer>});
}

std::vector<PeerEntry> peers()
{
    std::vector<PeerEntry> p = {{"openssl", peer_cipher<OpenSslLowLevel>, peer_window<OpenSslLowLevel>}};
    add_peer<OpenSslEvp>(p, "openssl-evp");
#if ZELMARI_BENCH_GCRYPT
    add_peer<Gcrypt>(p, "gcrypt");
#endif
#if ZELMARI_BENCH_NETTLE
    add_peer<Nettle>(p, "nettle");
#endif
#if ZELMARI_BENCH_CRYPTOPP
    add_peer<CryptoPp>(p, "cryptopp");
#endif
#if ZELMARI_BENCH_BOTAN
    add_peer<Botan2>(p, "botan");
#endif
    return p;
}

const char *const kModes[] = {"single", "triple"};
const char *const kKeyings[] = {"keyed", "kept"};
const char *const kDirections[] = {"encrypt", "decrypt"};

// Case names: IMPL-KEYING-DIRECTION/MODE/SIZE, ours as zelmari (func1 to
// encrypt, func2 to decrypt).
std::string case_name(const std::string &impl, const char *keying, const char *direction, const char *mode)
{
    return impl + "-" + keying + "-" + direction + "/" + mode;
}

std::string case_name(const std::string &impl, const char *keying, const char *direction, const char *mode,
                      int64_t size)
{
    return case_name(impl, keying, direction, mode) + "/" + std::to_string(size);  // as the Arg adds it
}

void register_all(const std::vector<PeerEntry> &with)
{
    for (int m = 0; m < 2; ++m) {
        const bool triple = m == 1;
        const int32_t key_length = triple ? 16 : 8;
        for (int64_t size : kCipherSizes) {
            for (int k = 0; k < 2; ++k) {
                const bool keyed = k == 0;
                benchmark::RegisterBenchmark(case_name("zelmari", kKeyings[k], "encrypt", kModes[m]).c_str(),
                                             zelmari_cipher<func1>, key_length, keyed)->Arg(size);
                benchmark::RegisterBenchmark(case_name("zelmari", kKeyings[k], "decrypt", kModes[m]).c_str(),
                                             zelmari_cipher<func2>, key_length, keyed)->Arg(size);
                for (const PeerEntry &p : with)
                    for (int d = 0; d < 2; ++d)
                        benchmark::RegisterBenchmark(case_name(p.name, kKeyings[k], kDirections[d], kModes[m])
                                                         .c_str(),
                                                     p.bench, triple, d == 1, keyed)->Arg(size);
            }
        }
    }
    for (int64_t size : {16, 1024, 65536})
        benchmark::RegisterBenchmark("func3", zelmari_digest)->Arg(size);
}

// Keeps each case's fastest repetition and prints the tables at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<PeerEntry> peers) : peers_(std::move(peers)) {}

    bool ReportContext(const Context &context) override
    {
        PrintBasicContext(&GetErrorStream(), context);
        return true;
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
            const std::string name = r.benchmark_name();
            auto it = best_ns_.find(name);
            if (it == best_ns_.end()) {
                order_.push_back(name);
                best_ns_[name] = ns;
            } else {
                it->second = std::min(it->second, ns);
            }
        }
    }
    void Finalize() override
    {
        std::printf("Fastest repetition of each case; MB/s of the slower direction; ratio = our time / theirs.\n");
        for (int k = 0; k < 2; ++k) {
            std::printf("\n%s:\n%-12s %9s", k == 0 ? "keyed (key set up in every call)" : "kept (one key throughout)",
                        "case", "zelmari");
            for (const PeerEntry &p : peers_) std::printf(" %11s %6s", p.name, "ratio");
            std::printf("\n");
            for (const char *mode : kModes)
                for (int64_t size : kCipherSizes) {
                    const double ours = worse("zelmari", kKeyings[k], mode, size);
                    if (ours <= 0) continue;
                    std::printf("%-12s %9.1f", (std::string(mode) + " " + size_text(size)).c_str(), mb_s(size, ours));
                    for (const PeerEntry &p : peers_) {
                        const double theirs = worse(p.name, kKeyings[k], mode, size);
                        if (theirs > 0)
                            std::printf(" %11.1f %6.2f", mb_s(size, theirs), ours / theirs);
                        else
                            std::printf(" %11s %6s", "-", "-");
                    }
                    std::printf("\n");
                }
        }
        // The cases the README's table gives.
        std::printf("\n%-12s %9s %9s %7s %14s %14s\n", "case", "keyed MB/s", "kept MB/s", "openssl",
                    "fastest keyed", "fastest kept");
        for (const char *mode : kModes)
            for (int64_t size : kCipherSizes) {
                const double keyed = worse("zelmari", "keyed", mode, size), kept = worse("zelmari", "kept", mode, size);
                const double openssl = worse("openssl", "keyed", mode, size);
                if (keyed <= 0 || kept <= 0 || openssl <= 0) continue;
                std::printf("%-12s %10.1f %9.1f %7.2f %14s %14s\n", (std::string(mode) + " " + size_text(size)).c_str(),
                            mb_s(size, keyed), mb_s(size, kept), keyed / openssl, fastest(keyed, "keyed", mode, size).c_str(),
                            fastest(kept, "kept", mode, size).c_str());
            }
        for (const char *mode : kModes) {
            const double keyed = worse("zelmari", "keyed", mode, 8), kept = worse("zelmari", "kept", mode, 8);
            if (keyed > 0 && kept > 0)
                std::printf("zelmari %s, 8 B: key set-up about %.0f ns of %.0f per call\n", mode, keyed - kept, keyed);
        }
        for (const std::string &name : order_)
            if (name.rfind("func3/", 0) == 0)
                std::printf("%s: %.1f MB/s\n", name.c_str(),
                            mb_s(std::stoll(name.substr(6)), best_ns_[name]));
    }

private:
    static double mb_s(int64_t size, double ns) { return static_cast<double>(size) * 1e3 / ns; }

    static std::string size_text(int64_t size)
    {
        if (size >= 1 << 20) return std::to_string(size >> 20) + " MiB";
        if (size >= 1024) return std::to_string(size >> 10) + " KiB";
        return std::to_string(size) + " B";
    }

    // The slower direction's time, or 0 when a case did not run.
    double worse(const std::string &impl, const char *keying, const char *mode, int64_t size) const
    {
        double t = 0;
        for (const char *d : kDirections) {
            auto it = best_ns_.find(case_name(impl, keying, d, mode, size));
            if (it == best_ns_.end()) return 0;
            t = std::max(t, it->second);
        }
        return t;
    }

    // Our time as a ratio of the fastest peer's, and which peer that is.
    std::string fastest(double ours, const char *keying, const char *mode, int64_t size) const
    {
        double best = 0;
        const char *who = nullptr;
        for (const PeerEntry &p : peers_) {
            const double t = worse(p.name, keying, mode, size);
            if (t > 0 && (who == nullptr || t < best)) best = t, who = p.name;
        }
        if (who == nullptr) return "-";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f %s", ours / best, who);
        return text;
    }

    std::vector<PeerEntry> peers_;
    std::map<std::string, double> best_ns_;
    std::vector<std::string> order_;
};

// Our time over each peer's from paired windows, the worse direction's,
// for the short calls, where the machine's spells matter most.
void run_paired(const std::vector<PeerEntry> &with, int rounds)
{
    std::printf("Paired windows, %d pairs each; ratio = our time / theirs, the worse direction's;"
                " ns a call: ours, the slower direction's fastest window.\n", rounds);
    for (int k = 0; k < 2; ++k) {
        const bool keyed = k == 0;
        std::printf("\n%s:\n%-12s %9s", keyed ? "keyed (key set up in every call)" : "kept (one key throughout)",
                    "case", "zelmari ns");
        for (const PeerEntry &p : with) std::printf(" %11s", p.name);
        std::printf(" %16s\n", "fastest peer");
        for (int m = 0; m < 2; ++m)
            for (size_t n : {size_t{8}, size_t{16}, size_t{64}}) {
                const bool triple = m == 1;
                const std::vector<uint8_t> in = filled(n);
                std::vector<uint8_t> out(n);
                std::vector<double> ratio(with.size(), 0);
                double ours_ns = 0;
                for (bool decrypt : {false, true}) {
                    // Windows of about 40 us, from a first estimate.
                    const double guess = ours_window(triple, decrypt, keyed, in.data(), out.data(), n, 64);
                    const int calls = std::clamp(static_cast<int>(40000 / std::max(guess, 1.0)), 1, 20000);
                    double ours_best = 1e300;
                    for (size_t j = 0; j < with.size(); ++j) {
                        double mine = 1e300, theirs = 1e300;
                        for (int r = 0; r < rounds; ++r) {
                            mine = std::min(mine, ours_window(triple, decrypt, keyed, in.data(), out.data(), n, calls));
                            theirs = std::min(theirs, with[j].window(triple, decrypt, keyed, in.data(), out.data(), n,
                                                                     calls));
                        }
                        ratio[j] = std::max(ratio[j], mine / theirs);
                        ours_best = std::min(ours_best, mine);
                    }
                    ours_ns = std::max(ours_ns, ours_best);
                }
                std::printf("%-12s %10.1f", (std::string(kModes[m]) + " " + std::to_string(n) + " B").c_str(), ours_ns);
                size_t worst = 0;
                for (size_t j = 0; j < with.size(); ++j) {
                    std::printf(" %11.2f", ratio[j]);
                    if (ratio[j] > ratio[worst]) worst = j;
                }
                std::printf(" %11.2f %s\n", ratio[worst], with[worst].name);
            }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<PeerEntry> with = peers();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--paired", 8) == 0 && (argv[i][8] == 0 || argv[i][8] == '=')) {
            const int rounds = argv[i][8] == '=' ? std::atoi(argv[i] + 9) : 200;
            if (rounds < 1) {
                std::fprintf(stderr, "zelmari-bench: --paired=ROUNDS takes a count of 1 or more\n");
                return 2;
            }
            run_paired(with, rounds);
            return 0;
        }
    register_all(with);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(with);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
