#pragma once
// The system's cryptographic random source.
#include <cstddef>
#include <functional>

namespace vt::platform {

// Fills `out` with `size` random bytes; false when the source fails.
bool cryptoRandom(void* out, std::size_t size);

// A source of random bytes as the program's parts take it: the system's (cryptoRandom) unless a caller
// gives another.
using RandomSource = std::function<bool(void* out, std::size_t size)>;

} // namespace vt::platform
