#include "bundle/machine.h"

#include "engine/engine_registry.h"
#include "support/folder_tree.h"
#include "toolkit/handles.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <cstring>

namespace bundle {

namespace {

using testing_support::Exists;
using testing_support::ReadRegistryTree;
using testing_support::RestoreRegistryTree;

bool UnderWow64() {
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

// The engine folder as the program names it: %CommonProgramFiles%, the 32-bit programs' on a 64-bit
// Windows, as this 32-bit process has it.
std::wstring EngineFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length =
        ::ExpandEnvironmentStringsW(L"%CommonProgramFiles%\\Borland Shared\\BDE", buffer, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? std::wstring(buffer) : std::wstring();
}

// The engine key's parent.
constexpr wchar_t kVendorKey[] = L"SOFTWARE\\Borland";

// The files the tests put into the system folder: the stand-in engine and its driver, and an applet.
constexpr const wchar_t* kSystemFiles[] = {engine::kLibraryName, L"STANDINDRV.DLL", L"bdeadmin.cpl"};
// Those of them that an installed engine brings.
constexpr const wchar_t* kEngineSystemFiles[] = {engine::kLibraryName, L"bdeadmin.cpl"};

// The key of the "runas" verb for the file type of ".cpl" below HKEY_CLASSES_ROOT; empty when the
// system names no file type.
std::wstring RunasVerbKey() {
    wchar_t type[128] = {};
    LONG size = sizeof type;
    if (::RegQueryValueW(HKEY_CLASSES_ROOT, L".cpl", type, &size) != ERROR_SUCCESS || type[0] == L'\0')
        return {};
    return std::wstring(type) + L"\\shell\\runas";
}

std::wstring WindowsVersion() {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // GetVersionExW answers what the program's manifest claims; the kernel's own call the truth.
    const auto getVersion = reinterpret_cast<RtlGetVersionFunction>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!getVersion || getVersion(&version) != 0)
        return L"Windows (version unknown)";
    return L"Windows " + std::to_wstring(version.dwMajorVersion) + L"." +
           std::to_wstring(version.dwMinorVersion) + L"." + std::to_wstring(version.dwBuildNumber);
}

std::wstring Processor() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return L"x64";
    case PROCESSOR_ARCHITECTURE_ARM64:
        return L"ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
        return L"x86";
    default:
        return L"processor " + std::to_wstring(info.wProcessorArchitecture);
    }
}

// Wine's version when Wine runs this program; empty on Windows.
std::wstring WineVersion() {
    using WineGetVersionFunction = const char*(CDECL*)();
    const auto getVersion = reinterpret_cast<WineGetVersionFunction>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"));
    if (!getVersion)
        return {};
    const char* version = getVersion();
    return std::wstring(version, version + std::strlen(version));
}

} // namespace

std::vector<Setting> MachineFacts() {
    return {{L"BDE_TEST_WOW64", UnderWow64() ? L"1" : L"0"},
            {L"BDE_TEST_ANSI_CODE_PAGE", std::to_wstring(::GetACP())}};
}

std::wstring DescribeMachine() {
    std::wstring text = WindowsVersion() + L" on " + Processor() +
                        (UnderWow64() ? L", 32-bit programs under WOW64" : L", 32-bit") +
                        L"; ANSI code page " + std::to_wstring(::GetACP()) + L", OEM code page " +
                        std::to_wstring(::GetOEMCP()) + L", user language " +
                        std::to_wstring(::GetUserDefaultUILanguage());
    const std::wstring wine = WineVersion();
    if (!wine.empty())
        text += L"; under Wine " + wine;
    return text;
}

bool RunsElevated() {
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    // Under UAC the administrators' group of a token that is not elevated is for denying only, and
    // CheckTokenMembership does not count it.
    return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
           ::CheckTokenMembership(nullptr, sid, &member) && member;
}

std::vector<std::wstring> InstalledEngineTraces() {
    std::vector<std::wstring> traces;
    toolkit::UniqueKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, engine::kEngineKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                        key.put()) == ERROR_SUCCESS &&
        ::RegQueryValueExW(key.get(), engine::kLibraryPathValue, nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS)
        traces.push_back(L"the value " + std::wstring(engine::kLibraryPathValue) +
                         L" in HKEY_LOCAL_MACHINE\\" + engine::kEngineKey + L" (the registry's 32-bit view)");
    const std::wstring engineFolder = EngineFolder();
    const std::wstring engineLibrary = toolkit::JoinPath(engineFolder, engine::kLibraryName);
    if (!engineFolder.empty() && Exists(engineLibrary))
        traces.push_back(engineLibrary);
    const std::wstring systemFolder = toolkit::SystemFolder();
    for (const wchar_t* name : kEngineSystemFiles) {
        const std::wstring path = toolkit::JoinPath(systemFolder, name);
        if (!systemFolder.empty() && Exists(path))
            traces.push_back(path);
    }
    return traces;
}

MachineState::MachineState()
    : engineKey_(ReadRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey)),
      vendorKeyExisted_(ReadRegistryTree(HKEY_LOCAL_MACHINE, kVendorKey).has_value()),
      engineFolder_(EngineFolder()), verbKey_(RunasVerbKey()) {
    engineFolderExisted_ = Exists(engineFolder_);
    sharedFolderExisted_ = Exists(toolkit::FolderOf(engineFolder_));
    const std::wstring systemFolder = toolkit::SystemFolder();
    for (const wchar_t* name : kSystemFiles) {
        const std::wstring path = toolkit::JoinPath(systemFolder, name);
        systemFiles_.push_back({path, Exists(path)});
    }
    if (!verbKey_.empty())
        verb_ = ReadRegistryTree(HKEY_CLASSES_ROOT, verbKey_);
}

std::vector<std::wstring> MachineState::Restore() const {
    std::vector<std::wstring> done;
    const auto report = [&](bool worked, const std::wstring& what) {
        done.push_back((worked ? L"" : L"could not be undone: ") + what);
    };
    if (ReadRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey) != engineKey_)
        report(RestoreRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey, engineKey_),
               std::wstring(engineKey_ ? L"put back as it was: " : L"removed: ") + L"HKEY_LOCAL_MACHINE\\" +
                   engine::kEngineKey);
    // Its parent goes too when the tests made it and nothing else is in it.
    if (!vendorKeyExisted_ && ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVendorKey) == ERROR_SUCCESS)
        done.push_back(L"removed: HKEY_LOCAL_MACHINE\\" + std::wstring(kVendorKey));
    if (!engineFolder_.empty() && !engineFolderExisted_ && Exists(engineFolder_)) {
        testing_support::RemoveTree(engineFolder_);
        report(!Exists(engineFolder_), L"removed: " + engineFolder_);
    }
    const std::wstring shared = toolkit::FolderOf(engineFolder_);
    if (!shared.empty() && !sharedFolderExisted_ && Exists(shared))
        report(::RemoveDirectoryW(shared.c_str()) != FALSE, L"removed: " + shared);
    for (const SystemFile& file : systemFiles_) {
        if (file.existed || !Exists(file.path))
            continue;
        ::SetFileAttributesW(file.path.c_str(), FILE_ATTRIBUTE_NORMAL);
        report(::DeleteFileW(file.path.c_str()) != FALSE, L"removed: " + file.path);
    }
    if (!verbKey_.empty() && ReadRegistryTree(HKEY_CLASSES_ROOT, verbKey_) != verb_)
        report(RestoreRegistryTree(HKEY_CLASSES_ROOT, verbKey_, verb_),
               std::wstring(verb_ ? L"put back as it was: " : L"removed: ") + L"HKEY_CLASSES_ROOT\\" +
                   verbKey_);
    return done;
}

} // namespace bundle
