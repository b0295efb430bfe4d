#pragma once
// Conversions between the program's UTF-16 text and the system's ANSI code page (the engine's text).

#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// Characters the code page cannot represent become its default character.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);

// The text in the ANSI code page when the code page holds every character of it as it is, and
// nothing when one would become the default character (or, in UTF-8, a lone surrogate U+FFFD).
std::optional<std::string> ToAnsiExactly(std::wstring_view text);

// The longest prefix of an ANSI text that takes at most maxBytes bytes and does not end
// inside a double-byte character.
std::string_view AnsiPrefix(std::string_view text, std::size_t maxBytes);

} // namespace toolkit
