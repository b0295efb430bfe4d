// An installer library whose registration fails, as an installer that cannot install does: regsvr32
// then ends with 5. When a test asks for it, it first shows the installer's dialog, as one that fails
// late does.
#include "standins/installer/installer_dialog.h"

#include <windows.h>

#include <olectl.h>

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    standin::installer::ShowDialogIfAsked();
    return SELFREG_E_CLASS;
}
