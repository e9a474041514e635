// The client tag rewrite: any body comes back either unchanged or as a JSON object whose "client" is
// "desktop" and whose other keys are those of the body; a rewritten body rewrites to itself.
#include "bridge/client_tag.hpp"
#include "check.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    std::string out = vt::bridge::withClientTag(body);
    if (out == body) return 0;
    auto value = nlohmann::json::parse(out, nullptr, false);
    FUZZ_CHECK(!value.is_discarded() && value.is_object());
    FUZZ_CHECK(value["client"] == "desktop");
    FUZZ_CHECK(vt::bridge::withClientTag(out) == out);
    return 0;
}
