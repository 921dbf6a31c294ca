// The vector path's packed-word tables, checked against the standard's
// printed structure and answers worked out apart from the code, not against
// the tables they are built from.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "diagdes.h"
#include "packed.h"
#include "support.h"

namespace {

std::string hex32(uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return to_hex(b, 4);
}

// The lanes of `p` that pick bit `bit` of their bytes.
std::string lanes_picking(const BitPicks &p, int bit)
{
    std::string s;
    for (int lane = 0; lane < 64; ++lane)
        if (p.byte[lane / 16][lane % 16] == bit / 8 && p.mask[lane / 16][lane % 16] == 1u << (bit % 8))
            s += std::to_string(lane) + " ";
    return s;
}

// IP's printed rows, 58, 50, ..., 2 / 60 / 62 / 64, then 57 / 59 / 61 / 63,
// stepping down by 8: the 1-based input position of output element i.
int ip_source(int i)
{
    const int row = i / 8, column = i % 8;
    return (row < 4 ? 58 + 2 * row : 57 + 2 * (row - 4)) - 8 * column;
}

// Each block bit goes to exactly one lane: the element IP puts it in, with
// its half turned left by one.
TEST(PackedTables, EntryPicksAreTheInitialPermutationIntoTurnedHalves)
{
    for (int bit = 0; bit < 64; ++bit) {
        int element = -1;
        for (int i = 0; i < 64; ++i)
            if (ip_source(i) - 1 == bit) element = i;
        const int lane = 32 * (element / 32) + (element % 32 + 1) % 32;
        EXPECT_EQ(std::to_string(lane) + " ", lanes_picking(kEntryPicks, bit)) << "block bit " << bit;
    }
}

// IP^-1 undoes IP: the exit picks after the entry picks bring every block bit
// back to where it was.
TEST(PackedTables, ExitPicksUndoTheEntryPicks)
{
    for (int bit = 0; bit < 64; ++bit) {
        int lane = -1;
        for (int l = 0; l < 64; ++l)
            if (kEntryPicks.byte[l / 16][l % 16] == bit / 8 && kEntryPicks.mask[l / 16][l % 16] == 1u << (bit % 8))
                lane = l;
        ASSERT_GE(lane, 0) << "block bit " << bit << " is picked by no lane";
        EXPECT_EQ(std::to_string(bit) + " ", lanes_picking(kExitPicks, lane)) << "block bit " << bit;
    }
}

uint32_t unturned(uint32_t w) { return w >> 1 | w << 31; }

// Answers of a separate model of the round function (the printed S-boxes
// and P typed in again, bits least significant first): the output word for
// one box's six inputs, x0 in bit 0, before the turn.
TEST(PackedTables, BoxWordsMatchIndependentAnswers)
{
    // box (0-based), inputs, round output word
    struct Case { int box, x; uint32_t want; };
    const Case cases[] = {
        {0, 0, 0x40410000},  {0, 1, 0x00400000},  {0, 33, 0x40410100}, {0, 63, 0x40400100},
        {0, 30, 0x00410100}, {7, 0, 0x00104010},  {7, 1, 0x04004010},  {7, 33, 0x04000000},
        {7, 63, 0x04100010}, {7, 30, 0x04004010},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex32(c.want), hex32(unturned(kBoxWords.word[c.box][c.x])))
            << "box " << c.box << ", inputs " << c.x;
}

// Every entry against the plain routines: S_func of 48 elements in which
// only box b's six are set to x, then P, equals the XOR of box b's word for
// x and every other box's word for 0.
TEST(PackedTables, BoxWordsEqualSubstitutionThenPermutation)
{
    for (int b = 0; b < 8; ++b)
        for (int x = 0; x < 64; ++x) {
            bool in[48] = {}, out[32];
            for (int j = 0; j < 6; ++j) in[6 * b + j] = ((x >> j) & 1) != 0;
            S_func(out, in);
            Transform(out, out, P_Table, 32);
            uint32_t want = 0;
            for (int i = 0; i < 32; ++i) want |= static_cast<uint32_t>(out[i]) << i;
            uint32_t got = 0;
            for (int other = 0; other < 8; ++other) got ^= kBoxWords.word[other][other == b ? x : 0];
            EXPECT_EQ(hex32(want), hex32(unturned(got))) << "box " << b << ", inputs " << x;
        }
}

// The eight elements behind each byte of a packed subkey hold that byte's
// box at the place the round reads it, and stay inside the subkey.
TEST(PackedTables, SubkeyWindowsHoldEachBoxWhereTheRoundReadsIt)
{
    for (int m = 0; m < 4; ++m) {
        // byte's first element, box, lane of the box's first element
        const int windows[2][3] = {{kSubkeyWindows.even[m], 2 * m, 0}, {kSubkeyWindows.odd[m], 2 * m + 1, 2}};
        for (const auto &w : windows) {
            EXPECT_EQ(6 * w[1], w[0] + w[2]) << "box " << w[1];
            EXPECT_GE(w[0], 0) << "box " << w[1];
            EXPECT_LE(w[0] + 8, 48) << "box " << w[1];
        }
    }
}

}  // namespace
