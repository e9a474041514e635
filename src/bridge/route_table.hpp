#pragma once
// The bridge's routes, the one list of them: the server builds its router from it, and the router tests,
// the router fuzzer and the security suite (which reads this file) take their paths from it. A pattern
// ending in "/" serves the subtree below it; any other, that path alone.
#include <string_view>

namespace vt::bridge {

// What answers a route.
enum class Endpoint { Page, Proxy, Save, Library, Forget, LocalFile, Reveal, Settings, Info, Update, Queue };

struct Route {
    std::string_view pattern;
    Endpoint endpoint;
    bool needsToken; // refused with 403 "bad token" unless the session token comes with the request
};

inline constexpr Route routeTable[] = {
    {"/", Endpoint::Page, false},
    {"/api/", Endpoint::Proxy, false},
    {"/native/save", Endpoint::Save, true},
    {"/native/library", Endpoint::Library, true},
    {"/native/forget", Endpoint::Forget, true},
    {"/native/file/", Endpoint::LocalFile, true},
    {"/native/reveal", Endpoint::Reveal, true},
    {"/native/settings", Endpoint::Settings, true},
    {"/native/info", Endpoint::Info, true},
    {"/native/update", Endpoint::Update, true},
    {"/native/queue", Endpoint::Queue, true},
};

} // namespace vt::bridge
