#pragma once
// A push button on a form: bounds, caption, font (its own or the form's), tab order, enabled state,
// click handler.

#include "toolkit/event.h"
#include "toolkit/form.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <string>

namespace toolkit {

struct ButtonLayout {
    int left;
    int top;
    int width;
    int height;
    const wchar_t* caption;
    bool parentFont; // true: the form's font; false: a font of its own made from font
    FontLayout font;
    int tabOrder;
    bool enabled;
};

class Button {
  public:
    // Creates the control on parent. Throws toolkit::Error when the control or its font cannot be made.
    Button(Form& parent, const ButtonLayout& layout);
    Button(const Button&) = delete;
    Button& operator=(const Button&) = delete;
    ~Button();

    HWND Handle() const { return window_.get(); }
    int TabOrder() const { return tabOrder_; }
    bool Enabled() const;
    // Disabled with the focus, the button keeps its place as the form's focused control: the focus
    // waits on the form and comes back to the button when it is enabled again.
    void SetEnabled(bool enabled);

    NotifyEvent OnClick;

    // What a click does: runs the handler of an enabled button.
    void Click();

  private:
    Form& parent_;
    int tabOrder_;
    UniqueFont font_;
    UniqueWindow window_; // declared after font_: the window goes first
};

} // namespace toolkit
