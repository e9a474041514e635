#pragma once
// Reads what the machine offers for drawing (its GPU render nodes), for chooseRenderingMode.
#include "shell/rendering_mode.hpp"

namespace vt::shell {

GraphicsOffer probeGraphicsOffer();

} // namespace vt::shell
