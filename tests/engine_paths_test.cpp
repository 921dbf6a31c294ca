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
std::vector<int32_t> straddling_counts(EnginePath path)
{
    std::vector<int32_t> base = {1, 2, kSse2Lanes, kAvx2Lanes, kAvx512Lanes, kAvx512Lanes + kAvx512ShortTail,
                                 2 * kAvx512Lanes, 3 * kAvx512Lanes + 78};
    const BatchThreshold t = path == EnginePath::sse2   ? kSse2Threshold
                             : path == EnginePath::avx2 ? kAvx2Threshold
                                                        : kAvx512Threshold;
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
// (both byte offsets into one buffer of `size` bytes).
Bytes run_layout(EnginePath path, const Bytes &start, size_t in_at, size_t out_at, int32_t length,
                 const Bytes &key, int32_t key_length, bool decrypt)
{
    EXPECT_TRUE(ForceEnginePath(path));
    Bytes work = start;
    EXPECT_TRUE(Des_Go(work.data() + out_at, work.data() + in_at, length, key.data(), key_length, decrypt));
    return work;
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
    for (int32_t blocks : straddling_counts(path)) {
        const size_t bytes = 8 * static_cast<size_t>(blocks);
        for (const Case &c : cases) {
            size_t in_at = 0, out_at = bytes + canary;
            if (c.layout == Layout::in_place) out_at = 0;
            if (c.layout == Layout::output_one_block_ahead) out_at = 8;
            if (c.layout == Layout::output_one_block_behind) in_at = 8, out_at = 0;
            const size_t size = std::max(in_at, out_at) + bytes + canary;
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
    Guarded out(plain.size());
    ASSERT_TRUE(BatchBlocks(out.data(), plain.data(), blocks, false)) << "the batch entry declined";
    EXPECT_EQ(to_hex(cipher), to_hex(out.contents()));
    EXPECT_TRUE(out.tail_intact());
    Guarded back(plain.size());
    ASSERT_TRUE(BatchBlocks(back.data(), cipher.data(), blocks, true));
    EXPECT_EQ(to_hex(plain), to_hex(back.contents()));
    EXPECT_TRUE(back.tail_intact());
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
// call; after it, deskey, Is3DES and SubKey must hold what a fresh schedule
// gives (SubKey[1] in single mode: the last triple key's, untouched), and
// the output must be the blocks under fresh schedules. Steps that write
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
    // One block, a pair and a half, and enough for every batch engine.
    for (int32_t blocks : {1, 3, 100}) {
        const size_t bytes = 8 * static_cast<size_t>(blocks);
        Bytes plain;
        for (int32_t j = 0; j < blocks; ++j) {
            const Bytes &b = j % 3 == 1 ? abc : zero;
            plain.insert(plain.end(), b.begin(), b.end());
        }
        bool second_now[16][48] = {};
        bool have_second = false;
        for (const Step &s : steps) {
            const std::string name = std::string(s.name) + ", " + std::to_string(blocks) + " blocks on path " +
                                     path_name(path);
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
            for (bool decrypt : {false, true}) {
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
