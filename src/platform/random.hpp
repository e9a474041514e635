#pragma once
// The system's cryptographic random source.
#include <cstddef>

namespace vt::platform {

// Fills `out` with `size` random bytes; false when the source fails.
bool cryptoRandom(void* out, std::size_t size);

} // namespace vt::platform
