#include "engine/installation_record.h"

#include "toolkit/handles.h"
#include "toolkit/paths.h"

#include <string_view>

namespace engine {

namespace {

// For the administrator who finds the file; the lines after it are the tool's.
constexpr wchar_t kExplanation[] =
    L"BDE のインストールの途中です。\r\n"
    L"このファイルは BDE インストーラ (BDEInstaller.exe) がインストールを始めるときに作り、"
    L"インストールが完了したときに削除します。\r\n"
    L"このファイルがある間は、「BDE インストール」を押すと、BDE が動いていてもインストールを"
    L"やり直します。\r\n\r\n";
constexpr wchar_t kBackupKey[] = L"backup=";
constexpr wchar_t kProgramKey[] = L"program=";
// Far more than any record: a larger file is no record of ours, and is read as an empty one.
constexpr DWORD kMaxRecordBytes = 64 * 1024;

std::wstring RecordPath(const std::wstring& engineFolder) {
    return toolkit::JoinPath(engineFolder, kInstallationRecordName);
}

// "<id> <creation time in 16 hexadecimal digits> <name>", by the system's formatter.
std::wstring ProgramLine(const RecordedProgram& program) {
    wchar_t numbers[10 + 1 + 16 + 2] = {};
    ::wsprintfW(numbers, L"%lu %08lX%08lX ", program.start.id,
                static_cast<DWORD>(program.start.created >> 32), static_cast<DWORD>(program.start.created));
    return kProgramKey + std::wstring(numbers) + program.name;
}

// Reads an unsigned number in base (10 or 16) from the start of text and moves past it and one blank;
// nullopt when it has no digit or does not end in a blank.
std::optional<ULONGLONG> TakeNumber(std::wstring_view& text, unsigned base) {
    ULONGLONG number = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && digits < 20; ++digits) {
        const wchar_t c = text[digits];
        unsigned digit = base;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        if (digit >= base)
            break;
        number = number * base + digit;
    }
    if (digits == 0 || digits == text.size() || text[digits] != L' ')
        return std::nullopt;
    text.remove_prefix(digits + 1);
    return number;
}

InstallationRecord ParsedRecord(std::wstring_view text) {
    InstallationRecord record;
    while (!text.empty()) {
        const std::size_t end = text.find(L"\r\n");
        std::wstring_view line = text.substr(0, end);
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 2);
        if (line.starts_with(kBackupKey)) {
            record.backup = line.substr(std::size(kBackupKey) - 1);
        } else if (line.starts_with(kProgramKey)) {
            line.remove_prefix(std::size(kProgramKey) - 1);
            const std::optional<ULONGLONG> id = TakeNumber(line, 10);
            const std::optional<ULONGLONG> created = id ? TakeNumber(line, 16) : std::nullopt;
            if (created)
                record.programs.push_back({{static_cast<DWORD>(*id), *created}, std::wstring(line)});
        }
    }
    return record;
}

} // namespace

std::optional<InstallationRecord> ReadInstallationRecord(const std::wstring& engineFolder) {
    if (engineFolder.empty())
        return std::nullopt;
    const toolkit::UniqueFileHandle file(::CreateFileW(RecordPath(engineFolder).c_str(), GENERIC_READ,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                       nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        return InstallationRecord{};
    }
    std::wstring text(kMaxRecordBytes / sizeof(wchar_t), L'\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), text.data(), kMaxRecordBytes, &read, nullptr) || read == kMaxRecordBytes)
        return InstallationRecord{};
    text.resize(read / sizeof(wchar_t));
    return ParsedRecord(text);
}

DWORD WriteInstallationRecord(const std::wstring& engineFolder, const InstallationRecord& record) {
    // UTF-16 with its byte-order mark, which Notepad reads on every Windows.
    std::wstring text = L"\uFEFF";
    text += kExplanation;
    if (!record.backup.empty())
        text += kBackupKey + record.backup + L"\r\n";
    for (const RecordedProgram& program : record.programs)
        text += ProgramLine(program) + L"\r\n";

    // Written whole under another name, then put in place of the last one.
    const std::wstring path = RecordPath(engineFolder);
    const std::wstring written = path + L".new";
    {
        const toolkit::UniqueFileHandle file(::CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr,
                                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        const auto bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        DWORD done = 0;
        if (!file || !::WriteFile(file.get(), text.data(), bytes, &done, nullptr) || done != bytes ||
            !::FlushFileBuffers(file.get())) {
            const DWORD error = ::GetLastError();
            if (file)
                ::DeleteFileW(written.c_str()); // ignore errors: the next write replaces it
            return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
        }
    }
    if (!::MoveFileExW(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

void RemoveInstallationRecord(const std::wstring& engineFolder) {
    ::DeleteFileW(RecordPath(engineFolder).c_str());
}

std::vector<toolkit::RunningProcess> ProgramsOfAnInstallation(const std::wstring& engineFolder) {
    const std::optional<InstallationRecord> record = ReadInstallationRecord(engineFolder);
    if (!record || record->programs.empty())
        return {};
    std::vector<toolkit::ProcessStart> starts;
    for (const RecordedProgram& program : record->programs)
        starts.push_back(program.start);
    return toolkit::ProcessesStartedBy(starts);
}

} // namespace engine
