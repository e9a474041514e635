#include "refservice/checkins.hpp"

#include "refservice/track.hpp"

namespace vt::refservice {

namespace {
std::string textOf(const text::Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

std::optional<Checkin> parseCheckin(std::string_view body) {
    text::Json doc = text::Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    Checkin c;
    c.installId = textOf(doc, "install_id");
    c.os = textOf(doc, "os");
    c.version = textOf(doc, "version");
    auto saved = doc.find("saved");
    if (saved != doc.end() && saved->is_number_integer()) c.saved = saved->get<std::int64_t>();
    c.body = std::string(body);
    return c;
}

void CheckinLog::record(Checkin checkin) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(checkin));
    if (entries_.size() > kKept) entries_.pop_front();
}

std::vector<Checkin> CheckinLog::list() const {
    std::lock_guard lock(mu_);
    return {entries_.begin(), entries_.end()};
}

text::OrderedJson checkinWire(const Checkin& checkin) {
    text::OrderedJson j;
    j["install_id"] = checkin.installId;
    j["os"] = checkin.os;
    j["saved"] = checkin.saved ? text::OrderedJson(*checkin.saved) : text::OrderedJson(nullptr);
    j["version"] = checkin.version;
    j["body"] = checkin.body;
    j["at"] = formatUTC(checkin.at);
    return j;
}

} // namespace vt::refservice
