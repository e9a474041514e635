// The check-in reply: any body decodes to three texts or is refused with the decoder's error text.
#include "check.hpp"
#include "store/checkin.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto reply = vt::store::decodeCheckinReply(in, error);
    FUZZ_CHECK(reply.has_value() == error.empty());
    return 0;
}
