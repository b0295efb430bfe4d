// A driver library of the stand-in engine: nothing but its name and its place on disk, which is what
// the engine's search for it tests (see standin_protocol.h, kEngineDriverVariable).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH)
        ::DisableThreadLibraryCalls(module);
    return TRUE;
}
