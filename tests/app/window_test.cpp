// The main window as it is built and shown, the executable's resources, closing the real program,
// and the administrator command.
#include "app/main_window.h"
#include "e2e/installer_driver.h"
#include "support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/com_apartment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

using UniqueIcon = toolkit::UniqueResource<toolkit::NullIsInvalid<HICON, ::DestroyIcon>>;
using UniqueBitmap = toolkit::UniqueResource<toolkit::NullIsInvalid<HBITMAP, ::DeleteObject>>;

// The returned length sets the string's size, so a failed call, which returns 0, gives an empty
// string. Class names of 64 characters or more come back cut to 63.
std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    return std::wstring(name, static_cast<std::size_t>(::GetClassNameW(window, name, 64)));
}

// GetWindowTextW counts the terminator in its buffer size, hence the extra character; the resize
// then drops it. A caption of 6 characters gets a buffer of 7 and ends as 6.
std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// WM_GETFONT answers null for a window left on the system font, which counts as a failure here.
// The checks are not fatal, so the caller then gets a zeroed LOGFONTW and its own comparisons fail
// too.
LOGFONTW FontOf(HWND window) {
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(::GetObjectW(handle, sizeof font, &font), static_cast<int>(sizeof font));
    return font;
}

void ExpectLayoutFont(HWND window) {
    const LOGFONTW font = FontOf(window);
    EXPECT_STREQ(font.lfFaceName, L"Tahoma");
    // A negative height asks for the character height without internal leading: 8 points at 96 DPI
    // are 8 * 96 / 72 = 10.67, rounded to 11 pixels.
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
}

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.Initialize();
        app_.MainFormOnTaskBar = true;
    }
    toolkit::Application& app_ = toolkit::Application::Instance();
};

// One row for each button. The pointer to member lets the static layout be written down apart from
// the form, and the loop applies it to the instance under test.
struct ButtonExpectation {
    toolkit::Button TForm1::*member;
    RECT bounds; // left, top, right, bottom in the client area
    const wchar_t* text;
    // Whether the button holds a font handle different from the form's, even though both must
    // describe the same face and size.
    bool ownFont;
};

TEST_F(MainWindow, IsBuiltAsItsLayoutDescribes) {
    auto& form = app_.CreateForm<TForm1>();
    form.Show();
    const HWND window = form.Handle();

    EXPECT_EQ(ClassOf(window), L"TForm1");
    EXPECT_EQ(TextOf(window), L"BDE インストーラ");
    RECT client{};
    ::GetClientRect(window, &client);
    // A client rectangle starts at 0, 0, so right and bottom are the width and height.
    EXPECT_EQ(client.right, 340);
    EXPECT_EQ(client.bottom, 213);
    // A class background may be a system colour index plus one in place of a brush handle; the one
    // keeps index 0 distinct from no brush.
    EXPECT_EQ(static_cast<INT_PTR>(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND)), COLOR_BTNFACE + 1);
    // The constant combines several style bits; masking and comparing with the whole demands all
    // of them, where a plain non-zero test would accept one.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
              WS_OVERLAPPEDWINDOW);
    ExpectLayoutFont(window);

    // Centred by the whole window on the primary screen, truncated, within the desktop.
    RECT frame{};
    ::GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // With a screen 1920 wide and a window 357 wide this is (1920 - 357) / 2 = 781. The maximum
    // matters when the window is wider than the screen and the quotient turns negative.
    EXPECT_EQ(frame.left,
              std::max((::GetSystemMetrics(SM_CXSCREEN) - width) / 2, ::GetSystemMetrics(SM_XVIRTUALSCREEN)));
    EXPECT_EQ(frame.top, std::max((::GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                                  ::GetSystemMetrics(SM_YVIRTUALSCREEN)));

    const ButtonExpectation buttons[] = {
        {&TForm1::Button1, {12, 10, 162, 35}, L"BDE インストール", true},
        {&TForm1::Button2, {12, 42, 162, 67}, L" BDE Administrator 起動", false},
    };
    // Null on the first pass, which makes the order checks below start at the form's first child
    // and first tab stop; afterwards each button must directly follow the one before it.
    HWND previous = nullptr;
    for (const ButtonExpectation& expected : buttons) {
        const HWND button = (form.*expected.member).Handle();
        SCOPED_TRACE(Narrow(expected.text));
        EXPECT_EQ(::GetParent(button), window);
        EXPECT_EQ(ClassOf(button), L"Button");
        // The button type is a number in the low bits, and BS_PUSHBUTTON is 0, so it can only be
        // checked by masking the type out and comparing. A default push button, type 1, would
        // fail.
        EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(button, GWL_STYLE)) & (BS_TYPEMASK | WS_TABSTOP),
                  static_cast<DWORD>(BS_PUSHBUTTON | WS_TABSTOP));
        // GetWindowRect reports screen coordinates; mapping the rectangle as two points turns both
        // corners into the form's client coordinates, which the table uses.
        RECT bounds{};
        ::GetWindowRect(button, &bounds);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&bounds), 2);
        EXPECT_EQ(bounds.left, expected.bounds.left);
        EXPECT_EQ(bounds.top, expected.bounds.top);
        EXPECT_EQ(bounds.right, expected.bounds.right);
        EXPECT_EQ(bounds.bottom, expected.bounds.bottom);
        EXPECT_EQ(TextOf(button), expected.text);
        ExpectLayoutFont(button);
        const auto font = ::SendMessageW(button, WM_GETFONT, 0, 0);
        // Handles are compared, not descriptions: ExpectLayoutFont has already required the same
        // look, so only the handle tells a font of its own from the form's.
        EXPECT_EQ(font != ::SendMessageW(window, WM_GETFONT, 0, 0), expected.ownFont);
        EXPECT_TRUE(::IsWindowEnabled(button));
        // Tab order: the dialog keys walk the controls in window order.
        EXPECT_EQ(previous ? ::GetWindow(previous, GW_HWNDNEXT) : ::GetWindow(window, GW_CHILD), button);
        EXPECT_EQ(::GetNextDlgTabItem(window, previous, FALSE), button);
        previous = button;
    }
}

// The resources the executable carries: manifest, icon and version information.
TEST_F(MainWindow, ExecutableCarriesManifestIconAndVersion) {
    // Loading as a data file maps the executable without running its code. The resource pointers
    // below point into this mapping, so image has to stay alive until the last of them is used.
    const toolkit::UniqueModule image(
        ::LoadLibraryExW(InstallerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(image) << Narrow(InstallerPath());
    const HRSRC manifestResource = ::FindResourceW(image.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifestResource, nullptr);
    const auto* bytes =
        static_cast<const char*>(::LockResource(::LoadResource(image.get(), manifestResource)));
    // Resource data carries no terminator to rely on, so the length comes from SizeofResource.
    const std::string manifest(bytes, ::SizeofResource(image.get(), manifestResource));
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string::npos);
    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
              std::string::npos);
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
    // Windows 7, 8, 8.1, and 10 and 11.
    for (const char* system :
         {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(manifest.find(std::string(R"(<supportedOS Id=")") + system + R"("/>)"), std::string::npos)
            << system;
    }
    // Each of the icon's images makes an icon of its own size (0: as stored), the 48-pixel one from PNG.
    const HRSRC group = ::FindResourceW(image.get(), L"MAINICON", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    auto* directory = static_cast<BYTE*>(::LockResource(::LoadResource(image.get(), group)));
    for (const int size : {16, 32, 48}) {
        // The lookup returns the closest image when no exact size exists, so a found entry proves
        // nothing yet. The icon is made at its stored size and its width compared, so a missing
        // 48-pixel image would show up as another width.
        const int id = ::LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        const HRSRC entry = ::FindResourceW(image.get(), MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_NE(entry, nullptr) << size;
        const UniqueIcon icon(::CreateIconFromResourceEx(
            static_cast<BYTE*>(::LockResource(::LoadResource(image.get(), entry))),
            ::SizeofResource(image.get(), entry), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR));
        ASSERT_TRUE(icon) << size;
        ICONINFO parts{};
        ASSERT_TRUE(::GetIconInfo(icon.get(), &parts));
        // GetIconInfo creates both bitmaps for the caller, so each needs an owner besides the
        // icon's.
        const UniqueBitmap colour(parts.hbmColor);
        const UniqueBitmap mask(parts.hbmMask);
        BITMAP bitmap{};
        ASSERT_TRUE(::GetObjectW(colour.get(), sizeof bitmap, &bitmap));
        EXPECT_EQ(bitmap.bmWidth, size);
    }

    DWORD ignored = 0;
    // The string serves as a byte buffer of the size Windows asks for; 0 means there is no version
    // resource.
    std::string version(::GetFileVersionInfoSizeW(InstallerPath().c_str(), &ignored), '\0');
    ASSERT_FALSE(version.empty());
    ASSERT_TRUE(::GetFileVersionInfoW(InstallerPath().c_str(), 0, static_cast<DWORD>(version.size()),
                                      version.data()));
    // VerQueryValueW points this into the version buffer, so nothing is freed and the buffer must
    // not change while it is read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(::VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

// ---- The real program ----

struct CloseRequest {
    const char* name;
    UINT msg;
    WPARAM wParam;
};

void PrintTo(const CloseRequest& request, std::ostream* out) {
    *out << request.name;
}

// Each case starts a separate process and asks it to close by another message.
class ClosingTheProgram : public ::testing::TestWithParam<CloseRequest> {};

TEST_P(ClosingTheProgram, EndsItAtOnce) {
    TempFolder folder{L"closing"};
    ChildProcess installer(L"\"" + InstallerPath() + L"\"", folder.Path());
    const HWND form = driver::WaitForMainWindow(installer.Id(), 30s);
    ASSERT_NE(form, nullptr) << "the window did not appear";

    // Start-up made the form the owner of the taskbar button, beside the application's hidden window.
    EXPECT_TRUE(::GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    // An unowned window with WS_EX_APPWINDOW gets a taskbar button of its own.
    EXPECT_EQ(::GetWindow(form, GW_OWNER), nullptr);
    const HWND application = driver::FindTopLevelWindow(installer.Id(), L"TApplication");
    ASSERT_NE(application, nullptr);
    EXPECT_FALSE(::IsWindowVisible(application));
    EXPECT_EQ(driver::WindowText(application), L"BDEInstaller");

    ::PostMessageW(form, GetParam().msg, GetParam().wParam, 0);
    // The request was posted, so this thread is not held inside the program's message handling,
    // and a program that hangs ends in a failure after 30 seconds.
    EXPECT_TRUE(installer.WaitForExit(30s)) << "the program did not end";
    EXPECT_EQ(installer.ExitCode(), 0u);
}

// The title bar's close button sends SC_CLOSE, which default handling turns into WM_CLOSE; the
// second case enters at that later step.
INSTANTIATE_TEST_SUITE_P(Requests, ClosingTheProgram,
                         ::testing::Values(CloseRequest{"CloseButton", WM_SYSCOMMAND, SC_CLOSE},
                                           CloseRequest{"CloseMessage", WM_CLOSE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The administrator command ----

TEST_F(MainWindow, AdministratorButtonAsksTheShellToRunTheSystemsAppletElevated) {
    TempFolder folder{L"admin"};
    const std::wstring log = folder / L"args.log";
    // The engine's applet in the system folder, and one of that name in the current folder, which the
    // shell would take for the bare name.
    const ScopedSystemFile applet(L"bdeadmin.cpl", L"");
    WriteFileBytes(folder / L"bdeadmin.cpl", "");
    RunasVerbForControlPanelItems verb(log);
    // Declared after folder and so destroyed before it: Windows does not remove a directory that
    // is still a process's current one.
    const ScopedCurrentDirectory current(folder.Path());
    const toolkit::ComApartment com; // as start-up has it

    auto& form = app_.CreateForm<TForm1>();
    ::SendMessageW(form.Button2.Handle(), BM_CLICK, 0, 0);
    // The applet is started through the shell in another process, so its log fills some time after
    // the click. The closing "done" line shows that the log is complete; the empty check guards
    // back().
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto lines = ReadLines(log);
            return !lines.empty() && lines.back() == "done";
        },
        20s))
        << "the runas command did not run";

    const auto lines = ReadLines(log);
    // Paths compared as the file system compares them.
    const auto has = [&](const std::wstring& line) {
        // Both sides are lowered, since the shell may hand over a path in another case than the
        // test spelled it.
        return std::ranges::any_of(
            lines, [&](const std::string& logged) { return Lower(Widen(logged)) == Lower(line); });
    };
    EXPECT_TRUE(has(L"arg " + ConfigurationSystemFolder() + L"\\bdeadmin.cpl"));
    // The slash binds tighter than the plus, so the path is joined first and "arg " is put in
    // front of the whole.
    EXPECT_FALSE(has(L"arg " + folder / L"bdeadmin.cpl")) << "the current folder's file was asked for";
    EXPECT_TRUE(has(L"show 5"));
}

} // namespace
