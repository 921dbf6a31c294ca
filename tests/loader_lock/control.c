/* A DLL linked the default way, with gcc's start-up files: the host's proof
 * that the stand-in sees what such start-up code does. */
__declspec(dllexport) int control_value(void)
{
    return 7;
}
