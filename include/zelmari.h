/*
 * zelmari: block cipher, digest and fixed values for legacy hosts.
 *
 * Every length is a signed 32-bit integer and every pointer has the
 * platform's own width (4 bytes on 32-bit x86, 8 on x64 and x86-64). Every
 * export returns a 32-bit 1 on success and 0 on refusal or failure, and
 * uses the caller-cleans (cdecl) convention on 32-bit Windows. Names are
 * undecorated; on Windows the exports also have ordinals 1 to 5 (func1 to
 * func5).
 *
 * Threads: func1 and func2 share one working state inside the library and
 * take no lock: serialise them in the host. A func1/func2 call that starts
 * while another is running is refused (returns 0, writes nothing) and the
 * running call completes. func3, func4 and func5 keep no state and may run
 * on any thread at any time.
 */
#ifndef ZELMARI_H
#define ZELMARI_H

#include <stdint.h>

/* The release this header belongs to; the SONAME and the DLL's version
 * resource carry the same major version. */
#define ZELMARI_VERSION_MAJOR 1
#define ZELMARI_VERSION_MINOR 0
#define ZELMARI_VERSION_PATCH 0

#if defined(_WIN32)
#  define ZELMARI_CALL __cdecl
#  if defined(ZELMARI_BUILDING) || defined(ZELMARI_STATIC)
#    define ZELMARI_API /* exports come from zelmari.def */
#  else
#    define ZELMARI_API __declspec(dllimport)
#  endif
#else
#  define ZELMARI_CALL
#  if defined(ZELMARI_BUILDING)
#    define ZELMARI_API __attribute__((visibility("default")))
#  else
#    define ZELMARI_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * func1: encrypts `length` bytes of `input` into `output` under `key`.
 *
 * Keys of 0 to 8 bytes run single mode (zero-filled to 8 bytes); longer keys
 * run two-key triple mode (encrypt-decrypt-encrypt) with bytes 0-7 and 8-15,
 * zero-filled to 16; bytes past the 16th are ignored, as is the top bit of
 * every key byte. Blocks of 8 bytes are processed independently.
 *
 * The length is rounded up to a multiple of 8, and that many bytes are read
 * from `input` and written to `output`: size both buffers for the rounded
 * length. `output` may equal `input` or overlap it anywhere: the result is
 * what one block after the other gives, each block read from the buffer as
 * it then stands.
 *
 * Returns 1 on success. Returns 0 and writes nothing when `output`, `input`
 * or `key` is null, when `length` is 0 or negative or above 2^31 - 8, when
 * `key_length` is negative, or when another func1/func2 call is running.
 */
ZELMARI_API int32_t ZELMARI_CALL func1(uint8_t *output, const uint8_t *input,
                                       int32_t length, const uint8_t *key,
                                       int32_t key_length);

/*
 * func2: decrypts, the exact inverse of func1 under the same key; the same
 * rounding, buffer sizes, in-place use and refusals.
 */
ZELMARI_API int32_t ZELMARI_CALL func2(uint8_t *output, const uint8_t *input,
                                       int32_t length, const uint8_t *key,
                                       int32_t key_length);

/*
 * func3: writes an 8-byte digest of the strings a, b and c to `out`.
 *
 * Requires a_len == b_len + c_len. The digest is two 32-bit hashes, each
 * least significant byte first: one of a interleaved with (c followed by b),
 * one of the same two strings interleaved the other way round.
 *
 * Returns 1 when the digest was written. Returns 0 and writes nothing when a
 * length is negative, when a_len differs from b_len + c_len, when the three
 * lengths add up past 2^31 - 1, when `out` is null, when a, b or c is null
 * with a length above 0, or when working memory cannot be had.
 */
ZELMARI_API int32_t ZELMARI_CALL func3(uint8_t *out, const uint8_t *a,
                                       int32_t a_len, const uint8_t *b,
                                       int32_t b_len, const uint8_t *c,
                                       int32_t c_len);

/*
 * func4: writes the library's 8-byte value A to out[0..7] and returns 1;
 * returns 0 and writes nothing when `out` is null.
 */
ZELMARI_API int32_t ZELMARI_CALL func4(uint8_t *out);

/* func5: the same as func4 with value B. */
ZELMARI_API int32_t ZELMARI_CALL func5(uint8_t *out);

/*
 * The exports' types, for hosts that look them up at run time (dlsym,
 * GetProcAddress): func1 and func2 are zelmari_cipher_fn, func3 is
 * zelmari_digest_fn, func4 and func5 are zelmari_value_fn.
 */
typedef int32_t (ZELMARI_CALL *zelmari_cipher_fn)(uint8_t *output, const uint8_t *input,
                                                  int32_t length, const uint8_t *key,
                                                  int32_t key_length);
typedef int32_t (ZELMARI_CALL *zelmari_digest_fn)(uint8_t *out, const uint8_t *a,
                                                  int32_t a_len, const uint8_t *b,
                                                  int32_t b_len, const uint8_t *c,
                                                  int32_t c_len);
typedef int32_t (ZELMARI_CALL *zelmari_value_fn)(uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif /* ZELMARI_H */
