#pragma once
// The check-in's exchange with the service: the request as the service expects it, and what came back.
// What is sent (identity, count) and what the reply means belong to the store.
#include "service/service.hpp"

#include <string>

namespace vt::service {

struct CheckinReply {
    int status = 0;    // 0 when no reply arrived
    std::string body;  // a 200 reply's body, its first MiB at the most; other replies' bodies are not read
    std::string error; // the transfer's error ("no reply" when there is none to tell), also for a cut body
    bool complete() const { return error.empty(); }
};

// POSTs a check-in body (JSON) to the service's check-in path.
CheckinReply postCheckin(const Remote& remote, const std::string& body);

} // namespace vt::service
