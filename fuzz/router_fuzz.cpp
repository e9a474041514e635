// The router and path cleaning: any request path is cleaned to a fixed point, and a redirect never
// leads into another redirect more than once (no loops) nor into a header that breaks the reply.
#include "check.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "http/url.hpp"
#include "route_patterns.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool segmentsClean(std::string_view p) {
    if (p.empty() || p.front() != '/') return false;
    if (p.find("//") != std::string_view::npos) return false;
    std::size_t start = 1;
    while (start <= p.size()) {
        std::size_t slash = p.find('/', start);
        if (slash == std::string_view::npos) slash = p.size();
        std::string_view seg = p.substr(start, slash - start);
        if (seg == "." || seg == "..") return false;
        start = slash + 1;
    }
    return true;
}

// The bridge's own route table, each route answering with its pattern.
const vt::http::Mux& bridgeLikeMux() {
    static vt::http::Mux mux = [] {
        vt::http::Mux m;
        auto named = [](std::string name) {
            return [name](vt::http::ResponseWriter& w, vt::http::Request&) { w.write(name); };
        };
        for (std::string_view pattern : routePatterns)
            m.handle(std::string(pattern), named(std::string(pattern)));
        return m;
    }();
    return mux;
}

// Serves a raw target as the server would fill the request; the status and Location.
int serve(std::string_view target, std::string& location) {
    auto q = target.find('?');
    auto decoded = vt::http::percentDecode(target.substr(0, q), false);
    if (!decoded || decoded->empty() || decoded->front() != '/') return 0;
    vt::http::Request r = vt::http::makeRequest("GET", target);
    vt::http::RecordingWriter w;
    bridgeLikeMux().serve(w, r);
    location = w.headers().get("Location");
    FUZZ_CHECK(location.find_first_of("\r\n") == std::string::npos);
    return w.code();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string clean = vt::http::cleanPath(in);
    FUZZ_CHECK(segmentsClean(clean));
    FUZZ_CHECK(vt::http::cleanPath(clean) == clean);
    (void)vt::http::parseURL(in);

    // The server's parser refuses a request target with control characters or spaces, so none arrive.
    for (unsigned char c : in)
        if (c <= 0x20 || c == 0x7f) return 0;

    std::string target = "/" + std::string(in);
    std::string location;
    int status = serve(target, location);
    for (int hops = 0; status == 301; ++hops) {
        FUZZ_CHECK(hops < 2);
        FUZZ_CHECK(!location.empty() && location.front() == '/');
        FUZZ_CHECK(location.size() < 2 || location[1] != '/'); // never a network-path ("//host") address
        std::string next = location;
        status = serve(next, location);
        FUZZ_CHECK(status != 0);
    }
    return 0;
}
