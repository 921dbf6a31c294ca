/* Times func1 and func2 as a host calls them: the library is loaded at run
 * time and the exports are looked up by name, on the benchmark's cases
 * (single and triple mode, 8 B to 1 MiB, the key loaded on every call).
 * Built for Windows it loads zelmari.dll, so it can time the DLL under Wine,
 * where Google Benchmark is not at hand; built for Linux it loads
 * libzelmari.so the same way, for figures taken with the same loop.
 *
 *   zelmari-hosttime [--min-time SECONDS] [--rounds N] [--new-key] [LIBRARY]
 *
 * The library keeps the schedule of a key repeated from the last call;
 * --new-key alternates two keys, so that every call sets its key up.
 *
 * Each case is run for at least the given time (0.5 s by default) in each
 * of N rounds (1 by default), and the mean time per call of its fastest
 * round is reported. Before timing, every case is checked:
 * func2 must undo func1, and a known answer must hold. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "zelmari.dll"
#else
#include <dlfcn.h>
#include <time.h>
#define DEFAULT_LIBRARY "libzelmari.so.1"
#endif

typedef int32_t (*cipher_fn)(uint8_t *, const uint8_t *, int32_t, const uint8_t *, int32_t);

static double now_seconds(void)
{
#if defined(_WIN32)
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)frequency.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
#endif
}

static void *resolve(const char *library, const char *name)
{
#if defined(_WIN32)
    static HMODULE module;
    if (module == NULL && (module = LoadLibraryA(library)) == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", library, (unsigned long)GetLastError());
        exit(2);
    }
    void *fn = (void *)GetProcAddress(module, name);
#else
    static void *module;
    if (module == NULL && (module = dlopen(library, RTLD_NOW)) == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        exit(2);
    }
    void *fn = dlsym(module, name);
#endif
    if (fn == NULL) {
        fprintf(stderr, "%s has no export %s\n", library, name);
        exit(2);
    }
    return fn;
}

/* The benchmark's data: byte i is i * 131 + 7. */
static void fill(uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)(i * 131 + 7);
}

int main(int argc, char **argv)
{
    double min_time = 0.5;
    int new_key = 0;
    long rounds = 1;
    const char *library = DEFAULT_LIBRARY;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--min-time") == 0 && i + 1 < argc) min_time = atof(argv[++i]);
        else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = atol(argv[++i]);
        else if (strcmp(argv[i], "--new-key") == 0) new_key = 1;
        else library = argv[i];
    }
    cipher_fn func1 = (cipher_fn)resolve(library, "func1");
    cipher_fn func2 = (cipher_fn)resolve(library, "func2");

    /* Known answer: key 01 23 45 67 89 ab cd ef, "abcdefgh". */
    const uint8_t kat_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t kat_want[8] = {0x4e, 0x2a, 0xbd, 0x2b, 0x8b, 0xae, 0x14, 0x2c};
    uint8_t kat_out[8];
    if (func1(kat_out, (const uint8_t *)"abcdefgh", 8, kat_key, 8) != 1 || memcmp(kat_out, kat_want, 8) != 0) {
        fprintf(stderr, "known answer failed\n");
        return 1;
    }

    static const int32_t sizes[] = {8, 16, 64, 4096, 65536, 1 << 20};
    static const struct { const char *name; int32_t key_length; } modes[] = {{"single", 8}, {"triple", 16}};
    uint8_t key[16], other_key[16];
    fill(key, sizeof key);
    fill(other_key, sizeof other_key);
    other_key[0] ^= 0x02; /* bit 1 of byte 0: a bit PC-1 reads */
    uint8_t *in = malloc(1 << 20), *out = malloc(1 << 20), *back = malloc(1 << 20);
    if (in == NULL || out == NULL || back == NULL) return 2;

    printf("%-20s %12s %12s %12s\n", "case", "MB/s", "us/call", "ns/block");
    for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
        for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
            const int32_t n = sizes[s];
            fill(in, (size_t)n);
            if (func1(out, in, n, key, modes[m].key_length) != 1 ||
                func2(back, out, n, key, modes[m].key_length) != 1 || memcmp(back, in, (size_t)n) != 0) {
                fprintf(stderr, "%s/%d: func2 does not undo func1\n", modes[m].name, n);
                return 1;
            }
            for (int direction = 0; direction < 2; ++direction) {
                const cipher_fn fn = direction == 0 ? func1 : func2;
                double per_call = 0;
                for (long r = 0; r < (rounds > 0 ? rounds : 1); ++r) {
                    long calls = 0;
                    double elapsed = 0, start = now_seconds();
                    do {
                        /* Batches of calls, so that reading the clock costs nothing. */
                        long batch = calls < 16 ? 1 : calls;
                        for (long k = 0; k < batch; ++k)
                            fn(out, in, n, new_key && ((calls + k) & 1) ? other_key : key, modes[m].key_length);
                        calls += batch;
                        elapsed = now_seconds() - start;
                    } while (elapsed < min_time);
                    if (r == 0 || elapsed / (double)calls < per_call) per_call = elapsed / (double)calls;
                }
                char name[32];
                snprintf(name, sizeof name, "%s/%s/%d", direction == 0 ? "func1" : "func2", modes[m].name,
                         (int)n);
                printf("%-20s %12.2f %12.3f %12.1f\n", name, (double)n / per_call / 1e6, per_call * 1e6,
                       per_call * 1e9 / (double)(n / 8));
            }
        }
    }
    free(in);
    free(out);
    free(back);
    return 0;
}
