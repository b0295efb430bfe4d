// file_holder.exe <file> <read-write|none> <log>: holds a file open, as a program that has it in use
// does, until it is ended.
#include "standins/standin_protocol.h"
#include "support/text_io.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc != 4)
        return 2;
    const std::wstring sharing = __wargv[2];
    if (sharing != L"read-write" && sharing != L"none")
        return 2;
    // Never delete sharing: the file can be neither renamed nor deleted while it is held.
    const DWORD share = sharing == L"read-write" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    const toolkit::UniqueFileHandle file(::CreateFileW(__wargv[1], GENERIC_READ | GENERIC_WRITE, share,
                                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                       nullptr));
    if (!file)
        return 3;
    testing_support::AppendLine(__wargv[3], "ready");
    ::Sleep(standin::kFileHolderLifetimeMs);
    testing_support::AppendLine(__wargv[3], "done");
    return 0;
}
