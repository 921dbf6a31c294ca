// Working arrays of the key schedule and the block transform, private to the
// diagdes folder. Each belongs to one routine (K to SetSubKey, M and tmp to
// DES, MR_temp to F_func) and to that routine's fast versions.
#ifndef ZELMARI_DIAGDES_STATE_H
#define ZELMARI_DIAGDES_STATE_H

#include <cstdint>

extern bool K[64];
extern bool M[64];
extern bool tmp[32];
extern bool MR_temp[48];

// Fixed views into them, not copies.
inline constexpr bool *KL = &K[0];   // C, 28 elements
inline constexpr bool *KR = &K[28];  // D, 28 elements
inline constexpr bool *Li = &M[0];
inline constexpr bool *Ri = &M[32];

// Changes whenever SubKey does (SetKey building a schedule, SetSubKey
// writing into SubKey), so that what a routine derives from SubKey (packed
// subkeys, lane masks) can be kept while the serial it was derived under
// still holds. SubKey is written by nothing else.
extern uint64_t ScheduleSerial;
// SubKey holds what SetKey builds from deskey under Is3DES: the packed
// subkeys may then be built straight from deskey.
extern bool ScheduleFromKey;

// SetKey in steps, for a call that builds the schedule itself. StageKey puts
// the key in deskey and the mode in Is3DES, and is true where SubKey does not
// already hold their schedule. BuildStagedKey then builds it, and K with it,
// as SetKey does; a routine that has written the same SubKey and K in its
// own way calls NoteStagedKeyBuilt instead, which records it as built.
// StageKey is inline, defined in key_schedule.cpp: only its unit, which
// driver.cpp shares (src/CMakeLists.txt), may call it.
inline bool StageKey(const uint8_t *key, int32_t key_length);
void BuildStagedKey();
void NoteStagedKeyBuilt();

#endif
