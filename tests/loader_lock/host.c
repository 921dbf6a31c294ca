/* A host that has libgcc_s_dw2-1.dll loaded (a stand-in that counts calls)
 * when it loads zelmari.dll: the DLL's start-up and shut-down code, which run
 * under the loader lock, must not call into it. A DLL linked the default way
 * does, which shows that the count works. The VB6 shim, which loads
 * zelmari.dll in turn, is held to the same rule.
 *   host STAND_IN_DLL ZELMARI_DLL CONTROL_DLL [SHIM_DLL] */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void (*counts_fn)(LONG *, LONG *);
typedef int32_t (*value_fn)(uint8_t *);
typedef int32_t (__stdcall *shim_value_fn)(uint8_t *);

static int passed, failed;
static LONG base_registers, base_deregisters;  /* the stand-in's own start-up */

static void same(const char *what, LONG wanted, LONG got)
{
    if (wanted == got) {
        passed++;
    } else {
        failed++;
        printf("FAIL: %s\n  wanted: %ld\n  got:    %ld\n", what, wanted, got);
    }
}

static void counts(counts_fn fn, const char *when, LONG registers, LONG deregisters)
{
    LONG r = -1, d = -1;
    char what[160];
    fn(&r, &d);
    r -= base_registers;
    d -= base_deregisters;
    snprintf(what, sizeof what, "__register_frame_info calls %s", when);
    same(what, registers, r);
    snprintf(what, sizeof what, "__deregister_frame_info calls %s", when);
    same(what, deregisters, d);
}

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: host STAND_IN_DLL ZELMARI_DLL CONTROL_DLL [SHIM_DLL]\n");
        return 2;
    }
    HMODULE stand_in = LoadLibraryA(argv[1]);
    if (!stand_in || GetModuleHandleA("libgcc_s_dw2-1.dll") != stand_in) {
        printf("FAIL: the stand-in %s is not loaded as libgcc_s_dw2-1.dll\n", argv[1]);
        return 1;
    }
    counts_fn get_counts = (counts_fn)(void (*)(void))GetProcAddress(stand_in, "stand_in_counts");
    if (!get_counts) {
        printf("FAIL: the stand-in has no stand_in_counts\n");
        return 1;
    }
    get_counts(&base_registers, &base_deregisters);

    HMODULE lib = LoadLibraryA(argv[2]);
    if (!lib) {
        printf("FAIL: %s does not load (error %lu)\n", argv[2], GetLastError());
        return 1;
    }
    counts(get_counts, "after zelmari.dll is loaded", 0, 0);
    value_fn value_a = (value_fn)(void (*)(void))GetProcAddress(lib, "func4");
    uint8_t out[9];
    memset(out, 0xA5, sizeof out);
    same("func4 result", 1, value_a ? value_a(out) : -1);
    same("canary after func4's 8 bytes", 0xA5, out[8]);
    FreeLibrary(lib);
    counts(get_counts, "after zelmari.dll is unloaded", 0, 0);

    if (argc == 5) {
        HMODULE shim = LoadLibraryA(argv[4]);
        if (!shim) {
            printf("FAIL: %s does not load (error %lu)\n", argv[4], GetLastError());
            return 1;
        }
        counts(get_counts, "after the shim and zelmari.dll are loaded", 0, 0);
        shim_value_fn shim_a = (shim_value_fn)(void (*)(void))GetProcAddress(shim, "zv_func4");
        memset(out, 0xA5, sizeof out);
        same("zv_func4 result", 1, shim_a ? shim_a(out) : -1);
        same("canary after zv_func4's 8 bytes", 0xA5, out[8]);
        FreeLibrary(shim);
        counts(get_counts, "after the shim and zelmari.dll are unloaded", 0, 0);
    }

    HMODULE control = LoadLibraryA(argv[3]);
    if (!control) {
        printf("FAIL: %s does not load (error %lu)\n", argv[3], GetLastError());
        return 1;
    }
    counts(get_counts, "after the control DLL is loaded", 1, 0);
    FreeLibrary(control);
    counts(get_counts, "after the control DLL is unloaded", 1, 1);

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
