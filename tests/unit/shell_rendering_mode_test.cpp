// The web view's rendering mode follows the graphics the machine offers: composited only where a render
// node has a GPU behind it.
#include "shell/rendering_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vt::shell::chooseRenderingMode;
using vt::shell::GraphicsOffer;
using vt::shell::RenderingMode;

struct Case {
    const char* machine;
    std::vector<std::string> renderNodeDrivers;
    RenderingMode expected;
};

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
    for (const Case& c : cases)
        EXPECT_EQ(chooseRenderingMode(GraphicsOffer{c.renderNodeDrivers}), c.expected) << c.machine;
}

} // namespace
