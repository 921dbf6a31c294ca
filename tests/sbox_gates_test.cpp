// The generated S-box networks (sbox_gates.inc, two-input gates, and
// sbox_ternary.inc, three-input gates) cell by cell against the S-boxes as
// the standard prints them, copied here rather than taken from tables.h, so
// that a fault in the library's table and in the networks made from it
// cannot agree. One evaluation covers all 64 inputs of a box: one 64-bit
// word per input bit, lane x holding input x.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// S1..S8, row by row (row 0..3, column 0..15).
constexpr int kStandardBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

using Box = void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t &, uint64_t &,
                     uint64_t &, uint64_t &);

namespace binary {
#define SBOX_V uint64_t
#define SBOX_FN inline
#define SBOX_AND(a, b) ((a) & (b))
#define SBOX_OR(a, b) ((a) | (b))
#define SBOX_XOR(a, b) ((a) ^ (b))
#define SBOX_ANDN(a, b) (~(a) & (b))
#define SBOX_NOT(a) (~(a))
#include "sbox_gates.inc"
#undef SBOX_AND
#undef SBOX_OR
#undef SBOX_XOR
#undef SBOX_ANDN
#undef SBOX_NOT
const Box kBoxes[8] = {sbox1, sbox2, sbox3, sbox4, sbox5, sbox6, sbox7, sbox8};
}  // namespace binary

namespace ternary {
// vpternlogd's rule, lane by lane: the result bit where a, b, c are A, B, C
// is bit 4*A + 2*B + C of imm.
constexpr uint64_t tern(uint64_t a, uint64_t b, uint64_t c, unsigned imm)
{
    uint64_t r = 0;
    for (int lane = 0; lane < 64; ++lane) {
        const unsigned cell =
            static_cast<unsigned>(((a >> lane) & 1) << 2 | ((b >> lane) & 1) << 1 | ((c >> lane) & 1));
        r |= static_cast<uint64_t>((imm >> cell) & 1) << lane;
    }
    return r;
}
#define SBOX_TERN(a, b, c, imm) tern((a), (b), (c), (imm))
#include "sbox_ternary.inc"
#undef SBOX_TERN
const Box kBoxes[8] = {sbox1, sbox2, sbox3, sbox4, sbox5, sbox6, sbox7, sbox8};
}  // namespace ternary
#undef SBOX_V
#undef SBOX_FN

struct Case {
    const char *set;
    int box;  // 0..7
    Box run;
};

std::string case_name(const Case &c) { return std::string(c.set) + " S" + std::to_string(c.box + 1); }

// Shown by name: GoogleTest would otherwise print the bytes of the struct,
// padding included.
void PrintTo(const Case &c, std::ostream *os) { *os << case_name(c); }

class SboxNetwork : public testing::TestWithParam<Case> {};

TEST_P(SboxNetwork, EveryCellGivesTheStandardEntry)
{
    const Case &c = GetParam();
    uint64_t x[6] = {};
    for (int in = 0; in < 64; ++in)
        for (int k = 0; k < 6; ++k)
            if ((in >> k) & 1) x[k] |= uint64_t{1} << in;
    // y[4] is a canary: the network writes y0..y3 and nothing past them.
    constexpr uint64_t kCanary = 0xA5C3A5C3A5C3A5C3ull;
    uint64_t y[5] = {kCanary, kCanary, kCanary, kCanary, kCanary};
    c.run(x[0], x[1], x[2], x[3], x[4], x[5], y[0], y[1], y[2], y[3]);
    EXPECT_EQ(y[4], kCanary) << case_name(c) << ": canary overwritten";
    uint64_t wanted[4] = {}, got[4] = {};
    for (int in = 0; in < 64; ++in) {
        // Row from the outer input bits (x0 first), column from the inner four.
        const int row = 2 * (in & 1) + ((in >> 5) & 1);
        const int column = 8 * ((in >> 1) & 1) + 4 * ((in >> 2) & 1) + 2 * ((in >> 3) & 1) + ((in >> 4) & 1);
        const int entry = kStandardBoxes[c.box][row][column];
        for (int k = 0; k < 4; ++k) wanted[k] |= static_cast<uint64_t>((entry >> k) & 1) << in;
    }
    for (int k = 0; k < 4; ++k) got[k] = y[k];
    for (int k = 0; k < 4; ++k) {
        char line[160];
        std::snprintf(line, sizeof line, "%s, output bit y%d over inputs 63..0: wanted %016" PRIx64 " got %016" PRIx64,
                      case_name(c).c_str(), k, wanted[k], got[k]);
        EXPECT_EQ(wanted[k], got[k]) << line;
    }
}

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (int b = 0; b < 8; ++b) cases.push_back({"binary", b, binary::kBoxes[b]});
    for (int b = 0; b < 8; ++b) cases.push_back({"ternary", b, ternary::kBoxes[b]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Networks, SboxNetwork, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.set) + "_S" + std::to_string(info.param.box + 1);
                         });

}  // namespace
