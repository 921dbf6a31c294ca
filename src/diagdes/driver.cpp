// Buffer driver and the cipher entry points.

#include <atomic>
#include <cstring>

#include "diagdes.h"
#include "engine.h"
#include "state.h"
#include "zelmari_settings.h"

// Build setting: the staged entry points' key.
static const uint8_t staging_key[15] = {ZELMARI_STAGING_KEY_BYTES};

// Set while a call is using the module-wide cipher state. A host that lets
// two calls overlap would otherwise get 1 with bytes mixed from both; the
// call that finds it set is refused instead, and the running one completes.
// Never waited on, so no call blocks.
static std::atomic_flag cipher_busy;

// Every call of more than one block, and one that the lone block's routines
// decline: the schedule where the key is new, then the route, or the
// per-block loop where the route declines too.
[[gnu::noinline]] static void run_blocks(uint8_t *output, const uint8_t *input, int32_t blocks,
                                         bool new_key, bool decrypt)
{
    if (new_key)
        BuildStagedKey();
    if (BatchBlocks(output, input, blocks, decrypt))
        return;
    for (int32_t j = 0; j < blocks; ++j) {
        uint8_t *out = output + 8 * static_cast<size_t>(j);
        const uint8_t *in = input + 8 * static_cast<size_t>(j);
        DES(out, in, SubKey[0], decrypt);
        if (Is3DES) {
            DES(out, out, SubKey[1], !decrypt);
            DES(out, out, SubKey[0], decrypt);
        }
    }
}

// Refuses, writing nothing, a null pointer, a length of 0 or below, a length
// whose rounding to whole blocks would pass INT32_MAX, a negative key
// length, and a call that overlaps another. Otherwise whole blocks are read
// and written: the caller provides the rounded length in both buffers.
// Built into each entry point: a call of one block takes some 300 cycles,
// and each call between the entry point and the rounds cost 2 to 3% of it.
[[gnu::always_inline]] static inline bool go(uint8_t *output, const uint8_t *input, int32_t length,
                                             const uint8_t *key, int32_t key_length, bool decrypt)
{
    if (output == nullptr || input == nullptr || key == nullptr)
        return false;
    if (length <= 0 || length > INT32_MAX - 7 || key_length < 0)
        return false;
    if (cipher_busy.test_and_set(std::memory_order_acquire))
        return false;

    const int32_t rounded = (length + 7) & ~7;
    // SetKey, unless a lone block under a new key can have its schedule
    // built beside its rounds. A lone block under the key of the call
    // before goes straight to its routine: in a call this short, the
    // route's choice costs a noticeable share.
    const bool new_key = StageKey(key, key_length);
    if (rounded != 8 || !(new_key ? OneBlockNewKey(output, input, decrypt) : OneBlockKept(output, input, decrypt)))
        run_blocks(output, input, rounded >> 3, new_key, decrypt);
    cipher_busy.clear(std::memory_order_release);
    return true;
}

bool Des_Go(uint8_t *output, const uint8_t *input, int32_t length,
            const uint8_t *key, int32_t key_length, bool decrypt)
{
    return go(output, input, length, key, key_length, decrypt);
}

extern "C" {

ZELMARI_API int32_t ZELMARI_CALL func1(uint8_t *output, const uint8_t *input, int32_t length,
                                       const uint8_t *key, int32_t key_length)
{
    return go(output, input, length, key, key_length, false) ? 1 : 0;
}

ZELMARI_API int32_t ZELMARI_CALL func2(uint8_t *output, const uint8_t *input, int32_t length,
                                       const uint8_t *key, int32_t key_length)
{
    return go(output, input, length, key, key_length, true) ? 1 : 0;
}

// The stage zero-fills the last partial block; at most 255 bytes keep the
// rounded length within it. A null block or input is ignored, since the copy
// into the stage would come before Des_Go could test it.
void com_encrypt_buf(des_encrypt_type *block)
{
    if (block == nullptr || block->length < 0 || block->length > 255)
        return;
    if (block->input == nullptr && block->length > 0)
        return;
    uint8_t stage[256];
    std::memset(stage, 0, sizeof stage);
    if (block->length > 0)
        std::memcpy(stage, block->input, static_cast<size_t>(block->length));
    Des_Go(block->output, stage, block->length, block->key, block->key_length,
           block->decrypt != 0);
}

void EncryptBuf(uint8_t *output, const uint8_t *input, uint32_t length, int32_t decrypt)
{
    if (length > 255 || (input == nullptr && length > 0))
        return;
    uint8_t stage[256];
    std::memset(stage, 0, sizeof stage);
    if (length > 0)
        std::memcpy(stage, input, length);
    Des_Go(output, stage, static_cast<int32_t>(length), staging_key, 15, decrypt != 0);
}

}  // extern "C"

