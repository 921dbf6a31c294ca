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

static int same(const volatile uint8_t *a, const uint8_t *b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) return 0;
    return 1;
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
    if (ok) say("msvc host: func1 and func2 give the known answers through zelmari.lib\n");
    ExitProcess(ok ? 0 : 1);
}
