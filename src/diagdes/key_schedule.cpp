// Key schedule: one or two block schedules from a key of any length.

#include <cstring>

#include "engine.h"
#include "state.h"

// PC-1 never picks positions 8, 16, ..., 64: with LSB-first numbering those
// are the top bits of the key bytes, which therefore never matter.
[[gnu::flatten]] void SetSubKey(bool (*schedule)[48], const uint8_t *key8)
{
    if (const auto fast = Fast().SetSubKey)
        return fast(schedule, key8);
    ByteToBit(K, key8, 64);
    Transform(K, K, PC1_Table, 56);
    for (int i = 0; i < 16; ++i) {
        RotateL(KL, 28, LOOP_Table[i]);
        RotateL(KR, 28, LOOP_Table[i]);
        Transform(schedule[i], K, PC2_Table, 48);
    }
}

// Up to 8 bytes: single mode. Longer: two keys from bytes 0-7 and 8-15,
// zero-filled to 16; anything past the 16th byte is ignored. SubKey[1] is
// left stale in single mode, where nothing reads it.
void SetKey(const uint8_t *key, int32_t key_length)
{
    std::memset(deskey, 0, sizeof deskey);
    std::memcpy(deskey, key, static_cast<size_t>(key_length > 16 ? 16 : key_length));
    SetSubKey(SubKey[0], &deskey[0]);
    if (key_length > 8) {
        SetSubKey(SubKey[1], &deskey[8]);
        Is3DES = true;
    } else {
        Is3DES = false;
    }
}

