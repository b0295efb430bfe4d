// The longest ANSI prefix within a byte budget, as a Japanese system cuts it: code page 932, where a
// character may take a lead and a trail byte, and a trail byte may look like an ASCII character.
// Built only into the program registered with LC_ALL=ja_JP.UTF-8.
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>

namespace {

struct PrefixCase {
    const char* name;
    std::string text; // code page 932 bytes
    std::size_t maxBytes;
    std::string prefix;
};
void PrintTo(const PrefixCase& c, std::ostream* out) {
    *out << c.name;
}

class AnsiPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(AnsiPrefix, EndsOnlyBetweenCharacters) {
    ASSERT_EQ(::GetACP(), 932u) << "LC_ALL=ja_JP.UTF-8 did not give the Japanese ANSI code page";
    EXPECT_EQ(toolkit::AnsiPrefix(GetParam().text, GetParam().maxBytes), GetParam().prefix);
}

// 日 is 93 FA, 本 is 96 7B, 表 is 95 5C (its trail byte is a backslash), 示 is 8E A6; the half-width
// katakana ｱ is the single byte B1.
INSTANTIATE_TEST_SUITE_P(
    CodePage932, AnsiPrefix,
    ::testing::Values(PrefixCase{"EmptyText", "", 4, ""}, PrefixCase{"EmptyTextNoBytes", "", 0, ""},
                      PrefixCase{"NoBytes", "\x93\xfa", 0, ""},
                      PrefixCase{"AsciiExactFit", "NET DIR", 7, "NET DIR"},
                      PrefixCase{"AsciiCut", "NET DIR", 3, "NET"},
                      PrefixCase{"DoubleByteExactFit", "\x93\xfa\x96\x7b", 4, "\x93\xfa\x96\x7b"},
                      PrefixCase{"CutAfterACharacter", "\x93\xfa\x96\x7b", 2, "\x93\xfa"},
                      // The budget ends between the lead and the trail byte of 本: 本 goes whole.
                      PrefixCase{"CutBetweenLeadAndTrail", "\x93\xfa\x96\x7b", 3, "\x93\xfa"},
                      PrefixCase{"CutBetweenLeadAndTrailAfterAscii", "x\x93\xfa", 2, "x"},
                      // Kept with its lead byte, the backslash never ends the prefix on its own.
                      PrefixCase{"TrailByteLikeABackslash", "\x95\x5c\x8e\xa6", 3, "\x95\x5c"},
                      PrefixCase{"OnlyTheLeadByteFits", "\x95\x5c", 1, ""},
                      // High, but no lead byte: each is a character of its own.
                      PrefixCase{"HalfWidthKatakana", "\xb1\xb1\xb1", 2, "\xb1\xb1"},
                      PrefixCase{"MixedExactFit", "a\x93\xfaZ\xb1", 5, "a\x93\xfaZ\xb1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
