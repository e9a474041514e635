#pragma once
// How the web view draws, chosen from the graphics the machine offers. The engine's composited path pays
// off only on a real GPU; without one it sets up a software GL pipeline the page never needs, which costs
// start-up time and memory, so the page is drawn without it.
#include <string>
#include <utility>
#include <vector>

namespace vt::shell {

enum class RenderingMode {
    composited,    // the engine's accelerated path, as it chooses it on a GPU
    nonComposited, // drawn on the CPU, no GL at all
};

// What the machine offers: the kernel driver behind each GPU render node (/dev/dri/renderD*).
struct GraphicsOffer {
    std::vector<std::string> renderNodeDrivers;
};

// Render nodes whose driver has no GPU behind it: GL through them is software all the same.
inline bool isSoftwareRenderDriver(const std::string& driver) {
    return driver == "vgem" || driver == "vkms" || driver.empty();
}

inline RenderingMode chooseRenderingMode(const GraphicsOffer& offer) {
    for (const std::string& driver : offer.renderNodeDrivers)
        if (!isSoftwareRenderDriver(driver)) return RenderingMode::composited;
    return RenderingMode::nonComposited;
}

// The engine's variables the mode sets, before the engine loads (its web process inherits them). Drawn
// on the CPU, the engine's DMA-BUF renderer (buffers it would share with a GPU) only sets up more of the
// software path: without it the window maps and paints sooner. With a GPU the engine keeps its own way.
inline std::vector<std::pair<std::string, std::string>> engineEnvironment(RenderingMode mode) {
    if (mode == RenderingMode::nonComposited) return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    return {};
}

} // namespace vt::shell
