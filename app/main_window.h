#pragma once
// The program's one window: the install and administrator commands, and the hook that confirms
// the engine installer's dialogs while the deployment runs.

#include "toolkit/application.h"
#include "toolkit/button.h"
#include "toolkit/form.h"
#include "toolkit/shutdown_block.h"

#include <windows.h>

#include <functional>
#include <vector>

// The calls that move the foreground and read it. On Windows the system may refuse to bring
// another program's window forward (the foreground lock); Wine never refuses, so a test hands over
// calls that do.
struct ForegroundCalls {
    BOOL(WINAPI* setForegroundWindow)(HWND window) = ::SetForegroundWindow;
    HWND(WINAPI* getForegroundWindow)() = ::GetForegroundWindow;
};

class TForm1 : public toolkit::Form {
  public:
    // What a click of this run left undone, which the next click does: the window stayed for it.
    struct Undone {
        bool deployment = false; // an installation that failed or left entries out
        // The engine settings not stored after a complete deployment: bit i for the i-th one written.
        unsigned settings = 0;
    };

    TForm1();

    toolkit::Button Button1; // install
    toolkit::Button Button2; // administrator applet

    void Button1Click();
    void Button2Click();
    bool DialogHook(toolkit::Message& message);
    void FormCreate();

    // The rights check of the install command. Replaceable because under Wine every user is an
    // administrator, so the refusal could not be seen otherwise.
    std::function<bool()> UserIsAdmin;
    // How DialogHook brings a dialog forward before it presses Enter.
    ForegroundCalls Foreground;
    // How the install command gives the window its shutdown block reason while it installs.
    toolkit::ShutdownReasonCalls ShutdownReason;

  private:
    bool ShownByAwaitedProgram(HWND dialog);

    // What DialogHook remembers between its calls.
    bool confirming_ = false;            // inside PressEnterKey: a call arriving now does nothing
    bool applicationActive_ = false;     // whether one of this program's windows had the foreground
    std::vector<HWND> confirmedDialogs_; // pressed since the activation last changed
    // The dialogs seen, by whose they are, while the awaited programs stay as at ownersFoundAt_.
    std::vector<HWND> awaitedDialogs_; // an awaited program's, or of one it started
    std::vector<HWND> otherDialogs_;
    unsigned ownersFoundAt_ = 0; // the application's AwaitedProcessesVersion

    Undone undone_;
};

// Brings window to the foreground and presses Enter once, unless the window did not come forward or
// cannot take the key (disabled, or minimised), before or after the pause: then the key would go to
// whichever window has the keyboard. Tells whether it pressed.
bool PressEnterKey(HWND window, const ForegroundCalls& foreground = {});
