#pragma once
// The busy pointer of a long command. While a BusyCursor lives, the pointer over the client area of
// the program's forms is the system's busy pointer; the usual pointers come back when the last one
// goes, also when an error unwinds the command that made it.

namespace toolkit {

class BusyCursor {
  public:
    BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    ~BusyCursor();

    // Whether a BusyCursor lives: what a form asks when it chooses its pointer.
    static bool Active();
};

} // namespace toolkit
