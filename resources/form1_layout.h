#pragma once
// The main window's stored description: what the form and its buttons are built from.
// Pixels at 96 dots per inch; the program declares no DPI awareness, so nothing is rescaled.

#include "toolkit/button.h"
#include "toolkit/form.h"

namespace resources {

inline constexpr toolkit::FontLayout kForm1Font{L"Tahoma", -11, DEFAULT_CHARSET};

inline constexpr toolkit::FormLayout kForm1{
    .className = L"TForm1",
    .caption = L"BDE インストーラ",
    .clientWidth = 340,
    .clientHeight = 213,
    .backgroundColor = COLOR_BTNFACE,
    .font = kForm1Font,
};

// Its own font, described exactly as the window's.
inline constexpr toolkit::ButtonLayout kButton1{
    .left = 12,
    .top = 10,
    .width = 150,
    .height = 25,
    .caption = L"BDE インストール",
    .parentFont = false,
    .font = kForm1Font,
    .tabOrder = 0,
    .enabled = true,
};

inline constexpr toolkit::ButtonLayout kButton2{
    .left = 12,
    .top = 42,
    .width = 150,
    .height = 25,
    .caption = L" BDE Administrator 起動",
    .parentFont = true,
    .font = kForm1Font,
    .tabOrder = 1,
    .enabled = true,
};

// The creation event stays unbound (see TForm1::FormCreate).
inline constexpr bool kForm1BindsOnCreate = false;

} // namespace resources
