// Conversions to and from the system's ANSI code page, under the code page the test runs with
// (1252, or 932 in the copy registered with LC_ALL=ja_JP.UTF-8).
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(AnsiText, RoundTripsPlainText) {
    EXPECT_EQ(toolkit::ToAnsi(L"NET DIR"), "NET DIR");
    EXPECT_EQ(toolkit::FromAnsi("NET DIR"), L"NET DIR");
}

// The code page the program was registered for: a missing Japanese locale then fails the cp932
// copy instead of letting it pass as a second run under 1252.
UINT WantedCodePage() {
    wchar_t wanted[8] = {};
    if (::GetEnvironmentVariableW(L"BDE_TEST_ANSI_CODE_PAGE", wanted, 8) == 0)
        return 1252;
    return static_cast<UINT>(std::wcstoul(wanted, nullptr, 10));
}

struct Conversion {
    const char* name;
    const wchar_t* text;
    std::string cp1252; // what each code page makes of it
    std::string cp932;
};

void PrintTo(const Conversion& conversion, std::ostream* out) {
    *out << conversion.name;
}

class ToAnsiText : public ::testing::TestWithParam<Conversion> {};

// A character the code page lacks becomes its default character "?", never a look-alike that
// could make a path name another folder.
TEST_P(ToAnsiText, GivesTheCodePagesOwnBytesOrItsDefaultCharacter) {
    ASSERT_EQ(::GetACP(), WantedCodePage()) << "the test's locale did not give the expected code page";
    if (::GetACP() != 932 && ::GetACP() != 1252)
        GTEST_SKIP() << "the table has the bytes of code pages 1252 and 932; this Windows has " << ::GetACP();
    const Conversion& conversion = GetParam();
    const std::string& expected = ::GetACP() == 932 ? conversion.cp932 : conversion.cp1252;
    EXPECT_EQ(toolkit::ToAnsi(conversion.text), expected);
    // Exactly only where no default character stands in for one of the text's.
    const std::wstring_view text = conversion.text;
    const bool exact = std::ranges::count(expected, '?') == std::ranges::count(text, L'?');
    EXPECT_EQ(toolkit::ToAnsiExactly(text), exact ? std::optional<std::string>(expected) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ToAnsiText,
    ::testing::Values(Conversion{"Ascii", L"C:\\BDE\\NET DIR", "C:\\BDE\\NET DIR", "C:\\BDE\\NET DIR"},
                      // 1252 has it; 932 would take "e".
                      Conversion{"AccentedLetter", L"caf\u00e9", "caf\xe9", "caf?"},
                      // Neither has them; 1252 would take "a" and "L".
                      Conversion{"LettersWithMarks", L"\u0101\u0141", "??", "??"},
                      // 1252 would take "8".
                      Conversion{"Infinity", L"\u221e", "?", "\x81\x87"},
                      // 932 would take the backslash, and a folder name would become two.
                      Conversion{"YenSign", L"C:\\\u00a5BDE", "C:\\\245BDE", "C:\\?BDE"},
                      // The full-width letter: 932 has it, 1252 would take "A".
                      Conversion{"FullWidthLetter", L"\uff21", "?", "\x82\x60"},
                      Conversion{"Japanese", L"\u65e5\u672c", "??", "\x93\xfa\x96\x7b"},
                      Conversion{"HalfWidthKatakana", L"\uff71", "?", "\xb1"},
                      Conversion{"EuroSign", L"\u20ac", "\x80", "?"},
                      // The default character itself is held as it is.
                      Conversion{"QuestionMark", L"NET DIR?", "NET DIR?", "NET DIR?"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
