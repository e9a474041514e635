// The program's side of the window host: the toolkit lives in a module loaded on first need, so a program
// that only serves never pays for GTK and the web engine in start-up time or memory.
#include "shell/window_module_linux.hpp"

#include "appdata/log.hpp"
#include "shell/graphics_offer_linux.hpp"
#include "shell/window.hpp"

#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <string>

namespace vt::shell {

// Next to the program in a build tree, in lib/veltrino beside bin/ once installed.
const WindowModule& windowModule() {
    static const WindowModule loaded = [] {
        WindowModule m;
#ifdef VT_WINDOW_MODULE
        const std::string program = platform::programPath();
        const std::string folder = program.empty() ? "." : platform::parentFolder(program);
        const std::string installed =
            platform::joinPath(platform::joinPath(platform::joinPath(folder, ".."), "lib"), "veltrino");
        platform::Module handle;
        for (const std::string& path : {platform::joinPath(folder, VT_WINDOW_MODULE),
                                        platform::joinPath(installed, VT_WINDOW_MODULE)}) {
            handle = platform::Module::load(path);
            if (handle.isLoaded()) break;
            m.error = handle.error();
        }
        if (!handle.isLoaded()) return m;
        m.create = reinterpret_cast<CreateFn>(handle.symbol("vtGtkCreateWindowHost"));
        m.fatal = reinterpret_cast<FatalFn>(handle.symbol("vtGtkShowFatalBox"));
        m.presentRunning = reinterpret_cast<PresentRunningFn>(handle.symbol("vtGtkPresentRunningWindow"));
        if (!m.create || !m.fatal || !m.presentRunning) {
            m = WindowModule{};
            m.error = "the window module lacks its entry points";
        }
#else
        m.error = "this build has no window toolkit (built with VELTRINO_GUI=OFF)";
#endif
        return m;
    }();
    return loaded;
}

void prepareRenderingEnvironment() {
    for (const auto& [name, value] : engineEnvironment(chooseRenderingMode(probeGraphicsOffer())))
        platform::setEnvironmentDefault(name.c_str(), value);
}

// The module maps GTK, the web engine and their libraries: hundreds of milliseconds of loading and
// relocation that need nothing from the bridge.
void prepareWindowHost() {
    (void)windowModule();
}

std::unique_ptr<WindowHost> WindowHost::create(const WindowOptions& options) {
    const WindowModule& m = windowModule();
    if (!m.create) {
        appdata::logf("window host: {}", m.error);
        return nullptr;
    }
    return std::unique_ptr<WindowHost>(m.create(&options));
}

platform::Result<void> presentRunningWindow(const std::string& applicationId) {
    const WindowModule& m = windowModule();
    if (!m.presentRunning) return platform::Failure{m.error};
    std::string error;
    if (m.presentRunning(&applicationId, &error)) return {};
    return platform::Failure{error.empty() ? "the window module gave no reason" : error};
}

} // namespace vt::shell
