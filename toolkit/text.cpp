#include "text.h"

#include <windows.h>

#include <climits>
#include <new>

namespace toolkit {

namespace {

int Length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::bad_alloc();
    return static_cast<int>(size);
}

// No look-alikes: Windows would otherwise give "e" for "é", or in code page 932 a backslash for
// "¥", and a path would name another folder. UTF-8 as the ANSI code page (an option of
// Windows 10 and later) represents everything and refuses the flag.
DWORD ToAnsiFlags() {
    return ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
}

} // namespace

std::string ToAnsi(std::wstring_view text) {
    if (text.empty())
        return {};
    const int length = Length(text.size());
    const DWORD flags = ToAnsiFlags();
    const int needed =
        ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::wstring FromAnsi(std::string_view text) {
    if (text.empty())
        return {};
    const int length = Length(text.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, result.data(), needed);
    return result;
}

// By the way back: the default character may stand in the text itself, and UTF-8 replaces without
// telling (WideCharToMultiByte takes no lpUsedDefaultChar for it).
std::optional<std::string> ToAnsiExactly(std::wstring_view text) {
    std::string ansi = ToAnsi(text);
    if (FromAnsi(ansi) != text)
        return std::nullopt;
    return ansi;
}

std::string_view AnsiPrefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t step =
            ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + step > maxBytes)
            break;
        end += step;
    }
    return text.substr(0, end);
}

} // namespace toolkit
