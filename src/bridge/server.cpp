#include "bridge/server.hpp"

#include "appdata/log.hpp"
#include "bridge/request_origin.hpp"
#include "bridge/route_table.hpp"
#include "bridge/token.hpp"
#include "http/json_reply.hpp"
#include "http/server.hpp"

#include <system_error>
#include <thread>

namespace vt::bridge {

void server::routes() {
    for (const Route& route : routeTable) {
        http::Handler handler = [this, answer = route.handler](http::ResponseWriter& w, http::Request& r) {
            answer(bridge, w, r);
        };
        mux.handle(
            std::string(route.pattern),
            http::answerFailuresAsJSON(route.needsToken ? guard(std::move(handler)) : std::move(handler)));
    }
}

http::Handler server::guard(http::Handler handler) const {
    return [this, handler = std::move(handler)](http::ResponseWriter& w, http::Request& r) {
        // The query is read only when the header gives nothing: a wrong header is never rescued.
        std::string given = r.headers.get("X-VT-Token");
        if (given.empty()) given = r.query("t");
        if (!tokenEquals(given, token)) {
            http::writeJSONError(w, 403, "bad token");
            return;
        }
        handler(w, r);
    };
}

std::string server::url2(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

platform::Result<std::unique_ptr<server>> startServer(BridgeConfig config) {
    auto listening = http::Server::listen("127.0.0.1", 0);
    if (!listening) return platform::Failure{listening.error()};
    std::unique_ptr<http::Server> listener = std::move(*listening);
    auto token = makeToken(config.random);
    if (!token) return platform::Failure{"the system's random source failed"};
    auto s = std::make_unique<server>(std::move(config));
    s->port = listener->port();
    s->token = *token;
    s->url = "http://127.0.0.1:" + std::to_string(s->port) + "/?t=" + s->token;
    s->routes();
    s->listener = std::move(listener);
    const server* record = s.get();
    try {
        s->serving = std::thread([record] {
            std::string reason = record->listener->serve([record](http::ResponseWriter& w, http::Request& r) {
                // Before any route: a redirect or a refusal of the router would already answer another site.
                if (auto refusal = foreignRequestRefusal(r, record->port)) {
                    http::writeJSONError(w, refusal->status, refusal->error);
                    return;
                }
                record->mux.serve(w, r);
            });
            if (!record->closing) appdata::logf("local server stopped: {}", reason);
        });
    } catch (const std::system_error& e) {
        return platform::Failure{std::string("no thread to serve on: ") + e.what()};
    }
    return s;
}

server::~server() {
    if (!listener) return;
    closing = true;
    listener->close();
    if (serving.joinable()) serving.join();
}

} // namespace vt::bridge
