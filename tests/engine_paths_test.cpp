// Every engine path against the plain one, routine by routine: the same
// results, the same elements written and nothing past them. Runs whatever
// path the program was started on (see engine_path_main.cpp) and restores it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagdes.h"
#include "page_end.h"
#include "support.h"

namespace {

const EnginePath kAllPaths[] = {EnginePath::plain, EnginePath::ssse3, EnginePath::sse2, EnginePath::avx2,
                                EnginePath::avx512};

std::string path_name(EnginePath p)
{
    switch (p) {
    case EnginePath::plain: return "plain";
    case EnginePath::ssse3: return "ssse3";
    case EnginePath::sse2: return "sse2";
    case EnginePath::avx2: return "avx2";
    case EnginePath::avx512: return "avx512";
    }
    return "?";
}

// Runs `run` on a copy of `start` under `path`; returns the copy afterwards.
Bytes under(EnginePath path, const Bytes &start, const std::function<void(uint8_t *)> &run)
{
    Bytes work = start;
    EXPECT_TRUE(ForceEnginePath(path));
    run(work.data());
    return work;
}

class EnginePaths : public testing::Test {
protected:
    void SetUp() override
    {
        bool other = false;
        for (EnginePath p : kAllPaths) other = other || (p != EnginePath::plain && EnginePathSupported(p));
        if (!other) GTEST_SKIP() << "this processor has only the plain path";
    }
    void TearDown() override { ForceEnginePath(started_on_); }

    // One case: the buffer after `run` on each supported path equals the
    // buffer after `run` on the plain path.
    void same_everywhere(const std::string &name, const Bytes &start,
                         const std::function<void(uint8_t *)> &run)
    {
        const Bytes want = under(EnginePath::plain, start, run);
        for (EnginePath p : kAllPaths) {
            if (p == EnginePath::plain || !EnginePathSupported(p)) continue;
            EXPECT_EQ(to_hex(want), to_hex(under(p, start, run))) << name << " on path " << path_name(p);
        }
    }

    const EnginePath started_on_ = ActiveEnginePath();
};

// Bit arrays of random elements, with a 0xA5 canary after them.
Bytes elements(size_t n, uint32_t seed)
{
    Bytes b = pattern(n, seed);
    for (auto &x : b) x &= 1;
    b.insert(b.end(), 16, 0xA5);
    return b;
}

TEST_F(EnginePaths, BytesAndBitsForEveryCount)
{
    for (int32_t bits = 0; bits <= 64; ++bits) {
        // buffer: 80 elements, then the 8 bytes read
        Bytes start = pattern(88, static_cast<uint32_t>(bits));
        std::fill_n(start.begin(), 80, 0xA5);
        same_everywhere("ByteToBit " + std::to_string(bits), start,
                        [bits](uint8_t *w) { ByteToBit(reinterpret_cast<bool *>(w), w + 80, bits); });

        // buffer: 16 output bytes, then the elements read
        Bytes back(16, 0x5A);
        const Bytes e = elements(64, 300 + static_cast<uint32_t>(bits));
        back.insert(back.end(), e.begin(), e.end());
        same_everywhere("BitToByte " + std::to_string(bits), back,
                        [bits](uint8_t *w) { BitToByte(w, reinterpret_cast<bool *>(w + 16), bits); });

        // buffer: a (bits elements + canary), then b
        Bytes x = elements(64, 500 + static_cast<uint32_t>(bits));
        const Bytes y = elements(64, 700 + static_cast<uint32_t>(bits));
        x.insert(x.end(), y.begin(), y.end());
        same_everywhere("Xor " + std::to_string(bits), x, [bits](uint8_t *w) {
            Xor(reinterpret_cast<bool *>(w), reinterpret_cast<bool *>(w + 80), bits);
        });
    }
}

TEST_F(EnginePaths, TransformThroughEveryTable)
{
    // name, table, count, elements read
    struct Case { const char *name; const uint8_t *table; int32_t count, from; };
    const Case cases[] = {
        {"IP", IP_Table, 64, 64},   {"IP^-1", IPR_Table, 64, 64}, {"E", E_Table, 48, 32},
        {"P", P_Table, 32, 32},     {"PC-1", PC1_Table, 56, 64},  {"PC-2", PC2_Table, 48, 56},
        {"PC-2, first 20", PC2_Table, 20, 56}, {"IP, first 63", IP_Table, 63, 64},
    };
    for (const Case &c : cases) {
        for (uint32_t seed = 0; seed < 8; ++seed) {
            // buffer: out (64 elements + canary), then in
            Bytes start(80, 0xA5);
            const Bytes in = elements(static_cast<size_t>(c.from), seed);
            start.insert(start.end(), in.begin(), in.end());
            same_everywhere(std::string("Transform ") + c.name, start, [&c](uint8_t *w) {
                Transform(reinterpret_cast<bool *>(w), reinterpret_cast<bool *>(w + 80), c.table, c.count);
            });
            // In place.
            Bytes self = elements(64, seed + 40);
            same_everywhere(std::string("Transform in place ") + c.name, self, [&c](uint8_t *w) {
                Transform(reinterpret_cast<bool *>(w), reinterpret_cast<bool *>(w), c.table, c.count);
            });
        }
    }
}

TEST_F(EnginePaths, RoundPiecesScheduleAndBlock)
{
    for (uint32_t seed = 0; seed < 64; ++seed) {
        // buffer: out (32 + canary), then 48 elements in
        Bytes s(48, 0xA5);
        const Bytes in = elements(48, seed);
        s.insert(s.end(), in.begin(), in.end());
        same_everywhere("S_func", s, [](uint8_t *w) {
            S_func(reinterpret_cast<bool *>(w), reinterpret_cast<bool *>(w + 48));
        });

        // buffer: half (32 + canary), then a subkey
        Bytes f = elements(32, seed + 100);
        const Bytes k = elements(48, seed + 200);
        f.insert(f.end(), k.begin(), k.end());
        same_everywhere("F_func", f, [](uint8_t *w) {
            F_func(reinterpret_cast<bool *>(w), reinterpret_cast<bool *>(w + 48));
        });

        // buffer: a schedule (+ canary), then 8 key bytes
        Bytes sched(16 * 48 + 16, 0xA5);
        const Bytes key = pattern(8, seed + 300);
        sched.insert(sched.end(), key.begin(), key.end());
        same_everywhere("SetSubKey", sched, [](uint8_t *w) {
            SetSubKey(reinterpret_cast<bool(*)[48]>(w), w + 16 * 48 + 16);
        });

        // buffer: 8 bytes out (+ canary), 8 bytes in, a schedule from a key
        BitSchedule schedule;
        SetSubKey(schedule, pattern(8, seed + 500).data());
        for (bool decipher : {false, true}) {
            Bytes block(16, 0xA5);
            const Bytes plain = pattern(8, seed + 400);
            block.insert(block.end(), plain.begin(), plain.end());
            same_everywhere(std::string("DES ") + (decipher ? "decipher" : "encipher"), block,
                            [&schedule, decipher](uint8_t *w) { DES(w, w + 16, schedule, decipher); });
        }
    }
}

// --- the many-block engine ---------------------------------------------------

// Block counts around every batch size and the started path's thresholds,
// plus a few batches and a tail, and a whole batch followed by a tail on
// either side of the longest that the AVX-512 engine leaves to AVX2.
std::vector<int32_t> straddling_counts()
{
    std::vector<int32_t> base = {1, 2, kSse2Lanes, kAvx2Lanes, kAvx512Lanes, kAvx512Lanes + kAvx512ShortTail,
                                 2 * kAvx512Lanes, 3 * kAvx512Lanes + 78};
    const BatchThreshold t = ActiveBatchThreshold();
    base.push_back(t.single);
    base.push_back(t.triple);
    std::vector<int32_t> counts;
    for (int32_t n : base)
        for (int32_t d : {-1, 0, 1})
            if (n + d >= 1) counts.push_back(n + d);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

bool has_batch_engine(EnginePath p) { return p == EnginePath::sse2 || p == EnginePath::avx2 || p == EnginePath::avx512; }

// Where the output lies relative to the input in one buffer.
enum class Layout { separate, in_place, output_one_block_ahead, output_one_block_behind };

// The buffer after Des_Go under `path`: input at in_at, output at out_at
// (both byte offsets into one buffer of `size` bytes, which ends against a
// guard page).
Bytes run_layout(EnginePath path, const Bytes &start, size_t in_at, size_t out_at, int32_t length,
                 const Bytes &key, int32_t key_length, bool decrypt)
{
    EXPECT_TRUE(ForceEnginePath(path));
    PageEnd work(start.size());
    std::memcpy(work.data(), start.data(), start.size());
    EXPECT_TRUE(Des_Go(work.data() + out_at, work.data() + in_at, length, key.data(), key_length, decrypt));
    return Bytes(work.data(), work.data() + start.size());
}

// The started path's results equal the plain path's for every block count
// around its batch sizes and thresholds, both modes (and a triple key of 9
// to 15 bytes), both directions, a partial last block, and every layout of
// output and input, with canary bytes after everything the call may write.
TEST(ManyBlocks, EqualThePlainPathAroundEveryBatchSize)
{
    const EnginePath path = ActiveEnginePath();
    if (!has_batch_engine(path)) GTEST_SKIP() << "path " << path_name(path) << " has no many-block engine";
    const Bytes key = pattern(16, 901);
    // name, key length, bytes short of whole blocks, layout
    struct Case { const char *name; int32_t key_length, short_by; Layout layout; };
    const Case cases[] = {
        {"single, separate", 8, 0, Layout::separate},
        {"single, in place, partial last block", 8, 3, Layout::in_place},
        {"triple 16, separate, partial last block", 16, 7, Layout::separate},
        {"triple 16, in place", 16, 0, Layout::in_place},
        {"triple 11, separate", 11, 0, Layout::separate},
        {"single, output a block ahead of the input", 8, 0, Layout::output_one_block_ahead},
        {"triple 16, output a block behind the input", 16, 5, Layout::output_one_block_behind},
    };
    const int32_t canary = 16;
    for (int32_t blocks : straddling_counts()) {
        const size_t bytes = 8 * static_cast<size_t>(blocks);
        for (const Case &c : cases) {
            // Separate: the output, its canary, then the input, whose last
            // block lies against the guard page.
            size_t in_at = bytes + canary, out_at = 0, size = 2 * bytes + canary;
            if (c.layout == Layout::in_place) in_at = 0, size = bytes;
            if (c.layout == Layout::output_one_block_ahead) in_at = 0, out_at = 8, size = bytes + 8 + canary;
            if (c.layout == Layout::output_one_block_behind) in_at = 8, size = bytes + 8;
            const Bytes start = pattern(size, static_cast<uint32_t>(blocks) * 7 + static_cast<uint32_t>(c.key_length));
            const int32_t length = static_cast<int32_t>(bytes) - c.short_by;
            for (bool decrypt : {false, true}) {
                const Bytes want = run_layout(EnginePath::plain, start, in_at, out_at, length, key, c.key_length, decrypt);
                const Bytes got = run_layout(path, start, in_at, out_at, length, key, c.key_length, decrypt);
                if (want != got) {
                    size_t at = 0;
                    while (want[at] == got[at]) ++at;
                    const size_t from = at & ~size_t{7};
                    ADD_FAILURE() << c.name << ", " << blocks << " blocks, " << (decrypt ? "decrypt" : "encrypt")
                                  << " on path " << path_name(path) << ": first difference at byte " << at
                                  << "\n  wanted " << to_hex(want.data() + from, std::min<size_t>(16, size - from))
                                  << "\n  got    " << to_hex(got.data() + from, std::min<size_t>(16, size - from));
                }
            }
        }
    }
    ForceEnginePath(path);
}

// The batch engine against independent answers on its own: the empty key's
// two known blocks, mixed so that lanes cannot trade places unnoticed, over
// a call that fills several batches and a partial one.
TEST(ManyBlocks, KnownAnswersThroughTheBatchEntry)
{
    const EnginePath path = ActiveEnginePath();
    if (!has_batch_engine(path)) GTEST_SKIP() << "path " << path_name(path) << " has no many-block engine";
    const Bytes zero = from_hex("00 00 00 00 00 00 00 00"), zero_c = from_hex("ac ec 93 d9 a7 c0 3c 98");
    const Bytes abc = from_hex("61 62 63 64 65 66 67 68"), abc_c = from_hex("7c 74 8c 2b 3c f4 6d 48");
    const int32_t blocks = 2 * kAvx512Lanes + 3;
    const Bytes choice = pattern(static_cast<size_t>(blocks), 77);
    Bytes plain, cipher;
    for (int32_t j = 0; j < blocks; ++j) {
        const bool a = choice[static_cast<size_t>(j)] & 1;
        plain.insert(plain.end(), (a ? abc : zero).begin(), (a ? abc : zero).end());
        cipher.insert(cipher.end(), (a ? abc_c : zero_c).begin(), (a ? abc_c : zero_c).end());
    }
    const uint8_t key = 0;
    SetKey(&key, 0);
    PageEnd plain_in(plain.size()), cipher_in(cipher.size());
    std::memcpy(plain_in.data(), plain.data(), plain.size());
    std::memcpy(cipher_in.data(), cipher.data(), cipher.size());
    Guarded out(plain.size());
    ASSERT_TRUE(BatchBlocks(out.data(), plain_in.data(), blocks, false)) << "the batch entry declined";
    EXPECT_EQ(to_hex(cipher), to_hex(out.contents()));
    EXPECT_TRUE(out.tail_intact());
    Guarded back(plain.size());
    ASSERT_TRUE(BatchBlocks(back.data(), cipher_in.data(), blocks, true));
    EXPECT_EQ(to_hex(plain), to_hex(back.contents()));
    EXPECT_TRUE(back.tail_intact());
}

// --- routes and overlap ----------------------------------------------------------

// The batch size and thresholds of the started path's many-block engine, as
// measured and published in diagdes.h.
struct Width { int32_t lanes; BatchThreshold threshold; };
Width width_of(EnginePath p)
{
    const BatchThreshold published = p == EnginePath::sse2 ? kSse2Threshold
                                     : p == EnginePath::avx512 ? kAvx512Threshold
                                     : kAvx2Threshold;
    const BatchThreshold t = ActiveBatchThreshold();
    // The AVX2 path alone has a second pair, for one family of processors.
    const bool published_pair = (t.single == published.single && t.triple == published.triple) ||
                                (p == EnginePath::avx2 && t.single == kAvx2ThresholdAmd19h.single &&
                                 t.triple == kAvx2ThresholdAmd19h.triple);
    EXPECT_TRUE(!has_batch_engine(p) || published_pair)
        << "path " << path_name(p) << " runs at thresholds " << t.single << "/" << t.triple;
    switch (p) {
    case EnginePath::sse2: return {kSse2Lanes, t};
    case EnginePath::avx2: return {kAvx2Lanes, t};
    case EnginePath::avx512: return {kAvx512Lanes, t};
    case EnginePath::plain:
    case EnginePath::ssse3: break;
    }
    return {0, {0, 0}};
}

// The processors whose AVX2 path takes the second pair of thresholds: AMD's
// family 19h alone, told from CPUID leaf 0's vendor and leaf 1's signature
// (family, model and stepping as the vendors publish them).
TEST(Routes, Amd19hThresholdsForThatFamilyAlone)
{
    struct Case { const char *name; const char *vendor; uint32_t signature; bool wanted; };
    const Case cases[] = {
        {"EPYC 7003 (Zen 3, family 19h model 01h)", "AuthenticAMD", 0x00A00F11, true},
        {"Ryzen 5000 (Zen 3, family 19h model 21h)", "AuthenticAMD", 0x00A20F10, true},
        {"EPYC 9004 (Zen 4, family 19h model 11h)", "AuthenticAMD", 0x00A10F11, true},
        {"EPYC 7002 (Zen 2, family 17h)", "AuthenticAMD", 0x00830F10, false},
        {"EPYC 7001 (Zen, family 17h)", "AuthenticAMD", 0x00800F12, false},
        {"EPYC 9005 (Zen 5, family 1Ah)", "AuthenticAMD", 0x00B00F21, false},
        {"Athlon 64 (family 0Fh, no extended family)", "AuthenticAMD", 0x00000F48, false},
        {"a family 19h signature under another vendor", "GenuineIntel", 0x00A00F11, false},
        {"Hygon Dhyana (family 18h)", "HygonGenuine", 0x00900F01, false},
        {"Xeon Scalable (family 6 model 55h)", "GenuineIntel", 0x00050654, false},
    };
    for (const Case &c : cases) {
        char vendor[12];
        std::memcpy(vendor, c.vendor, 12);
        EXPECT_EQ(Amd19hThresholds(vendor, c.signature), c.wanted) << c.name;
    }
}

std::string routine_name(CallRoutine r)
{
    switch (r) {
    case CallRoutine::plain_blocks: return "plain loop";
    case CallRoutine::ssse3_blocks: return "ssse3 block by block";
    case CallRoutine::ssse3_pairs: return "ssse3 pairs";
    case CallRoutine::batches: return "batches";
    }
    return "?";
}

// The routine each shape of call takes on the path in use. Below its
// threshold, a batch path hands calls to the ssse3 routines where the
// processor has SSSE3 (two blocks at a time where the output allows it),
// else to the plain loop; the plain and ssse3 paths never batch.
TEST(Routes, EveryShapeTakesItsRoutineOnThePathInUse)
{
    const EnginePath path = ActiveEnginePath();
    const Width w = width_of(path);
    const bool batching = w.lanes != 0;
    const bool ssse3 = path != EnginePath::plain && EnginePathSupported(EnginePath::ssse3);
    // Wanted: on a path with the many-block engine, and on the ssse3 routines
    // (the ssse3 path, or a batch path below its threshold).
    enum Want { batch, pairs, block };
    // blocks = at + (by_threshold ? the mode's threshold : 0); output
    // `ahead` bytes past the input (negative: behind), or in place, or in a
    // buffer of its own.
    enum Where { separate, in_place, offset };
    struct Case { const char *name; int32_t at; bool by_threshold; bool triple; Where where; int32_t ahead; Want on_batch_path, on_ssse3; };
    const int32_t L = w.lanes != 0 ? w.lanes : kSse2Lanes;
    const Case cases[] = {
        {"1 block", 1, false, false, separate, 0, pairs, pairs},
        {"1 block in place", 1, false, true, in_place, 0, pairs, pairs},
        {"1 block, output 3 bytes ahead", 1, false, false, offset, 3, pairs, pairs},
        {"1 block, output 5 bytes behind, triple", 1, false, true, offset, -5, pairs, pairs},
        {"2 blocks", 2, false, false, separate, 0, pairs, pairs},
        {"2 blocks in place", 2, false, false, in_place, 0, pairs, pairs},
        {"3 blocks in place, triple", 3, false, true, in_place, 0, pairs, pairs},
        {"2 blocks, output 9 bytes ahead", 2, false, false, offset, 9, block, block},
        {"2 blocks, output 15 bytes ahead", 2, false, false, offset, 15, block, block},
        {"2 blocks, output 16 bytes ahead", 2, false, false, offset, 16, pairs, pairs},
        {"2 blocks, output 8 bytes behind", 2, false, false, offset, -8, pairs, pairs},
        {"6 blocks", 6, false, false, separate, 0, pairs, pairs},
        {"6 blocks, triple", 6, false, true, separate, 0, pairs, pairs},
        {"a block short of the threshold", -1, true, false, separate, 0, pairs, pairs},
        {"a block short of the threshold, triple", -1, true, true, separate, 0, pairs, pairs},
        {"a block short of the threshold, in place", -1, true, false, in_place, 0, pairs, pairs},
        {"the threshold", 0, true, false, separate, 0, batch, pairs},
        {"the threshold, triple", 0, true, true, separate, 0, batch, pairs},
        {"the threshold, in place", 0, true, false, in_place, 0, batch, pairs},
        {"the threshold, in place, triple", 0, true, true, in_place, 0, batch, pairs},
        {"the threshold, output right after the input", 0, true, false, offset, -1, batch, pairs},
        {"the threshold, output 8 bytes behind", 0, true, true, offset, -8, batch, pairs},
        {"the threshold, output 24 bytes behind", 0, true, false, offset, -24, batch, pairs},
        {"the threshold, output 1 byte ahead", 0, true, false, offset, 1, block, block},
        {"the threshold, output 8 bytes ahead", 0, true, false, offset, 8, block, block},
        {"the threshold, output 15 bytes ahead", 0, true, true, offset, 15, block, block},
        {"the threshold, output 16 bytes ahead", 0, true, false, offset, 16, pairs, pairs},
        {"the threshold, output 100 bytes ahead", 0, true, false, offset, 100, pairs, pairs},
        {"the threshold + 1, output at the input's last block", 1, true, false, offset, -2, pairs, pairs},
        {"a batch and one block", L + 1, false, false, separate, 0, batch, pairs},
        {"three batches, in place, triple", 3 * L, false, true, in_place, 0, batch, pairs},
        {"three batches, output at the input's last block", 3 * L, false, false, offset, -2, pairs, pairs},
    };
    // -1 and -2 as `ahead`: the output starts right at the input's end, or
    // a block before it.
    std::vector<uint8_t> memory(2 * 8 * static_cast<size_t>(3 * kAvx512Lanes + 200));
    for (const Case &c : cases) {
        const int32_t threshold = c.triple ? w.threshold.triple : w.threshold.single;
        const int32_t blocks = c.at + (c.by_threshold ? (batching ? threshold : kSse2Threshold.single) : 0);
        const size_t bytes = 8 * static_cast<size_t>(blocks);
        const uint8_t *in = memory.data() + 200;
        const uint8_t *out = memory.data() + 200 + bytes + 8;
        if (c.where == in_place) out = in;
        if (c.where == offset) out = in + (c.ahead == -1 ? static_cast<ptrdiff_t>(bytes)
                                          : c.ahead == -2 ? static_cast<ptrdiff_t>(bytes) - 8
                                                          : c.ahead);
        const Want want = batching ? c.on_batch_path : c.on_ssse3;
        CallRoute wanted{CallRoutine::plain_blocks, 0};
        // The AVX-512 engine hands a whole call of up to kAvx512ShortTail
        // blocks to the AVX2 width, which it would leave mostly empty.
        const bool short_call = path == EnginePath::avx512 && blocks <= kAvx512ShortTail;
        if (want == batch) wanted = {CallRoutine::batches, short_call ? kAvx2Lanes : w.lanes};
        else if (ssse3) wanted = {want == pairs ? CallRoutine::ssse3_pairs : CallRoutine::ssse3_blocks, 0};
        const CallRoute got = RouteOf(const_cast<uint8_t *>(out), in, blocks, c.triple);
        EXPECT_TRUE(got.routine == wanted.routine && got.lanes == wanted.lanes)
            << c.name << " (" << blocks << " blocks) on path " << path_name(path) << ": wanted "
            << routine_name(wanted.routine) << " of " << wanted.lanes << " lanes, got " << routine_name(got.routine)
            << " of " << got.lanes << " lanes";
    }
}

// Whatever the overlap, a call gives what one block after the other gives,
// each block read from the buffer as it then stands: through the exports,
// with the output 1 to 100 bytes ahead of the input and 8 to 24 behind, at
// block counts around every threshold and batch size. The buffer ends
// against a guard page, with a canary after an output that lies ahead.
TEST(Overlap, OneBlockAfterTheOtherThroughTheExports)
{
    const EnginePath path = ActiveEnginePath();
    std::vector<int32_t> offsets;
    for (int32_t d = -24; d <= -8; ++d) offsets.push_back(d);
    for (int32_t d = 1; d <= 100; ++d) offsets.push_back(d);
    // Past 100 blocks no offset here reaches past the input's end; a few
    // stand for the rest.
    const std::vector<int32_t> few = {-24, -16, -9, -8, 1, 7, 8, 9, 15, 16, 17, 64, 100};
    struct Mode { const char *name; int32_t key_length, short_by; };
    const Mode modes[] = {{"single", 8, 0}, {"triple, partial last block", 16, 3}};
    const Bytes key = pattern(16, 4242);
    const size_t canary = 16;
    int failures = 0;
    for (const Mode &m : modes) {
        const bool triple = m.key_length > 8;
        std::vector<int32_t> counts = {1, 2, 3};
        for (const BatchThreshold t : {kSse2Threshold, kAvx2Threshold, kAvx2ThresholdAmd19h, kAvx512Threshold})
            for (int32_t d : {-1, 0, 1}) counts.push_back((triple ? t.triple : t.single) + d);
        for (int32_t lanes : {kSse2Lanes, kAvx2Lanes, kAvx512Lanes})
            for (int32_t d : {-1, 0, 1}) counts.push_back(lanes + d);
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (int32_t blocks : counts) {
            const size_t bytes = 8 * static_cast<size_t>(blocks);
            for (int32_t d : blocks <= 100 ? offsets : few) {
                const size_t in_at = d < 0 ? static_cast<size_t>(-d) : 0, out_at = d > 0 ? static_cast<size_t>(d) : 0;
                const size_t size = std::max(in_at, out_at) + bytes + (d > 0 ? canary : 0);
                const Bytes start = pattern(size, static_cast<uint32_t>(blocks * 1000 + d + 500));
                for (bool decrypt : {false, true}) {
                    // One block after the other, on a copy.
                    Bytes want = start;
                    SetKey(key.data(), m.key_length);
                    for (int32_t j = 0; j < blocks; ++j) {
                        uint8_t *o = want.data() + out_at + 8 * static_cast<size_t>(j);
                        DES(o, want.data() + in_at + 8 * static_cast<size_t>(j), SubKey[0], decrypt);
                        if (triple) {
                            DES(o, o, SubKey[1], !decrypt);
                            DES(o, o, SubKey[0], decrypt);
                        }
                    }
                    PageEnd work(size);
                    std::memcpy(work.data(), start.data(), size);
                    const auto fn = decrypt ? func2 : func1;
                    const int32_t length = static_cast<int32_t>(bytes) - m.short_by;
                    const int32_t result = fn(work.data() + out_at, work.data() + in_at, length, key.data(), m.key_length);
                    const Bytes got(work.data(), work.data() + size);
                    if (result == 1 && got == want) continue;
                    if (++failures > 10) continue;
                    size_t at = 0;
                    while (at < size && want[at] == got[at]) ++at;
                    const size_t from = at < size ? at & ~size_t{7} : 0;
                    ADD_FAILURE() << m.name << ", " << blocks << " blocks, output " << (d > 0 ? d : -d) << " bytes "
                                  << (d > 0 ? "ahead of" : "behind") << " the input, "
                                  << (decrypt ? "func2" : "func1") << " on path " << path_name(path) << ": returned "
                                  << result << ", first difference at byte " << at << " of " << size
                                  << "\n  wanted " << to_hex(want.data() + from, std::min<size_t>(16, size - from))
                                  << "\n  got    " << to_hex(got.data() + from, std::min<size_t>(16, size - from));
                }
            }
        }
    }
    EXPECT_EQ(0, failures) << "calls that differ from one block after the other (the first 10 shown)";
}

// The block transform under many schedules, both directions, separate and in
// place: schedules from keys and schedules of arbitrary elements, which no
// key gives, so that every subkey element is seen to reach its box; blocks
// of random bytes and of single bits.
TEST_F(EnginePaths, BlockUnderManySchedules)
{
    for (uint32_t seed = 0; seed < 600; ++seed) {
        BitSchedule schedule;
        if (seed % 2 == 0) {
            SetSubKey(schedule, pattern(8, seed + 900).data());
        } else {
            const Bytes e = elements(16 * 48, seed + 1900);
            std::memcpy(schedule, e.data(), sizeof schedule);
        }
        Bytes plain = pattern(8, seed + 2900);
        if (seed < 64) {
            plain.assign(8, 0);
            plain[seed / 8] = static_cast<uint8_t>(1u << (seed % 8));
        }
        for (bool decipher : {false, true}) {
            const std::string name = std::string("DES ") + (decipher ? "decipher" : "encipher") + ", seed " +
                                     std::to_string(seed);
            // buffer: 8 bytes out, canary, 8 bytes in
            Bytes block(24, 0xA5);
            std::copy(plain.begin(), plain.end(), block.begin() + 16);
            same_everywhere(name, block,
                            [&schedule, decipher](uint8_t *w) { DES(w, w + 16, schedule, decipher); });
            Bytes self(16, 0xA5);
            std::copy(plain.begin(), plain.end(), self.begin());
            same_everywhere(name + ", in place", self,
                            [&schedule, decipher](uint8_t *w) { DES(w, w, schedule, decipher); });
        }
    }
}

// The schedule, element for element, for keys of every single set bit and
// of every single clear bit, and for many random keys.
TEST_F(EnginePaths, ScheduleForManyKeys)
{
    for (uint32_t seed = 0; seed < 400; ++seed) {
        Bytes key = pattern(8, seed + 4000);
        if (seed < 128) {
            key.assign(8, seed < 64 ? 0x00 : 0xFF);
            key[seed % 64 / 8] ^= static_cast<uint8_t>(1u << (seed % 8));
        }
        // buffer: a schedule, canary, then the key
        Bytes sched(16 * 48 + 16 + 8, 0xA5);
        std::copy(key.begin(), key.end(), sched.begin() + 16 * 48 + 16);
        same_everywhere("SetSubKey, key " + to_hex(key), sched, [](uint8_t *w) {
            SetSubKey(reinterpret_cast<bool(*)[48]>(w), w + 16 * 48 + 16);
        });
    }
}

}  // namespace

// A schedule's elements as hex, one byte per element.
std::string schedule_hex(const bool (*schedule)[48])
{
    return to_hex(reinterpret_cast<const uint8_t *>(schedule), 16 * 48);
}

// A call whose key bytes and mode equal the last call's keeps the schedule,
// and what the vector routines packed from it. Each step of the table is a
// pair of calls, one each way; after each, deskey, Is3DES and SubKey must
// hold what a fresh schedule gives (SubKey[1] in single mode: the last
// triple key's, untouched), and the output must be the blocks under fresh
// schedules. Steps that write
// SubKey through SetSubKey first must not find the old schedule kept. The
// empty key's two known blocks pin the output without the module's help.
TEST(KeptSchedule, HoldsWhatAFreshScheduleHolds)
{
    const EnginePath path = ActiveEnginePath();
    const Bytes a = pattern(16, 4401);
    Bytes top = a;  // a with the top bit of every byte flipped: PC-1 never reads it
    for (auto &b : top) b ^= 0x80;
    Bytes last = a;
    last[15] ^= 0x01;
    Bytes nine(a.begin(), a.begin() + 8);
    nine.push_back(0);
    const Bytes none(1, 0);  // a key of length 0 still needs an address
    enum Clobber { keep, first, second };
    struct Step { const char *name; const Bytes &key; int32_t key_length; Clobber clobber; };
    const Step steps[] = {
        {"empty key", none, 0, keep},
        {"triple a", a, 16, keep},
        {"triple a again", a, 16, keep},
        {"single a after triple a", a, 8, keep},
        {"single a again", a, 8, keep},
        {"a's first half and a zero byte: triple", nine, 9, keep},
        {"triple a", a, 16, keep},
        {"triple a, last byte changed", last, 16, keep},
        {"single a", a, 8, keep},
        {"single a, top bits flipped", top, 8, keep},
        {"empty key", none, 0, keep},
        {"empty key after SetSubKey into SubKey[0]", none, 0, first},
        {"empty key again", none, 0, keep},
        {"triple a", a, 16, keep},
        {"triple a after SetSubKey into SubKey[1]", a, 16, second},
        {"triple a again", a, 16, keep},
    };
    const Bytes zero = from_hex("00 00 00 00 00 00 00 00"), zero_c = from_hex("ac ec 93 d9 a7 c0 3c 98");
    const Bytes abc = from_hex("61 62 63 64 65 66 67 68"), abc_c = from_hex("7c 74 8c 2b 3c f4 6d 48");
    // One block, a pair and a half, and enough for every batch engine; then
    // one block and three in turn, so that what one call keeps serves the
    // other kind of call.
    for (int32_t run : {1, 3, 100, 0}) {
        bool second_now[16][48] = {};
        bool have_second = false;
        int step = 0;
        for (const Step &s : steps) {
            const int32_t blocks = run != 0 ? run : step++ % 2 == 0 ? 1 : 3;
            const size_t bytes = 8 * static_cast<size_t>(blocks);
            Bytes plain;
            for (int32_t j = 0; j < blocks; ++j) {
                const Bytes &b = j % 3 == 1 ? abc : zero;
                plain.insert(plain.end(), b.begin(), b.end());
            }
            const std::string name = std::string(s.name) + ", " + std::to_string(blocks) + " blocks" +
                                     (run == 0 ? " (in turn)" : "") + " on path " + path_name(path);
            if (s.clobber != keep) SetSubKey(SubKey[s.clobber == first ? 0 : 1], pattern(8, 4402).data());
            const bool triple = s.key_length > 8;
            Bytes staged(16, 0);
            std::copy_n(s.key.begin(), std::min<int32_t>(s.key_length, 16), staged.begin());
            bool want0[16][48], want1[16][48];
            SetSubKey(want0, staged.data());
            SetSubKey(want1, staged.data() + 8);
            if (triple) {
                std::memcpy(second_now, want1, sizeof second_now);
                have_second = true;
            } else if (s.clobber == second) {
                have_second = false;
            }
            // The first call of a step meets its key new, the second kept:
            // every other step deciphers first, so that both directions
            // build a schedule.
            const bool decrypt_first = (&s - steps) % 2 == 1;
            for (bool decrypt : {decrypt_first, !decrypt_first}) {
                Bytes want = plain;
                for (int32_t j = 0; j < blocks; ++j) {
                    uint8_t *o = want.data() + 8 * j;
                    DES(o, o, want0, decrypt);
                    if (triple) {
                        DES(o, o, want1, !decrypt);
                        DES(o, o, want0, decrypt);
                    }
                }
                if (!decrypt && s.key_length == 0) {
                    Bytes known;
                    for (int32_t j = 0; j < blocks; ++j) {
                        const Bytes &c = j % 3 == 1 ? abc_c : zero_c;
                        known.insert(known.end(), c.begin(), c.end());
                    }
                    EXPECT_EQ(to_hex(known), to_hex(want)) << name << ": the fresh schedule's own blocks";
                }
                Guarded out(bytes);
                ASSERT_TRUE(Des_Go(out.data(), plain.data(), static_cast<int32_t>(bytes), s.key.data(),
                                   s.key_length, decrypt))
                    << name;
                EXPECT_EQ(to_hex(want), to_hex(out.contents())) << name << (decrypt ? ", decrypt" : ", encrypt");
                EXPECT_TRUE(out.tail_intact()) << name;
                EXPECT_EQ(to_hex(staged), to_hex(deskey, 16)) << name << ": deskey";
                EXPECT_EQ(triple, Is3DES) << name << ": Is3DES";
                EXPECT_EQ(schedule_hex(want0), schedule_hex(SubKey[0])) << name << ": SubKey[0]";
                if (have_second)
                    EXPECT_EQ(schedule_hex(second_now), schedule_hex(SubKey[1])) << name << ": SubKey[1]";
            }
        }
    }
}
