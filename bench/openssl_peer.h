// OpenSSL's low-level DES calls, the fastest it has, as both benchmarks
// run them: a DES key (bytes 0-7) or a two-key triple-DES key (bytes 0-15,
// encrypt under the first, decrypt under the second, encrypt under the
// first) set up for one direction, then whole blocks in ECB mode.
#ifndef ZELMARI_BENCH_OPENSSL_PEER_H
#define ZELMARI_BENCH_OPENSSL_PEER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <openssl/des.h>

struct OpenSslLowLevel {
    DES_key_schedule s1, s2;
    bool triple = false, decrypt = false;
    void set_key(const uint8_t *key, bool t, bool d)
    {
        triple = t, decrypt = d;
        DES_cblock k1, k2;
        std::copy_n(key, 8, k1);
        std::copy_n(key + 8, 8, k2);
        DES_set_key_unchecked(&k1, &s1);
        if (triple) DES_set_key_unchecked(&k2, &s2);
    }
    void run(uint8_t *out, const uint8_t *in, size_t n)
    {
        const int direction = decrypt ? DES_DECRYPT : DES_ENCRYPT;
        for (size_t off = 0; off < n; off += 8) {
            // const_DES_cblock is not const in OpenSSL 3, hence the const_cast.
            auto *src = reinterpret_cast<const_DES_cblock *>(const_cast<uint8_t *>(in + off));
            auto *dst = reinterpret_cast<DES_cblock *>(out + off);
            if (triple)
                DES_ecb3_encrypt(src, dst, &s1, &s2, &s1, direction);
            else
                DES_ecb_encrypt(src, dst, &s1, direction);
        }
    }
};

#endif
