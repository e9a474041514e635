#include "http/router.hpp"

#include "http/url.hpp"

namespace vt::http {

void Mux::handle(std::string pattern, Handler handler) {
    routes_.push_back({std::move(pattern), std::move(handler)});
}

const Mux::Route* Mux::find(const std::string& path) const {
    const Route* best = nullptr;
    for (const auto& route : routes_) {
        const auto& p = route.pattern;
        bool matches = p.back() == '/' ? path.compare(0, p.size(), p) == 0 : path == p;
        if (matches && (!best || p.size() > best->pattern.size())) best = &route;
    }
    return best;
}

std::string Mux::match(const std::string& path) const {
    const Route* route = find(path);
    return route ? route->pattern : std::string();
}

void Mux::serve(ResponseWriter& w, Request& r) const {
    auto withQuery = [&](std::string path) {
        if (!r.rawQuery.empty()) path += "?" + r.rawQuery;
        return path;
    };
    // The clean form is worked out on the decoded path (an escaped dot segment is still a dot segment)
    // and sent escaped again, so the redirect can never lead back to the same address.
    std::string clean = cleanPath(r.path);
    if (clean != r.path) {
        std::string location;
        std::size_t start = 1;
        while (start <= clean.size()) {
            std::size_t slash = clean.find('/', start);
            if (slash == std::string::npos) slash = clean.size();
            location += "/" + escapePathSegment(clean.substr(start, slash - start));
            start = slash + 1;
        }
        writeRedirect(w, r, withQuery(location), 301);
        return;
    }
    // A subtree's root asked for without its slash goes to the slash form, when nothing else claims it.
    if (r.path.back() != '/') {
        const Route* exact = find(r.path);
        const Route* subtree = find(r.path + "/");
        if (subtree && subtree->pattern == r.path + "/" && (!exact || exact->pattern.back() == '/')) {
            writeRedirect(w, r, withQuery(r.rawPath + "/"), 301);
            return;
        }
    }
    const Route* route = find(r.path);
    if (!route) {
        writeError(w, "404 page not found", 404);
        return;
    }
    route->handler(w, r);
}

} // namespace vt::http
