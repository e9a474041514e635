#include "service/checkin.hpp"

#include "appdata/log.hpp"
#include "http/client.hpp"
#include "service/product.hpp"
#include "text/json_read.hpp"
#include "text/json_wire.hpp"

#include <fmt/format.h>

namespace vt::service {

namespace {

// More than any reply needs; what lies beyond is not read.
constexpr std::size_t replyLimit = 1 << 20;

struct CheckinReply {
    int status = 0;    // 0 when no reply arrived
    std::string body;  // a 200 reply's body, its first MiB at the most; other replies' bodies are not read
    std::string error; // the transfer's error ("no reply" when there is none to tell), also for a cut body
    bool complete() const { return error.empty(); }
};

CheckinReply postCheckin(const Remote& remote, const std::string& body) {
    http::ClientRequest request;
    request.method = "POST";
    request.url = remote.baseURL() + checkinPath;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};
    request.body = body;

    CheckinReply reply;
    http::ReplySink sink;
    sink.onHead = [](int status, const http::Headers&) { return status == 200; };
    sink.onData = [&reply](std::string_view data) {
        if (reply.body.size() + data.size() > replyLimit) {
            reply.body.append(data.substr(0, replyLimit - reply.body.size()));
            return false;
        }
        reply.body.append(data);
        return true;
    };
    http::ClientResult sent = remote.client().send(request, sink);
    reply.status = sent.status;
    reply.error = sent.error;
    if (reply.status == 0 && reply.error.empty()) reply.error = "no reply";
    return reply;
}

} // namespace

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
            if (!text::readText(member.value, result.*f.field))
                return platform::Failure{
                    text::jsonTypeError(member.value, std::string("checkinResult.") + f.key, "string")};
        }
    }
    return result;
}

checkinOutcome checkIn(const Remote& remote, const std::string& installId, std::int64_t saved) {
    CheckinReply reply = postCheckin(remote, checkinBody(installId, saved));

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

void launchCheckIn(const Remote& remote, const std::string& installId, std::int64_t saved) {
    checkinOutcome outcome = checkIn(remote, installId, saved);
    if (!outcome.ok())
        appdata::logf("check-in failed (offline?): {}", outcome.error);
    else
        appdata::logf("check-in ok, published version: {}", text::quoteGo(outcome.result.Latest));
}

} // namespace vt::service
