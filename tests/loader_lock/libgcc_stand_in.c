/* Stands in for libgcc_s_dw2-1.dll: counts the calls that a module's
 * start-up code makes to register and deregister its unwind tables. */
#include <windows.h>

static volatile LONG registered, deregistered;

__declspec(dllexport) void __register_frame_info(const void *begin, void *object)
{
    (void)begin;
    (void)object;
    InterlockedIncrement(&registered);
}

__declspec(dllexport) void *__deregister_frame_info(const void *begin)
{
    (void)begin;
    InterlockedIncrement(&deregistered);
    return NULL;
}

__declspec(dllexport) void stand_in_counts(LONG *registers, LONG *deregisters)
{
    *registers = registered;
    *deregisters = deregistered;
}
