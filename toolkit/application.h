#pragma once
// The application object: a hidden top-level window of its own, the message loop, the main-window
// hook list and the default error display.

#include "toolkit/error.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace toolkit {

class Form;

// A message as the hidden main window receives it; a hook may set result when it handles it.
struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};

// What forms tell the hidden window, so that its hooks see the program's activity:
// the form's activation changes (wParam: WA_* state, lParam: the form's window),
// key presses in the form (wParam and lParam of WM_KEYDOWN / WM_SYSKEYDOWN),
// and its system commands (wParam and lParam of WM_SYSCOMMAND).
inline constexpr UINT kFormActivated = WM_APP + 0x300;
inline constexpr UINT kFormKeyDown = WM_APP + 0x301;
inline constexpr UINT kFormSysCommand = WM_APP + 0x302;
// What a wait for another program tells the hidden window after each of its slices (no parameters):
// while the user works in another program, this one may get no message at all for as long as the
// wait lasts, and its hooks still have to look around.
inline constexpr UINT kWaitSlice = WM_APP + 0x303;

// A hook on the application's hidden window: an object and one of its methods.
// Two hooks are equal when both name the same object and the same method.
class MainWindowHook {
  public:
    template <auto Method, typename T> static MainWindowHook Bind(T* object) {
        return MainWindowHook(object, [](void* self, Message& message) -> bool {
            return (static_cast<T*>(self)->*Method)(message);
        });
    }
    bool operator()(Message& message) const { return thunk_(object_, message); }
    bool operator==(const MainWindowHook& other) const = default;

  private:
    using Thunk = bool (*)(void*, Message&);
    MainWindowHook(void* object, Thunk thunk) : object_(object), thunk_(thunk) {}
    void* object_;
    Thunk thunk_;
};

class Application {
  public:
    static Application& Instance();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Creates the hidden main window; throws toolkit::Error when it cannot. A second call does nothing.
    void Initialize();
    HWND Handle() const { return window_.get(); } // the hidden main window

    // On: the main form has its own taskbar button. Off: forms are owned by the hidden window.
    bool MainFormOnTaskBar = false;

    // Creates a form owned by the application; the first one becomes the main form, which Run shows
    // and whose closing terminates the application.
    template <typename TFormClass> TFormClass& CreateForm() {
        static_assert(std::is_base_of_v<Form, TFormClass>);
        auto form = std::make_unique<TFormClass>();
        TFormClass& created = *form;
        AdoptForm(std::move(form));
        return created;
    }
    Form* MainForm() const { return mainForm_; }

    void Run();             // shows the main form, then the message loop until terminated
    void ProcessMessages(); // dispatches every pending message; a quit request is only recorded
    void NotifyWaitSlice(); // sends kWaitSlice to the hidden window, which runs its hooks
    void Terminate();       // asks the loop to end
    bool Terminated() const { return terminated_; }

    void HookMainWindow(const MainWindowHook& hook);
    void UnhookMainWindow(const MainWindowHook& hook); // removes the first matching entry

    // The programs this application started and waits for while it pumps messages, each for as
    // long as its AwaitedProcess lives: what the hooks that run meanwhile may ask, to tell those
    // programs' windows from anyone else's.
    const std::vector<HANDLE>& AwaitedProcesses() const { return awaitedProcesses_; }
    // Changes whenever a program joins or leaves the awaited ones: what a hook found out about a window
    // against them holds while it stays the same.
    unsigned AwaitedProcessesVersion() const { return awaitedVersion_; }

    std::wstring Title() const;                      // derived from the executable's file name
    void ShowException(const std::exception& error); // the default error display

  private:
    friend class AwaitedProcess;
    Application() = default;

    void AdoptForm(std::unique_ptr<Form> form);
    void Dispatch(MSG& message);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

    UniqueWindow window_; // the hidden main window
    bool terminated_ = false;
    std::vector<MainWindowHook> hooks_;
    std::vector<HANDLE> awaitedProcesses_;
    unsigned awaitedVersion_ = 0;
    std::vector<std::unique_ptr<Form>> forms_;
    Form* mainForm_ = nullptr;
};

// Counts a process among the application's awaited processes for as long as the object lives.
// Its owner keeps the handle open meanwhile, which keeps the process's identifier its own.
class AwaitedProcess {
  public:
    AwaitedProcess(Application& application, HANDLE process);
    AwaitedProcess(const AwaitedProcess&) = delete;
    AwaitedProcess& operator=(const AwaitedProcess&) = delete;
    ~AwaitedProcess();

  private:
    Application& application_;
    HANDLE process_;
};

// Runs action and hands any exception it raises to the default error display: what every window
// procedure of the toolkit does, so that no exception crosses into the system's code.
template <typename Action> void ShowExceptions(Action&& action) noexcept {
    try {
        try {
            action();
        } catch (const std::exception& error) {
            Application::Instance().ShowException(error);
        } catch (...) {
            Application::Instance().ShowException(Error(L"原因不明のエラーが発生しました"));
        }
    } catch (...) {
        // The display itself failed (out of memory): nothing left to show it with.
    }
}

} // namespace toolkit
