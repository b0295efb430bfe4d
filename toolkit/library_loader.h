#pragma once
// Loading libraries without ever looking in the program's folder or the current folder: the tool runs
// with administrator rights, often from a folder that others can write to (a download folder, a
// stick, a share), and Windows looks there first for any library that is not one of its KnownDLLs.

#include "toolkit/handles.h"

#include <windows.h>

#include <string>

namespace toolkit {

// Whether this 32-bit program runs under WOW64, on a 64-bit Windows (x64 or ARM64).
bool RunsUnderWow64();

// The folder of this program's kind of system files, the 32-bit ones, without a trailing delimiter,
// by a path that names that folder in every process's view; empty when the system cannot name it.
// Under WOW64 that is SysWOW64: System32 means it only for this process, whose accesses the system
// redirects there, while a 64-bit process, such as the elevated Control Panel host that starts an
// applet, reads the 64-bit System32. Elsewhere it is System32.
std::wstring SystemFolder();

// The loader's calls that decide where libraries are looked for. SetDefaultDllDirectories,
// AddDllDirectory and RemoveDllDirectory, and with them the LOAD_LIBRARY_SEARCH_* flags, came to
// Windows 7 with its loader update (KB2533623): they are looked up at run time, because importing
// them would keep the program from starting on a Windows 7 without it. Held by value, so that a
// test can hand over the calls of such a system.
struct LibraryLoader {
    using LoadLibraryExFunction = HMODULE(WINAPI*)(LPCWSTR file, HANDLE reserved, DWORD flags);
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR folder);
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD flags);
    using AddDllDirectoryFunction = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR folder);
    using RemoveDllDirectoryFunction = BOOL(WINAPI*)(DLL_DIRECTORY_COOKIE cookie);

    LoadLibraryExFunction loadLibraryEx = nullptr;
    SetDllDirectoryFunction setDllDirectory = nullptr;
    // The three calls of the loader update: all of them, or none.
    SetDefaultDllDirectoriesFunction setDefaultDllDirectories = nullptr;
    AddDllDirectoryFunction addDllDirectory = nullptr;
    RemoveDllDirectoryFunction removeDllDirectory = nullptr;

    // This system's loader.
    static LibraryLoader System();

    // Whether LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_* flags. Microsoft's documented test for
    // that is whether AddDllDirectory exists.
    bool HasSearchFlags() const { return addDllDirectory != nullptr; }
};

// For start-up, before anything else is loaded: no later load by bare name, the program's own or a
// system library's, looks in the program's folder or the current folder; the system folder and the
// folders added with AddDllDirectory serve instead. Without the loader update only the current
// folder can be taken out of the search.
void RestrictLibrarySearch(const LibraryLoader& loader = LibraryLoader::System());

// A library loaded by its full path whose own folder serves the library's own loads by bare name
// (an engine's drivers) for as long as it stays loaded: added to the search with AddDllDirectory,
// or without the loader update named with SetDllDirectoryW, which names no folder again afterwards.
// Without the update there is one such folder per process: a second library replaces the first's.
class LibraryWithSearchFolder {
  public:
    LibraryWithSearchFolder() = default;
    // Loads path, a full path; an empty object when the library cannot be loaded, with the loader's
    // error as the thread's last error.
    LibraryWithSearchFolder(const std::wstring& path, const LibraryLoader& loader);
    LibraryWithSearchFolder(LibraryWithSearchFolder&& other) noexcept;
    LibraryWithSearchFolder& operator=(LibraryWithSearchFolder&& other) noexcept;
    LibraryWithSearchFolder(const LibraryWithSearchFolder&) = delete;
    LibraryWithSearchFolder& operator=(const LibraryWithSearchFolder&) = delete;
    ~LibraryWithSearchFolder() { reset(); }

    HMODULE get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }

    // Unloads the library, then takes its folder out of the search.
    void reset();
    // Leaves the library loaded, and its folder in the search, for the rest of the process.
    void KeepForever();

  private:
    LibraryLoader loader_;
    HMODULE module_ = nullptr;
    DLL_DIRECTORY_COOKIE folder_ = nullptr; // with the loader update
    bool namesDllDirectory_ = false;        // without it
};

// A library of the system folder, loaded by its full path, for calls the program must not import:
// the program's folder is searched first for an imported library that is not a KnownDLL.
class SystemLibrary {
  public:
    explicit SystemLibrary(const wchar_t* fileName, const LibraryLoader& loader = LibraryLoader::System());

    explicit operator bool() const { return static_cast<bool>(module_); }

    // Points entry, typed as the call it stands for, at the export of that name; false (and
    // nullptr) when the library or the export is missing.
    template <typename Function> bool Bind(Function& entry, const char* name) const {
        entry = module_ ? reinterpret_cast<Function>(::GetProcAddress(module_.get(), name)) : nullptr;
        return entry != nullptr;
    }

  private:
    UniqueModule module_;
};

} // namespace toolkit
