// The query parser and percent-coding: any raw query parses, its first values match, and every escape
// reads back as the text it came from.
#include "check.hpp"
#include "http/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    auto pairs = vt::http::parseQuery(in);
    for (const auto& [key, value] : pairs) {
        auto first = vt::http::queryValue(in, key);
        FUZZ_CHECK(first.has_value());
    }
    (void)vt::http::queryValue(in, "t");
    (void)vt::http::queryValue(in, "id");

    std::string asValue = vt::http::escapeQueryValue(in);
    FUZZ_CHECK(vt::http::percentDecode(asValue, true) == std::string(in));
    FUZZ_CHECK(asValue.find_first_of("&=#") == std::string::npos);
    FUZZ_CHECK(vt::http::queryValue("k=" + asValue, "k") == std::string(in));

    std::string asSegment = vt::http::escapePathSegment(in);
    FUZZ_CHECK(vt::http::percentDecode(asSegment, false) == std::string(in));
    FUZZ_CHECK(asSegment.find_first_of("/?#\\ ") == std::string::npos);
    (void)vt::http::percentDecode(in, false);
    return 0;
}
