// Internal interface of the diagdes module: the routines and state behind the
// five exports, visible to the library's own code and tests only. Hosts see
// just zelmari.h; the .so hides these symbols and zelmari.def omits them.
// This is the one header of the folder meant for code outside it.
//
// The cipher works on bit arrays of one bool per bit, bit i of a byte string
// being bit (i % 8) of byte (i / 8), least significant first. It applies the
// standard DES tables to arrays numbered that way, writes each S-box result
// least significant bit first and skips the final exchange of the halves, so
// its output is its own and not that of published DES. The routines that
// work on elements have a plain loop and, for processors with SSSE3, a
// version that handles sixteen elements per register, chosen at run time;
// both give the same results and the same schedule. The working arrays that
// nothing reads after a call (Tmp, M, tmp, MR_temp, K) are scratch: the
// vector DES holds the block as packed words and leaves M, tmp and MR_temp
// alone, and the vector routines need not leave Tmp as the plain ones do.
//
// All cipher state is module-wide and unlocked: one func1/func2 call at a
// time, and a call that starts while another runs is refused. The digest and
// the value exports keep no state. SetKey keeps SubKey when a call's key
// bytes and mode equal those it was built for, and the fast routines keep
// what they derive from it; both rely on SubKey being written by SetKey and
// SetSubKey only.
#ifndef ZELMARI_DIAGDES_H
#define ZELMARI_DIAGDES_H

#include <cstdint>

#include "tables.h"
#include "zelmari.h"

// Bit arrays hold one bool per bit, least significant bit of each byte first.
using BitSchedule = bool[16][48];

// Module-wide cipher state, taken by one Des_Go call at a time.
extern bool Tmp[256];
extern uint8_t deskey[16];
extern bool SubKey[2][16][48];
extern bool Is3DES;

// Ways through the engine. The plain path runs on any processor; the ssse3
// path uses SSSE3 byte shuffles and is taken only where CPUID reports them.
// Both work one block at a time. The sse2, avx2 and avx512 paths add the
// many-block engine of that register width for calls long enough to pay for
// it, and leave shorter calls to the ssse3 routines where the processor has
// SSSE3, else to the plain ones. Every path gives the same results.
enum class EnginePath : int32_t { plain = 1, ssse3 = 2, sse2 = 3, avx2 = 4, avx512 = 5 };

// The path cipher calls take: the fastest this processor has, unless forced.
EnginePath ActiveEnginePath();
bool EnginePathSupported(EnginePath path);
// For the library's own tests: every routine takes `path` from now on.
// Returns false, changing nothing, when this processor cannot run it.
bool ForceEnginePath(EnginePath path);

// The blocks of a call, for Des_Go after SetKey: every block of the call
// under SubKey and Is3DES, by the many-block engine of the path in use where
// the call has enough blocks for it, else two blocks at a time (or a call's
// one block alone) by the ssse3 routines where the path uses them. False, having written nothing, where
// neither applies and the call is left to the per-block loop.
bool BatchBlocks(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);

// The routine that BatchBlocks (and, where it declines, Des_Go's per-block
// loop) runs for a call of this many blocks with this output and input on
// the path in use; lanes is the batch size of the many-block engine, 0 for
// the others. It is the very decision BatchBlocks takes, for tests to see
// what a call's results alone cannot show.
enum class CallRoutine : int32_t { plain_blocks = 1, ssse3_blocks = 2, ssse3_pairs = 3, batches = 4 };
struct CallRoute {
    CallRoutine routine;
    int32_t lanes;
};
CallRoute RouteOf(const uint8_t *output, const uint8_t *input, int32_t blocks, bool triple);

// Blocks per batch of each width, and the fewest blocks in a call for which
// its batches beat the ssse3 routines two blocks at a time, measured with
// bench/engine_bench.cpp. 32-bit code has eight vector registers, not
// sixteen or thirty-two, so its wide batches spill more and pay later.
inline constexpr int32_t kSse2Lanes = 128, kAvx2Lanes = 256, kAvx512Lanes = 512;
// The AVX-512 engine leaves a last batch of up to kAvx512ShortTail blocks,
// a whole call among them, to the AVX2 engine: half a batch or less would
// pay for 512 lanes and use no more than 256.
inline constexpr int32_t kAvx512ShortTail = kAvx2Lanes;
struct BatchThreshold { int32_t single, triple; };
// On AMD's family 19h (Zen 3; Zen 4 takes the AVX-512 path), a 256-bit
// operation costs what a 128-bit one does and a batch costs less than on
// the processors the first thresholds were measured on, so the AVX2 batches
// win from far fewer blocks (measured on Zen 3).
#if defined(__x86_64__)
inline constexpr BatchThreshold kSse2Threshold{48, 40};
inline constexpr BatchThreshold kAvx2Threshold{45, 37};
inline constexpr BatchThreshold kAvx2ThresholdAmd19h{22, 20};
inline constexpr BatchThreshold kAvx512Threshold = kAvx2Threshold;  // below 256 blocks the AVX2 engine runs
#else
inline constexpr BatchThreshold kSse2Threshold{50, 40};
inline constexpr BatchThreshold kAvx2Threshold{62, 51};
inline constexpr BatchThreshold kAvx2ThresholdAmd19h{28, 27};
inline constexpr BatchThreshold kAvx512Threshold = kAvx2Threshold;
#endif
// Whether the AVX2 path takes kAvx2ThresholdAmd19h on the processor whose
// CPUID leaf 0 gave `vendor` (EBX, EDX, ECX: 12 characters) and leaf 1 EAX
// gave `signature`.
bool Amd19hThresholds(const char (&vendor)[12], uint32_t signature);
// The thresholds of the started path's many-block engine on this
// processor; zero on the paths without one.
BatchThreshold ActiveBatchThreshold();

// Each width's engine on any number of blocks, threshold aside, for
// measuring where it starts to pay. Only on x86, and only where the
// processor has the width's instructions.
void BatchesSse2(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);
void BatchesAvx2(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);
void BatchesAvx512(uint8_t *output, const uint8_t *input, int32_t blocks, bool decrypt);

void ByteToBit(bool *out, const uint8_t *in, int32_t bits);
void BitToByte(uint8_t *out, const bool *in, int32_t bits);
void Transform(bool *out, const bool *in, const uint8_t *table, int32_t count);
void Xor(bool *a, const bool *b, int32_t count);
void RotateL(bool *run, int32_t length, int32_t shift);

void SetSubKey(bool (*schedule)[48], const uint8_t *key8);
void SetKey(const uint8_t *key, int32_t key_length);

void S_func(bool *out, const bool *in);
void F_func(bool *half, const bool *subkey);
void DES(uint8_t *out, const uint8_t *in, const bool (*schedule)[48], bool decipher);

bool Des_Go(uint8_t *output, const uint8_t *input, int32_t length,
            const uint8_t *key, int32_t key_length, bool decrypt);

int32_t APHash(const uint8_t *data, int32_t length);

// Staged entry points: the input is first copied into a zeroed 256-byte stage.
extern "C" {
struct des_encrypt_type {
    uint8_t *output;
    const uint8_t *input;
    int32_t length;  // 0 to 255
    const uint8_t *key;
    int32_t key_length;
    int32_t decrypt;  // nonzero decrypts
};

void com_encrypt_buf(des_encrypt_type *block);
void EncryptBuf(uint8_t *output, const uint8_t *input, uint32_t length, int32_t decrypt);
}

#endif
