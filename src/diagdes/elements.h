// Element moves shared by the plain routines, private to the diagdes folder.
// Internal linkage: each file that uses them gets its own copy, compiled for
// that file's target.
#ifndef ZELMARI_DIAGDES_ELEMENTS_H
#define ZELMARI_DIAGDES_ELEMENTS_H

#include <bit>
#include <cstdint>
#include <cstring>

// Elements are bytes holding 0 or 1, so eight of them can be moved as one
// 64-bit word, element i being byte i of the word in little-endian order.
constexpr bool kWordsInElementOrder = std::endian::native == std::endian::little;

// Copies elements a word at a time, matching the word stores that produced
// them, so that each load is served straight from the store before it.
static inline void copy_elements(bool *out, const bool *in, int32_t count)
{
    int32_t i = 0;
    if constexpr (kWordsInElementOrder) {
        for (; i + 8 <= count; i += 8) {
            uint64_t w;
            std::memcpy(&w, in + i, 8);
            std::memcpy(out + i, &w, 8);
        }
    }
    for (; i < count; ++i)
        out[i] = in[i];
}

#endif
