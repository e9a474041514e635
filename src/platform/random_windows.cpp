#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace vt::platform {

bool cryptoRandom(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += n;
        size -= n;
    }
    return true;
}

} // namespace vt::platform
