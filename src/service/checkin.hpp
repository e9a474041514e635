#pragma once
// The check-in, whole: the body sent (install identity, version, platform, number of saved tracks), the
// request to the service, and what its reply means. Its inputs are plain values, gathered by the caller.
#include "platform/result.hpp"
#include "service/service.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::service {

struct checkinResult {
    std::string Latest; // the newest published version
    std::string URL;    // where it can be had
    std::string Notes;
};

// When `error` is set, the texts are empty and mean nothing.
struct checkinOutcome {
    checkinResult result;
    std::string error;
    bool ok() const { return error.empty(); }
};

// POSTs the check-in to the service. Errors: the client's, "check-in returned N" for a status other than
// 200, or the decoder's.
checkinOutcome checkIn(const Remote& remote, const std::string& installId, std::int64_t saved);

// The launch check-in: one checkIn, its outcome logged. Start-up runs it on a thread of its own.
void launchCheckIn(const Remote& remote, const std::string& installId, std::int64_t saved);

// The request body: {"install_id":..,"os":..,"saved":N,"version":..}, compact.
std::string checkinBody(const std::string& installId, std::int64_t saved);
// The first JSON value of a reply body as a checkinResult: missing keys empty, `null` all empty; not JSON,
// not an object, or a value that is not a text fails with the decoder's error text.
platform::Result<checkinResult> decodeCheckinReply(std::string_view body);

} // namespace vt::service
