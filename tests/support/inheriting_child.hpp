#pragma once
// A program the test starts that runs until the object ends, given every descriptor or handle of this
// process that a started program can inherit: what a careless start would pass on to it.

namespace vt::test {

class InheritingChild {
  public:
    // Returns once the program runs with what it inherited; throws when it cannot be started.
    InheritingChild();
    // Ends the program and waits for it.
    ~InheritingChild();
    InheritingChild(const InheritingChild&) = delete;
    InheritingChild& operator=(const InheritingChild&) = delete;

  private:
#ifdef _WIN32
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

} // namespace vt::test
