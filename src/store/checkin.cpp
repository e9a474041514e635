#include "store/checkin.hpp"

#include "http/json_wire.hpp"
#include "service/checkin_call.hpp"
#include "service/product.hpp"
#include "shell/log.hpp"
#include "store/json_read.hpp"

#include <fmt/format.h>

namespace vt::store {

std::string checkinBody(const std::string& installId, std::int64_t saved) {
    http::OrderedJson body = http::OrderedJson::object();
    body["install_id"] = installId;
    body["os"] = productPlatform;
    body["saved"] = saved;
    body["version"] = productVersion;
    return http::encodeJSON(body);
}

platform::Result<checkinResult> decodeCheckinReply(std::string_view body) {
    platform::Result<ShallowJson> doc = readShallowJson(body, JsonExtent::FirstValue);
    if (!doc) return platform::Failure{doc.error()};
    checkinResult result;
    if (doc->kind == JsonKind::Null) return result;
    if (doc->kind != JsonKind::Object)
        return platform::Failure{jsonTypeError(doc->kind, "the check-in reply", "checkinResult")};
    struct Field {
        const char* key;
        std::string checkinResult::*field;
    };
    static const Field fields[] = {
        {"latest", &checkinResult::Latest}, {"url", &checkinResult::URL}, {"notes", &checkinResult::Notes}};
    for (const JsonMember& member : doc->members) {
        for (const Field& f : fields) {
            if (!keyMatches(member.key, f.key)) continue;
            if (!readText(member.value, result.*f.field))
                return platform::Failure{
                    jsonTypeError(member.value, std::string("checkinResult.") + f.key, "string")};
        }
    }
    return result;
}

checkinOutcome checkIn(const checkinParts& parts) {
    std::string id = parts.identity.installID();
    auto saved = static_cast<std::int64_t>(parts.library.libList().size());
    service::CheckinReply reply = service::postCheckin(parts.remote, checkinBody(id, saved));

    checkinOutcome outcome;
    if (reply.status != 0 && reply.status != 200) {
        outcome.error = fmt::format("check-in returned {}", reply.status);
        return outcome;
    }
    if (reply.status == 0) {
        outcome.error = reply.error;
        return outcome;
    }
    // A body cut short still counts when its first value arrived whole; otherwise the transfer's error
    // says more than the decoder's.
    if (platform::Result<checkinResult> result = decodeCheckinReply(reply.body))
        outcome.result = std::move(*result);
    else
        outcome.error = reply.complete() ? result.error() : reply.error;
    return outcome;
}

void launchCheckIn(const checkinParts& parts) {
    checkinOutcome outcome = checkIn(parts);
    if (!outcome.ok())
        shell::logf("check-in failed (offline?): {}", outcome.error);
    else
        shell::logf("check-in ok, published version: {}", http::quoteGo(outcome.result.Latest));
}

} // namespace vt::store
