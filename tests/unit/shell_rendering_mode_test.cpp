// The web view's rendering mode follows the graphics the machine offers: composited only where a render
// node has a GPU behind it; only the software path turns the engine's DMA-BUF renderer off.
#include "shell/rendering_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vt::shell::chooseRenderingMode;
using vt::shell::engineEnvironment;
using vt::shell::GraphicsOffer;
using vt::shell::RenderingMode;

struct Case {
    const char* machine;
    std::vector<std::string> renderNodeDrivers;
    RenderingMode expected;
};

using Environment = std::vector<std::pair<std::string, std::string>>;
const Environment softwarePath = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

TEST(RenderingMode, FollowsWhatTheMachineOffers) {
    const Case cases[] = {
        {"no render node (virtual machine, Xvfb, remote desktop)", {}, RenderingMode::nonComposited},
        {"a virtual GEM node only: software GL", {"vgem"}, RenderingMode::nonComposited},
        {"a node whose driver cannot be told", {""}, RenderingMode::nonComposited},
        {"Intel graphics", {"i915"}, RenderingMode::composited},
        {"AMD graphics", {"amdgpu"}, RenderingMode::composited},
        {"NVIDIA's open driver", {"nouveau"}, RenderingMode::composited},
        {"a virtual GEM node beside a real GPU", {"vgem", "amdgpu"}, RenderingMode::composited},
    };
    for (const Case& c : cases) {
        const RenderingMode mode = chooseRenderingMode(GraphicsOffer{c.renderNodeDrivers});
        EXPECT_EQ(mode, c.expected) << c.machine;
        EXPECT_EQ(engineEnvironment(mode),
                  c.expected == RenderingMode::composited ? Environment{} : softwarePath)
            << c.machine;
    }
}

} // namespace
