// Where each element of a key schedule, and each lane of its packed form,
// takes its bit from the key bytes: for the vector routines that build a
// schedule straight from the key (ssse3.cpp, avx2_key.cpp). Worked out from
// the constant tables when the library is compiled; internal linkage, like
// everything of the vector path.
#ifndef ZELMARI_DIAGDES_KEY_PICKS_H
#define ZELMARI_DIAGDES_KEY_PICKS_H

#include <cstdint>

#include "packed.h"
#include "tables.h"

namespace {

// Elements taken straight from key bytes: element i is bit mask[i] of
// byte[i]. A byte shuffle spreads the bytes, AND keeps the bit, and an
// unsigned minimum with 1 turns what is left into 0 or 1.

// Which key bit (0-based, LSB-first) element j of subkey i is: PC-2 picks
// from C and D, which have turned left by the sum of the shifts so far, and
// PC-1 filled them from the key.
constexpr int subkey_source(int i, int j)
{
    int turned = 0;
    for (int r = 0; r <= i; ++r) turned += LOOP_Table[r];
    const int q = PC2_Table[j] - 1;            // element of C (0..27) or D (28..55)
    const int half = q < 28 ? 0 : 28;
    const int before = half + (q - half + turned) % 28;
    return PC1_Table[before] - 1;
}

// Subkeys 0..15, three registers of 16 elements each.
struct SubkeyPicks {
    alignas(16) uint8_t byte[16][3][16];
    alignas(16) uint8_t mask[16][3][16];
};

constexpr SubkeyPicks make_subkey_source()
{
    SubkeyPicks p{};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 48; ++j) {
            const int bit = subkey_source(i, j);
            p.byte[i][j / 16][j % 16] = static_cast<uint8_t>(bit >> 3);
            p.mask[i][j / 16][j % 16] = static_cast<uint8_t>(1u << (bit & 7));
        }
    return p;
}

// The same for K after PC-1, whose last eight elements are still the key's
// last byte, as ByteToBit left them.
struct WidePicks {
    alignas(16) uint8_t byte[4][16];
    alignas(16) uint8_t mask[4][16];
};

constexpr WidePicks make_wide_picks(const uint8_t *table, int count)
{
    WidePicks p{};
    for (int i = 0; i < 64; ++i) {
        const int bit = i < count ? table[i] - 1 : i;
        p.byte[i / 16][i % 16] = static_cast<uint8_t>(bit >> 3);
        p.mask[i / 16][i % 16] = static_cast<uint8_t>(1u << (bit & 7));
    }
    return p;
}

constexpr SubkeyPicks kSubkeyPicks = make_subkey_source();
constexpr WidePicks kPC1Picks = make_wide_picks(PC1_Table, 56);

// Lane q of the even word of subkey i (lanes 0..31), and of its odd word
// (lanes 32..63), as the key bit that SetSubKey puts in the element the
// window of that byte holds there.
struct PackedPicks {
    BitPicks subkey[16];
};

constexpr PackedPicks make_packed_picks()
{
    PackedPicks p{};
    const SubkeyWindows &w = kSubkeyWindows;
    for (int i = 0; i < 16; ++i)
        for (int lane = 0; lane < 64; ++lane) {
            const int word = lane / 32, m = (lane % 32) / 8, b = lane % 8;
            const int element = (word == 0 ? w.even[m] : w.odd[m]) + b;
            set_pick(p.subkey[i], lane, subkey_source(i, element));
        }
    return p;
}

constexpr PackedPicks kPackedPicks = make_packed_picks();

}  // namespace

#endif
