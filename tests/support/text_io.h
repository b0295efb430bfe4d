#pragma once
// Text as the tests' own programs read and write it: UTF-8, environment values, whole files, lines
// appended to a log. Header-only and free of the test framework, so that the stand-in libraries, the
// helper programs and the benchmarks share it with the tests.

#include "toolkit/handles.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

inline std::string Narrow(std::wstring_view text) { // to UTF-8
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

inline std::wstring Widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int length = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), needed);
    return text;
}

// The variable's value; empty when it is not set.
inline std::wstring EnvironmentValue(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    return value;
}

// The whole file, bytes as they are; empty when it cannot be read. Others may go on writing it.
inline std::string ReadFileBytes(const std::wstring& path) {
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return {};
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

// The lines of a text, each without its CR LF or LF.
inline std::vector<std::string> SplitLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// A message box's lines, split at each CR LF: a blank line and an empty text keep their empty line.
inline std::vector<std::wstring> ReportLines(std::wstring_view text) {
    std::vector<std::wstring> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find(L"\r\n", begin);
        lines.emplace_back(text.substr(begin, end == std::wstring_view::npos ? end : end - begin));
        if (end == std::wstring_view::npos)
            return lines;
        begin = end + 2;
    }
}

// The lines of a text file; none when the file is missing.
inline std::vector<std::string> ReadLines(const std::wstring& path) {
    return SplitLines(ReadFileBytes(path));
}

// Appends line and CR LF to the file at path, created when missing. The file is opened and closed
// for every line, so that several processes can share one log and a reader sees each line at once.
// An empty path or a file that cannot be opened is no error: logging is best effort.
inline void AppendLine(const std::wstring& path, std::string_view line) {
    if (path.empty())
        return;
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    const std::string text = std::string(line) + "\r\n";
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace testing_support
