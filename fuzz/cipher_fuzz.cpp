// func1/func2 on arbitrary arguments. Every buffer is exactly as long as the
// call's contract requires (the rounded length for data, the key length for
// the key), so a read or write past it trips AddressSanitizer. Accepted calls
// must round-trip; refused ones must return 0 and leave the output alone.
//
// Input: flags (1 byte), length (4), key length (4), then key and data bytes.
// flags: bit 0 decrypts first, bit 1 works in place, bits 2-4 pass a null
// output, input or key.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zelmari.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    __builtin_printf("cipher fuzz: %s\n", what);
    std::abort();
}

uint8_t *exact(size_t size, const uint8_t *from, size_t available)
{
    auto *p = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    for (size_t i = 0; i < size; ++i) p[i] = available ? from[i % available] : static_cast<uint8_t>(i);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9) return 0;
    const uint8_t flags = data[0];
    int32_t length, key_length;
    std::memcpy(&length, data + 1, 4);
    std::memcpy(&key_length, data + 5, 4);
    data += 9;
    size -= 9;

    const bool length_ok = length >= 1 && length <= INT32_MAX - 7;
    if (length_ok) length = 1 + (length - 1) % 256;  // keep buffers small, runs fast
    if (key_length >= 0 && (flags & 0x20) == 0) key_length %= 33;
    const bool decrypt_first = flags & 1, in_place = flags & 2;
    const bool no_out = flags & 4, no_in = flags & 8, no_key = flags & 16;
    const bool accept = length_ok && key_length >= 0 && !no_out && !no_in && !no_key;

    // A key longer than 16 bytes is read only up to its 16th byte; a huge
    // key length (flag 0x20) therefore gets a 16-byte buffer.
    const size_t key_size = key_length < 0 ? 0 : static_cast<size_t>(key_length > 32 ? 16 : key_length);
    uint8_t *key = exact(key_size, data, size);
    const size_t n = length_ok ? static_cast<size_t>((length + 7) & ~7) : 0;
    auto first = decrypt_first ? func2 : func1;
    auto second = decrypt_first ? func1 : func2;

    if (!accept) {
        // Refused: nothing may be read or written, whatever the length says.
        uint8_t *in = exact(0, data, size);
        uint8_t out[8];
        std::memset(out, 0xA5, sizeof out);
        uint8_t *target = in_place ? in : out;
        if (first(no_out ? nullptr : target, no_in ? nullptr : in, length, no_key ? nullptr : key,
                  key_length) != 0)
            fail("a call outside the contract was accepted");
        for (uint8_t b : out)
            if (b != 0xA5) fail("a refused call wrote its output");
        std::free(in);
        std::free(key);
        return 0;
    }

    const uint8_t *rest = size > key_size ? data + key_size : data;
    uint8_t *original = exact(n, rest, size > key_size ? size - key_size : size);
    uint8_t *in = exact(n, original, n);
    uint8_t *out = in_place ? in : exact(n, nullptr, 0);
    if (first(out, in, length, key, key_length) != 1) fail("a valid call was refused");
    uint8_t *back = in_place ? out : exact(n, nullptr, 0);
    if (second(back, out, length, key, key_length) != 1) fail("the inverse call was refused");
    if (std::memcmp(back, original, n) != 0) fail("the round trip lost data");

    if (!in_place) {
        std::free(out);
        std::free(back);
    }
    std::free(in);
    std::free(original);
    std::free(key);
    return 0;
}
