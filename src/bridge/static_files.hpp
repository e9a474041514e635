#pragma once
// The file server over the embedded page: "/" gives index.html, the other files by name, anything else 404.
#include "http/message.hpp"

namespace vt::bridge {

void serveEmbeddedUI(http::ResponseWriter& w, http::Request& r);

} // namespace vt::bridge
