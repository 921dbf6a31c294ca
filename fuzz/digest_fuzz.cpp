// func3 on arbitrary arguments, with every input buffer exactly as long as
// its stated length.
//
// Input: flags (1 byte), then by flag bit 0:
//   set:   three raw lengths (4 bytes each); the call is checked against the
//          contract, and one that must be refused gets empty buffers;
//   clear: a split byte, then data that is cut into a and a joined string
//          c + b of the same length; the digest must be 1 and must not change
//          when the split between c and b moves.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zelmari.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    __builtin_printf("digest fuzz: %s\n", what);
    std::abort();
}

uint8_t *exact(const uint8_t *from, size_t size)
{
    auto *p = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(p, from, size);
    return p;
}

int32_t digest(uint8_t *out, const uint8_t *a, size_t a_len, const uint8_t *joined, size_t c_len,
               bool null_empty)
{
    uint8_t *pa = exact(a, a_len), *pc = exact(joined, c_len), *pb = exact(joined + c_len, a_len - c_len);
    auto pick = [&](uint8_t *p, size_t n) { return null_empty && n == 0 ? nullptr : p; };
    const int32_t r = func3(out, pick(pa, a_len), static_cast<int32_t>(a_len), pick(pb, a_len - c_len),
                            static_cast<int32_t>(a_len - c_len), pick(pc, c_len), static_cast<int32_t>(c_len));
    std::free(pa);
    std::free(pb);
    std::free(pc);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t flags = data[0];

    if (flags & 1) {
        if (size < 13) return 0;
        int32_t a_len, b_len, c_len;
        std::memcpy(&a_len, data + 1, 4);
        std::memcpy(&b_len, data + 5, 4);
        std::memcpy(&c_len, data + 9, 4);
        const int64_t total = int64_t{a_len} + b_len + c_len;
        const bool accept = a_len >= 0 && b_len >= 0 && c_len >= 0 &&
                            int64_t{a_len} == int64_t{b_len} + c_len && total <= INT32_MAX;
        if (accept && total > (1 << 16)) return 0;  // too large to hold here
        const size_t n = accept ? static_cast<size_t>(total) : 0;
        uint8_t *a = static_cast<uint8_t *>(std::calloc(n + 1, 1));
        uint8_t *b = static_cast<uint8_t *>(std::calloc(n + 1, 1));
        uint8_t *c = static_cast<uint8_t *>(std::calloc(n + 1, 1));
        uint8_t out[8];
        std::memset(out, 0xA5, sizeof out);
        const int32_t r = func3(out, a, a_len, b, b_len, c, c_len);
        if (r != (accept ? 1 : 0)) fail(accept ? "a valid call was refused" : "a bad call was accepted");
        if (!accept)
            for (uint8_t byte : out)
                if (byte != 0xA5) fail("a refused call wrote its output");
        std::free(a);
        std::free(b);
        std::free(c);
        return 0;
    }

    const uint8_t split = data[1];
    data += 2;
    size -= 2;
    const size_t a_len = size / 2;
    const uint8_t *a = data, *joined = data + a_len;
    const size_t c_len = a_len ? split % (a_len + 1) : 0;

    uint8_t first[8], second[8];
    if (digest(first, a, a_len, joined, c_len, flags & 2) != 1) fail("a valid call was refused");
    const size_t moved = c_len ? c_len - 1 : (a_len ? 1 : 0);
    if (digest(second, a, a_len, joined, moved, flags & 4) != 1) fail("a valid call was refused");
    if (std::memcmp(first, second, 8) != 0) fail("the digest depends on where c ends and b starts");
    return 0;
}
