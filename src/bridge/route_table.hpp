#pragma once
// The bridge's routes, the one list of them: each pattern with its handler and its token rule. The server
// builds its router from it, and the router tests, the router fuzzer and the security suite (which reads
// this file) take their paths from it. A pattern ending in "/" serves the subtree below it; any other,
// that path alone. A new route is one line here and its handler in the file of its group.
#include "http/message.hpp"

#include <string_view>

namespace vt::bridge {

struct Bridge;

// What answers a route: a plain function of the bridge's state and the exchange.
using RouteHandler = void (*)(Bridge& bridge, http::ResponseWriter& w, http::Request& r);

void handlePage(Bridge&, http::ResponseWriter&, http::Request&);         // static_files.cpp
void handleProxy(Bridge&, http::ResponseWriter&, http::Request&);        // proxy.cpp
void handleSave(Bridge&, http::ResponseWriter&, http::Request&);         // save.cpp
void handleSaves(Bridge&, http::ResponseWriter&, http::Request&);        // save_job_routes.cpp
void handleLibrary(Bridge&, http::ResponseWriter&, http::Request&);      // library_routes.cpp
void handleForget(Bridge&, http::ResponseWriter&, http::Request&);       // library_routes.cpp
void handleLocalFile(Bridge&, http::ResponseWriter&, http::Request&);    // library_routes.cpp
void handleReveal(Bridge&, http::ResponseWriter&, http::Request&);       // library_routes.cpp
void handleSettings(Bridge&, http::ResponseWriter&, http::Request&);     // settings_routes.cpp
void handleInfo(Bridge&, http::ResponseWriter&, http::Request&);         // settings_routes.cpp
void handleUpdate(Bridge&, http::ResponseWriter&, http::Request&);       // settings_routes.cpp
void handleQueue(Bridge&, http::ResponseWriter&, http::Request&);        // queue_routes.cpp
void handleChoose(Bridge&, http::ResponseWriter&, http::Request&);       // desktop_routes.cpp
void handleShow(Bridge&, http::ResponseWriter&, http::Request&);         // desktop_routes.cpp
void handleDescriptions(Bridge&, http::ResponseWriter&, http::Request&); // description_routes.cpp

struct Route {
    std::string_view pattern;
    RouteHandler handler;
    bool needsToken; // refused with 403 "bad token" unless the session token comes with the request
};

inline constexpr Route routeTable[] = {
    {"/", handlePage, false},
    {"/api/", handleProxy, false},
    {"/native/save", handleSave, true},
    {"/native/saves", handleSaves, true},
    {"/native/library", handleLibrary, true},
    {"/native/forget", handleForget, true},
    {"/native/file/", handleLocalFile, true},
    {"/native/reveal", handleReveal, true},
    {"/native/settings", handleSettings, true},
    {"/native/info", handleInfo, true},
    {"/native/update", handleUpdate, true},
    {"/native/queue", handleQueue, true},
    {"/native/choose", handleChoose, true},
    {"/native/show", handleShow, true},
    {"/native/descriptions", handleDescriptions, true},
};

} // namespace vt::bridge
