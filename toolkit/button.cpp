/*
 * Wraps a system push button that registers with its form for an id, a place in the tab order and
 * focus handling.
 */
#include "toolkit/button.h"

#include "toolkit/error.h"

namespace toolkit {

namespace {

UniqueFont MakeOwnFont(const ButtonLayout& layout) {
    return layout.parentFont ? UniqueFont() : MakeFont(layout.font);
}

} // namespace

Button::Button(Form& parent, const ButtonLayout& layout)
    : parent_(parent), tabOrder_(layout.tabOrder), font_(MakeOwnFont(layout)) {
    // Registered first because the window needs the id; AddControl already reads the tab order,
    // set in the initialiser list.
    const int id = parent_.AddControl(*this);
    const DWORD style =
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (layout.enabled ? 0 : WS_DISABLED);
    window_.reset(::CreateWindowExW(0, L"BUTTON", layout.caption, style, layout.left, layout.top,
                                    layout.width, layout.height, parent_.Handle(),
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                    ::GetModuleHandleW(nullptr), nullptr));
    if (!window_) {
        // The destructor does not run when a constructor throws, so the form's pointer to this
        // button is dropped here.
        parent_.RemoveControl(*this);
        throw Error(L"ボタンを作成できません: " + std::wstring(layout.caption));
    }
    const HFONT font = layout.parentFont ? parent_.Font() : font_.get();
    ::SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    parent_.ArrangeTabOrder();
}

Button::~Button() {
    // Runs while window_ still holds its handle, which RemoveControl compares with the form's
    // active control.
    parent_.RemoveControl(*this);
}

bool Button::Enabled() const {
    return ::IsWindowEnabled(window_.get()) != FALSE;
}

void Button::SetEnabled(bool enabled) {
    // Read beforehand, as disabling a window can take its focus away.
    const bool hadFocus = ::GetFocus() == window_.get();
    ::EnableWindow(window_.get(), enabled ? TRUE : FALSE);
    parent_.ControlEnabledChanged(window_.get(), hadFocus);
}

void Button::Click() {
    if (Enabled())
        OnClick();
}

} // namespace toolkit
