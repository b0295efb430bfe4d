#pragma once
// An event binding: an object and one of its parameterless methods, as handlers are wired to controls.

namespace toolkit {

class NotifyEvent {
  public:
    NotifyEvent() = default; // unbound: firing it does nothing

    template <auto Method, typename T> static NotifyEvent Bind(T* object) {
        return NotifyEvent(object, [](void* self) { (static_cast<T*>(self)->*Method)(); });
    }

    explicit operator bool() const { return thunk_ != nullptr; }
    void operator()() const {
        if (thunk_)
            thunk_(object_);
    }

  private:
    using Thunk = void (*)(void*);
    NotifyEvent(void* object, Thunk thunk) : object_(object), thunk_(thunk) {}
    void* object_ = nullptr;
    Thunk thunk_ = nullptr;
};

} // namespace toolkit
