/*
 * Joins two replies through the job token. A generation reply pairs its new token with the
 * description read from the request body; a later job reply, whose path ends in that token, pairs
 * it with the finished track's id.
 */
#include "bridge/description_capture.hpp"

#include "bridge/bridge.hpp"
#include "text/json_wire.hpp"

namespace vt::bridge {

namespace {

constexpr std::string_view jobPrefix = "/api/job/";

// Malformed JSON is discarded without an exception and, like an array or bare number, becomes an
// empty object, so key lookups stay valid.
text::Json parsedObject(std::string_view body) {
    text::Json doc = text::Json::parse(body, nullptr, false);
    return doc.is_object() ? doc : text::Json::object();
}

// A text, or a number written as text (the service's ids are numbers, the page compares them as text).
std::string idText(const text::Json& v) {
    if (v.is_string()) return v.get<std::string>();
    // 42 becomes "42"; 4.5 gives an empty text, which noteDescribedReply ignores.
    if (v.is_number_integer()) return v.dump();
    return {};
}

} // namespace

DescribedReply describedReply(std::string_view method, std::string_view path) {
    if (method == "POST" && path == "/api/generate") return DescribedReply::generate;
    // "/api/job/abc" matches; "/api/job/" has no token and "/api/job/abc/x" has a further slash.
    if (method == "GET" && path.starts_with(jobPrefix) && path.size() > jobPrefix.size() &&
        path.find('/', jobPrefix.size()) == std::string_view::npos)
        return DescribedReply::job;
    return DescribedReply::none;
}

void noteDescribedReply(Bridge& bridge, DescribedReply kind, std::string_view path,
                        std::string_view requestBody, std::string_view reply) {
    const text::Json answer = parsedObject(reply);
    if (answer.contains("error") && !answer["error"].is_null()) return;
    if (kind == DescribedReply::generate) {
        const auto token = answer.find("token");
        if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) return;
        const auto description = store::descriptionFrom(parsedObject(requestBody));
        if (description) (void)bridge.descriptions.noteRequest(token->get<std::string>(), *description);
        return;
    }
    // A missing status defaults to null, which differs from "done".
    if (kind != DescribedReply::job || answer.value("status", text::Json()) != "done") return;
    const auto track = answer.find("track");
    if (track == answer.end() || !track->is_object() || !track->contains("id")) return;
    const std::string id = idText((*track)["id"]);
    // The substr needs the prefix describedReply checked; a shorter path would throw.
    if (!id.empty()) bridge.descriptions.noteTrack(std::string(path.substr(jobPrefix.size())), id);
}

} // namespace vt::bridge
