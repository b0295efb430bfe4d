// An installer library whose registration fails, as an installer that cannot install does: regsvr32
// then ends with 5.
#include <windows.h>

#include <olectl.h>

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    return SELFREG_E_CLASS;
}
