// A library that loads but cannot be registered: it has no DllRegisterServer.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) {
    return TRUE;
}
