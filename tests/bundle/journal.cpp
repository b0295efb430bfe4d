#include "bundle/journal.h"

#include "support/security_text.h"
#include "support/text_io.h"
#include "toolkit/handles.h"
#include "toolkit/paths.h"
#include "toolkit/scope_exit.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace bundle {

namespace {

using testing_support::Narrow;
using testing_support::Widen;

constexpr char kFirstLine[] = "BDEInstaller test runner journal 1";
constexpr char kLastLine[] = "whole";
constexpr wchar_t kFileName[] = L"journal.txt";
// The administrators and the system alone, on the folder and on what is made in it.
constexpr wchar_t kFolderSecurity[] = L"O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// Where the runner may not name the owner (its token's default owner is then one of them).
constexpr wchar_t kFolderSecurityOwnDefault[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// What lets a holder change a file or folder, its content, its access list or its owner.
constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// A field as a line holds it: backslash, tab and line ends escaped.
std::string Escaped(const std::wstring& text) {
    std::string escaped;
    for (const char c : Narrow(text)) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::wstring> Unescaped(const std::string& field) {
    std::string text;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] != '\\') {
            text += field[at];
            continue;
        }
        if (++at == field.size())
            return std::nullopt;
        switch (field[at]) {
        case '\\':
            text += '\\';
            break;
        case 't':
            text += '\t';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return Widen(text);
}

std::string Hex(const std::vector<BYTE>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const BYTE byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::optional<std::vector<BYTE>> FromHex(const std::string& hex) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2)
        return std::nullopt;
    std::vector<BYTE> bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        const int high = digit(hex[at]), low = digit(hex[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<BYTE>(high << 4 | low));
    }
    return bytes;
}

std::optional<ULONGLONG> Number(const std::string& field) {
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos || field.size() > 19)
        return std::nullopt;
    return std::stoull(field);
}

class Lines {
  public:
    void Add(const std::string& word, const std::vector<std::string>& fields = {}) {
        text_ += word;
        for (const std::string& field : fields)
            text_ += "\t" + field;
        text_ += "\n";
    }
    // A registry key with everything below it: the key itself, then each value and subkey, by its
    // path below the key ("" for the key itself), each key before what is in it.
    void Tree(const std::string& word, const testing_support::RegistryTree& tree,
              const std::wstring& path = {}) {
        Add(word + "TreeKey", {Escaped(path)});
        for (const auto& value : tree.values)
            Add(word + "TreeValue",
                {Escaped(path), Escaped(value.name), std::to_string(value.type), Hex(value.data)});
        for (const auto& [name, subtree] : tree.keys)
            Tree(word, subtree, path.empty() ? name : path + L"\\" + name);
    }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

std::string Flag(bool value) {
    return value ? "1" : "0";
}

// Builds a registry tree from its records, in the order Lines::Tree writes them.
class TreeReader {
  public:
    bool Key(const std::wstring& path) {
        if (path.empty()) {
            if (tree_)
                return false;
            tree_.emplace();
            return true;
        }
        const std::size_t last = path.rfind(L'\\');
        testing_support::RegistryTree* parent = Find(last == std::wstring::npos ? L"" : path.substr(0, last));
        if (!parent)
            return false;
        parent->keys.emplace_back(last == std::wstring::npos ? path : path.substr(last + 1),
                                  testing_support::RegistryTree{});
        return true;
    }
    bool Value(const std::wstring& path, testing_support::RegistryTree::Value value) {
        testing_support::RegistryTree* key = Find(path);
        if (!key)
            return false;
        key->values.push_back(std::move(value));
        return true;
    }
    std::optional<testing_support::RegistryTree>& Tree() { return tree_; }

  private:
    testing_support::RegistryTree* Find(const std::wstring& path) {
        if (!tree_)
            return nullptr;
        testing_support::RegistryTree* key = &*tree_;
        for (std::size_t start = 0; !path.empty() && start <= path.size();) {
            const std::size_t end = std::min(path.find(L'\\', start), path.size());
            const std::wstring name = path.substr(start, end - start);
            auto found = std::find_if(key->keys.begin(), key->keys.end(),
                                      [&](const auto& entry) { return entry.first == name; });
            if (found == key->keys.end())
                return nullptr;
            key = &found->second;
            start = end + 1;
        }
        return key;
    }
    std::optional<testing_support::RegistryTree> tree_;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

// The file's or folder's owner and access list in text; empty when they cannot be read.
std::wstring FileSecurityText(const std::wstring& path) {
    constexpr SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    ::GetFileSecurityW(path.c_str(), what, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    if (size == 0 || !::GetFileSecurityW(path.c_str(), what, descriptor.data(), size, &size))
        return {};
    return testing_support::SecurityText(descriptor.data(), what);
}

// Under Wine every program is the one Unix user's, which has the administrators' rights, and every
// file has that user as its owner, whatever a program asks: that user is one of them there.
std::wstring WineUser() {
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return {};
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened))
        return {};
    const toolkit::UniqueHandle token(opened);
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
        return {};
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

bool MakeFolder(const std::wstring& folder) {
    for (const wchar_t* security : {kFolderSecurity, kFolderSecurityOwnDefault}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(security, SDDL_REVISION_1, &descriptor,
                                                                    nullptr))
            return false;
        const auto freeDescriptor = toolkit::MakeScopeExit([&] { ::LocalFree(descriptor); });
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        const bool made = ::CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
        const DWORD error = ::GetLastError();
        if (made || error == ERROR_ALREADY_EXISTS)
            return true;
        if (error != ERROR_INVALID_OWNER)
            return false;
    }
    return false;
}

bool GiveFolderItsSecurity(const std::wstring& folder) {
    for (const wchar_t* security : {kFolderSecurity, kFolderSecurityOwnDefault}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(security, SDDL_REVISION_1, &descriptor,
                                                                    nullptr))
            return false;
        const SECURITY_INFORMATION what = (security == kFolderSecurity ? OWNER_SECURITY_INFORMATION : 0) |
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
        const auto freeDescriptor = toolkit::MakeScopeExit([&] { ::LocalFree(descriptor); });
        if (::SetFileSecurityW(folder.c_str(), what, descriptor))
            return true;
    }
    return false;
}

bool FolderIsEmpty(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const toolkit::UniqueFind search(::FindFirstFileW(toolkit::JoinPath(folder, L"*").c_str(), &found));
    if (!search)
        return true;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            return false;
    } while (::FindNextFileW(search.get(), &found));
    return true;
}

} // namespace

std::string JournalText(const JournalContents& contents) {
    Lines lines;
    lines.Add(kFirstLine);
    lines.Add("runner", {std::to_string(contents.runner.id), std::to_string(contents.runner.created)});
    if (!contents.test.empty())
        lines.Add("test", {Escaped(contents.test)});
    if (contents.ended)
        lines.Add("ended");
    for (const SavedDebugger& debugger : contents.debuggers)
        lines.Add("debugger",
                  {debugger.view == KEY_WOW64_32KEY ? "32" : "64", Flag(debugger.debugger.has_value()),
                   std::to_string(debugger.type), Escaped(debugger.debugger.value_or(L""))});
    const MachineSnapshot& machine = contents.machine;
    if (machine.engineKey)
        lines.Tree("engine", *machine.engineKey);
    lines.Add("vendorKey", {Flag(machine.vendorKeyExisted)});
    lines.Add("engineFolder", {Escaped(machine.engineFolder), Flag(machine.engineFolderExisted),
                               Flag(machine.sharedFolderExisted)});
    for (const MachineSnapshot::SystemFile& file : machine.systemFiles)
        lines.Add("systemFile", {Escaped(file.path), Flag(file.existed)});
    lines.Add("verbPath", {Escaped(machine.verbKey)});
    if (machine.verb)
        lines.Tree("verb", *machine.verb);
    for (const MachineSnapshot::KeySecurity& key : machine.verbSecurity)
        lines.Add("verbSecurity", {Escaped(key.path), Flag(key.auditList), Escaped(key.security)});
    for (const std::wstring& folder : contents.folders)
        lines.Add("folder", {Escaped(folder)});
    for (const ProcessIdentity& program : contents.programs)
        lines.Add("program", {std::to_string(program.id), std::to_string(program.created)});
    lines.Add(kLastLine);
    return lines.Text();
}

std::optional<JournalContents> ParseJournal(const std::string& journal) {
    JournalContents contents;
    TreeReader engineKey, verb;
    bool first = true, whole = false, runner = false;
    for (const std::string& line : testing_support::SplitLines(journal)) {
        if (whole)
            return std::nullopt; // nothing after its end
        if (first) {
            if (line != kFirstLine)
                return std::nullopt;
            first = false;
            continue;
        }
        const std::vector<std::string> fields = Fields(line);
        const std::string& word = fields[0];
        const auto text = [&](std::size_t index) {
            return index < fields.size() ? Unescaped(fields[index]) : std::nullopt;
        };
        const auto number = [&](std::size_t index) {
            return index < fields.size() ? Number(fields[index]) : std::nullopt;
        };
        const auto flag = [&](std::size_t index) -> std::optional<bool> {
            if (index >= fields.size() || (fields[index] != "0" && fields[index] != "1"))
                return std::nullopt;
            return fields[index] == "1";
        };
        bool read = true;
        if (word == kLastLine && fields.size() == 1) {
            whole = true;
        } else if (word == "runner" && fields.size() == 3 && number(1) && number(2)) {
            contents.runner = {static_cast<DWORD>(*number(1)), *number(2)};
            runner = true;
        } else if (word == "test" && fields.size() == 2 && text(1)) {
            contents.test = *text(1);
        } else if (word == "ended" && fields.size() == 1) {
            contents.ended = true;
        } else if (word == "debugger" && fields.size() == 5 && (fields[1] == "32" || fields[1] == "64") &&
                   flag(2) && number(3) && text(4)) {
            SavedDebugger debugger{static_cast<REGSAM>(fields[1] == "32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY),
                                   std::nullopt, static_cast<DWORD>(*number(3))};
            if (*flag(2))
                debugger.debugger = *text(4);
            contents.debuggers.push_back(std::move(debugger));
        } else if ((word == "engineTreeKey" || word == "verbTreeKey") && fields.size() == 2 && text(1)) {
            read = (word == "engineTreeKey" ? engineKey : verb).Key(*text(1));
        } else if ((word == "engineTreeValue" || word == "verbTreeValue") && fields.size() == 5 && text(1) &&
                   text(2) && number(3) && FromHex(fields[4])) {
            testing_support::RegistryTree::Value value{*text(2), static_cast<DWORD>(*number(3)),
                                                       *FromHex(fields[4])};
            read = (word == "engineTreeValue" ? engineKey : verb).Value(*text(1), std::move(value));
        } else if (word == "verbPath" && fields.size() == 2 && text(1)) {
            contents.machine.verbKey = *text(1);
        } else if (word == "vendorKey" && fields.size() == 2 && flag(1)) {
            contents.machine.vendorKeyExisted = *flag(1);
        } else if (word == "engineFolder" && fields.size() == 4 && text(1) && flag(2) && flag(3)) {
            contents.machine.engineFolder = *text(1);
            contents.machine.engineFolderExisted = *flag(2);
            contents.machine.sharedFolderExisted = *flag(3);
        } else if (word == "systemFile" && fields.size() == 3 && text(1) && flag(2)) {
            contents.machine.systemFiles.push_back({*text(1), *flag(2)});
        } else if (word == "verbSecurity" && fields.size() == 4 && text(1) && flag(2) && text(3)) {
            contents.machine.verbSecurity.push_back({*text(1), *text(3), *flag(2)});
        } else if (word == "folder" && fields.size() == 2 && text(1)) {
            contents.folders.push_back(*text(1));
        } else if (word == "program" && fields.size() == 3 && number(1) && number(2)) {
            contents.programs.push_back({static_cast<DWORD>(*number(1)), *number(2)});
        } else {
            read = false;
        }
        if (!read)
            return std::nullopt;
    }
    if (!whole || !runner)
        return std::nullopt;
    contents.machine.engineKey = std::move(engineKey.Tree());
    contents.machine.verb = std::move(verb.Tree());
    return contents;
}

bool OnlyAdministratorsWrite(const std::wstring& security, const std::wstring& alsoTrusted) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(security.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    const auto freeDescriptor = toolkit::MakeScopeExit([&] { ::LocalFree(descriptor); });
    const auto trusted = [&](PSID sid) {
        return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
               ::IsWellKnownSid(sid, WinLocalSystemSid) ||
               (!alsoTrusted.empty() && SidText(sid) == alsoTrusted);
    };
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL list = nullptr;
    bool only = ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner && trusted(owner) &&
                ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present && list;
    for (DWORD index = 0; only && index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(list, index, &entry)) {
            only = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE ||
            header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            only = false; // an entry of a kind this does not read may allow anything
            break;
        }
        auto* const allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        // The creator's entries become the runner's own on what it makes there; the owner's are the
        // owner's, checked above.
        if ((allowed->Mask & kWriting) && !trusted(sid) && !::IsWellKnownSid(sid, WinCreatorOwnerSid) &&
            !::IsWellKnownSid(sid, WinCreatorGroupSid) && !::IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
            only = false;
    }
    return only;
}

Journal::Journal(std::wstring folder)
    : folder_(std::move(folder)), path_(toolkit::JoinPath(folder_, kFileName)) {}

std::wstring Journal::MachineFolder() {
    wchar_t data[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data) != S_OK)
        return {};
    return toolkit::JoinPath(data, L"BDEInstaller test runner");
}

std::wstring Journal::Secure() const {
    if (folder_.empty())
        return L"the system names no folder for programs' data (%ProgramData%)";
    if (!MakeFolder(folder_))
        return L"the folder " + folder_ + L" cannot be made (error " + std::to_wstring(::GetLastError()) +
               L")";
    const DWORD attributes = ::GetFileAttributesW(folder_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return folder_ + L" is no folder";
    // A link leads wherever its maker wants, now or later.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return folder_ + L" is a link to another folder";
    const std::wstring wine = WineUser();
    const std::wstring security = FileSecurityText(folder_);
    if (!OnlyAdministratorsWrite(security, wine)) {
        if (!FolderIsEmpty(folder_))
            return L"others than the administrators may write the folder " + folder_ + L" (" + security +
                   L"), so what it holds cannot be trusted";
        if (!GiveFolderItsSecurity(folder_) || !OnlyAdministratorsWrite(FileSecurityText(folder_), wine))
            return L"others than the administrators may write the folder " + folder_ + L" (" + security +
                   L"), and it could not be given the runner's access list";
    }
    if (Exists() && !OnlyAdministratorsWrite(FileSecurityText(path_), wine))
        return L"others than the administrators may write the journal " + path_ + L" (" +
               FileSecurityText(path_) + L"), so it cannot be trusted";
    return {};
}

bool Journal::Exists() const {
    return ::GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<JournalContents> Journal::Read() const {
    return ParseJournal(testing_support::ReadFileBytes(path_));
}

bool Journal::Create(const JournalContents& contents, DWORD& error) const {
    return Write(contents, false, error);
}

bool Journal::Replace(const JournalContents& contents) const {
    DWORD error = 0;
    return Write(contents, true, error);
}

bool Journal::Remove() const {
    return ::DeleteFileW(path_.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool Journal::Write(const JournalContents& contents, bool replace, DWORD& error) const {
    // Written whole and flushed under a name of its own, then put in place: a cut at any moment leaves
    // the last journal or this one, never a part of one.
    const std::wstring partial =
        toolkit::JoinPath(folder_, L"journal." + std::to_wstring(::GetCurrentProcessId()) + L".partial");
    const std::string text = JournalText(contents);
    {
        const toolkit::UniqueFileHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file ||
            !::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !::FlushFileBuffers(file.get())) {
            error = ::GetLastError();
            ::DeleteFileW(partial.c_str());
            return false;
        }
    }
    if (::MoveFileExW(partial.c_str(), path_.c_str(),
                      MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)))
        return true;
    error = ::GetLastError();
    ::DeleteFileW(partial.c_str());
    return false;
}

std::wstring LocalTimeText(ULONGLONG fileTime) {
    const FILETIME universal{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    FILETIME local{};
    SYSTEMTIME time{};
    if (!::FileTimeToLocalFileTime(&universal, &local) || !::FileTimeToSystemTime(&local, &time))
        return L"(an unknown time)";
    wchar_t text[32] = {};
    std::swprintf(text, std::size(text), L"%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond);
    return text;
}

} // namespace bundle
