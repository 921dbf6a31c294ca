/* Windows-side help for the tool's tests under Wine.
 *   win_helper hold FILE         opens FILE as an editor would (read, shared
 *                                for reading and writing, not for deletion),
 *                                writes "held", and keeps it open until its
 *                                standard input ends
 *   win_helper run TOOL ARGS...  runs TOOL with ARGS, each "@" in them a
 *                                lone UTF-16 surrogate (which no Linux
 *                                command line can carry), and exits with
 *                                TOOL's exit code
 *   win_helper attributes FILE [HEX]  sets FILE's attributes to HEX, if
 *                                given, and prints them in hex */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static int hold(const wchar_t *path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "win_helper: cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char buf[256];
    DWORD n;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, NULL) && n > 0) {
    }
    CloseHandle(h);
    return 0;
}

static int run(int argc, wchar_t **argv)
{
    static wchar_t line[32768];
    size_t at = 0;
    for (int i = 0; i < argc; ++i) {
        line[at++] = L'"';
        for (const wchar_t *p = argv[i]; *p && at < 32700; ++p) line[at++] = *p == L'@' ? 0xD800 : *p;
        line[at++] = L'"';
        line[at++] = L' ';
    }
    line[at] = 0;
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(argv[0], line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "win_helper: cannot start the tool: error %lu\n", GetLastError());
        return 99;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}

static int attributes(int argc, wchar_t **argv)
{
    if (argc == 2 && !SetFileAttributesW(argv[0], (DWORD)wcstoul(argv[1], NULL, 16))) {
        fprintf(stderr, "win_helper: cannot set the attributes: error %lu\n", GetLastError());
        return 1;
    }
    const DWORD got = GetFileAttributesW(argv[0]);
    if (got == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "win_helper: cannot read the attributes: error %lu\n", GetLastError());
        return 1;
    }
    printf("%lx\n", (unsigned long)got);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && wcscmp(argv[1], L"hold") == 0) return hold(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"run") == 0) return run(argc - 2, argv + 2);
    if ((argc == 3 || argc == 4) && wcscmp(argv[1], L"attributes") == 0) return attributes(argc - 2, argv + 2);
    fprintf(stderr, "usage: win_helper hold FILE | run TOOL ARGS... | attributes FILE [HEX]\n");
    return 2;
}
