// The check-in reply: any body decodes to three texts or is refused with the decoder's error text.
#include "check.hpp"
#include "service/checkin.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto reply = vt::service::decodeCheckinReply(in);
    FUZZ_CHECK(static_cast<bool>(reply) == reply.error().empty());
    return 0;
}
