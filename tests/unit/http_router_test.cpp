#include "bridge/route_table.hpp"
#include "http/router.hpp"

#include <gtest/gtest.h>

using namespace vt::http;

namespace {

// The bridge's own route table, each route recording its pattern when it answers.
Mux tableLikeTheBridge(std::string& hit) {
    Mux mux;
    for (const vt::bridge::Route& route : vt::bridge::routeTable)
        mux.handle(std::string(route.pattern),
                   [&hit, p = std::string(route.pattern)](ResponseWriter& w, Request&) {
                       hit = p;
                       w.write("ok");
                   });
    return mux;
}

TEST(Router, LongestMatchSubtreesAndExactPaths) {
    std::string hit;
    Mux mux = tableLikeTheBridge(hit);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"/app.js", "/"},
        {"/api/tracks", "/api/"},
        {"/api/", "/api/"},
        {"/native/save", "/native/save"},
        {"/native/save/more", "/"},
        {"/native/other", "/"},
        {"/native/file/42", "/native/file/"},
        {"/native/file/a/b", "/native/file/"},
        {"/native/infox", "/"},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(mux.match(path), want) << path;
}

struct RedirectCase {
    std::string target;
    std::string location; // empty: served, no redirect
};

TEST(Router, RedirectsToSlashAndCleanFormsKeepingTheQuery) {
    std::string hit;
    Mux mux = tableLikeTheBridge(hit);
    const std::vector<RedirectCase> cases = {
        {"/api", "/api/"},
        {"/api?x=1", "/api/?x=1"},
        {"/native/file", "/native/file/"},
        {"/native/file?t=abc", "/native/file/?t=abc"},
        {"//native//library?t=1", "/native/library?t=1"},
        {"/native/x/../info", "/native/info"},
        {"/api/./tracks?limit=3", "/api/tracks?limit=3"},
        {"/%2e%2e/native/info", "/native/info"},
        {"/native//file/a%20b", "/native/file/a%20b"},
        {"/native/save", ""},
        {"/api/tracks?limit=3", ""},
    };
    for (const auto& c : cases) {
        RecordingWriter w;
        Request r = makeRequest("GET", c.target);
        mux.serve(w, r);
        if (c.location.empty()) {
            EXPECT_EQ(w.code(), 200) << c.target;
        } else {
            EXPECT_EQ(w.code(), 301) << c.target;
            EXPECT_EQ(w.headers().get("Location"), c.location) << c.target;
        }
    }
}

TEST(Router, NoMatchIsA404InPlainText) {
    Mux mux;
    mux.handle("/only", [](ResponseWriter& w, Request&) { w.write("x"); });
    RecordingWriter w;
    Request r = makeRequest("GET", "/other");
    mux.serve(w, r);
    EXPECT_EQ(w.code(), 404);
    EXPECT_EQ(w.body(), "404 page not found\n");
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
}

} // namespace
