/* Reads the version resource of a built file through the Windows API, as an
 * installer comparing file versions does.
 *   version_info_test FILE VERSION ORIGINAL_FILE_NAME DLL|APP COMPANY COPYRIGHT
 * VERSION is major.minor.patch; the fixed part must hold major,minor,patch,0.
 * The description must name the machine this test is built for, and no
 * other, so that the x86 and x64 files tell themselves apart. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads the whole version resource into one heap block, then compares its numeric part and its
   strings with the values given on the command line. The comparisons add to these two counters and
   carry on after a mismatch, so one run lists every difference. Problems that leave nothing to
   compare end the run at once. The exit code is 0 when all matched, 1 for a mismatch or an
   unreadable resource, and 2 for unusable arguments. */
static int passed, failed;

/* got may be NULL, which is what string_value returns for an absent entry; it counts as a failure
   and prints as "(missing)". Testing it first keeps NULL away from strcmp. */
static void same_text(const char *what, const char *wanted, const char *got)
{
    if (got && strcmp(wanted, got) == 0) {
        passed++;
    } else {
        failed++;
        printf("FAIL: %s\n  wanted: %s\n  got:    %s\n", what, wanted, got ? got : "(missing)");
    }
}

/* Printed in hex because version numbers arrive packed two to a value: 1.2 reads as 0x00010002. */
static void same_number(const char *what, unsigned long wanted, unsigned long got)
{
    if (wanted == got) {
        passed++;
    } else {
        failed++;
        printf("FAIL: %s\n  wanted: 0x%08lx\n  got:    0x%08lx\n", what, wanted, got);
    }
}

/* Returns a pointer into info, not a copy, so the result is usable only until info is freed. NULL
   stands for both an absent and an empty entry. */
static const char *string_value(void *info, const char *name)
{
    char path[128];
    char *value = NULL;
    UINT length = 0;
    /* The language and code page block is fixed, so strings stored under another block count as
       missing. The prefix takes 25 characters, leaving 102 for name. */
    snprintf(path, sizeof path, "\\StringFileInfo\\040904b0\\%s", name);
    if (!VerQueryValueA(info, path, (void **)&value, &length) || length == 0) return NULL;
    return value;
}

int main(int argc, char **argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: version_info_test FILE VERSION ORIGINAL_FILE_NAME DLL|APP COMPANY COPYRIGHT\n");
        return 2;
    }
    const char *file = argv[1], *version = argv[2], *original = argv[3];
    unsigned major, minor, patch;
    /* All three numbers must convert: "1.2" yields 2 and is rejected. */
    if (sscanf(version, "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "not a version: %s\n", version);
        return 2;
    }

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) {
        printf("FAIL: %s has no version resource (error %lu)\n", file, GetLastError());
        return 1;
    }
    void *info = malloc(size);
    /* The order matters: a failed malloc must not reach the read. */
    if (!info || !GetFileVersionInfoA(file, 0, size, info)) {
        printf("FAIL: the version resource of %s cannot be read\n", file);
        return 1;
    }

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* The root path selects the fixed block. The length test ensures that the whole structure is
       there before its fields are read. */
    if (!VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        printf("FAIL: no fixed version block in %s\n", file);
        return 1;
    }
    same_number("signature", 0xFEEF04BDul, fixed->dwSignature);
    /* MAKELONG takes the low word first, hence minor before major. Version 1.2.3 gives 0x00010002
       here and 0x00030000 for the low pair, whose last word is 0. */
    same_number("file version, high word pair", MAKELONG(minor, major), fixed->dwFileVersionMS);
    same_number("file version, low word pair", MAKELONG(0, patch), fixed->dwFileVersionLS);
    same_number("product version, high word pair", MAKELONG(minor, major), fixed->dwProductVersionMS);
    same_number("product version, low word pair", MAKELONG(0, patch), fixed->dwProductVersionLS);
    same_number("file type", strcmp(argv[4], "DLL") == 0 ? VFT_DLL : VFT_APP, fixed->dwFileType);

    same_text("FileVersion", version, string_value(info, "FileVersion"));
    same_text("ProductVersion", version, string_value(info, "ProductVersion"));
    same_text("ProductName", "zelmari", string_value(info, "ProductName"));
    same_text("OriginalFilename", original, string_value(info, "OriginalFilename"));
    same_text("CompanyName", argv[5], string_value(info, "CompanyName"));
    same_text("LegalCopyright", argv[6], string_value(info, "LegalCopyright"));
    /* The pointer size of this program picks the expected machine, so each build of the test suits
       only files of its own kind. */
    const char *machine = sizeof(void *) == 8 ? "(x64, 64-bit)" : "(x86, 32-bit)";
    const char *other = sizeof(void *) == 8 ? "x86" : "x64";
    const char *description = string_value(info, "FileDescription");
    /* The last condition rejects a text that names both machines, even if the right tag is
       present. */
    if (description && strstr(description, "zelmari") && strstr(description, machine) &&
        !strstr(description, other)) {
        passed++;
    } else {
        failed++;
        printf("FAIL: FileDescription\n  wanted: a text naming zelmari and %s, not %s\n  got:    %s\n",
               machine, other, description ? description : "(missing)");
    }

    /* Freed only now, since fixed and description point into this block; original comes from argv
       and remains valid below. */
    free(info);
    printf("%s: %d passed, %d failed\n", original, passed, failed);
    return failed == 0 ? 0 : 1;
}
