// The program's side of the window host and the fatal box: the toolkit lives in a module loaded on first
// need, so a program that only serves never pays for GTK and the web engine in start-up time or memory.
#include "shell/fatal.hpp"
#include "shell/log.hpp"
#include "shell/window.hpp"

#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace vt::shell {

namespace {

using CreateFn = WindowHost* (*)(const WindowOptions*);
using FatalFn = void (*)(const char*, std::size_t);
using PresentRunningFn = bool (*)(const std::string*, std::string*);

struct Module {
    CreateFn create = nullptr;
    FatalFn fatal = nullptr;
    PresentRunningFn presentRunning = nullptr;
    std::string error; // why it is not there
};

std::string programFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// Next to the program in a build tree, in lib/veltrino beside bin/ once installed.
const Module& module() {
    static const Module loaded = [] {
        Module m;
#ifdef VT_WINDOW_MODULE
        std::string folder = programFolder();
        void* handle = nullptr;
        for (const std::string& path :
             {folder + "/" VT_WINDOW_MODULE, folder + "/../lib/veltrino/" VT_WINDOW_MODULE}) {
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle) break;
            m.error = dlerror();
        }
        if (!handle) return m;
        m.create = reinterpret_cast<CreateFn>(dlsym(handle, "vtGtkCreateWindowHost"));
        m.fatal = reinterpret_cast<FatalFn>(dlsym(handle, "vtGtkShowFatalBox"));
        m.presentRunning = reinterpret_cast<PresentRunningFn>(dlsym(handle, "vtGtkPresentRunningWindow"));
        if (!m.create || !m.fatal || !m.presentRunning) {
            m = Module{};
            m.error = "the window module lacks its entry points";
        }
#else
        m.error = "this build has no window toolkit (built with VELTRINO_GUI=OFF)";
#endif
        return m;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<WindowHost> WindowHost::create(const WindowOptions& options) {
    const Module& m = module();
    if (!m.create) {
        logf("window host: {}", m.error);
        return nullptr;
    }
    return std::unique_ptr<WindowHost>(m.create(&options));
}

bool presentRunningWindow(const std::string& applicationId, std::string& error) {
    const Module& m = module();
    if (!m.presentRunning) {
        error = m.error;
        return false;
    }
    return m.presentRunning(&applicationId, &error);
}

void fatal(const std::string& message) {
    logf("FATAL: {}", message);
    const Module& m = module();
    if (m.fatal) m.fatal(message.data(), message.size());
}

} // namespace vt::shell
