// The demo's hands when nobody sits at the display: one step of a user's session per call,
// so that the script can take a screenshot between steps.
//   demo_driver window    waits for the installer's window
//   demo_driver install   clicks the install button and prints the message box that follows
//   demo_driver confirm   presses OK on that box and waits for the installer to end
//   demo_driver dismiss   presses OK on that box and waits for it to go; the installer stays

#include "e2e/installer_driver.h"
#include "support/text_io.h"

#include <string>

using namespace std::chrono_literals;

namespace {

void Print(const std::wstring& text) {
    const std::string utf8 = testing_support::Narrow(text) + '\n';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
                nullptr);
}

int Fail(const std::wstring& why) {
    Print(L"demo_driver: " + why);
    return 1;
}

DWORD OwnerProcess(HWND window) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    return processId;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring step = argc > 1 ? argv[1] : L"";
    HWND form = driver::WaitForMainWindow(0, 60s);
    if (!form)
        return Fail(L"the installer's window did not appear");
    const DWORD installer = OwnerProcess(form);

    if (step == L"window") {
        Print(L"window shown: " + driver::WindowText(form));
        return 0;
    }
    if (step == L"install") {
        HWND button = driver::FindButton(form, driver::kInstallCaption);
        if (!button)
            return Fail(L"no install button");
        driver::Click(button);
        HWND box = driver::WaitForMessageBox(installer, 180s);
        if (!box)
            return Fail(L"no report appeared");
        const auto content = driver::ReadMessageBox(box);
        Print(L"[" + content.caption + L"]");
        Print(content.text);
        return 0;
    }
    if (step == L"confirm") {
        HWND box = driver::WaitForMessageBox(installer, 10s);
        if (!box)
            return Fail(L"no message box to confirm");
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, installer);
        driver::PressOk(box);
        const bool ended = process && ::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
        if (process)
            ::CloseHandle(process);
        Print(ended ? L"the installer has ended" : L"the installer is still running");
        return ended ? 0 : 1;
    }
    if (step == L"dismiss") {
        HWND box = driver::WaitForMessageBox(installer, 10s);
        if (!box)
            return Fail(L"no message box to dismiss");
        driver::PressOk(box);
        for (int tries = 0; tries < 200 && ::IsWindow(box); ++tries)
            ::Sleep(50);
        Print(::IsWindow(box) ? L"the box is still shown" : L"the installer waits for another try");
        return ::IsWindow(box) ? 1 : 0;
    }
    return Fail(L"usage: demo_driver window|install|confirm|dismiss");
}
