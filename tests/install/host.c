/* A host built against an installed zelmari; exits 0 when the library
 * gives the known answers. */
#include <stdio.h>
#include <string.h>

#include <zelmari.h>

int main(void)
{
    static const uint8_t zeros[8], want_cipher[8] = {0xac, 0xec, 0x93, 0xd9, 0xa7, 0xc0, 0x3c, 0x98};
    static const uint8_t want_digest[8] = {0x94, 0x2f, 0x7a, 0x27, 0x2b, 0xd6, 0xce, 0x74};
    uint8_t out[8], back[8];

    if (func1(out, zeros, 8, zeros, 0) != 1 || memcmp(out, want_cipher, 8) != 0) return 1;
    if (func2(back, out, 8, zeros, 0) != 1 || memcmp(back, zeros, 8) != 0) return 1;
    if (func3(out, (const uint8_t *)"ab", 2, (const uint8_t *)"c", 1, (const uint8_t *)"d", 1) != 1 ||
        memcmp(out, want_digest, 8) != 0)
        return 1;
    if (func4(out) != 1 || func5(out) != 1) return 1;
    puts("host: known answers hold");
    return 0;
}
