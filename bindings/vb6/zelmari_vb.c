/* zelmari_vb.dll: the five exports of zelmari.dll under the stdcall
 * convention (the callee removes the arguments), the only one a VB6 Declare
 * can call. Each forwards to its cdecl export; the names, undecorated, and
 * the ordinals 1 to 5 come from zelmari_vb.def. */
#include <zelmari.h>

int32_t __stdcall zv_func1(uint8_t *output, const uint8_t *input, int32_t length,
                           const uint8_t *key, int32_t key_length)
{
    return func1(output, input, length, key, key_length);
}

int32_t __stdcall zv_func2(uint8_t *output, const uint8_t *input, int32_t length,
                           const uint8_t *key, int32_t key_length)
{
    return func2(output, input, length, key, key_length);
}

int32_t __stdcall zv_func3(uint8_t *out, const uint8_t *a, int32_t a_len, const uint8_t *b,
                           int32_t b_len, const uint8_t *c, int32_t c_len)
{
    return func3(out, a, a_len, b, b_len, c, c_len);
}

int32_t __stdcall zv_func4(uint8_t *out)
{
    return func4(out);
}

int32_t __stdcall zv_func5(uint8_t *out)
{
    return func5(out);
}
