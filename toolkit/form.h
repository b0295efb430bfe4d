#pragma once
// A top-level window built from a layout description: client size, caption, background, font,
// centred on the primary screen when first shown, hosting push buttons that behave as in a dialog.

#include "toolkit/event.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <vector>

namespace toolkit {

class Button;

struct FontLayout {
    const wchar_t* face;
    int height; // as LOGFONT takes it: negative for the character height in pixels
    BYTE charset;
};

// A font as the layout describes it. Throws toolkit::Error when it cannot be made.
UniqueFont MakeFont(const FontLayout& layout);

struct FormLayout {
    const wchar_t* className; // the window class, registered on first use
    const wchar_t* caption;
    int clientWidth;
    int clientHeight;
    int backgroundColor; // a system colour index (COLOR_BTNFACE ...)
    FontLayout font;
};

class Form {
  public:
    // Creates the window, hidden. Throws toolkit::Error when the class, font or window cannot be made.
    explicit Form(const FormLayout& layout);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    HWND Handle() const { return window_.get(); }
    HFONT Font() const { return font_.get(); }

    // Shows and activates the window; the first time, it is centred on the primary screen.
    void Show();
    // The main form terminates the application and stays until the message loop ends; another form
    // hides. Neither while a CloseRefusal of the form lives.
    void Close();

    // Fired once when the application has created the form; unbound unless a form binds it.
    NotifyEvent OnCreate;

    // Tab, Enter and the other dialog keys for this form and its controls; true when the message
    // was handled. Key presses are also announced to the application's hidden window.
    bool PreTranslateMessage(MSG& message);

  private:
    friend class Button;
    friend class CloseRefusal;
    int AddControl(Button& control); // returns the control's id
    void RemoveControl(Button& control);
    Button* FindControl(HWND window) const;
    void ArrangeTabOrder();
    void ControlEnabledChanged(HWND control, bool hadFocus);
    void Centre();
    void RestoreFocus();
    // WM_ACTIVATE: the application's hidden window is told; the focus is remembered on deactivation
    // and given back on activation, unless the window is minimised.
    void ActivationChanged(HWND window, WPARAM state);

    LRESULT HandleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

    UniqueFont font_;
    UniqueWindow window_;          // declared after font_: the window goes first
    HFONT shownFont_ = nullptr;    // what WM_SETFONT gave the window
    HWND activeControl_ = nullptr; // where the focus goes back to; kept while it is disabled
    bool positioned_ = false;
    int closeRefusals_ = 0;         // CloseRefusals of this form that live
    int nextControlId_ = 100;       // clear of IDOK and IDCANCEL, which the dialog keys send
    std::vector<Button*> controls_; // in tab order
};

// While a CloseRefusal lives, its form cannot be closed: the caption's close box and the system menu's
// Close are greyed, and a close that comes all the same (Alt+F4, the taskbar, another program's
// WM_CLOSE to the form or to the application's hidden window) is dropped, not kept for later.
class CloseRefusal {
  public:
    explicit CloseRefusal(Form& form);
    CloseRefusal(const CloseRefusal&) = delete;
    CloseRefusal& operator=(const CloseRefusal&) = delete;
    ~CloseRefusal();

  private:
    Form& form_;
};

} // namespace toolkit
