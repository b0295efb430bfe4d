#include "toolkit/form.h"

#include "toolkit/application.h"
#include "toolkit/busy_cursor.h"
#include "toolkit/button.h"
#include "toolkit/error.h"
#include "toolkit/shutdown_block.h"
#include "toolkit/window_class.h"

#include <algorithm>
#include <cwchar>

namespace toolkit {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

} // namespace

UniqueFont MakeFont(const FontLayout& layout) {
    LOGFONTW description{};
    description.lfHeight = layout.height;
    description.lfWeight = FW_NORMAL;
    description.lfCharSet = layout.charset;
    description.lfOutPrecision = OUT_DEFAULT_PRECIS;
    description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    description.lfQuality = DEFAULT_QUALITY;
    description.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    ::wcsncpy(description.lfFaceName, layout.face, LF_FACESIZE - 1);
    UniqueFont font(::CreateFontIndirectW(&description));
    if (!font)
        throw Error(L"フォントを作成できません: " + std::wstring(layout.face));
    return font;
}

Form::Form(const FormLayout& layout) : font_(MakeFont(layout.font)) {
    RegisterWindowClass({
        .name = layout.className,
        .procedure = WindowProc,
        .style = CS_DBLCLKS,
        .cursor = ::LoadCursorW(nullptr, IDC_ARROW),
        .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(layout.backgroundColor + 1)),
    });
    Application& application = Application::Instance();
    const bool ownButton = application.MainFormOnTaskBar;
    const DWORD exStyle = WS_EX_CONTROLPARENT | (ownButton ? WS_EX_APPWINDOW : 0);
    RECT bounds{0, 0, layout.clientWidth, layout.clientHeight};
    ::AdjustWindowRectEx(&bounds, kStyle, FALSE, exStyle);
    // Without its own taskbar button a form is a secondary window of the application's.
    const HWND owner = ownButton ? nullptr : application.Handle();

    // The object rides along to WM_NCCREATE, so messages sent during creation already reach it.
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    window_.reset(::CreateWindowExW(exStyle, layout.className, layout.caption, kStyle, CW_USEDEFAULT,
                                    CW_USEDEFAULT, bounds.right - bounds.left, bounds.bottom - bounds.top,
                                    owner, nullptr, instance, this));
    if (!window_)
        throw Error(L"ウィンドウを作成できません: " + std::wstring(layout.caption));
    ::SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
}

Form::~Form() {
    // Messages sent while the window is destroyed find no object any more.
    if (window_)
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

void Form::Show() {
    if (!positioned_) {
        Centre();
        positioned_ = true;
    }
    ::ShowWindow(window_.get(), SW_SHOWNORMAL);
    ::SetForegroundWindow(window_.get());
    ::UpdateWindow(window_.get());
}

void Form::Centre() {
    // The whole window, centred on the primary screen, but never left of or above the desktop
    // (the virtual screen that spans every monitor).
    RECT bounds{};
    ::GetWindowRect(window_.get(), &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    const int left =
        std::max((::GetSystemMetrics(SM_CXSCREEN) - width) / 2, ::GetSystemMetrics(SM_XVIRTUALSCREEN));
    const int top =
        std::max((::GetSystemMetrics(SM_CYSCREEN) - height) / 2, ::GetSystemMetrics(SM_YVIRTUALSCREEN));
    ::SetWindowPos(window_.get(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Close() {
    if (closeRefusals_ > 0)
        return;
    Application& application = Application::Instance();
    if (application.MainForm() == this) {
        // The window stays until the loop ends: a command that is still pumping messages runs on.
        application.Terminate();
    } else {
        ::ShowWindow(window_.get(), SW_HIDE);
    }
}

bool Form::PreTranslateMessage(MSG& message) {
    const HWND window = window_.get();
    if (!window || (message.hwnd != window && !::IsChild(window, message.hwnd)))
        return false;
    if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
        ::SendMessageW(Application::Instance().Handle(), kFormKeyDown, message.wParam, message.lParam);
    }
    return ::IsDialogMessageW(window, &message) != FALSE;
}

int Form::AddControl(Button& control) {
    const auto position =
        std::upper_bound(controls_.begin(), controls_.end(), control.TabOrder(),
                         [](int order, const Button* other) { return order < other->TabOrder(); });
    controls_.insert(position, &control);
    return nextControlId_++;
}

void Form::RemoveControl(Button& control) {
    std::erase(controls_, &control);
    if (activeControl_ == control.Handle())
        activeControl_ = nullptr;
}

Button* Form::FindControl(HWND window) const {
    for (Button* control : controls_) {
        if (control->Handle() == window)
            return control;
    }
    return nullptr;
}

void Form::ArrangeTabOrder() {
    // The dialog keys walk the controls in window order: make it the tab order.
    HWND previous = HWND_TOP;
    for (Button* control : controls_) {
        ::SetWindowPos(control->Handle(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = control->Handle();
    }
}

// Unlike a dialog, which moves the focus on to the next control, a form keeps a disabled control as
// its focused one and leaves the focus on the form itself, where Enter and Space do nothing, until
// the control is enabled again: a stray key press cannot start another command meanwhile.
void Form::ControlEnabledChanged(HWND control, bool hadFocus) {
    const HWND window = window_.get();
    if (!::IsWindowEnabled(control)) {
        if (hadFocus) {
            activeControl_ = control;
            ::SetFocus(window);
        }
    } else if (control == activeControl_ && ::GetFocus() == window) {
        ::SetFocus(control);
    }
}

void Form::RestoreFocus() {
    const HWND window = window_.get();
    HWND focus = activeControl_;
    if (!focus || !::IsChild(window, focus)) {
        focus = ::GetNextDlgTabItem(window, nullptr, FALSE);
    } else if (!::IsWindowEnabled(focus)) {
        focus = nullptr; // it waits on the form until its control is enabled again
    }
    ::SetFocus(focus ? focus : window);
}

void Form::ActivationChanged(HWND window, WPARAM state) {
    ::SendMessageW(Application::Instance().Handle(), kFormActivated, state, reinterpret_cast<LPARAM>(window));
    if (LOWORD(state) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus && ::IsChild(window, focus))
            activeControl_ = focus;
    } else if (!HIWORD(state)) {
        RestoreFocus();
    }
}

LRESULT Form::HandleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (Button* control = FindControl(reinterpret_cast<HWND>(lParam)))
                control->Click();
        }
        return 0;
    case DM_GETDEFID: {
        // Enter clicks the push button that has the focus, as in a dialog.
        const HWND focus = ::GetFocus();
        if (FindControl(focus))
            return MAKELRESULT(::GetDlgCtrlID(focus), DC_HASDEFID);
        return 0;
    }
    case WM_SETFONT:
        shownFont_ = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            ::InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(shownFont_);
    case WM_ACTIVATE:
        ActivationChanged(window, wParam);
        return 0;
    case WM_SYSCOMMAND:
        ::SendMessageW(Application::Instance().Handle(), kFormSysCommand, wParam, lParam);
        return ::DefWindowProcW(window, msg, wParam, lParam);
    case WM_CLOSE:
        Close();
        return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        if (LRESULT answer = 0; ShutdownBlock::Answer(window, msg, wParam, answer))
            return answer;
        return ::DefWindowProcW(window, msg, wParam, lParam);
    case WM_SETCURSOR:
        // Over the whole client area, buttons included: they ask their parent first.
        if (LOWORD(lParam) == HTCLIENT && BusyCursor::Active()) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        return ::DefWindowProcW(window, msg, wParam, lParam);
    default:
        return ::DefWindowProcW(window, msg, wParam, lParam);
    }
}

LRESULT CALLBACK Form::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return ::DefWindowProcW(window, msg, wParam, lParam);
    LRESULT result = 0;
    ShowExceptions([&] { result = form->HandleMessage(window, msg, wParam, lParam); });
    return result;
}

CloseRefusal::CloseRefusal(Form& form) : form_(form) {
    // One system menu item greys both: the close box follows its state.
    if (form_.closeRefusals_++ == 0)
        ::EnableMenuItem(::GetSystemMenu(form_.Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

CloseRefusal::~CloseRefusal() {
    if (--form_.closeRefusals_ == 0)
        ::EnableMenuItem(::GetSystemMenu(form_.Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
}

} // namespace toolkit
