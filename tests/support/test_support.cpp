#include "support/test_support.h"

#include "toolkit/files.h"
#include "toolkit/paths.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <cwctype>

namespace testing_support {

namespace {

std::wstring TempRoot() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring root(buffer, length);
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
        root.pop_back();
    return root;
}

} // namespace

TempFolder::TempFolder(const std::wstring& prefix) {
    static std::atomic<unsigned> counter{0};
    const std::wstring root = TempRoot();
    for (;;) {
        path_ = root + L"\\" + prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount());
        if (::CreateDirectoryW(path_.c_str(), nullptr))
            return;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "cannot create a temporary folder below " << Narrow(root);
            return;
        }
    }
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name,
                                                     const std::optional<std::wstring>& value)
    : name_(std::move(name)) {
    const DWORD needed = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring old(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(name_.c_str(), old.data(), needed);
        old.resize(length);
        previous_ = std::move(old);
    }
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& folder) {
    wchar_t buffer[MAX_PATH] = {};
    previous_.assign(buffer, ::GetCurrentDirectoryW(MAX_PATH, buffer));
    EXPECT_TRUE(::SetCurrentDirectoryW(folder.c_str())) << "cannot make " << Narrow(folder) << " current";
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    ::SetCurrentDirectoryW(previous_.c_str());
}

namespace {
constexpr wchar_t kVendorKey[] = L"SOFTWARE\\Borland"; // the engine key's parent
}

ScopedEngineKey::ScopedEngineKey()
    : before_(ReadRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey)),
      vendorKeyBefore_(ReadRegistryTree(HKEY_LOCAL_MACHINE, kVendorKey).has_value()) {
    Remove();
}
ScopedEngineKey::~ScopedEngineKey() {
    EXPECT_TRUE(RestoreRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey, before_))
        << "cannot put the engine key back as it was";
    // Only when nothing else is in it.
    if (!vendorKeyBefore_)
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVendorKey);
}

void ScopedEngineKey::Remove() {
    RemoveEngineKey();
}

void ScopedEngineKey::SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    EXPECT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, engine::kEngineKey, name.c_str(), type, data, size))
        << "cannot write " << Narrow(name);
}

void ScopedEngineKey::SetString(const std::wstring& name, const std::wstring& value, DWORD type) {
    EXPECT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, engine::kEngineKey, name.c_str(), value, type))
        << "cannot write " << Narrow(name);
}

void ScopedEngineKey::SetLibraryFolder(const std::wstring& folder) {
    EXPECT_TRUE(SetEngineLibraryFolder(folder)) << "cannot write the engine's library folder";
}

ScopedSystemFile::ScopedSystemFile(const std::wstring& name, const std::wstring& source)
    : path_(toolkit::SystemFolder() + L"\\" + name) {
    if (source.empty()) {
        WriteFileBytes(path_, "");
    } else {
        CopyFileOrFail(source, path_);
    }
}

ScopedSystemFile::~ScopedSystemFile() {
    ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::DeleteFileW(path_.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        ADD_FAILURE() << "cannot remove " << Narrow(path_) << " from the system folder: error "
                      << ::GetLastError();
}

namespace {

// Starts the Unix program of commandLine in folder. Wine hands back no process for it to wait for:
// the caller waits for what it does.
void StartUnixProgram(const std::wstring& commandLine, const std::wstring& folder) {
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                          &startup, &info)) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << ::GetLastError();
        return;
    }
    const toolkit::UniqueHandle process(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
}

} // namespace

FolderLink::FolderLink(const std::wstring& path, const std::wstring& target) {
    const std::size_t delimiter = path.find_last_of(L'\\');
    folder_ = path.substr(0, delimiter);
    name_ = path.substr(delimiter + 1);
    if (!RunsUnderWine()) {
        std::wstring windowsTarget = target;
        std::replace(windowsTarget.begin(), windowsTarget.end(), L'/', L'\\');
        EXPECT_TRUE(::CreateSymbolicLinkW(path.c_str(), windowsTarget.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
            << "cannot make a link at " << Narrow(path) << ": error " << ::GetLastError()
            << " (it takes an elevated administrator)";
        return;
    }
    StartUnixProgram(L"/bin/ln -s -- \"" + target + L"\" \"" + name_ + L"\"", folder_);
    const bool made = WaitUntil(
        [&] {
            const DWORD attributes = ::GetFileAttributesW(path.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(made) << "no link was made at " << Narrow(path);
}

FolderLink::~FolderLink() {
    const std::wstring path = folder_ + L"\\" + name_;
    if (!RunsUnderWine()) {
        EXPECT_TRUE(::RemoveDirectoryW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND)
            << "the link at " << Narrow(path) << " stayed: error " << ::GetLastError();
        return;
    }
    StartUnixProgram(L"/bin/rm -f -- \"" + name_ + L"\"", folder_);
    EXPECT_TRUE(WaitUntil([&] { return !Exists(path); }, std::chrono::seconds(20)))
        << "the link at " << Narrow(path) << " stayed";
}

namespace {

// A Windows path as Wine's own file system names it on the Unix side (kernel32's
// wine_get_unix_file_name), or an empty text.
std::string UnixPath(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    char* name = unixFileName ? unixFileName(path.c_str()) : nullptr;
    if (!name)
        return {};
    std::string text(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

bool DriveAnswers(const std::wstring& drive) {
    return ::GetFileAttributesW((drive + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

MappedDrive::MappedDrive(std::wstring folder) : folder_(std::move(folder)) {
    const DWORD drives = ::GetLogicalDrives();
    wchar_t letter = L'M';
    while (letter < L'X' && (drives & (1u << (letter - L'A'))))
        ++letter;
    drive_ = {letter, L':'};
    if (RunsUnderWine()) {
        // The prefix's links are named in lower case, beside the one of the folder's own drive.
        const std::string ownDrive = UnixPath(folder_.substr(0, 3));
        const std::size_t links = ownDrive.rfind('/', ownDrive.size() - 2);
        if (links == std::string::npos) {
            ADD_FAILURE() << "no Unix path for " << Narrow(folder_);
            return;
        }
        link_ = ownDrive.substr(0, links + 1) + static_cast<char>(letter - L'A' + 'a') + ':';
    }
    Restore();
}

MappedDrive::~MappedDrive() {
    if (mapped_)
        Remove();
}

void MappedDrive::Remove() {
    if (RunsUnderWine()) {
        StartUnixProgram(L"/bin/rm -f -- \"" + Widen(link_) + L"\"", folder_);
    } else {
        EXPECT_TRUE(::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive_.c_str(),
                                       folder_.c_str()))
            << "cannot remove " << Narrow(drive_) << ": error " << ::GetLastError();
    }
    mapped_ = false;
    EXPECT_TRUE(WaitUntil([&] { return !DriveAnswers(drive_); }, std::chrono::seconds(20)))
        << Narrow(drive_) << " stayed";
}

void MappedDrive::Restore() {
    if (RunsUnderWine()) {
        StartUnixProgram(L"/bin/ln -sn -- \"" + Widen(UnixPath(folder_)) + L"\" \"" + Widen(link_) + L"\"",
                         folder_);
    } else {
        EXPECT_TRUE(::DefineDosDeviceW(0, drive_.c_str(), folder_.c_str()))
            << "cannot map " << Narrow(drive_) << ": error " << ::GetLastError();
    }
    mapped_ = true;
    EXPECT_TRUE(WaitUntil([&] { return DriveAnswers(drive_); }, std::chrono::seconds(20)))
        << Narrow(drive_) << " does not name " << Narrow(folder_);
}

FolderLinksInTree::FolderLinksInTree(const std::wstring& tree) {
    CreatedFolder(tree + L"\\drivers");
    WriteFileBytes(tree + L"\\drivers\\driver.txt", "driver");
    const std::wstring outside = CreatedFolder(tree.substr(0, tree.find_last_of(L'\\')) + L"\\outside");
    WriteFileBytes(outside + L"\\secret.txt", "someone else's");
    loop_.emplace(tree + L"\\drivers\\loop", L"..");
    outside_.emplace(tree + L"\\outside", L"../outside");
}

RunasVerbForControlPanelItems::RunasVerbForControlPanelItems(const std::wstring& log) {
    // The file type Wine gives ".cpl".
    std::wstring type(64, L'\0');
    LONG size = static_cast<LONG>(type.size() * sizeof(wchar_t));
    EXPECT_EQ(::RegQueryValueW(HKEY_CLASSES_ROOT, L".cpl", type.data(), &size), ERROR_SUCCESS);
    type.resize(::wcslen(type.c_str()));
    key_ = type + L"\\shell\\runas";
    // Windows has a verb of its own there, perhaps with a DelegateExecute that the shell would prefer:
    // it goes for the test's time.
    saved_ = ReadRegistryTree(HKEY_CLASSES_ROOT, key_);
    RestoreRegistryTree(HKEY_CLASSES_ROOT, key_, std::nullopt);
    const std::wstring command =
        L"\"" + StandinPath(L"helpers\\record_args.exe") + L"\" \"" + log + L"\" \"%1\"";
    EXPECT_TRUE(SetRegistryString(HKEY_CLASSES_ROOT, key_ + L"\\command", nullptr, command))
        << "cannot register the runas verb";
}

RunasVerbForControlPanelItems::~RunasVerbForControlPanelItems() {
    EXPECT_TRUE(RestoreRegistryTree(HKEY_CLASSES_ROOT, key_, saved_)) << "cannot put the runas verb back";
}

void UnloadLibrary(const wchar_t* name) {
    for (int references = 0; references < 100000; ++references) {
        const HMODULE module = ::GetModuleHandleW(name);
        if (!module || !::FreeLibrary(module))
            return;
    }
}

bool FolderInLibrarySearch(const std::wstring& folder) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"search-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L".dll";
    const std::wstring probe = toolkit::JoinPath(folder, name);
    if (!::CopyFileW(StandinPath(L"driver\\STANDINDRV.DLL").c_str(), probe.c_str(), TRUE)) {
        ADD_FAILURE() << "cannot put a probe library into " << Narrow(folder);
        return false;
    }
    const HMODULE found = ::LoadLibraryW(name.c_str());
    wchar_t path[MAX_PATH] = {};
    const std::wstring loaded(path, found ? ::GetModuleFileNameW(found, path, MAX_PATH) : 0);
    if (found)
        ::FreeLibrary(found);
    ::DeleteFileW(probe.c_str());
    return !loaded.empty() &&
           ::CompareStringOrdinal(loaded.c_str(), -1, probe.c_str(), -1, TRUE) == CSTR_EQUAL;
}

namespace loader_without_update {

namespace {

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

HMODULE WINAPI LoadLibraryExWithoutSearchFlags(LPCWSTR file, HANDLE reserved, DWORD flags) {
    Loads().push_back({file ? file : L"(null)", flags});
    if (flags & kSearchFlags) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ::LoadLibraryExW(file, reserved, flags);
}

BOOL WINAPI RecordedSetDllDirectory(LPCWSTR folder) {
    DllDirectories().push_back(folder ? folder : L"(null)");
    return ::SetDllDirectoryW(folder);
}

} // namespace

toolkit::LibraryLoader Calls() {
    toolkit::LibraryLoader loader;
    loader.loadLibraryEx = LoadLibraryExWithoutSearchFlags;
    loader.setDllDirectory = RecordedSetDllDirectory;
    return loader;
}

std::vector<Load>& Loads() {
    static std::vector<Load> loads;
    return loads;
}

std::vector<std::wstring>& DllDirectories() {
    static std::vector<std::wstring> folders;
    return folders;
}

} // namespace loader_without_update

std::wstring DllDirectory() {
    wchar_t buffer[MAX_PATH] = {};
    return std::wstring(buffer, ::GetDllDirectoryW(MAX_PATH, buffer));
}

bool RunsUnderWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool ConfigurationIsWow64() {
    return EnvironmentValue(L"BDE_TEST_WOW64") == L"1";
}

std::wstring ConfigurationSystemFolder() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH) << "the system does not name its Windows folder";
    return toolkit::JoinPath(std::wstring(windows, length),
                             ConfigurationIsWow64() ? L"syswow64" : L"system32");
}

std::wstring TestBinFolder() {
    return toolkit::ExecutableFolder();
}

std::wstring StandinPath(const std::wstring& relative) {
    return TestBinFolder() + L"standins\\" + relative;
}

DWORD StartSleeperLeftRunning(DWORD milliseconds) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring commandLine =
        L"\"" + StandinPath(L"helpers\\sleeper.exe") + L"\" " + std::to_wstring(milliseconds);
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return 0;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return info.dwProcessId;
}

std::wstring StandinEngine(const std::wstring& variant) {
    return StandinPath(variant + L"\\" + engine::kLibraryName);
}

std::wstring InstallerPath() {
    return FullPath(TestBinFolder() + L"..\\..\\bin\\BDEInstaller.exe");
}

std::wstring PayloadBesideTheTests() {
    return TestBinFolder() + L"BDE_Temp";
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    return std::wstring(buffer, length < MAX_PATH ? length : 0);
}

std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

wchar_t MissingDrive() {
    const DWORD drives = ::GetLogicalDrives();
    wchar_t letter = L'Y';
    while (letter > L'D' && (drives & (1u << (letter - L'A'))))
        --letter;
    return letter;
}

std::wstring CreatedFolder(const std::wstring& path) {
    EXPECT_TRUE(::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        << "cannot create " << Narrow(path);
    return path;
}

std::wstring AddStandinEngine(const std::wstring& folder, const std::wstring& variant) {
    CreatedFolder(folder);
    CopyFileOrFail(StandinEngine(variant), folder + L"\\" + engine::kLibraryName);
    return folder;
}

void WriteSeedNodes(const std::wstring& folder) {
    WriteFileBytes(folder + L"\\" + standin::kNodeStoreName, standin::SeedNodeStore());
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << "cannot write " << Narrow(path);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

void CopyFileOrFail(const std::wstring& from, const std::wstring& to) {
    ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE))
        << "cannot copy " << Narrow(from) << " to " << Narrow(to) << ": error " << ::GetLastError();
}

std::vector<std::string> LinesStartingWith(const std::wstring& log, const std::string& prefix) {
    std::vector<std::string> lines;
    for (std::string& line : ReadLines(log)) {
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(std::move(line));
    }
    return lines;
}

void PrintTo(const TreeEntry& entry, std::ostream* out) {
    if (entry.bytes)
        *out << "file \"" << *entry.bytes << "\"";
    else
        *out << "folder";
    if (entry.attributes)
        *out << " with attributes " << entry.attributes;
}

Tree Snapshot(const std::wstring& folder) {
    Tree tree;
    ForEachEntry(folder, [&](const std::wstring& relative, const WIN32_FIND_DATAW& found) {
        const DWORD attributes = found.dwFileAttributes & kTreeAttributes;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            tree[relative] = {std::nullopt, attributes};
        else
            tree[relative] = {ReadFileBytes(folder + L"\\" + relative), attributes};
    });
    return tree;
}

Tree ConfigurationEntries(const std::wstring& engineFolder) {
    Tree entries;
    for (auto& [relative, entry] : Snapshot(engineFolder)) {
        if (Lower(relative).rfind(L"idapi32.cfg", 0) == 0)
            entries[relative] = entry;
    }
    return entries;
}

ChildProcess::ChildProcess(const std::wstring& commandLine, const std::wstring& workingFolder) {
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << ::GetLastError();
        return;
    }
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 10000);
    }
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    return process_ &&
           ::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

DWORD ChildProcess::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (process_)
        ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

void PressKey(BYTE key) {
    const auto scan = static_cast<BYTE>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    ::keybd_event(key, scan, 0, 0);
    ::keybd_event(key, scan, KEYEVENTF_KEYUP, 0);
}

namespace {

// Probes every handle value this process could hold. Asking the system for its whole handle list
// instead crashes Wine 8's server while other processes start and end, as they do in a parallel run.
DWORD HandleCountByProbing() {
    constexpr std::uintptr_t kLastProbed = 4 * 4096; // far beyond what a test process holds
    DWORD count = 0;
    for (std::uintptr_t value = 4; value <= kLastProbed; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

} // namespace

DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    // Wine answers GetProcessHandleCount with 0 whatever is open.
    return count != 0 ? count : HandleCountByProbing();
}

} // namespace testing_support
