// Digest: two hashes of two interleavings of three strings.

#include <cstdlib>
#include <cstring>

#include "diagdes.h"

// Signed state: the right shifts are arithmetic. The arithmetic is done in
// uint32_t so that wrapping is defined, and the sign is copied in by hand.
int32_t APHash(const uint8_t *data, int32_t length)
{
    uint32_t h = 0xAAAAAAAAu;
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t x = data[i];
        const uint32_t sign = (h & 0x80000000u) ? 0xFFFFFFFFu : 0u;
        if ((i & 1) == 0) {
            const uint32_t sar3 = (h >> 3) | (sign << 29);
            h ^= (h << 7) ^ (x * sar3);
        } else {
            const uint32_t sar5 = (h >> 5) | (sign << 27);
            h ^= ~(((h << 11) + x) ^ sar5);
        }
    }
    return static_cast<int32_t>(h);
}

static void store_le32(uint8_t *out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

#if defined(ZELMARI_HEAP_SEAM)
// Test builds only: the tests decide which request fails and count releases.
void *zelmari_seam_malloc(size_t size);
void zelmari_seam_free(void *block);
#define heap_malloc zelmari_seam_malloc
#define heap_free zelmari_seam_free
#else
#define heap_malloc std::malloc
#define heap_free std::free
#endif

// A request of 0 bytes still yields a distinct block, so empty inputs digest.
static uint8_t *obtain(int32_t size)
{
    return static_cast<uint8_t *>(heap_malloc(size > 0 ? static_cast<size_t>(size) : 1));
}

extern "C" {

// Refuses, before any allocation and writing nothing, everything whose
// interleave or copies would leave their buffers: negative or mismatched
// lengths, a total past INT32_MAX, and null pointers that would be read.
ZELMARI_API int32_t ZELMARI_CALL func3(uint8_t *out, const uint8_t *a, int32_t a_len,
                                       const uint8_t *b, int32_t b_len,
                                       const uint8_t *c, int32_t c_len)
{
    if (out == nullptr || a_len < 0 || b_len < 0 || c_len < 0)
        return 0;
    if (static_cast<int64_t>(a_len) + b_len + c_len > INT32_MAX)
        return 0;
    if (a_len != b_len + c_len)
        return 0;
    if ((a == nullptr && a_len > 0) || (b == nullptr && b_len > 0) || (c == nullptr && c_len > 0))
        return 0;

    const int32_t joined_len = b_len + c_len;
    const int32_t total = a_len + joined_len;

    uint8_t *joined = obtain(joined_len);
    if (joined == nullptr)
        return 0;
    std::memset(joined, 0, static_cast<size_t>(joined_len));
    if (c_len > 0)
        std::memcpy(joined, c, static_cast<size_t>(c_len));
    if (b_len > 0)
        std::memcpy(joined + c_len, b, static_cast<size_t>(b_len));

    uint8_t *first = obtain(total);
    uint8_t *second = obtain(total);
    if (first == nullptr || second == nullptr) {
        heap_free(first);
        heap_free(second);
        heap_free(joined);
        return 0;
    }
    std::memset(first, 0, static_cast<size_t>(total));
    std::memset(second, 0, static_cast<size_t>(total));

    for (int32_t i = 0; i < total; ++i) {
        const int32_t k = i >> 1;
        if ((i & 1) == 0) {
            first[i] = a[k];
            second[i] = joined[k];
        } else {
            first[i] = joined[k];
            second[i] = a[k];
        }
    }

    store_le32(out, static_cast<uint32_t>(APHash(first, total)));
    store_le32(out + 4, static_cast<uint32_t>(APHash(second, total)));

    heap_free(first);
    heap_free(second);
    heap_free(joined);
    return 1;
}

}  // extern "C"
