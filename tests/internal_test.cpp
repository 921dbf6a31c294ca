// The module's own routines, linked in statically.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "diagdes.h"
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
    bool half[32], wide[48 + 1];
    for (int i = 0; i < 32; ++i) half[i] = (i % 3) == 0;
    wide[48] = true;
    half[31] = true;
    half[0] = false;
    Transform(wide, half, E_Table, 48);
    EXPECT_TRUE(wide[0]) << "element 0 comes from element 31";
    EXPECT_FALSE(wide[47]) << "element 47 comes from element 0";
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(half[E_Table[i] - 1], wide[i]) << "element " << i;
    EXPECT_TRUE(wide[48]);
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

TEST(KeySchedule, ModeAndZeroFill)
{
    // key length, triple mode?
    const std::pair<int32_t, bool> cases[] = {{0, false}, {1, false}, {8, false},
                                              {9, true},  {16, true}, {24, true}};
    const Bytes key = pattern(24, 5);
    for (auto [length, triple] : cases) {
        SCOPED_TRACE("key length " + std::to_string(length));
        SetKey(key.data(), length);
        EXPECT_EQ(triple, Is3DES);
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

TEST(Block, IsNotPublishedDes)
{
    // The classic FIPS 46 worked example; this cipher's bit order differs.
    const Bytes key = from_hex("13 34 57 79 9b bc df f1"), block = from_hex("01 23 45 67 89 ab cd ef");
    BitSchedule s;
    SetSubKey(s, key.data());
    uint8_t out[8];
    DES(out, block.data(), s, false);
    EXPECT_NE("85 e8 13 54 0f 0a b4 05", to_hex(out, 8));
}

TEST(Block, SubstitutionWritesLeastSignificantBitFirst)
{
    // All-zero input selects row 0, column 0 of every box.
    bool in[48] = {}, out[32];
    S_func(out, in);
    std::string want;
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 4; ++i) want += ((S_Box[b][0][0] >> i) & 1) ? '1' : '0';
    EXPECT_EQ(want, bits_text(out, 32));
    // x0 and x5 pick the row, x1..x4 the column, most significant first.
    bool one[48] = {};
    one[0] = true;   // row 2
    one[3] = true;   // column 2
    S_func(out, one);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(((S_Box[0][2][2] >> i) & 1) != 0, out[i]) << "bit " << i;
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
