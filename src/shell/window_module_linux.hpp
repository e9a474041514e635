#pragma once
// The window module as the program reaches it: its entry points once loaded, or why it is not there.
#include "shell/window.hpp"

#include <cstddef>
#include <string>

namespace vt::shell {

using CreateFn = WindowHost* (*)(const WindowOptions*);
using FatalFn = void (*)(const char*, std::size_t);
using PresentRunningFn = bool (*)(const std::string*, std::string*);

struct WindowModule {
    CreateFn create = nullptr;
    FatalFn fatal = nullptr;
    PresentRunningFn presentRunning = nullptr;
    std::string error; // why it is not there
};

// Loaded on the first call, once; later calls give the same answer.
const WindowModule& windowModule();

} // namespace vt::shell
