#pragma once
// Music from a description: a short melody over a chord progression, a bass line and, by genre, drums.
// The description picks the scale, key, tempo, progression and notes, so the same track always sounds
// the same; the genre picks the instruments and the feel.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vt::refservice {

// Mono 16-bit samples, exactly seconds * sampleRate of them, faded in and out.
std::vector<std::int16_t> synthesise(std::string_view description, std::string_view genre, int seconds,
                                     int sampleRate);

} // namespace vt::refservice
