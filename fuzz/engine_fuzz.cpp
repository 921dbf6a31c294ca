// Every fast engine path against the plain one on arbitrary keys, data and
// block counts up to a few batches of the widest engine: the bytes written
// must be the same on every path, and nothing past the rounded length may be
// touched (each buffer is exactly that long, for AddressSanitizer).
//
// Input: flags (1 byte), key length (1), block count (2, little-endian), then
// key and data bytes. flags: bit 0 decrypts, bit 1 works in place, bits 2-4
// shorten the length by 0 to 7 bytes (a partial last block).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diagdes.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    __builtin_printf("engine fuzz: %s\n", what);
    std::abort();
}

const EnginePath kFastPaths[] = {EnginePath::ssse3, EnginePath::sse2, EnginePath::avx2, EnginePath::avx512};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    const bool decrypt = data[0] & 1, in_place = data[0] & 2;
    const int32_t short_by = (data[0] >> 2) & 7;
    const int32_t key_length = data[1] % 25;
    const int32_t blocks = 1 + (data[2] | data[3] << 8) % 1600;
    data += 4;
    size -= 4;

    const size_t n = 8 * static_cast<size_t>(blocks);
    auto *key = static_cast<uint8_t *>(std::malloc(key_length ? static_cast<size_t>(key_length) : 1));
    auto *input = static_cast<uint8_t *>(std::malloc(n));
    for (int32_t i = 0; i < key_length; ++i)
        key[i] = size ? data[static_cast<size_t>(i) % size] : static_cast<uint8_t>(i);
    for (size_t i = 0; i < n; ++i)
        input[i] = size ? static_cast<uint8_t>(data[i % size] + i / size) : static_cast<uint8_t>(i);
    const int32_t length = static_cast<int32_t>(n) - short_by;

    auto run = [&](EnginePath path) {
        if (!ForceEnginePath(path)) return static_cast<uint8_t *>(nullptr);
        auto *out = static_cast<uint8_t *>(std::malloc(n));
        if (in_place) std::memcpy(out, input, n);
        if (!Des_Go(out, in_place ? out : input, length, key, key_length, decrypt)) fail("a valid call was refused");
        return out;
    };
    uint8_t *want = run(EnginePath::plain);
    for (EnginePath path : kFastPaths) {
        uint8_t *got = run(path);
        if (got == nullptr) continue;
        if (std::memcmp(want, got, n) != 0) fail("a fast path differs from the plain path");
        std::free(got);
    }
    std::free(want);
    std::free(input);
    std::free(key);
    return 0;
}
