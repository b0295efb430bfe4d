#include "engine_version.h"

#include "engine/engine_registry.h"
#include "toolkit/files.h"
#include "toolkit/library_loader.h"

#include <windows.h>

#include <string>
#include <vector>

namespace engine {

namespace {

// The version-resource calls, bound from the system folder's version.dll. It is not a KnownDLL, so
// importing it would let a copy beside the program run with administrator rights before the first
// line of ours.
struct VersionCalls {
    VersionCalls() {
        bound = library.Bind(getSize, "GetFileVersionInfoSizeW") &&
                library.Bind(getInfo, "GetFileVersionInfoW") && library.Bind(queryValue, "VerQueryValueW");
    }

    toolkit::SystemLibrary library{L"version.dll"};
    decltype(&::GetFileVersionInfoSizeW) getSize = nullptr;
    decltype(&::GetFileVersionInfoW) getInfo = nullptr;
    decltype(&::VerQueryValueW) queryValue = nullptr;
    bool bound = false;
};

} // namespace

std::wstring GetBdeVersion() {
    const std::wstring folder = ReadLibraryFolder();
    if (folder.empty())
        return {};
    // As stored, not joined: a trailing delimiter doubles, a list of folders names no file.
    const std::wstring path = folder + L"\\" + kLibraryName;
    if (!toolkit::FileExists(path))
        return {};
    return GetFileVersionString(path);
}

std::wstring GetFileVersionString(const std::wstring& path) {
    const VersionCalls version;
    if (!version.bound)
        return {};
    DWORD ignored = 0;
    const DWORD size = version.getSize(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<BYTE> information(size);
    if (!version.getInfo(path.c_str(), 0, size, information.data()))
        return {};

    void* block = nullptr;
    UINT length = 0;
    if (!version.queryValue(information.data(), L"\\", &block, &length) || block == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    // The system's formatter: the C runtime's would add its whole printf to the program.
    wchar_t text[4 * 5 + 3 + 1] = {};
    const int written =
        ::wsprintfW(text, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    return std::wstring(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

} // namespace engine
