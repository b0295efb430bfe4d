#include "toolkit/application.h"

#include "toolkit/error.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/shutdown_block.h"
#include "toolkit/window_class.h"

#include <algorithm>

namespace toolkit {

namespace {

constexpr wchar_t kWindowClass[] = L"TApplication";

} // namespace

Application& Application::Instance() {
    static Application application;
    return application;
}

Application::~Application() {
    // Forms go before the hidden window that may own them. The window goes here rather than with the
    // members: its last messages still reach HandleMessage, which reads the hooks and the main form.
    forms_.clear();
    mainForm_ = nullptr;
    window_.reset();
}

void Application::Initialize() {
    if (window_)
        return;
    RegisterWindowClass({.name = kWindowClass, .procedure = WindowProc});
    // A top-level window, never shown: it receives the activation changes and the system's broadcasts.
    window_.reset(::CreateWindowExW(0, kWindowClass, Title().c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr));
    if (!window_)
        throw Error(L"アプリケーションのウィンドウを作成できません");
}

void Application::AdoptForm(std::unique_ptr<Form> form) {
    Form& adopted = *form;
    forms_.push_back(std::move(form));
    if (!mainForm_)
        mainForm_ = &adopted;
    adopted.OnCreate();
}

void Application::Run() {
    if (mainForm_)
        mainForm_->Show();
    while (!terminated_) {
        MSG message{};
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            terminated_ = true;
            break;
        }
        Dispatch(message);
    }
}

void Application::ProcessMessages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A quit request is recorded for the loop of Run; whoever pumps here goes on waiting.
        if (message.message == WM_QUIT) {
            terminated_ = true;
            continue;
        }
        Dispatch(message);
    }
}

void Application::NotifyWaitSlice() {
    // Sent, not posted: the hooks run now, through the window procedure like every other message.
    if (window_)
        ::SendMessageW(window_.get(), kWaitSlice, 0, 0);
}

void Application::Dispatch(MSG& message) {
    if (mainForm_ && mainForm_->PreTranslateMessage(message))
        return;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

void Application::Terminate() {
    ::PostQuitMessage(0);
}

void Application::HookMainWindow(const MainWindowHook& hook) {
    hooks_.push_back(hook);
}

void Application::UnhookMainWindow(const MainWindowHook& hook) {
    for (auto entry = hooks_.begin(); entry != hooks_.end(); ++entry) {
        if (*entry == hook) {
            hooks_.erase(entry);
            return;
        }
    }
}

AwaitedProcess::AwaitedProcess(Application& application, HANDLE process)
    : application_(application), process_(process) {
    application_.awaitedProcesses_.push_back(process_);
    ++application_.awaitedVersion_;
}

AwaitedProcess::~AwaitedProcess() {
    auto& awaited = application_.awaitedProcesses_;
    const auto entry = std::find(awaited.begin(), awaited.end(), process_);
    if (entry != awaited.end())
        awaited.erase(entry);
    ++application_.awaitedVersion_;
}

std::wstring Application::Title() const {
    return ExecutableBaseName();
}

void Application::ShowException(const std::exception& error) {
    const HWND owner = mainForm_ ? mainForm_->Handle() : nullptr;
    ::MessageBoxW(owner, ErrorText(error).c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

LRESULT Application::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    Message message{msg, wParam, lParam, 0};
    // A copy: a hook may unhook itself, or another, while it runs.
    const std::vector<MainWindowHook> hooks = hooks_;
    for (const MainWindowHook& hook : hooks) {
        if (hook(message))
            return message.result;
    }
    switch (msg) {
    case kFormActivated:
    case kFormKeyDown:
    case kFormSysCommand:
    case kWaitSlice:
        return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        // The system asks every top-level window, this hidden one too.
        if (LRESULT answer = 0; ShutdownBlock::Answer(window_.get(), msg, wParam, answer))
            return answer;
        return ::DefWindowProcW(window_.get(), msg, wParam, lParam);
    case WM_CLOSE:
        // Closing the application window closes the program as its main form would.
        if (mainForm_)
            mainForm_->Close();
        return 0;
    default:
        return ::DefWindowProcW(window_.get(), msg, wParam, lParam);
    }
}

LRESULT CALLBACK Application::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    Application& application = Instance();
    // Messages sent while CreateWindowExW runs come before the window is known.
    if (application.window_.get() != window)
        return ::DefWindowProcW(window, msg, wParam, lParam);
    LRESULT result = 0;
    ShowExceptions([&] { result = application.HandleMessage(msg, wParam, lParam); });
    return result;
}

} // namespace toolkit
