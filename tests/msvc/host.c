/* A host built as Microsoft's toolchain builds one: the MSVC ABI, linked
 * against zelmari.lib, and no C runtime at all. What it needs from Windows
 * it imports from KERNEL32 itself, since no Windows SDK headers are used.
 * Exits 0 when func1 and func2 give the known answers through the DLL. */
#include <zelmari.h>

typedef void *HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
#define STD_OUTPUT_HANDLE ((DWORD)-11)

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void *data, DWORD size,
                                               DWORD *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

static void say(const char *text)
{
    DWORD size = 0, written;
    while (text[size]) size++;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static void say_hex(const char *label, const volatile uint8_t *bytes)
{
    static const char digits[] = "0123456789abcdef";
    char line[64];
    int n = 0;
    while (label[n]) {
        line[n] = label[n];
        n++;
    }
    for (int i = 0; i < 8; i++) {
        line[n++] = ' ';
        line[n++] = digits[bytes[i] >> 4];
        line[n++] = digits[bytes[i] & 15];
    }
    line[n++] = '\n';
    line[n] = 0;
    say(line);
}

typedef int32_t(ZELMARI_CALL *cipher_fn)(uint8_t *, const uint8_t *, int32_t, const uint8_t *, int32_t);

#if defined(_M_IX86)
/* Calls fn with the stack moved `shift` bytes below a 16-byte boundary, so
 * that over shifts 0, 4, 8 and 12 the callee meets every alignment a 4-byte
 * aligned caller can hand it. */
int32_t __cdecl call_shifted(uint32_t shift, cipher_fn fn, uint8_t *out, const uint8_t *in, int32_t length,
                             const uint8_t *key, int32_t key_length);
__asm__(".text\n"
        ".globl _call_shifted\n"
        "_call_shifted:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  andl $-16, %esp\n"
        "  subl 8(%ebp), %esp\n"
        "  pushl 32(%ebp)\n"
        "  pushl 28(%ebp)\n"
        "  pushl 24(%ebp)\n"
        "  pushl 20(%ebp)\n"
        "  pushl 16(%ebp)\n"
        "  calll *12(%ebp)\n"
        "  movl %ebp, %esp\n"
        "  popl %ebp\n"
        "  retl\n");
#else
/* The x64 convention keeps the stack 16-byte aligned at every call. */
static int32_t call_shifted(uint32_t shift, cipher_fn fn, uint8_t *out, const uint8_t *in, int32_t length,
                            const uint8_t *key, int32_t key_length)
{
    (void)shift;
    return fn(out, in, length, key, key_length);
}
#endif

static int same(const volatile uint8_t *a, const uint8_t *b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}

/* `blocks` blocks of "abcdefgh" enciphered in place under the empty key
 * with the stack moved by `shift`: 1 when each block is `want` and the
 * canary bytes after them are untouched. */
static volatile uint8_t in_place[8 * 600 + 4];
static int blocks_in_place(uint32_t shift, int blocks, const uint8_t *plain, const uint8_t *want)
{
    static const uint8_t canary[4] = {0xa5, 0xa5, 0xa5, 0xa5};
    static const uint8_t no_key[1] = {0};
    for (int i = 0; i < 8 * blocks; i++) in_place[i] = plain[i % 8];
    for (int i = 0; i < 4; i++) in_place[8 * blocks + i] = 0xa5;
    int good = call_shifted(shift, func1, (uint8_t *)in_place, (const uint8_t *)in_place, 8 * blocks, no_key, 0) == 1 &&
               same(in_place + 8 * blocks, canary, 4);
    for (int j = 0; good && j < blocks; j++) good = same(in_place + 8 * j, want, 8);
    return good;
}

/* The entry point, called by Windows with nothing set up. */
void __cdecl host_start(void)
{
    static const uint8_t plain[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    static const uint8_t want[8] = {0x7c, 0x74, 0x8c, 0x2b, 0x3c, 0xf4, 0x6d, 0x48};
    static const uint8_t canary[4] = {0xa5, 0xa5, 0xa5, 0xa5};
    static const uint8_t no_key[1] = {0};
    /* Output and canary bytes after it, volatile so no copy routine is needed. */
    static volatile uint8_t out[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xa5, 0xa5, 0xa5, 0xa5};
    static volatile uint8_t back[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xa5, 0xa5, 0xa5, 0xa5};
    int ok = 1;

    if (func1((uint8_t *)out, plain, 8, no_key, 0) != 1) {
        say("FAIL: func1 refused \"abcdefgh\" with an empty key\n");
        ok = 0;
    } else if (!same(out, want, 8) || !same(out + 8, canary, 4)) {
        say("FAIL: func1, empty key, \"abcdefgh\"\n");
        say_hex("  wanted:", want);
        say_hex("  got:   ", out);
        ok = 0;
    }
    if (ok && (func2((uint8_t *)back, (const uint8_t *)out, 8, no_key, 0) != 1 ||
               !same(back, plain, 8) || !same(back + 8, canary, 4))) {
        say("FAIL: func2 does not give \"abcdefgh\" back\n");
        say_hex("  got:   ", back);
        ok = 0;
    }
    /* A triple-mode answer under every stack alignment. */
    static const uint8_t key16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const uint8_t want16[8] = {0x45, 0x3d, 0xa9, 0xb3, 0xcc, 0xb8, 0xa8, 0xe3};
    for (uint32_t shift = 0; ok && shift < 16; shift += 4) {
        static volatile uint8_t shifted[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xa5, 0xa5, 0xa5, 0xa5};
        if (call_shifted(shift, func1, (uint8_t *)shifted, plain, 8, key16, 16) != 1 ||
            !same(shifted, want16, 8) || !same(shifted + 8, canary, 4)) {
            say("FAIL: func1, 16-byte key, with the stack moved off its alignment\n");
            say_hex("  wanted:", want16);
            say_hex("  got:   ", shifted);
            ok = 0;
        }
    }
    /* Three blocks, the pairs and the lone block after them, under every
     * stack alignment: first under a key just changed (the subkeys packed
     * in the call), then under the same key again (packed ones kept). */
    for (uint32_t shift = 0; ok && shift < 16; shift += 4) {
        for (int turn = 0; ok && turn < 2; turn++) {
            if (turn == 0 && func1((uint8_t *)out, plain, 8, key16, 16) != 1) {
                say("FAIL: func1 refused a 16-byte key\n");
                ok = 0;
                break;
            }
            if (!blocks_in_place(shift, 3, plain, want)) {
                say(turn == 0 ? "FAIL: func1, 3 blocks under a new key, with the stack moved off its alignment\n"
                              : "FAIL: func1, 3 blocks under a kept key, with the stack moved off its alignment\n");
                ok = 0;
            }
        }
    }
    /* A call long enough for the many-block engine, whose wide registers
     * spill to a stack it must align itself, under every stack alignment:
     * 600 blocks of "abcdefgh" in place under the empty key. */
    for (uint32_t shift = 0; ok && shift < 16; shift += 4) {
        if (!blocks_in_place(shift, 600, plain, want)) {
            say("FAIL: func1, 600 blocks in place, with the stack moved off its alignment\n");
            ok = 0;
        }
    }
    if (ok) say("msvc host: func1 and func2 give the known answers through zelmari.lib\n");
    ExitProcess(ok ? 0 : 1);
}
