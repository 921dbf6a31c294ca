// The engine paths' routines and the choice between them, private to the
// diagdes folder. The plain routines ask Fast() first and run their own loop
// only where the path in use has nothing faster.
#ifndef ZELMARI_DIAGDES_ENGINE_H
#define ZELMARI_DIAGDES_ENGINE_H

#include <atomic>

#include "diagdes.h"

#if defined(__i386__) || defined(__x86_64__)
#define ZELMARI_HAVE_SSSE3 1
#else
#define ZELMARI_HAVE_SSSE3 0
#endif

// One engine path's versions of the cipher routines. A null member, or a
// Transform that returns false for a table it has no shuffles for, leaves
// the work to the plain loop.
struct EngineRoutines {
    void (*ByteToBit)(bool *out, const uint8_t *in, int32_t bits);
    void (*BitToByte)(uint8_t *out, const bool *in, int32_t bits);
    bool (*Transform)(bool *out, const bool *in, const uint8_t *table, int32_t count);
    void (*Xor)(bool *a, const bool *b, int32_t count);
    void (*SetSubKey)(bool (*schedule)[48], const uint8_t *key8);
    void (*S_func)(bool *out, const bool *in);
    void (*F_func)(bool *half, const bool *subkey);
    void (*DES)(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher);
    // The packed subkeys of the ssse3 block transform straight from 8 key
    // bytes, 16 words of the even word in the low half and the odd in the
    // high; null where the ssse3 routines pack them themselves.
    void (*PackSchedule)(uint64_t *packed, const uint8_t *key8);
    // A call of one block under a key just staged (StageKey true): the block,
    // with SubKey, K and the packed subkeys built beside its rounds, left as
    // BuildStagedKey and the block routines would leave them. Null where the
    // call takes BuildStagedKey and the route.
    void (*OneBlockNewKey)(uint8_t *output, const uint8_t *input, bool decrypt);
};

#if ZELMARI_HAVE_SSSE3
// The ssse3 routines, and the same with the key schedule of avx2_key.cpp,
// which the paths of processors with AVX2 take.
extern const EngineRoutines kSsse3Routines, kSsse3Avx2Routines;
void SetSubKeyAvx2(bool (*schedule)[48], const uint8_t *key8);
void PackScheduleAvx2(uint64_t *packed, const uint8_t *key8);
void OneBlockNewKeyAvx2(uint8_t *output, const uint8_t *input, bool decrypt);

// The many-block engines, one per register width (sse2.cpp, avx2.cpp,
// avx512.cpp): the routine, which takes every block of the call under SubKey
// and Is3DES, with the batch size and the thresholds it was measured at. The
// route (engine.cpp) decides when it runs. A wide engine may name a narrower
// one that takes whole calls of at most short_blocks blocks, which would
// leave most of a wide batch empty.
struct BatchEngine {
    void (*run)(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);
    int32_t lanes;
    BatchThreshold threshold;
    const BatchEngine *short_calls;
    int32_t short_blocks;
};
extern const BatchEngine kSse2Batches, kAvx2Batches, kAvx2BatchesAmd19h, kAvx512Batches;

// The ssse3 routines' way through several blocks: two at a time, under
// packed subkeys kept from call to call while SubKey stays as SetKey built
// it. The route sends it a call of one block wherever its output lies, and
// of two blocks or more whose output starts no less than two blocks past
// the input, if past it at all.
void PairsSsse3(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);
#endif

// Null until the first cipher call or ForceEnginePath chooses a path.
extern std::atomic<const EngineRoutines *> chosen_routines;
const EngineRoutines &ChooseRoutines();

inline const EngineRoutines &Fast()
{
    const EngineRoutines *routines = chosen_routines.load(std::memory_order_acquire);
    return routines != nullptr ? *routines : ChooseRoutines();
}

// The two-block routine of the path in use; null with the plain routines.
using PairsRoutine = void (*)(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);
extern std::atomic<PairsRoutine> chosen_pairs;

// The lone block's calls, inline so that a host's call of one block goes
// from the entry point straight to its rounds.
//
// A call of one block under a key that SetKey would build a schedule for,
// where the path in use builds it beside the block's rounds: afterwards the
// block is written and the state is what SetKey and BatchBlocks would have
// left. False, having done nothing, where the path does not; the call then
// builds the schedule and takes BatchBlocks.
inline bool OneBlockNewKey(uint8_t *output, const uint8_t *input, bool decrypt)
{
    const auto routine = Fast().OneBlockNewKey;
    if (routine == nullptr)
        return false;
    routine(output, input, decrypt);
    return true;
}

// A call of one block under the schedule already built: what BatchBlocks
// does with it, without the route's choice, which for one block is always
// the ssse3 routines where the path has them. False, having written
// nothing, where it has not.
inline bool OneBlockKept(uint8_t *output, const uint8_t *input, bool decrypt)
{
    const PairsRoutine pairs = chosen_pairs.load(std::memory_order_relaxed);
    if (pairs == nullptr)
        return false;
    pairs(output, input, 1, decrypt);
    return true;
}

#endif
