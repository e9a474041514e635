#pragma once
// What every backend of the client shares: the checks a request passes before anything is sent.
#include "http/client.hpp"

#include <string>
#include <string_view>

namespace vt::http {

// Why the request cannot be sent as given (a header or method that would split the request), or empty.
std::string requestFault(const ClientRequest& request);
// The request lists this header field (names match in any letter case).
bool hasHeader(const ClientRequest& request, std::string_view name);
// POST, PUT and PATCH always state a body length, even zero; other methods only when a body is set.
bool sendsBody(const ClientRequest& request);

} // namespace vt::http
