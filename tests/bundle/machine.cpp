#include "bundle/machine.h"

#include "engine/engine_install.h"
#include "engine/engine_registry.h"
#include "engine/folder_copy.h"
#include "support/folder_tree.h"
#include "toolkit/handles.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace bundle {

namespace {

using testing_support::Exists;
using testing_support::KeySecurityText;
using testing_support::ReadRegistryTree;
using testing_support::RestoreRegistryTree;
using testing_support::SetKeySecurityText;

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

// path and every key below it, as tree holds them, each before its subkeys.
void ForEachKey(const std::wstring& path, const testing_support::RegistryTree& tree,
                const std::function<void(const std::wstring&)>& visit) {
    visit(path);
    for (const auto& [name, subtree] : tree.keys)
        ForEachKey(path + L"\\" + name, subtree, visit);
}

// The entries directly inside folder, by their paths.
std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> entries;
    WIN32_FIND_DATAW found{};
    const toolkit::UniqueFind search(::FindFirstFileW(toolkit::JoinPath(folder, L"*").c_str(), &found));
    if (!search)
        return entries;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(toolkit::JoinPath(folder, name));
    } while (::FindNextFileW(search.get(), &found));
    return entries;
}

// The privileges that let the runner give a key back its owner, take it over whatever its access
// list, and read and write its audit list.
void EnableRestorePrivileges() {
    for (const wchar_t* name : {SE_RESTORE_NAME, SE_BACKUP_NAME, SE_TAKE_OWNERSHIP_NAME, SE_SECURITY_NAME})
        testing_support::EnablePrivilege(name);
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
    return {{L"BDE_TEST_WOW64", toolkit::RunsUnderWow64() ? L"1" : L"0"},
            {L"BDE_TEST_ANSI_CODE_PAGE", std::to_wstring(::GetACP())}};
}

std::wstring DescribeMachine() {
    std::wstring text = WindowsVersion() + L" on " + Processor() +
                        (toolkit::RunsUnderWow64() ? L", 32-bit programs under WOW64" : L", 32-bit") +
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
    // Whatever an engine folder holds may be an administrator's: a removed engine leaves its
    // configuration (IDAPI32.CFG, with the aliases) behind, and the tests rename or overwrite it.
    const std::wstring engineFolder = engine::EngineFolder();
    if (!engineFolder.empty()) {
        for (const std::wstring& entry : FolderEntries(engineFolder))
            traces.push_back(entry);
    }
    const std::wstring systemFolder = toolkit::SystemFolder();
    for (const wchar_t* name : kEngineSystemFiles) {
        const std::wstring path = toolkit::JoinPath(systemFolder, name);
        if (!systemFolder.empty() && Exists(path))
            traces.push_back(path);
    }
    return traces;
}

MachineSnapshot ReadMachine() {
    EnableRestorePrivileges();
    MachineSnapshot machine;
    machine.engineKey = ReadRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey);
    machine.vendorKeyExisted = ReadRegistryTree(HKEY_LOCAL_MACHINE, kVendorKey).has_value();
    machine.engineFolder = engine::EngineFolder();
    machine.engineFolderExisted = Exists(machine.engineFolder);
    machine.sharedFolderExisted = Exists(toolkit::FolderOf(machine.engineFolder));
    const std::wstring systemFolder = toolkit::SystemFolder();
    for (const wchar_t* name : kSystemFiles) {
        const std::wstring path = toolkit::JoinPath(systemFolder, name);
        machine.systemFiles.push_back({path, Exists(path)});
    }
    machine.verbKey = RunasVerbKey();
    if (!machine.verbKey.empty())
        machine.verb = ReadRegistryTree(HKEY_CLASSES_ROOT, machine.verbKey);
    if (machine.verb)
        ForEachKey(machine.verbKey, *machine.verb, [&](const std::wstring& path) {
            // Without the right to manage auditing the audit list is not read, and so not put back.
            MachineSnapshot::KeySecurity key{path, KeySecurityText(HKEY_CLASSES_ROOT, path, true), true};
            if (key.security.empty())
                key = {path, KeySecurityText(HKEY_CLASSES_ROOT, path), false};
            machine.verbSecurity.push_back(std::move(key));
        });
    return machine;
}

std::vector<std::wstring> MachineState::Compare(bool putBack) const {
    std::vector<std::wstring> lines;
    // Each difference: put back when asked, and told as done, or as not undone.
    const auto differs = [&](const std::wstring& what, const std::function<bool()>& undo) {
        lines.push_back((putBack && undo() ? L"" : kNotUndone) + what);
    };
    if (ReadRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey) != before_.engineKey)
        differs(
            std::wstring(before_.engineKey ? L"put back as it was: " : L"removed: ") +
                L"HKEY_LOCAL_MACHINE\\" + engine::kEngineKey,
            [&] { return RestoreRegistryTree(HKEY_LOCAL_MACHINE, engine::kEngineKey, before_.engineKey); });
    // Its parent goes too when the tests made it and nothing else is in it.
    if (!before_.vendorKeyExisted && ReadRegistryTree(HKEY_LOCAL_MACHINE, kVendorKey))
        differs(L"removed: HKEY_LOCAL_MACHINE\\" + std::wstring(kVendorKey),
                [&] { return ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVendorKey) == ERROR_SUCCESS; });
    if (!before_.engineFolder.empty() && !before_.engineFolderExisted && Exists(before_.engineFolder)) {
        differs(L"removed: " + before_.engineFolder, [&] {
            testing_support::RemoveTree(before_.engineFolder);
            return !Exists(before_.engineFolder);
        });
    } else if (before_.engineFolderExisted && !Exists(before_.engineFolder)) {
        differs(L"made again, empty: " + before_.engineFolder, [&] {
            engine::CreateFolderTree(before_.engineFolder);
            return Exists(before_.engineFolder);
        });
    } else if (before_.engineFolderExisted) {
        // It was there and empty, or the runner would have refused the machine: it stays, emptied.
        for (const std::wstring& entry : FolderEntries(before_.engineFolder)) {
            differs(L"removed: " + entry, [&] {
                testing_support::RemoveTree(entry);
                return !Exists(entry);
            });
        }
    }
    const std::wstring shared = toolkit::FolderOf(before_.engineFolder);
    if (!shared.empty() && !before_.sharedFolderExisted && Exists(shared))
        differs(L"removed: " + shared, [&] { return ::RemoveDirectoryW(shared.c_str()) != FALSE; });
    for (const MachineSnapshot::SystemFile& file : before_.systemFiles) {
        if (file.existed || !Exists(file.path))
            continue;
        differs(L"removed: " + file.path, [&] {
            ::SetFileAttributesW(file.path.c_str(), FILE_ATTRIBUTE_NORMAL);
            return ::DeleteFileW(file.path.c_str()) != FALSE;
        });
    }
    if (!before_.verbKey.empty()) {
        const auto securityNow = [](const MachineSnapshot::KeySecurity& key) {
            return KeySecurityText(HKEY_CLASSES_ROOT, key.path, key.auditList);
        };
        const bool valuesDiffer = ReadRegistryTree(HKEY_CLASSES_ROOT, before_.verbKey) != before_.verb;
        const bool securityDiffers = std::any_of(
            before_.verbSecurity.begin(), before_.verbSecurity.end(),
            [&](const MachineSnapshot::KeySecurity& key) { return securityNow(key) != key.security; });
        const bool auditListsRead =
            std::all_of(before_.verbSecurity.begin(), before_.verbSecurity.end(),
                        [](const MachineSnapshot::KeySecurity& key) { return key.auditList; });
        const wchar_t* const asItWas =
            auditListsRead ? L"put back as it was, with its owner, access list and audit list: "
                           : L"put back as it was, with its owner and access list (its audit list, "
                             L"which the runner could not read, as the tests left it): ";
        if (valuesDiffer || securityDiffers)
            differs(std::wstring(before_.verb ? asItWas : L"removed: ") + L"HKEY_CLASSES_ROOT\\" +
                        before_.verbKey,
                    [&] {
                        bool done = !valuesDiffer ||
                                    RestoreRegistryTree(HKEY_CLASSES_ROOT, before_.verbKey, before_.verb);
                        // Each subkey before its parent, whose access list may shut the runner out.
                        for (auto key = before_.verbSecurity.rbegin(); key != before_.verbSecurity.rend();
                             ++key) {
                            if (securityNow(*key) != key->security)
                                done &= SetKeySecurityText(HKEY_CLASSES_ROOT, key->path, key->security,
                                                           key->auditList);
                        }
                        return done;
                    });
    }
    return lines;
}

TakenMachine::TakenMachine(MachineSnapshot before, void (*tell)(const std::vector<std::wstring>&))
    : before_(std::move(before)), tell_(tell) {
    EnableRestorePrivileges();
}

TakenMachine::~TakenMachine() {
    const std::vector<std::wstring> lines = PutBack();
    if (!lines.empty() && tell_)
        tell_(lines);
}

std::vector<std::wstring> TakenMachine::PutBack() {
    ::AcquireSRWLockExclusive(&lock_);
    if (released_) {
        ::ReleaseSRWLockExclusive(&lock_);
        return {};
    }
    std::vector<std::wstring> lines = before_.Restore();
    // Checked: what still differs stays as the tests made it.
    for (const std::wstring& left : before_.Differences()) {
        if (std::find(lines.begin(), lines.end(), left) == lines.end())
            lines.push_back(left);
    }
    leftChanged_ |= std::any_of(lines.begin(), lines.end(),
                                [](const std::wstring& line) { return line.rfind(kNotUndone, 0) == 0; });
    ::ReleaseSRWLockExclusive(&lock_);
    return lines;
}

void TakenMachine::Release() {
    ::AcquireSRWLockExclusive(&lock_);
    released_ = true;
    ::ReleaseSRWLockExclusive(&lock_);
}

bool TakenMachine::LeftChanged() const {
    ::AcquireSRWLockShared(&lock_);
    const bool left = leftChanged_;
    ::ReleaseSRWLockShared(&lock_);
    return left;
}

} // namespace bundle
