// Library frame: the value exports and the entry routine.

#include <cstring>

#include "diagdes.h"
#include "zelmari_settings.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Build settings: the two handed-out values.
static const uint8_t value_a[8] = {ZELMARI_VALUE_A_BYTES};
static const uint8_t value_b[8] = {ZELMARI_VALUE_B_BYTES};

extern "C" {

ZELMARI_API int32_t ZELMARI_CALL func4(uint8_t *out)
{
    if (out == nullptr)
        return 0;
    std::memcpy(out, value_a, sizeof value_a);
    return 1;
}

ZELMARI_API int32_t ZELMARI_CALL func5(uint8_t *out)
{
    if (out == nullptr)
        return 0;
    std::memcpy(out, value_b, sizeof value_b);
    return 1;
}

}  // extern "C"

#if defined(_WIN32)
// No initialisation and no clean-up: accept every notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif

