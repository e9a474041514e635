#pragma once
// The check-in: tells the service this install's identity, version, platform and number of saved tracks,
// and learns the newest published build.
#include "platform/result.hpp"
#include "service/service.hpp"
#include "store/install_id.hpp"
#include "store/library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::store {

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

// What a check-in reads and whom it calls.
struct checkinParts {
    Library& library;
    const InstallIdentity& identity;
    const service::Remote& remote;
};

// POSTs the check-in to the service (the count comes from a fresh libList, which also prunes the index).
// Errors: the client's, "check-in returned N" for a status other than 200, or the decoder's.
checkinOutcome checkIn(const checkinParts& parts);

// The launch check-in: one checkIn, its outcome logged. Start-up runs it on a thread of its own.
void launchCheckIn(const checkinParts& parts);

// The request body: {"install_id":..,"os":..,"saved":N,"version":..}, compact.
std::string checkinBody(const std::string& installId, std::int64_t saved);
// The first JSON value of a reply body as a checkinResult: missing keys empty, `null` all empty; not JSON,
// not an object, or a value that is not a text fails with the decoder's error text.
platform::Result<checkinResult> decodeCheckinReply(std::string_view body);

} // namespace vt::store
