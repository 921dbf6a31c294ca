// Bit-array primitives: bytes to one element per bit and back, permutation
// through a table, exclusive-or and rotation.

#include <cstring>

#include "elements.h"
#include "engine.h"

// Byte 0..7 of the result holds bit 0..7 of b: b is copied into every byte,
// each byte keeps its own bit, and adding 0x7F carries it up to bit 7.
static inline uint64_t spread8(uint8_t b)
{
    const uint64_t x = (b * 0x0101010101010101ull) & 0x8040201008040201ull;
    return ((x + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
}

// The same for the low nibble: copies of it 7 bits apart never overlap.
static inline uint32_t spread4(uint8_t nibble)
{
    return (nibble * 0x00204081u) & 0x01010101u;
}

// Inverse of spread8: the multiplier moves byte k to bit 56 + k alone.
static inline uint8_t gather8(uint64_t elements)
{
    return static_cast<uint8_t>((elements * 0x0102040810204080ull) >> 56);
}

void ByteToBit(bool *out, const uint8_t *in, int32_t bits)
{
    if (const auto fast = Fast().ByteToBit)
        return fast(out, in, bits);
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
        for (; i + 8 <= bits; i += 8) {
            const uint64_t w = spread8(in[i >> 3]);
            std::memcpy(out + i, &w, 8);
        }
        if (i + 4 <= bits) {
            const uint32_t w = spread4(in[i >> 3] & 0x0F);
            std::memcpy(out + i, &w, 4);
            i += 4;
        }
    }
    for (; i < bits; ++i)
        out[i] = (in[i >> 3] >> (i & 7)) & 1;
}

void BitToByte(uint8_t *out, const bool *in, int32_t bits)
{
    if (const auto fast = Fast().BitToByte)
        return fast(out, in, bits);
    std::memset(out, 0, static_cast<size_t>(bits >> 3));
    const int32_t whole = kWordsInElementOrder ? bits & ~7 : 0;
    for (int32_t i = 0; i < whole; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        out[i >> 3] |= gather8(w);
    }
    for (int32_t i = whole; i < bits; ++i)
        out[i >> 3] |= static_cast<uint8_t>(in[i] << (i & 7));
}

// Gathering into Tmp before copying out lets out be in. Eight gathered
// elements are assembled into one word and stored at once, which keeps the
// loop from being bound by single-byte stores.
void Transform(bool *out, const bool *in, const uint8_t *table, int32_t count)
{
    if (const auto fast = Fast().Transform; fast != nullptr && fast(out, in, table, count))
        return;
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
#pragma GCC unroll 8
        for (; i + 8 <= count; i += 8) {
            uint64_t w = 0;
            for (int k = 0; k < 8; ++k)
                w |= static_cast<uint64_t>(in[table[i + k] - 1]) << (8 * k);
            std::memcpy(Tmp + i, &w, 8);
        }
    }
    for (; i < count; ++i)
        Tmp[i] = in[table[i] - 1];
    copy_elements(out, Tmp, count);
}

void Xor(bool *a, const bool *b, int32_t count)
{
    if (const auto fast = Fast().Xor)
        return fast(a, b, count);
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
        for (; i + 8 <= count; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            x ^= y;
            std::memcpy(a + i, &x, 8);
        }
    }
    for (; i < count; ++i)
        a[i] = a[i] ^ b[i];
}

// The tail moves down over itself, hence memmove.
void RotateL(bool *run, int32_t length, int32_t shift)
{
    std::memcpy(Tmp, run, static_cast<size_t>(shift));
    std::memmove(run, run + shift, static_cast<size_t>(length - shift));
    std::memcpy(run + length - shift, Tmp, static_cast<size_t>(shift));
}

