// Block transform: one 8-byte block through the 16 rounds.

#include "elements.h"
#include "engine.h"
#include "state.h"

// Row from the outer bits, column from the inner four, as in FIPS 46-3; the
// result goes out least significant bit first.
void S_func(bool *out, const bool *in)
{
    if (const auto fast = Fast().S_func)
        return fast(out, in);
    for (int b = 0; b < 8; ++b, in += 6, out += 4) {
        const int row = 2 * in[0] + in[5];
        const int column = 8 * in[1] + 4 * in[2] + 2 * in[3] + in[4];
        const uint8_t v = S_Box[b][row][column];
        ByteToBit(out, &v, 4);
    }
}

void F_func(bool *half, const bool *subkey)
{
    if (const auto fast = Fast().F_func)
        return fast(half, subkey);
    Transform(MR_temp, half, E_Table, 48);
    Xor(MR_temp, subkey, 48);
    S_func(half, MR_temp);
    Transform(half, half, P_Table, 32);
}

// The block is read whole into M before out is written, so out may be in.
// The halves are not exchanged before IP^-1; deciphering runs the rounds
// backwards with the halves' roles swapped, which undoes enciphering exactly.
[[gnu::flatten]] void DES(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher)
{
    if (const auto fast = Fast().DES)
        return fast(out, in, schedule, decipher);
    ByteToBit(M, in, 64);
    Transform(M, M, IP_Table, 64);
    if (!decipher) {
        for (int i = 0; i < 16; ++i) {
            copy_elements(tmp, Ri, 32);
            F_func(Ri, schedule[i]);
            Xor(Ri, Li, 32);
            copy_elements(Li, tmp, 32);
        }
    } else {
        for (int i = 15; i >= 0; --i) {
            copy_elements(tmp, Li, 32);
            F_func(Li, schedule[i]);
            Xor(Li, Ri, 32);
            copy_elements(Ri, tmp, 32);
        }
    }
    Transform(M, M, IPR_Table, 64);
    BitToByte(out, M, 64);
}

