#pragma once
// The one error type the program raises: a clear text for the default error display.

#include <exception>
#include <string>

namespace toolkit {

class Error : public std::exception {
  public:
    explicit Error(std::wstring message) : message_(std::move(message)) {}
    const std::wstring& Message() const noexcept { return message_; }
    // The wide text is the one to show; what() only says which kind of error this is.
    const char* what() const noexcept override { return "toolkit::Error"; }

  private:
    std::wstring message_;
};

// The text of any exception, for display: our own errors keep their wide text,
// others are read from what() in the system code page.
std::wstring ErrorText(const std::exception& error);

} // namespace toolkit
