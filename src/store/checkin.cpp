#include "store/checkin.hpp"

#include "appdata/log.hpp"
#include "service/checkin_call.hpp"
#include "service/product.hpp"
#include "text/json_read.hpp"
#include "text/json_wire.hpp"

#include <fmt/format.h>

namespace vt::store {

std::string checkinBody(const std::string& installId, std::int64_t saved) {
    text::OrderedJson body = text::OrderedJson::object();
    body["install_id"] = installId;
    body["os"] = productPlatform;
    body["saved"] = saved;
    body["version"] = productVersion;
    return text::encodeJSON(body);
}

platform::Result<checkinResult> decodeCheckinReply(std::string_view body) {
    platform::Result<text::ShallowJson> doc = text::readShallowJson(body, text::JsonExtent::FirstValue);
    if (!doc) return platform::Failure{doc.error()};
    checkinResult result;
    if (doc->kind == text::JsonKind::Null) return result;
    if (doc->kind != text::JsonKind::Object)
        return platform::Failure{text::jsonTypeError(doc->kind, "the check-in reply", "checkinResult")};
    struct Field {
        const char* key;
        std::string checkinResult::*field;
    };
    static const Field fields[] = {
        {"latest", &checkinResult::Latest}, {"url", &checkinResult::URL}, {"notes", &checkinResult::Notes}};
    for (const text::JsonMember& member : doc->members) {
        for (const Field& f : fields) {
            if (!text::keyMatches(member.key, f.key)) continue;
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
        appdata::logf("check-in failed (offline?): {}", outcome.error);
    else
        appdata::logf("check-in ok, published version: {}", text::quoteGo(outcome.result.Latest));
}

} // namespace vt::store
