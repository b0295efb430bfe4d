#include "toolkit/text.h"

#include <gtest/gtest.h>

TEST(AnsiText, RoundTripsPlainText) {
    EXPECT_EQ(toolkit::ToAnsi(L"NET DIR"), "NET DIR");
    EXPECT_EQ(toolkit::FromAnsi("NET DIR"), L"NET DIR");
}
