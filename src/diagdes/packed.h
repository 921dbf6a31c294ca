// Tables of the vector path's block transform, which holds each half of the
// block as one 32-bit word (element i in bit i) instead of 32 elements.
// Worked out from the constant tables when the library is compiled; private
// to the diagdes folder and its tests. Internal linkage, like everything of
// the vector path.
//
// Each half is kept turned left by one bit (element i in bit i + 1 mod 32).
// Then byte m of the word holds, in bits 0..5, the six elements that the
// expansion feeds to box 2m (elements 8m - 1 .. 8m + 4), and byte m of the
// word turned right by two holds those of box 2m + 1 in bits 2..7, so the
// expansion costs one rotation and every box's input is a byte.
#ifndef ZELMARI_DIAGDES_PACKED_H
#define ZELMARI_DIAGDES_PACKED_H

#include <cstdint>

#include "tables.h"

namespace {

constexpr int kHalfTurn = 1;

constexpr uint32_t turn_left(uint32_t w, int n)
{
    n &= 31;
    return n == 0 ? w : (w << n | w >> (32 - n));
}

// Bit positions of 64 lanes picked out of up to 16 bytes: lane i is set
// when bit mask[i] of byte[i] is.
struct BitPicks {
    alignas(16) uint8_t byte[4][16];
    alignas(16) uint8_t mask[4][16];
};

constexpr void set_pick(BitPicks &p, int lane, int bit)
{
    p.byte[lane / 16][lane % 16] = static_cast<uint8_t>(bit >> 3);
    p.mask[lane / 16][lane % 16] = static_cast<uint8_t>(1u << (bit & 7));
}

// The block's bytes (LSB first) to the two turned halves after IP: lane q of
// word h (lane 32h + q) is element 32h + (q - 1 mod 32) of M after IP.
constexpr BitPicks make_entry_picks()
{
    BitPicks p{};
    for (int lane = 0; lane < 64; ++lane) {
        const int h = lane / 32, q = lane % 32;
        const int element = 32 * h + (q + 32 - kHalfTurn) % 32;
        set_pick(p, lane, IP_Table[element] - 1);
    }
    return p;
}

// The turned halves, Li in bytes 0..3 and Ri in bytes 4..7, through IP^-1
// to the output block's bits, LSB first.
constexpr BitPicks make_exit_picks()
{
    BitPicks p{};
    for (int lane = 0; lane < 64; ++lane) {
        const int element = IPR_Table[lane] - 1;
        const int h = element / 32, q = element % 32;
        set_pick(p, lane, 32 * h + (q + kHalfTurn) % 32);
    }
    return p;
}

// S_func and P in one: entry [b][x] is the round function's output word
// (turned like the halves) for box b's six inputs x (x0 in bit 0), every
// other box's output left zero; the eight entries of a round XOR together.
struct BoxWords {
    uint32_t word[8][64];
};

constexpr BoxWords make_box_words()
{
    BoxWords s{};
    for (int b = 0; b < 8; ++b)
        for (int x = 0; x < 64; ++x) {
            const int v = s_box_entry(b, x);
            uint32_t f = 0;
            for (int i = 0; i < 32; ++i) {
                const int from = P_Table[i] - 1;  // S_func output element
                if (from / 4 == b && ((v >> (from % 4)) & 1) != 0) f |= 1u << i;
            }
            s.word[b][x] = turn_left(f, kHalfTurn);
        }
    return s;
}

// A subkey's 48 elements as two words matching the turned half: byte m of
// the first holds box 2m's six elements in bits 0..5, byte m of the second
// box 2m + 1's in bits 2..7. Bits outside those are left to chance: the
// round's tables ignore them. Each byte is the low or high half of a 16-lane
// movemask over eight elements loaded from the element given here, so that
// no load reaches past the subkey's 48 elements.
struct SubkeyWindows {
    int even[4];  // first element of the eight behind byte m of the first word
    int odd[4];   // the same for the second word
};

constexpr SubkeyWindows make_subkey_windows()
{
    SubkeyWindows w{};
    for (int m = 0; m < 4; ++m) {
        w.even[m] = 6 * (2 * m);         // box 2m's first element in lane 0
        w.odd[m] = 6 * (2 * m + 1) - 2;  // box 2m + 1's first element in lane 2
    }
    return w;
}

// The same words by the whole byte the round takes each box's inputs from:
// bits 0..5 of it for box 2m (byte m of the keyed half), bits 2..7 for box
// 2m + 1 (byte m of the keyed half turned right by two), the other two bits
// ignored. Indexing by the byte as it stands saves the round a mask per box,
// and spares the subkey's packing the bits outside each box's six.
struct ByteBoxWords {
    uint32_t word[8][256];
};

constexpr ByteBoxWords make_byte_box_words(const BoxWords &s)
{
    ByteBoxWords w{};
    for (int b = 0; b < 8; ++b)
        for (int byte = 0; byte < 256; ++byte)
            w.word[b][byte] = s.word[b][b % 2 == 0 ? byte & 63 : byte >> 2];
    return w;
}

#if defined(__x86_64__)
// Each word beside itself turned by two, for rounds that keep a half in
// both forms in one 64-bit register.
struct DualByteBoxWords {
    uint64_t word[8][256];
};

constexpr DualByteBoxWords make_dual_byte_box_words(const ByteBoxWords &s)
{
    DualByteBoxWords w{};
    for (int b = 0; b < 8; ++b)
        for (int byte = 0; byte < 256; ++byte) {
            const uint32_t v = s.word[b][byte];
            w.word[b][byte] = v | static_cast<uint64_t>(v >> 2 | v << 30) << 32;
        }
    return w;
}
#endif

constexpr BitPicks kEntryPicks = make_entry_picks();
constexpr BitPicks kExitPicks = make_exit_picks();
constexpr BoxWords kBoxWords = make_box_words();
constexpr ByteBoxWords kByteBoxWords = make_byte_box_words(kBoxWords);
#if defined(__x86_64__)
constexpr DualByteBoxWords kDualByteBoxWords = make_dual_byte_box_words(kByteBoxWords);
#endif
constexpr SubkeyWindows kSubkeyWindows = make_subkey_windows();

static_assert(kSubkeyWindows.odd[3] + 8 <= 48 && kSubkeyWindows.even[3] + 8 <= 48,
              "subkey loads stay within the subkey");

}  // namespace

#endif
