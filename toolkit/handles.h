#pragma once
// One move-only owner for every kind of Win32 handle; each kind names its invalid value and its release.

#include <windows.h>

#include <utility>

namespace toolkit {

template <typename Traits> class UniqueResource {
  public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Type get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }
    Type release() { return std::exchange(value_, Traits::Invalid()); }
    void reset(Type value = Traits::Invalid()) {
        if (value_ != Traits::Invalid())
            Traits::Close(value_);
        value_ = value;
    }
    // For out-parameters: releases what is held and hands out the slot.
    Type* put() {
        reset();
        return &value_;
    }

  private:
    Type value_ = Traits::Invalid();
};

template <typename T, auto CloseFunction> struct NullIsInvalid {
    using Type = T;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { CloseFunction(value); }
};

// The kinds whose calls answer INVALID_HANDLE_VALUE rather than null when they fail (files, searches).
template <auto CloseFunction> struct InvalidHandleValueIsInvalid {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type value) { CloseFunction(value); }
};

using UniqueHandle = UniqueResource<NullIsInvalid<HANDLE, ::CloseHandle>>;
using UniqueFileHandle = UniqueResource<InvalidHandleValueIsInvalid<::CloseHandle>>;
using UniqueFind = UniqueResource<InvalidHandleValueIsInvalid<::FindClose>>;
// CreateToolhelp32Snapshot answers INVALID_HANDLE_VALUE when it fails, as the file calls do.
using UniqueSnapshot = UniqueFileHandle;
using UniqueKey = UniqueResource<NullIsInvalid<HKEY, ::RegCloseKey>>;
using UniqueModule = UniqueResource<NullIsInvalid<HMODULE, ::FreeLibrary>>;
using UniqueFont = UniqueResource<NullIsInvalid<HFONT, ::DeleteObject>>;
using UniqueWindow = UniqueResource<NullIsInvalid<HWND, ::DestroyWindow>>;

} // namespace toolkit
