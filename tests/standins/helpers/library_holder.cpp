// library_holder.exe <library> <log>: keeps a library loaded, as a program that runs the engine does,
// until it is ended.
#include "standins/standin_protocol.h"
#include "support/text_io.h"
#include "toolkit/handles.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc != 3)
        return 2;
    const toolkit::UniqueModule library(::LoadLibraryW(__wargv[1]));
    if (!library)
        return 3;
    testing_support::AppendLine(__wargv[2], "ready");
    ::Sleep(standin::kLibraryHolderLifetimeMs);
    testing_support::AppendLine(__wargv[2], "done");
    return 0;
}
