// The service proxy: every /api/ request goes to the remote service as it came, and its reply comes back
// as it arrives. The page never talks to the service itself.
#include "bridge/bridge.hpp"
#include "bridge/client_tag.hpp"
#include "bridge/description_capture.hpp"
#include "bridge/route_table.hpp"
#include "http/client.hpp"
#include "http/json_reply.hpp"
#include "http/url.hpp"
#include "service/product.hpp"
#include "service/service.hpp"
#include "text/json_wire.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vt::bridge {

namespace {

constexpr std::size_t maxBody = 1 << 20;

// Reads the joined target as an address again, the way a standard URL parser would: a "?" or "#" that the
// decoded path brought in acts as a separator, an escape must be well formed, and a path with characters
// that cannot go on the wire is sent escaped. Gives the URL to request, or why there is none.
platform::Result<std::string> upstreamURL(const std::string& target) {
    const std::string quoted = text::quoteGo(target);
    for (unsigned char c : target) {
        if (c < 0x20 || c == 0x7f)
            return platform::Failure{"parse " + quoted + ": net/url: invalid control character in URL"};
    }
    auto scheme = target.find("://");
    if (scheme == std::string::npos)
        return platform::Failure{"parse " + quoted + ": missing protocol scheme"};
    std::string_view rest = std::string_view(target).substr(scheme + 3);
    const std::size_t pathStart = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view origin = std::string_view(target).substr(0, scheme + 3 + pathStart);
    rest.remove_prefix(pathStart);
    rest = rest.substr(0, rest.find('#')); // a fragment never goes upstream
    const auto q = rest.find('?');
    const std::string_view rawPath = rest.substr(0, q);

    for (std::size_t i = 0; i < rawPath.size(); ++i) {
        if (rawPath[i] != '%') continue;
        if (i + 2 >= rawPath.size() || !http::isHexDigit(rawPath[i + 1]) || !http::isHexDigit(rawPath[i + 2]))
            return platform::Failure{"parse " + quoted + ": invalid URL escape " +
                                     text::quoteGo(rawPath.substr(i, 3))};
    }
    std::string path(rawPath);
    if (!http::pathIsSendable(rawPath))
        path = http::escapePath(http::percentDecode(rawPath, false).value_or(std::string(rawPath)));
    if (path.empty()) path = "/";

    std::string url = std::string(origin) + path;
    if (q != std::string_view::npos) {
        url += '?';
        // Only a space can come through here that would not go on the wire; the raw query is kept otherwise.
        for (char c : rest.substr(q + 1)) {
            if (c == ' ')
                url += "%20";
            else
                url += c;
        }
    }
    if (!http::parseURL(url)) return platform::Failure{"parse " + quoted + ": invalid URL"};
    return url;
}

} // namespace

void handleProxy(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    std::string target = bridge.remote.baseURL() + r.path;
    if (!r.rawQuery.empty()) target += "?" + r.rawQuery;

    http::ClientRequest up;
    up.method = r.method;
    const DescribedReply described = describedReply(r.method, r.path);
    std::string pageBody;
    if (r.method == "POST") {
        auto body = r.readBody(maxBody); // a longer body is cut, by design
        if (!body) {
            http::writeJSONError(w, 400, "unreadable body");
            return;
        }
        if (described != DescribedReply::none) pageBody = *body;
        if (r.path.ends_with("/generate")) *body = withClientTag(*body);
        up.body = std::move(*body);
    }
    platform::Result<std::string> url = upstreamURL(target);
    if (!url) {
        http::writeJSONError(w, 500, url.error());
        return;
    }
    up.url = std::move(*url);
    up.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};

    // The upstream call runs to its end even when the page has gone: writes to a closed page are dropped.
    bool headSent = false;
    bool pageGone = false;
    http::ReplySink sink;
    sink.onHead = [&](int status, const http::Headers& headers) {
        headSent = true;
        w.header().set("Content-Type", headers.get("Content-Type"));
        w.header().set("Cache-Control", "no-store");
        // The body goes on as it came (the client asks for no coding), so a length the service declared
        // frames the local reply too: no chunk framing, and a body cut short shows as short. A chunked
        // reply, or one ended by its close, is passed on chunked.
        if (auto length = http::declaredLength(headers); length && !headers.has("Transfer-Encoding"))
            w.header().set("Content-Length", std::to_string(*length));
        w.writeHeader(status);
        return true;
    };
    const auto forward = [&](std::string_view data) {
        if (!pageGone && (!w.write(data) || !w.flush())) pageGone = true;
    };
    // A reply that names a job or its track is held until the bridge has noted it.
    bool holding = described != DescribedReply::none;
    std::string held;
    sink.onData = [&](std::string_view data) {
        if (holding) {
            held.append(data);
            if (held.size() <= maxDescribedReply) return true;
            holding = false;
            forward(held);
            return true;
        }
        // Each piece goes to the page at once, so a reply that trickles in is seen as it comes.
        forward(data);
        return true;
    };
    http::ClientResult result = bridge.remote.client().send(up, sink);
    if (!headSent) {
        http::writeJSONError(w, 502, bridge.remote.host() + " unreachable: " + result.error);
        return;
    }
    if (!result.ok()) {
        // Cut after the head (the service closed early, the time-out): the page must see a broken reply,
        // never a whole one; what was held of it is not noted.
        w.abort();
        return;
    }
    if (holding) {
        noteDescribedReply(bridge, described, r.path, pageBody, held);
        forward(held);
    }
}

} // namespace vt::bridge
