// The generated S-box networks (sbox_gates.inc) against S_Box, cell by cell:
// one 64-bit word per input bit, lane x holding input x, so one evaluation
// covers all 64 inputs of a box.
#include <cstdint>

#include <gtest/gtest.h>

#include "tables.h"

namespace {

#define SBOX_V uint64_t
#define SBOX_FN inline
#define SBOX_AND(a, b) ((a) & (b))
#define SBOX_OR(a, b) ((a) | (b))
#define SBOX_XOR(a, b) ((a) ^ (b))
#define SBOX_ANDN(a, b) (~(a) & (b))
#define SBOX_NOT(a) (~(a))
#include "sbox_gates.inc"

using Box = void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t &, uint64_t &,
                     uint64_t &, uint64_t &);
const Box kBoxes[8] = {sbox1, sbox2, sbox3, sbox4, sbox5, sbox6, sbox7, sbox8};

TEST(SboxGates, EveryCellOfEveryBox)
{
    uint64_t x[6] = {};
    for (int in = 0; in < 64; ++in)
        for (int k = 0; k < 6; ++k)
            if ((in >> k) & 1) x[k] |= uint64_t{1} << in;
    for (int b = 0; b < 8; ++b) {
        uint64_t y[4];
        kBoxes[b](x[0], x[1], x[2], x[3], x[4], x[5], y[0], y[1], y[2], y[3]);
        for (int in = 0; in < 64; ++in) {
            // Row from the outer inputs, column from the inner four.
            const int row = 2 * (in & 1) + ((in >> 5) & 1);
            const int column = 8 * ((in >> 1) & 1) + 4 * ((in >> 2) & 1) + 2 * ((in >> 3) & 1) + ((in >> 4) & 1);
            int got = 0;
            for (int k = 0; k < 4; ++k) got |= static_cast<int>((y[k] >> in) & 1) << k;
            EXPECT_EQ(S_Box[b][row][column], got) << "S" << b + 1 << ", row " << row << ", column " << column;
        }
    }
}

}  // namespace
