/* A small host: calls the exports the way a legacy application does. */
#include <stdio.h>
#include <string.h>

#include "zelmari.h"

static void print_hex(const char *label, const uint8_t *bytes, size_t n)
{
    printf("%-34s", label);
    for (size_t i = 0; i < n; ++i)
        printf("%02x", bytes[i]);
    printf("\n");
}

int main(void)
{
    const uint8_t plain[16] = "abcdefgh"; /* 8 letters, 8 zero bytes */
    /* Fifteen characters and the terminating zero fill the array; the calls below pass 0 or 15 as
       the key length, so the zero is never part of the key. */
    const uint8_t key[16] = "host-secret-key";
    uint8_t cipher[16], back[16], out[8];
    const uint8_t a[] = "ab", b[] = "c", c[] = "d";

    /* Key length 0 selects the empty key, yet the pointer must still be non-null or the call is
       refused with 0. */
    if (!func1(cipher, plain, 16, key, 0))
        return 1;
    print_hex("func1(\"abcdefgh\" + 8 zeros, \"\"):", cipher, 16);
    if (!func1(cipher, plain, 16, key, 15) || !func2(back, cipher, 16, key, 15))
        return 1;
    print_hex("func1(..., 15-byte key):", cipher, 16);
    print_hex("func2 of that:", back, 16);
    if (memcmp(back, plain, 16) != 0)
        return 1;

    /* The first length must equal the sum of the other two, here 2 = 1 + 1, so the strings'
       terminating zeros are left out. */
    if (!func3(out, a, 2, b, 1, c, 1))
        return 1;
    print_hex("func3(\"ab\", \"c\", \"d\"):", out, 8);
    if (!func4(out))
        return 1;
    print_hex("func4 (value A):", out, 8);
    if (!func5(out))
        return 1;
    print_hex("func5 (value B):", out, 8);
    return 0;
}
