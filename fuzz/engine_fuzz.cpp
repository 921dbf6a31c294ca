// The fast engine paths against the plain one on arbitrary keys, data and
// block counts: the bytes written must be the same, and nothing past the
// rounded length may be touched (each buffer is exactly that long, for
// AddressSanitizer).
//
// Input: flags (1 byte), key length and path (1), block count (2,
// little-endian), then key and data bytes. flags: bit 0 decrypts, bit 1
// works in place, bits 2-4 shorten the length by 0 to 7 bytes (a partial last
// block), bits 5-7 place the output that many bytes before or after the input
// in one buffer, so that the two overlap (the paths must agree there too,
// block by block). Key byte: bits 0-4 give the key length (mod 25), bits 5-6
// the fast path compared with the plain one on this input. Block count, as
// a 16-bit number: with its top five bits set, a long call of 1 + the low 11
// bits mod 1100 blocks, two batches of the widest engine and more; else the
// top two bits set give 1 to 96 blocks, around every threshold; else 1 to 16. The
// plain path's loops are what an input costs, so most calls are short and
// each runs on one fast path.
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

// Asked once: the processor does not change, and CPUID is slow in a VM.
bool supported(EnginePath path)
{
    static const bool has[4] = {EnginePathSupported(kFastPaths[0]), EnginePathSupported(kFastPaths[1]),
                                EnginePathSupported(kFastPaths[2]), EnginePathSupported(kFastPaths[3])};
    for (int i = 0; i < 4; ++i)
        if (kFastPaths[i] == path) return has[i];
    return true;
}

// Where the output starts relative to the input, by flag bits 5-7.
const int32_t kShifts[8] = {0, -24, -8, -3, 3, 8, 24, 64};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    const bool decrypt = data[0] & 1, in_place = data[0] & 2;
    const int32_t short_by = (data[0] >> 2) & 7;
    const int32_t shift = in_place ? 0 : kShifts[data[0] >> 5];
    const int32_t key_length = (data[1] & 31) % 25;
    const EnginePath fast = kFastPaths[data[1] >> 5 & 3];
    const int32_t count = data[2] | data[3] << 8;
    const int32_t blocks = (count >> 11) == 0x1F ? 1 + (count & 0x7FF) % 1100
                           : (count >> 14) == 3   ? 1 + count % 96
                                                  : 1 + count % 16;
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

    // Separate or in place: the output buffer alone. Overlapping: one buffer
    // holding both, compared whole.
    const size_t span = n + static_cast<size_t>(shift < 0 ? -shift : shift);
    const size_t in_at = shift < 0 ? static_cast<size_t>(-shift) : 0, out_at = shift > 0 ? static_cast<size_t>(shift) : 0;
    auto run = [&](EnginePath path) {
        if (!supported(path) || !ForceEnginePath(path)) return static_cast<uint8_t *>(nullptr);
        bool ok;
        uint8_t *out;
        if (shift == 0) {
            out = static_cast<uint8_t *>(std::malloc(n));
            if (in_place) std::memcpy(out, input, n);
            ok = Des_Go(out, in_place ? out : input, length, key, key_length, decrypt);
        } else {
            out = static_cast<uint8_t *>(std::malloc(span));
            std::memset(out, 0xA5, span);
            std::memcpy(out + in_at, input, n);
            ok = Des_Go(out + out_at, out + in_at, length, key, key_length, decrypt);
        }
        if (!ok) fail("a valid call was refused");
        return out;
    };
    if (uint8_t *got = run(fast)) {
        uint8_t *want = run(EnginePath::plain);
        if (std::memcmp(want, got, shift == 0 ? n : span) != 0) fail("a fast path differs from the plain path");
        std::free(want);
        std::free(got);
    }
    std::free(input);
    std::free(key);
    return 0;
}
