/* Calls zelmari_vb.dll as a VB6 Declare does: by undecorated name, stdcall,
 * the arguments pushed right to left and left for the callee to remove. A
 * small routine in assembly makes each call and measures the stack pointer
 * across it, so a shim that leaves its arguments on the stack (cdecl) shows
 * as an imbalance; zelmari.dll's own cdecl func4, called the same way, shows
 * that the measure works. Each call runs under every stack alignment mod 16,
 * with a canary after every output.
 *   stdcall_host VALUE_A VALUE_B        (beside zelmari_vb.dll and zelmari.dll) */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Pushes args[count - 1] .. args[0] below `pad` extra words, calls fn,
 * stores (stack pointer after the call) - (before the pushes) in
 * *imbalance: 0 when the callee removed its arguments, -4 * count when it
 * did not. Returns what fn returned. */
int32_t stdcall_probe(const void *fn, const uint32_t *args, int32_t count, int32_t *imbalance, int32_t pad);
__asm__(
    ".text\n"
    ".globl _stdcall_probe\n"
    "_stdcall_probe:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 24(%ebp), %eax\n"
    "    shll $2, %eax\n"
    "    subl %eax, %esp\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "    movl %esp, %edi\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    pushl -4(%esi,%ecx,4)\n"
    "    decl %ecx\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %edi, %ecx\n"
    "    movl 20(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

static int passed, failed;

static void same(const char *what, const char *wanted, const char *got)
{
    if (strcmp(wanted, got) == 0) {
        passed++;
    } else {
        failed++;
        printf("FAIL: %s\n  wanted: %s\n  got:    %s\n", what, wanted, got);
    }
}

static const char *hex(const uint8_t *bytes, size_t n)
{
    static char text[4][600];
    static int which;
    char *s = text[which++ % 4];
    for (size_t i = 0; i < n && i < 290; ++i) sprintf(s + 2 * i, "%02x", bytes[i]);
    s[2 * (n < 290 ? n : 290)] = 0;
    return s;
}

static const char *num(long v)
{
    static char text[4][24];
    static int which;
    char *s = text[which++ % 4];
    sprintf(s, "%ld", v);
    return s;
}

static void from_hex(const char *text, uint8_t *out)
{
    for (size_t i = 0; text[2 * i]; ++i) {
        unsigned v;
        sscanf(text + 2 * i, "%2x", &v);
        out[i] = (uint8_t)v;
    }
}

#define OUT_MAX 64
#define CANARY 0xC5

/* One call through the probe under each of four alignments: the result, the
 * bytes written (and the canary after `out_len` of them) and the imbalance. */
static void call_case(const char *name, FARPROC fn, uint32_t *args, int32_t count, uint8_t *out,
                      size_t out_len, int32_t want_result, const char *want_out)
{
    for (int32_t pad = 0; pad < 4; ++pad) {
        char what[200];
        uint8_t copy[OUT_MAX + 8];
        int32_t imbalance = -1;
        memset(out, 0xEE, out_len);
        memset(out + out_len, CANARY, 8);
        int32_t result = stdcall_probe((const void *)fn, args, count, &imbalance, pad);
        snprintf(what, sizeof what, "%s (stack pad %d): result", name, pad);
        same(what, num(want_result), num(result));
        snprintf(what, sizeof what, "%s (stack pad %d): stack pointer after the call", name, pad);
        same(what, "0", num(imbalance));
        memcpy(copy, out, out_len + 8);
        snprintf(what, sizeof what, "%s (stack pad %d): output and canary", name, pad);
        char wanted[2 * (OUT_MAX + 8) + 1];
        if (want_out) {
            snprintf(wanted, sizeof wanted, "%s%s", want_out, hex((const uint8_t *)"\xc5\xc5\xc5\xc5\xc5\xc5\xc5\xc5", 8));
        } else {
            /* Refused: nothing written. */
            uint8_t untouched[OUT_MAX + 8];
            memset(untouched, 0xEE, out_len);
            memset(untouched + out_len, CANARY, 8);
            snprintf(wanted, sizeof wanted, "%s", hex(untouched, out_len + 8));
        }
        same(what, wanted, hex(copy, out_len + 8));
    }
}

#define ARG(p) ((uint32_t)(uintptr_t)(p))

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: stdcall_host VALUE_A VALUE_B\n");
        return 2;
    }
    char value_a[17], value_b[17];
    for (int i = 0; i < 16; ++i) {
        value_a[i] = (char)(argv[1][i] | 0x20);  /* lower case hex */
        value_b[i] = (char)(argv[2][i] | 0x20);
    }
    value_a[16] = value_b[16] = 0;

    HMODULE shim = LoadLibraryA("zelmari_vb.dll");
    if (!shim) {
        printf("FAIL: zelmari_vb.dll does not load (error %lu)\n", GetLastError());
        return 1;
    }
    /* Undecorated names and ordinals 1 to 5; no decorated names. */
    static const char *const names[] = {"zv_func1", "zv_func2", "zv_func3", "zv_func4", "zv_func5"};
    static const char *const decorated[] = {"zv_func1@20", "_zv_func1@20", "zv_func3@28", "_zv_func4@4"};
    FARPROC fn[5];
    for (int i = 0; i < 5; ++i) {
        char what[80];
        fn[i] = GetProcAddress(shim, names[i]);
        snprintf(what, sizeof what, "%s exported", names[i]);
        same(what, "yes", fn[i] ? "yes" : "no");
        snprintf(what, sizeof what, "%s is ordinal %d", names[i], i + 1);
        same(what, "yes", fn[i] && GetProcAddress(shim, MAKEINTRESOURCEA(i + 1)) == fn[i] ? "yes" : "no");
        if (!fn[i]) return 1;
    }
    for (size_t i = 0; i < sizeof decorated / sizeof *decorated; ++i) {
        char what[80];
        snprintf(what, sizeof what, "no export %s", decorated[i]);
        same(what, "absent", GetProcAddress(shim, decorated[i]) ? "present" : "absent");
    }

    uint8_t out[OUT_MAX + 8];
    /* name, key, plain, cipher (hex): the README's answers and the library's own tests'. */
    static const char *const known[][4] = {
        {"empty key, zero block", "", "0000000000000000", "acec93d9a7c03c98"},
        {"empty key, abcdefgh", "", "6162636465666768", "7c748c2b3cf46d48"},
        {"single, 01 23 .. ef", "0123456789abcdef", "6162636465666768", "4e2abd2b8bae142c"},
        {"triple, 16 bytes 00 .. 0f", "000102030405060708090a0b0c0d0e0f", "6162636465666768", "453da9b3ccb8a8e3"},
        {"two blocks, empty key", "", "00000000000000006162636465666768", "acec93d9a7c03c987c748c2b3cf46d48"},
    };
    for (size_t i = 0; i < sizeof known / sizeof *known; ++i) {
        uint8_t key[17] = {0}, plain[OUT_MAX], cipher[OUT_MAX];
        const int32_t key_len = (int32_t)strlen(known[i][1]) / 2, n = (int32_t)strlen(known[i][2]) / 2;
        char what[120];
        from_hex(known[i][1], key);
        from_hex(known[i][2], plain);
        from_hex(known[i][3], cipher);
        uint32_t enc[] = {ARG(out), ARG(plain), (uint32_t)n, ARG(key), (uint32_t)key_len};
        snprintf(what, sizeof what, "zv_func1 %s", known[i][0]);
        call_case(what, fn[0], enc, 5, out, (size_t)n, 1, known[i][3]);
        uint32_t dec[] = {ARG(out), ARG(cipher), (uint32_t)n, ARG(key), (uint32_t)key_len};
        snprintf(what, sizeof what, "zv_func2 %s", known[i][0]);
        call_case(what, fn[1], dec, 5, out, (size_t)n, 1, known[i][2]);
    }
    /* A length that is not whole blocks reads and writes the rounded length:
     * 5 bytes of "abcdefgh" are the whole known block. */
    {
        uint8_t plain[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, key[1] = {0};
        uint32_t args[] = {ARG(out), ARG(plain), 5, ARG(key), 0};
        call_case("zv_func1 5 bytes: one whole block", fn[0], args, 5, out, 8, 1, "7c748c2b3cf46d48");
    }

    /* Refusals pass through: 0 and nothing written, the stack balanced all the same. */
    {
        uint8_t in[8] = {0}, key[8] = {0};
        struct { const char *name; int which; uint32_t args[5]; } bad[] = {
            {"null output", 0, {0, ARG(in), 8, ARG(key), 0}},
            {"null input", 1, {ARG(out), 0, 8, ARG(key), 0}},
            {"null key", 0, {ARG(out), ARG(in), 8, 0, 0}},
            {"length 0", 0, {ARG(out), ARG(in), 0, ARG(key), 0}},
            {"length -8", 1, {ARG(out), ARG(in), (uint32_t)-8, ARG(key), 0}},
            {"length 2^31 - 7", 0, {ARG(out), ARG(in), 0x7ffffff9u, ARG(key), 0}},
            {"key length -1", 1, {ARG(out), ARG(in), 8, ARG(key), (uint32_t)-1}},
        };
        for (size_t i = 0; i < sizeof bad / sizeof *bad; ++i) {
            char what[120];
            snprintf(what, sizeof what, "zv_func%d refuses %s", bad[i].which + 1, bad[i].name);
            call_case(what, fn[bad[i].which], bad[i].args, 5, out, 8, 0, NULL);
        }
    }

    /* The digest and the two values. */
    {
        uint8_t a[2] = {'a', 'b'}, b[1] = {'c'}, c[1] = {'d'};
        uint32_t args[] = {ARG(out), ARG(a), 2, ARG(b), 1, ARG(c), 1};
        call_case("zv_func3 ab / c / d", fn[2], args, 7, out, 8, 1, "942f7a272bd6ce74");
        uint32_t mismatched[] = {ARG(out), ARG(a), 2, ARG(b), 1, ARG(c), 0};
        call_case("zv_func3 refuses 2 != 1 + 0", fn[2], mismatched, 7, out, 8, 0, NULL);
        uint32_t none[] = {ARG(out), 0, 0, 0, 0, 0, 0};
        call_case("zv_func3 of nothing, null pointers", fn[2], none, 7, out, 8, 1, "aaaaaaaaaaaaaaaa");
        uint32_t value[] = {ARG(out)};
        call_case("zv_func4", fn[3], value, 1, out, 8, 1, value_a);
        call_case("zv_func5", fn[4], value, 1, out, 8, 1, value_b);
        uint32_t null_out[] = {0};
        call_case("zv_func4 refuses a null out", fn[3], null_out, 1, out, 0, 0, NULL);
        call_case("zv_func5 refuses a null out", fn[4], null_out, 1, out, 0, 0, NULL);
    }

    /* The measure itself: a cdecl export leaves its one argument behind. */
    {
        HMODULE lib = GetModuleHandleA("zelmari.dll");
        FARPROC cdecl_func4 = lib ? GetProcAddress(lib, "func4") : NULL;
        int32_t imbalance = 0;
        uint32_t value[] = {ARG(out)};
        same("zelmari.dll is what the shim loaded", "yes", cdecl_func4 ? "yes" : "no");
        if (cdecl_func4) {
            stdcall_probe((const void *)cdecl_func4, value, 1, &imbalance, 0);
            same("a cdecl call, measured the same way, leaves 4 bytes", "-4", num(imbalance));
        }
    }

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
