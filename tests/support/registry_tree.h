#pragma once
// A registry key with everything below it, read into memory and written back: what a test or the
// bundle's runner takes away from the machine for a while is put back as it was. Header-only and free
// of the test framework, so that the runner shares it with the tests.

#include "support/security_text.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <sddl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct RegistryTree {
    struct Value {
        std::wstring name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        bool operator==(const Value&) const = default;
    };
    std::vector<Value> values;
    std::vector<std::pair<std::wstring, RegistryTree>> keys;
    bool operator==(const RegistryTree&) const = default;
};

namespace registry_tree_detail {

inline RegistryTree Read(HKEY key) {
    RegistryTree tree;
    DWORD longestName = 0, longestData = 0, longestKey = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longestKey, nullptr, nullptr,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return tree;
    for (DWORD index = 0;; ++index) {
        std::wstring name(longestName + 1, L'\0');
        std::vector<BYTE> data(longestData);
        DWORD nameLength = longestName + 1, size = longestData, type = REG_NONE;
        if (::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS)
            break;
        name.resize(nameLength);
        data.resize(size);
        tree.values.push_back({std::move(name), type, std::move(data)});
    }
    for (DWORD index = 0;; ++index) {
        std::wstring name(longestKey + 1, L'\0');
        DWORD nameLength = longestKey + 1;
        if (::RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        name.resize(nameLength);
        toolkit::UniqueKey subkey;
        if (::RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, subkey.put()) == ERROR_SUCCESS)
            tree.keys.emplace_back(name, Read(subkey.get()));
    }
    return tree;
}

inline bool Write(HKEY parent, const std::wstring& path, const RegistryTree& tree) {
    toolkit::UniqueKey key;
    if (::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool written = true;
    for (const auto& value : tree.values)
        written &= ::RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                    static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
    for (const auto& [name, subtree] : tree.keys)
        written &= Write(key.get(), name, subtree);
    return written;
}

} // namespace registry_tree_detail

// The key at path below root with its values and subkeys; nullopt when there is no such key.
inline std::optional<RegistryTree> ReadRegistryTree(HKEY root, const std::wstring& path) {
    toolkit::UniqueKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    return registry_tree_detail::Read(key.get());
}

// Makes the key at path what tree says: removed with everything below it, then, unless tree is
// nullopt, written anew. True when that worked.
inline bool RestoreRegistryTree(HKEY root, const std::wstring& path,
                                const std::optional<RegistryTree>& tree) {
    ::RegDeleteTreeW(root, path.c_str());
    const LONG removed = ::RegDeleteKeyW(root, path.c_str());
    if (!tree)
        return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
    return registry_tree_detail::Write(root, path, *tree);
}

inline constexpr SECURITY_INFORMATION kKeySecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Enables one of this process's privileges (SE_SECURITY_NAME, SE_RESTORE_NAME, ...); false when its
// token does not hold it.
inline bool EnablePrivilege(const wchar_t* name) {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened))
        return false;
    const toolkit::UniqueHandle token(opened);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges succeeds for a privilege the token lacks, and says so only in the last error.
    return ::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
           ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) &&
           ::GetLastError() == ERROR_SUCCESS;
}

// The key's owner, group and access list in the system's text form (SDDL), with auditList its audit
// list too, which takes the right to manage auditing (SE_SECURITY_NAME, enabled); empty when they
// cannot be read. Values and subkeys put back do not bring them back: a key made anew has the default
// ones.
inline std::wstring KeySecurityText(HKEY root, const std::wstring& path, bool auditList = false) {
    const SECURITY_INFORMATION what = kKeySecurity | (auditList ? SACL_SECURITY_INFORMATION : 0);
    toolkit::UniqueKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL | (auditList ? ACCESS_SYSTEM_SECURITY : 0),
                        key.put()) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    ::RegGetKeySecurity(key.get(), what, nullptr, &size);
    std::vector<BYTE> descriptor(size);
    if (size == 0 || ::RegGetKeySecurity(key.get(), what, descriptor.data(), &size) != ERROR_SUCCESS)
        return {};
    return SecurityText(descriptor.data(), what);
}

// Gives the key that owner, group and access list, with auditList that audit list too (none when
// security names none). Takes the privileges to restore, to take ownership and, for the audit list,
// to manage auditing, enabled: an owner other than the caller takes the restore privilege, and a key
// whose access list shuts the administrators out is first taken over, as the right to take ownership
// allows whatever the list says (it grants WRITE_OWNER; the owner may always change the list).
inline bool SetKeySecurityText(HKEY root, const std::wstring& path, const std::wstring& security,
                               bool auditList = false) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(security.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    const SECURITY_INFORMATION what = kKeySecurity | (auditList ? SACL_SECURITY_INFORMATION : 0);
    const REGSAM access = WRITE_DAC | WRITE_OWNER | (auditList ? ACCESS_SYSTEM_SECURITY : 0);
    toolkit::UniqueKey key;
    LONG opened = ::RegOpenKeyExW(root, path.c_str(), 0, access, key.put());
    if (opened == ERROR_ACCESS_DENIED) {
        toolkit::UniqueKey owned;
        BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
        DWORD sidSize = sizeof administrators;
        SECURITY_DESCRIPTOR ownerOnly{};
        if (::RegOpenKeyExW(root, path.c_str(), 0, WRITE_OWNER, owned.put()) == ERROR_SUCCESS &&
            ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
            ::InitializeSecurityDescriptor(&ownerOnly, SECURITY_DESCRIPTOR_REVISION) &&
            ::SetSecurityDescriptorOwner(&ownerOnly, administrators, FALSE))
            ::RegSetKeySecurity(owned.get(), OWNER_SECURITY_INFORMATION, &ownerOnly);
        opened = ::RegOpenKeyExW(root, path.c_str(), 0, access, key.put());
    }
    const bool set =
        opened == ERROR_SUCCESS && ::RegSetKeySecurity(key.get(), what, descriptor) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return set;
}

} // namespace testing_support
