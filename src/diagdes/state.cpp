// The cipher engine's module-wide state: zero at load, written by every call
// before it is read, and unguarded, so cipher calls must not overlap.

#include "diagdes.h"
#include "state.h"

bool Tmp[256];
uint8_t deskey[16];
// Aligned for the 32-byte stores of a schedule's elements (key_picks.h).
alignas(64) bool SubKey[2][16][48];
bool Is3DES;

bool K[64];
bool M[64];
bool tmp[32];
bool MR_temp[48];
