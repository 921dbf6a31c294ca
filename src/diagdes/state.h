// Working arrays of the key schedule and the block transform, private to the
// diagdes folder. Each belongs to one routine (K to SetSubKey, M and tmp to
// DES, MR_temp to F_func) and to that routine's fast versions.
#ifndef ZELMARI_DIAGDES_STATE_H
#define ZELMARI_DIAGDES_STATE_H

extern bool K[64];
extern bool M[64];
extern bool tmp[32];
extern bool MR_temp[48];

// Fixed views into them, not copies.
inline constexpr bool *KL = &K[0];   // C, 28 elements
inline constexpr bool *KR = &K[28];  // D, 28 elements
inline constexpr bool *Li = &M[0];
inline constexpr bool *Ri = &M[32];

#endif
