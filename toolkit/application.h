#pragma once
// The application object: a hidden top-level window of its own, the message loop, the main-window
// hook list and the default error display.

#include <windows.h>

#include <exception>
#include <string>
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

// A hook on the application's hidden window: an object and one of its methods.
// Two hooks are equal when both name the same object and the same method.
class MainWindowHook {
public:
    template <auto Method, typename T>
    static MainWindowHook Bind(T* object) {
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

    void Initialize();                      // creates the hidden main window
    HWND Handle() const { return handle_; } // the hidden main window
    bool MainFormOnTaskBar = false;

    // Creates the first form as the main form; closing it terminates the application.
    template <typename TFormClass>
    TFormClass& CreateForm();

    void Run();                // the message loop, until terminated
    void ProcessMessages();    // dispatches every pending message; a quit request is only recorded
    void Terminate();          // asks the loop to end
    bool Terminated() const { return terminated_; }

    void HookMainWindow(const MainWindowHook& hook);
    void UnhookMainWindow(const MainWindowHook& hook);  // removes the first matching entry

    std::wstring Title() const;                  // derived from the executable's file name
    void ShowException(const std::exception& error);  // the default error display

    // ... implementation detail, see application.cpp

private:
    HWND handle_ = nullptr;
    bool terminated_ = false;
    std::vector<MainWindowHook> hooks_;
};

} // namespace toolkit
