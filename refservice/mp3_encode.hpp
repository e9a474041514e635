#pragma once
// MP3 encoding of mono 16-bit samples: constant bit rate, fast settings, an Info frame first.
#include <cstdint>
#include <string>
#include <vector>

namespace vt::refservice {

constexpr int kSampleRate = 22050;
constexpr int kBitRateKbps = 64;

// The whole MP3 stream. Throws std::runtime_error when the encoder fails.
std::string encodeMP3(const std::vector<std::int16_t>& samples, int sampleRate, int kbps);

} // namespace vt::refservice
