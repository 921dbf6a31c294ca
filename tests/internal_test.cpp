// The module's own routines, linked in statically.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "diagdes.h"
#include "page_end.h"
#include "support.h"

namespace {

std::string bits_text(const bool *bits, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += bits[i] ? '1' : '0';
    return s;
}

// --- bit arrays -------------------------------------------------------------

TEST(Bits, LeastSignificantBitFirst)
{
    const uint8_t bytes[2] = {0x01, 0x80};
    bool bits[16 + 4];
    std::fill(std::begin(bits), std::end(bits), true);
    ByteToBit(bits, bytes, 16);
    EXPECT_EQ("1000000000000001", bits_text(bits, 16));
    EXPECT_EQ("1111", bits_text(bits + 16, 4)) << "wrote past 16 elements";

    uint8_t back[2 + 1] = {0xFF, 0xFF, 0xAB};
    BitToByte(back, bits, 16);
    EXPECT_EQ("01 80 ab", to_hex(back, 3));
}

TEST(Bits, PartialByteCountReadsOnlyItsBytes)
{
    // 12 bits come from 2 bytes; a third byte would trip the sanitizers.
    const Bytes two = {0xA5, 0x0F};
    bool bits[12];
    ByteToBit(bits, two.data(), 12);
    EXPECT_EQ("101001011111", bits_text(bits, 12));
}

TEST(Bits, RoundTripOverSixtyFourElements)
{
    for (uint32_t seed = 0; seed < 32; ++seed) {
        const Bytes in = pattern(8, seed);
        bool bits[64];
        ByteToBit(bits, in.data(), 64);
        uint8_t out[8];
        BitToByte(out, bits, 64);
        EXPECT_EQ(to_hex(in), to_hex(out, 8)) << "seed " << seed;
    }
}

// The permutations are checked against their printed structure, worked out
// by hand rather than read from the tables the code uses: IP's rows are
// 58, 50, ..., 2 / 60, ..., 4 / 62 / 64, then 57 / 59 / 61 / 63, stepping
// down by 8; E repeats the edge elements of each 4-element group, wrapping
// from 32 to 1. One set element at a time shows where each input lands.
int ip_source(int i)  // 1-based input position of output element i
{
    const int row = i / 8, column = i % 8;
    return (row < 4 ? 58 + 2 * row : 57 + 2 * (row - 4)) - 8 * column;
}

int e_source(int i)
{
    return (4 * (i / 6) + i % 6 + 31) % 32 + 1;
}

TEST(Bits, InitialPermutationMovesEachElementWhereTheStandardSays)
{
    for (int from = 0; from < 64; ++from) {
        bool bits[64] = {};
        bits[from] = true;
        Transform(bits, bits, IP_Table, 64);
        std::string want(64, '0');
        for (int i = 0; i < 64; ++i)
            if (ip_source(i) - 1 == from) want[static_cast<size_t>(i)] = '1';
        EXPECT_EQ(want, bits_text(bits, 64)) << "input element " << from;
        Transform(bits, bits, IPR_Table, 64);
        std::string back(64, '0');
        back[static_cast<size_t>(from)] = '1';
        EXPECT_EQ(back, bits_text(bits, 64)) << "IP^-1 after IP, input element " << from;
    }
}

TEST(Bits, InitialPermutationAndInverseUndoEachOtherInPlace)
{
    for (uint32_t seed = 0; seed < 16; ++seed) {
        const Bytes in = pattern(8, seed + 50);
        bool bits[64], original[64];
        ByteToBit(bits, in.data(), 64);
        std::memcpy(original, bits, 64);
        Transform(bits, bits, IP_Table, 64);
        EXPECT_NE(bits_text(original, 64), bits_text(bits, 64)) << "seed " << seed;
        Transform(bits, bits, IPR_Table, 64);
        EXPECT_EQ(bits_text(original, 64), bits_text(bits, 64)) << "seed " << seed;
    }
}

TEST(Bits, ExpansionGrowsThirtyTwoToFortyEight)
{
    for (int from = 0; from < 32; ++from) {
        bool half[32] = {}, wide[48 + 1];
        half[from] = true;
        wide[48] = true;
        Transform(wide, half, E_Table, 48);
        std::string want(48, '0');
        for (int i = 0; i < 48; ++i)
            if (e_source(i) - 1 == from) want[static_cast<size_t>(i)] = '1';
        EXPECT_EQ(want, bits_text(wide, 48)) << "input element " << from;
        EXPECT_TRUE(wide[48]) << "wrote past 48 elements";
    }
    // The edges as the standard prints them: first from 32, last from 1.
    EXPECT_EQ(32, e_source(0));
    EXPECT_EQ(1, e_source(47));
}

TEST(Bits, RotateKeepsTheOrderOfEveryElement)
{
    // Bit arrays hold only 0 and 1, so the order 0..27 is checked one
    // position at a time: a single set element must land where it belongs.
    for (int shift : {1, 2}) {
        for (int pos = 0; pos < 28; ++pos) {
            bool run[28] = {};
            run[pos] = true;
            RotateL(run, 28, shift);
            const int want = (pos - shift + 28) % 28;
            for (int i = 0; i < 28; ++i)
                EXPECT_EQ(i == want, run[i]) << "shift " << shift << ", from " << pos << " at " << i;
        }
    }
}

TEST(Bits, XorCombinesElementwiseAndStopsAtCount)
{
    // 19 elements: two whole words and a tail of three; element 19 stays.
    bool a[20], b[20];
    std::string want;
    for (int i = 0; i < 20; ++i) {
        a[i] = (i % 3) == 0;
        b[i] = (i % 5) < 2;
        want += i < 19 ? (a[i] != b[i] ? '1' : '0') : (a[i] ? '1' : '0');
    }
    Xor(a, b, 19);
    EXPECT_EQ(want, bits_text(a, 20));
}

TEST(Bits, TransformOfAnyCountInPlace)
{
    // A 1-based table that reverses 11 elements: one word and a tail.
    const uint8_t reverse[11] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    bool run[12];
    for (int i = 0; i < 12; ++i) run[i] = (i * 5 % 7) < 3;
    std::string want;
    for (int i = 10; i >= 0; --i) want += run[i] ? '1' : '0';
    want += run[11] ? '1' : '0';
    Transform(run, run, reverse, 11);
    EXPECT_EQ(want, bits_text(run, 12));
}

// --- key schedule -----------------------------------------------------------

// Every length up to 24, the key's last byte that counts (the 16th at
// most) right before a guard page: staging reads each of those bytes and
// none after them.
TEST(KeySchedule, ModeAndZeroFill)
{
    const Bytes key = pattern(24, 5);
    for (int32_t length = 0; length <= 24; ++length) {
        SCOPED_TRACE("key length " + std::to_string(length));
        const int32_t read = std::min(length, 16);
        PageEnd at_end(static_cast<size_t>(std::max(read, 1)));
        std::copy_n(key.begin(), read, at_end.data());
        SetKey(at_end.data(), length);
        EXPECT_EQ(length > 8, Is3DES);
        Bytes want(16, 0);
        std::copy_n(key.begin(), std::min(length, 16), want.begin());
        EXPECT_EQ(to_hex(want), to_hex(deskey, 16));
    }
}

TEST(KeySchedule, SingleModeLeavesSecondScheduleAlone)
{
    const Bytes key = pattern(16, 6);
    SetKey(key.data(), 16);
    bool second[16][48];
    std::memcpy(second, SubKey[1], sizeof second);
    SetKey(key.data() + 3, 8);
    EXPECT_EQ(0, std::memcmp(second, SubKey[1], sizeof second));
}

// The worked example of the FIPS 46-3 key schedule, key 13 34 57 79 9B BC DF
// F1, numbers bits from 1 at the most significant end of each byte. This
// schedule numbers them least significant first, so it reproduces the
// published subkeys when each key byte is fed with its bits reversed
// (c8 2c ea 9e d9 3d fb 8f): element j of a subkey is then bit j + 1 of the
// published string. K1 pins PC-1, PC-2 and the first shift; K16 the sum of
// all shifts.
TEST(KeySchedule, ReproducesThePublishedWorkedExample)
{
    const Bytes reversed = from_hex("c8 2c ea 9e d9 3d fb 8f");
    // round (1-based), subkey as published, bit 1 first
    const std::pair<int, const char *> cases[] = {
        {1, "000110 110000 001011 101111 111111 000111 000001 110010"},
        {16, "110010 110011 110110 001011 000011 100001 011111 110101"},
    };
    BitSchedule s;
    SetSubKey(s, reversed.data());
    for (auto [round, published] : cases) {
        std::string want;
        for (const char *p = published; *p; ++p)
            if (*p != ' ') want += *p;
        EXPECT_EQ(want, bits_text(s[round - 1], 48)) << "K" << round;
    }
}

TEST(KeySchedule, TopBitsNeverReachASubkey)
{
    const Bytes key = pattern(8, 8);
    BitSchedule base, other;
    SetSubKey(base, key.data());
    for (int bit = 0; bit < 64; ++bit) {
        Bytes flipped = key;
        flipped[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        SetSubKey(other, flipped.data());
        const bool same = std::memcmp(base, other, sizeof base) == 0;
        EXPECT_EQ(bit % 8 == 7, same) << "bit " << bit;
    }
}

// --- block transform --------------------------------------------------------

TEST(Block, DecipherUndoesEncipherAndBack)
{
    BitSchedule s;
    for (uint32_t seed = 0; seed < 16; ++seed) {
        const Bytes key = pattern(8, seed), block = pattern(8, seed + 1000);
        SetSubKey(s, key.data());
        uint8_t there[8], back[8];
        DES(there, block.data(), s, false);
        DES(back, there, s, true);
        EXPECT_EQ(to_hex(block), to_hex(back, 8)) << "seed " << seed;
        DES(there, block.data(), s, true);
        DES(back, there, s, false);
        EXPECT_EQ(to_hex(block), to_hex(back, 8)) << "seed " << seed;
    }
}

TEST(Block, InPlaceEqualsSeparate)
{
    BitSchedule s;
    const Bytes key = pattern(8, 70);
    SetSubKey(s, key.data());
    for (bool decipher : {false, true}) {
        Bytes block = pattern(8, 71);
        uint8_t separate[8];
        DES(separate, block.data(), s, decipher);
        DES(block.data(), block.data(), s, decipher);
        EXPECT_EQ(to_hex(separate, 8), to_hex(block)) << "decipher " << decipher;
    }
}

// Expected outputs written out by hand from the printed S-boxes, each 4-bit
// value least significant bit first.
TEST(Block, SubstitutionWritesLeastSignificantBitFirst)
{
    // name, set input elements, output (box 1 first)
    struct Case { const char *name; std::vector<int> set; const char *want; };
    const Case cases[] = {
        // Row 0, column 0 of S1..S8: 14 15 10 7 2 12 4 13.
        {"all zero", {}, "0111 1111 0101 1110 0100 0011 0010 1011"},
        // x0 picks row 2, x3 and x4 column 3: S1 row 2, column 3 is 8.
        {"S1 row 2, column 3", {0, 3, 4}, "0001 1111 0101 1110 0100 0011 0010 1011"},
        // x5 picks row 1, x4 column 1: S1 row 1 column 1 is 15.
        {"S1 row 1, column 1", {4, 5}, "1111 1111 0101 1110 0100 0011 0010 1011"},
        // x1 alone: S2 row 0, column 8 is 9.
        {"S2 row 0, column 8", {7}, "0111 1001 0101 1110 0100 0011 0010 1011"},
        // All six of S8: row 3, column 15 is 11.
        {"S8 row 3, column 15", {42, 43, 44, 45, 46, 47}, "0111 1111 0101 1110 0100 0011 0010 1101"},
        // S4 row 2 (x0), column 5 (x2, x4): 11.
        {"S4 row 2, column 5", {18, 20, 22}, "0111 1111 0101 1101 0100 0011 0010 1011"},
    };
    for (const Case &c : cases) {
        bool in[48] = {}, out[32 + 1];
        out[32] = true;
        for (int i : c.set) in[i] = true;
        S_func(out, in);
        std::string want;
        for (const char *p = c.want; *p; ++p)
            if (*p != ' ') want += *p;
        EXPECT_EQ(want, bits_text(out, 32)) << c.name;
        EXPECT_TRUE(out[32]) << c.name << ": wrote past 32 elements";
    }
}

// --- staged entry points ----------------------------------------------------

TEST(Staged, ParameterBlockZeroFillsTheLastBlock)
{
    const Bytes key = pattern(16, 80);
    Bytes padded = pattern(8, 81);
    std::fill(padded.begin() + 5, padded.end(), 0);
    for (int32_t key_length : {8, 16}) {
        SCOPED_TRACE("key length " + std::to_string(key_length));
        Bytes want(8);
        ASSERT_EQ(1, func1(want.data(), padded.data(), 8, key.data(), key_length));

        // Input of exactly 5 bytes: the rest of the block comes from the stage.
        Bytes five(padded.begin(), padded.begin() + 5);
        Guarded out(8);
        des_encrypt_type block = {out.data(), five.data(), 5, key.data(), key_length, 0};
        com_encrypt_buf(&block);
        EXPECT_EQ(to_hex(want), to_hex(out.contents()));
        EXPECT_TRUE(out.tail_intact());

        // Any nonzero direction decrypts.
        Guarded back(8);
        des_encrypt_type reverse = {back.data(), want.data(), 8, key.data(), key_length, -3};
        com_encrypt_buf(&reverse);
        EXPECT_EQ(to_hex(padded), to_hex(back.contents()));
    }
}

TEST(Staged, OutOfRangeOrMissingArgumentsDoNothing)
{
    const Bytes in = pattern(256, 90), key = pattern(8, 91);
    // name, null output?, null input?, length, null key?
    struct Case { const char *name; bool no_out, no_in; int32_t length; bool no_key; };
    const Case cases[] = {
        {"length 256", false, false, 256, false},
        {"length -1", false, false, -1, false},
        {"length 0", false, false, 0, false},
        {"null input", false, true, 5, false},
        {"null key", false, false, 5, true},
        {"null output", true, false, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Guarded out(256, 0xEE);
        des_encrypt_type block = {c.no_out ? nullptr : out.data(), c.no_in ? nullptr : in.data(),
                                  c.length, c.no_key ? nullptr : key.data(), 8, 0};
        com_encrypt_buf(&block);
        EXPECT_EQ(to_hex(Bytes(256, 0xEE)), to_hex(out.contents()));
        EXPECT_TRUE(out.tail_intact());
    }
    com_encrypt_buf(nullptr);  // must simply return
}

TEST(Staged, FixedKeyRunsTripleModeUnderTheStagingKey)
{
    const Bytes staging = from_hex(ZELMARI_TEST_STAGING_KEY);
    ASSERT_EQ(15u, staging.size());
    Bytes staging16 = staging;
    staging16.push_back(0);

    for (uint32_t length : {1u, 8u, 13u, 248u, 255u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const size_t rounded = (length + 7) / 8 * 8;
        Bytes plain = pattern(rounded, length);
        std::fill(plain.begin() + length, plain.end(), 0);

        Bytes want(rounded);
        ASSERT_EQ(1, func1(want.data(), plain.data(), static_cast<int32_t>(rounded), staging16.data(), 16));
        Guarded out(rounded);
        EncryptBuf(out.data(), plain.data(), length, 0);
        EXPECT_EQ(to_hex(want), to_hex(out.contents()));
        EXPECT_TRUE(out.tail_intact());

        if (rounded <= 255) {  // a whole ciphertext fits the stage
            Guarded back(rounded);
            EncryptBuf(back.data(), want.data(), static_cast<uint32_t>(rounded), 1);
            EXPECT_EQ(to_hex(plain), to_hex(back.contents()));
        }
    }

    for (uint32_t length : {0u, 256u, 0xFFFFFFFFu}) {
        Guarded out(256, 0xEE);
        const Bytes in = pattern(256, 1);
        EncryptBuf(out.data(), in.data(), length, 0);
        EXPECT_EQ(to_hex(Bytes(256, 0xEE)), to_hex(out.contents())) << "length " << length;
    }
    Guarded out(8, 0xEE);
    EncryptBuf(out.data(), nullptr, 8, 0);
    EXPECT_EQ(to_hex(Bytes(8, 0xEE)), to_hex(out.contents())) << "null input";
    EncryptBuf(nullptr, staging.data(), 8, 0);  // refused by the driver
}

// --- digest hash ------------------------------------------------------------

TEST(Hash, KnownAnswers)
{
    // name, input (hex), hash
    struct Case { const char *name, *in; uint32_t want; };
    const Case cases[] = {
        {"empty", "", 0xAAAAAAAAu},
        {"a", "61", 0x0AAAAA9Fu},
        {"ab", "61 62", 0xA054F856u},
        {"abc", "61 62 63", 0xEA335388u},
        {"byte 0x80", "80", 0x5555552Au},
    };
    for (const Case &c : cases) {
        const Bytes in = from_hex(c.in);
        EXPECT_EQ(c.want, static_cast<uint32_t>(APHash(in.data(), static_cast<int32_t>(in.size()))))
            << c.name;
    }
    EXPECT_EQ(0xAAAAAAAAu, static_cast<uint32_t>(APHash(nullptr, -5))) << "negative length";
}

TEST(Hash, ShiftsRightArithmetically)
{
    // A model with logical shifts, for contrast: it must disagree on inputs
    // that drive the state negative.
    auto logical = [](const Bytes &d) {
        uint32_t h = 0xAAAAAAAAu;
        for (size_t i = 0; i < d.size(); ++i)
            h ^= (i & 1) ? ~(((h << 11) + d[i]) ^ (h >> 5)) : ((h << 7) ^ (d[i] * (h >> 3)));
        return h;
    };
    int differ = 0;
    for (uint32_t seed = 0; seed < 64; ++seed) {
        const Bytes d = pattern(16, seed);
        differ += logical(d) != static_cast<uint32_t>(APHash(d.data(), 16));
    }
    EXPECT_GT(differ, 32);
}

}  // namespace
