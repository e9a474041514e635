#pragma once
// The catalogue a new data folder starts with: a few dozen tracks across every genre, always the same.
#include "refservice/track.hpp"

#include <vector>

namespace vt::refservice {

// Ids 1..N, oldest first; lengths of 20 to 30 seconds so a first start stays quick.
std::vector<Track> seedTracks();

} // namespace vt::refservice
