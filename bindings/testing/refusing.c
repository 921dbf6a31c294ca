/* A library with the five exports that refuses every call and writes
 * nothing: the bindings' tests load it in place of the real one to see that
 * a refusal reaches the host as an error, never as bytes. */
#include <stdint.h>

#if defined(_WIN32)
#  define EXPORT __declspec(dllexport)
#else
#  define EXPORT __attribute__((visibility("default")))
#endif

EXPORT int32_t func1(uint8_t *o, const uint8_t *i, int32_t n, const uint8_t *k, int32_t kn)
{
    (void)o; (void)i; (void)n; (void)k; (void)kn;
    return 0;
}
EXPORT int32_t func2(uint8_t *o, const uint8_t *i, int32_t n, const uint8_t *k, int32_t kn)
{
    (void)o; (void)i; (void)n; (void)k; (void)kn;
    return 0;
}
EXPORT int32_t func3(uint8_t *o, const uint8_t *a, int32_t an, const uint8_t *b, int32_t bn,
                     const uint8_t *c, int32_t cn)
{
    (void)o; (void)a; (void)an; (void)b; (void)bn; (void)c; (void)cn;
    return 0;
}
EXPORT int32_t func4(uint8_t *o) { (void)o; return 0; }
EXPORT int32_t func5(uint8_t *o) { (void)o; return 0; }
