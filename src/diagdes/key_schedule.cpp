// Key schedule: one or two block schedules from a key of any length.

#include <bit>
#include <cstring>

#include "engine.h"
#include "state.h"

uint64_t ScheduleSerial;
bool ScheduleFromKey;

// The key bytes and mode SubKey was last built for by SetKey. A call with
// the same 16 bytes and mode finds SubKey already holding what it would
// build, and keeps it.
static uint8_t kept_key[16];
static bool kept_triple;

// PC-1 never picks positions 8, 16, ..., 64: with LSB-first numbering those
// are the top bits of the key bytes, which therefore never matter.
[[gnu::flatten]] static void build_subkeys(bool (*schedule)[48], const uint8_t *key8)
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

// A schedule written into SubKey from outside SetKey no longer matches the
// kept key, nor anything packed from SubKey before.
void SetSubKey(bool (*schedule)[48], const uint8_t *key8)
{
    if (schedule == SubKey[0] || schedule == SubKey[1]) {
        ScheduleFromKey = false;
        ++ScheduleSerial;
    }
    build_subkeys(schedule, key8);
}

static bool same_key(const uint8_t *a, const uint8_t *b)
{
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Up to 8 bytes as a little-endian word, zero-filled, reading no byte past
// the last: overlapping loads of 4 bytes, or three of single bytes, in place
// of a copy of variable length, which is a call into the C library.
static uint64_t stage_word(const uint8_t *bytes, int32_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            uint64_t w;
            std::memcpy(&w, bytes, 8);
            return w;
        }
        if (n >= 4) {
            uint32_t lo, hi;
            std::memcpy(&lo, bytes, 4);
            std::memcpy(&hi, bytes + n - 4, 4);
            return lo | static_cast<uint64_t>(hi) << (8 * (n - 4));
        }
        if (n > 0)
            return bytes[0] | static_cast<uint64_t>(bytes[n / 2]) << (8 * (n / 2)) |
                   static_cast<uint64_t>(bytes[n - 1]) << (8 * (n - 1));
        return 0;
    }
    uint64_t w = 0;
    for (int32_t i = 0; i < n && i < 8; ++i) w |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return w;
}

static void store_word(uint8_t *to, uint64_t w)
{
    for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(w >> (8 * i));
}

// Up to 8 bytes: single mode. Longer: two keys from bytes 0-7 and 8-15,
// zero-filled to 16; anything past the 16th byte is ignored. SubKey[1] is
// left stale in single mode, where nothing reads it. The same bytes and
// mode as the last build keep SubKey as it is: building it again would
// write the same elements. Inline into the entry points, which are built in
// one unit with this file: for a lone block under a kept key, this is most
// of what the call does besides the rounds.
[[gnu::always_inline]] inline bool StageKey(const uint8_t *key, int32_t key_length)
{
    const int32_t n = key_length > 16 ? 16 : key_length;
    store_word(&deskey[0], stage_word(key, n));
    store_word(&deskey[8], n > 8 ? stage_word(key + 8, n - 8) : 0);
    const bool triple = key_length > 8;
    Is3DES = triple;
    return !(ScheduleFromKey && kept_triple == triple && same_key(kept_key, deskey));
}

void NoteStagedKeyBuilt()
{
    std::memcpy(kept_key, deskey, sizeof kept_key);
    kept_triple = Is3DES;
    ScheduleFromKey = true;
    ++ScheduleSerial;
}

void BuildStagedKey()
{
    build_subkeys(SubKey[0], &deskey[0]);
    if (Is3DES)
        build_subkeys(SubKey[1], &deskey[8]);
    NoteStagedKeyBuilt();
}

void SetKey(const uint8_t *key, int32_t key_length)
{
    if (StageKey(key, key_length))
        BuildStagedKey();
}
