#pragma once
// COM on the calling thread, apartment-threaded, for as long as the object lives: the shell's calls
// (ShellExecuteExW, ShellExecuteW among them) expect it of the thread that makes them.

#include <windows.h>

#include <objbase.h>

namespace toolkit {

class ComApartment {
  public:
    ComApartment() : joined_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    // Every successful CoInitializeEx, S_FALSE included, needs its CoUninitialize.
    ~ComApartment() {
        if (SUCCEEDED(joined_))
            ::CoUninitialize();
    }

    // Whether this thread is now in a single-threaded apartment; false when it had joined the
    // multithreaded one before.
    bool Joined() const { return SUCCEEDED(joined_); }

  private:
    HRESULT joined_;
};

} // namespace toolkit
