// "/": the embedded page, "/" giving index.html and the other files by name, anything else 404.
#include "bridge/embedded_ui.hpp"
#include "bridge/route_table.hpp"
#include "http/serve_content.hpp"

namespace vt::bridge {

namespace {
std::string_view contentTypeFor(std::string_view name) {
    auto ends = [&](std::string_view ext) {
        return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}
} // namespace

void handlePage(Bridge&, http::ResponseWriter& w, http::Request& r) {
    // The page's address holds the session token: no request made from the page, or from its stylesheet,
    // may name that address as its referrer, whatever the engine's default.
    w.header().set("Referrer-Policy", "no-referrer");
    if (r.path == "/index.html") {
        http::writeRedirect(w, r, "./", 301);
        return;
    }
    std::string_view name =
        r.path == "/" ? std::string_view("index.html") : std::string_view(r.path).substr(1);
    for (const auto& file : embeddedUI()) {
        if (file.name == name) {
            // The page carries no date of its own: it changes only with the program.
            http::serveBytes(w, r, file.content, 0, contentTypeFor(file.name));
            return;
        }
    }
    http::writeError(w, "404 page not found", 404);
}

} // namespace vt::bridge
