#include "toolkit/library_loader.h"

#include "toolkit/paths.h"

#include <utility>

namespace toolkit {

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    // Both calls are there from Windows XP on; the second names no folder on a 32-bit Windows.
    const UINT length = RunsUnderWow64() ? ::GetSystemWow64DirectoryW(buffer, MAX_PATH)
                                         : ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::wstring folder(buffer, length);
    if (folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

LibraryLoader LibraryLoader::System() {
    LibraryLoader loader;
    loader.loadLibraryEx = ::LoadLibraryExW;
    loader.setDllDirectory = ::SetDllDirectoryW;
    // Already loaded in every process: asking for its handle loads nothing.
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return loader;
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        ::GetProcAddress(kernel, "SetDefaultDllDirectories"));
    const auto add = reinterpret_cast<AddDllDirectoryFunction>(::GetProcAddress(kernel, "AddDllDirectory"));
    const auto remove =
        reinterpret_cast<RemoveDllDirectoryFunction>(::GetProcAddress(kernel, "RemoveDllDirectory"));
    if (setDefault && add && remove) {
        loader.setDefaultDllDirectories = setDefault;
        loader.addDllDirectory = add;
        loader.removeDllDirectory = remove;
    }
    return loader;
}

void RestrictLibrarySearch(const LibraryLoader& loader) {
    // Not LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: it includes the program's folder.
    if (loader.HasSearchFlags() &&
        loader.setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS))
        return;
    loader.setDllDirectory(L"");
}

LibraryWithSearchFolder::LibraryWithSearchFolder(const std::wstring& path, const LibraryLoader& loader)
    : loader_(loader) {
    // The folder goes into the search before the library loads, so that its start-up finds it too.
    const std::wstring folder = FolderOf(path);
    if (loader_.HasSearchFlags()) {
        folder_ = loader_.addDllDirectory(folder.c_str());
        module_ = loader_.loadLibraryEx(path.c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        // The flags are refused here: the library's own folder serves its imports instead.
        namesDllDirectory_ = true;
        loader_.setDllDirectory(folder.c_str());
        module_ = loader_.loadLibraryEx(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!module_) {
        // The loader's error is the one to tell; taking the folder out again must not replace it.
        const DWORD error = ::GetLastError();
        reset();
        ::SetLastError(error);
    }
}

LibraryWithSearchFolder::LibraryWithSearchFolder(LibraryWithSearchFolder&& other) noexcept
    : loader_(other.loader_), module_(std::exchange(other.module_, nullptr)),
      folder_(std::exchange(other.folder_, nullptr)),
      namesDllDirectory_(std::exchange(other.namesDllDirectory_, false)) {}

LibraryWithSearchFolder& LibraryWithSearchFolder::operator=(LibraryWithSearchFolder&& other) noexcept {
    if (this != &other) {
        reset();
        loader_ = other.loader_;
        module_ = std::exchange(other.module_, nullptr);
        folder_ = std::exchange(other.folder_, nullptr);
        namesDllDirectory_ = std::exchange(other.namesDllDirectory_, false);
    }
    return *this;
}

void LibraryWithSearchFolder::reset() {
    if (module_)
        ::FreeLibrary(std::exchange(module_, nullptr));
    if (folder_)
        loader_.removeDllDirectory(std::exchange(folder_, nullptr));
    if (std::exchange(namesDllDirectory_, false))
        loader_.setDllDirectory(L"");
}

void LibraryWithSearchFolder::KeepForever() {
    module_ = nullptr;
    folder_ = nullptr;
    namesDllDirectory_ = false;
}

SystemLibrary::SystemLibrary(const wchar_t* fileName, const LibraryLoader& loader) {
    const std::wstring folder = SystemFolder();
    if (folder.empty())
        return;
    const std::wstring path = JoinPath(folder, fileName);
    // Its own imports come from the system folder too.
    module_.reset(loader.loadLibraryEx(path.c_str(), nullptr,
                                       loader.HasSearchFlags() ? LOAD_LIBRARY_SEARCH_SYSTEM32
                                                               : LOAD_WITH_ALTERED_SEARCH_PATH));
}

} // namespace toolkit
