#pragma once
// Who may talk to the bridge: only requests addressed to its own host and port (a page of another site
// that has rebound its own name to 127.0.0.1 sends its own name as Host), and no state-changing request
// that another site's page sent (a form or a text/plain fetch needs no permission to be sent).
#include "http/message.hpp"

#include <optional>
#include <string_view>

namespace vt::bridge {

struct Refusal {
    int status;
    std::string_view error; // the "error" text of the JSON reply
};

// Why the bridge at `port` on 127.0.0.1 must not answer this request, or std::nullopt when it may.
std::optional<Refusal> foreignRequestRefusal(const http::Request& r, int port);

} // namespace vt::bridge
