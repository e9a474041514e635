#include "store/checkin.hpp"

#include "http/client.hpp"
#include "http/json_wire.hpp"
#include "service/product.hpp"
#include "service/service.hpp"
#include "shell/log.hpp"
#include "store/install_id.hpp"
#include "store/json_read.hpp"
#include "store/library.hpp"

#include <fmt/format.h>

namespace vt::store {

namespace {
// More than any reply needs; what lies beyond is not read.
constexpr std::size_t replyLimit = 1 << 20;
} // namespace

std::string checkinBody(const std::string& installId, std::int64_t saved) {
    http::OrderedJson body = http::OrderedJson::object();
    body["install_id"] = installId;
    body["os"] = productPlatform;
    body["saved"] = saved;
    body["version"] = productVersion;
    return http::encodeJSON(body);
}

std::optional<checkinResult> decodeCheckinReply(std::string_view body, std::string& error) {
    std::optional<ShallowJson> doc = readShallowJson(body, JsonExtent::FirstValue, error);
    if (!doc) return std::nullopt;
    checkinResult result;
    if (doc->kind == JsonKind::Null) return result;
    if (doc->kind != JsonKind::Object) {
        error = jsonTypeError(doc->kind, "the check-in reply", "checkinResult");
        return std::nullopt;
    }
    struct Field {
        const char* key;
        std::string checkinResult::*field;
    };
    static const Field fields[] = {
        {"latest", &checkinResult::Latest}, {"url", &checkinResult::URL}, {"notes", &checkinResult::Notes}};
    for (const JsonMember& member : doc->members) {
        for (const Field& f : fields) {
            if (!keyMatches(member.key, f.key)) continue;
            if (!readText(member.value, result.*f.field)) {
                error = jsonTypeError(member.value, std::string("checkinResult.") + f.key, "string");
                return std::nullopt;
            }
        }
    }
    return result;
}

checkinOutcome checkIn() {
    std::string id = installID();
    auto saved = static_cast<std::int64_t>(libList().size());

    http::ClientRequest request;
    request.method = "POST";
    request.url = service::baseURL() + service::checkinPath;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};
    request.body = checkinBody(id, saved);

    // Only a 200 reply's body is read.
    std::string body;
    http::ReplySink sink;
    sink.onHead = [](int status, const http::Headers&) { return status == 200; };
    sink.onData = [&body](std::string_view data) {
        if (body.size() + data.size() > replyLimit) {
            body.append(data.substr(0, replyLimit - body.size()));
            return false;
        }
        body.append(data);
        return true;
    };
    http::ClientResult sent = http::sharedClient().send(request, sink);

    checkinOutcome outcome;
    if (sent.status != 0 && sent.status != 200) {
        outcome.error = fmt::format("check-in returned {}", sent.status);
        return outcome;
    }
    if (sent.status == 0) {
        outcome.error = sent.error.empty() ? "no reply" : sent.error;
        return outcome;
    }
    // A body cut short still counts when its first value arrived whole; otherwise the transfer's error
    // says more than the decoder's.
    std::string error;
    if (std::optional<checkinResult> result = decodeCheckinReply(body, error))
        outcome.result = std::move(*result);
    else
        outcome.error = sent.ok() ? error : sent.error;
    return outcome;
}

void launchCheckIn() {
    checkinOutcome outcome = checkIn();
    if (!outcome.ok())
        shell::logf("check-in failed (offline?): {}", outcome.error);
    else
        shell::logf("check-in ok, published version: {}", http::quoteGo(outcome.result.Latest));
}

} // namespace vt::store
