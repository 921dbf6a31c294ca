// The choice between engine paths, private to the diagdes folder.
#ifndef ZELMARI_DIAGDES_ENGINE_H
#define ZELMARI_DIAGDES_ENGINE_H

#include "diagdes.h"

#if defined(__i386__) || defined(__x86_64__)
#define ZELMARI_HAVE_SSSE3 1
#else
#define ZELMARI_HAVE_SSSE3 0
#endif

bool use_ssse3();

#if ZELMARI_HAVE_SSSE3
void ByteToBit_ssse3(bool *out, const uint8_t *in, int32_t bits);
void BitToByte_ssse3(uint8_t *out, const bool *in, int32_t bits);
void Xor_ssse3(bool *a, const bool *b, int32_t count);
bool Transform_ssse3(bool *out, const bool *in, const uint8_t *table, int32_t count);
void S_func_ssse3(bool *out, const bool *in);
void F_func_ssse3(bool *half, const bool *subkey);
void SetSubKey_ssse3(bool (*schedule)[48], const uint8_t *key8);
void DES_ssse3(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher);
#endif

#endif
