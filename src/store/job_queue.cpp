#include "store/job_queue.hpp"

#include "platform/files.hpp"
#include "store/data_file.hpp"
#include "store/descriptions.hpp"

namespace vt::store {

namespace {

bool isText(const text::Json& v) {
    return v.is_string();
}

// One job in its stored form and key order, or std::nullopt with the reason. Only the fields the page
// needs to draw and resume a job are kept; anything else it sent is dropped.
std::optional<text::OrderedJson> storedJob(const text::Json& in, std::string& error) {
    if (!in.is_object()) {
        error = "a job is not an object";
        return std::nullopt;
    }
    auto text = [&](const char* key, bool required) -> std::optional<std::string> {
        auto it = in.find(key);
        if (it == in.end() || it->is_null()) {
            if (required) error = std::string("a job has no ") + key;
            return required ? std::nullopt : std::optional<std::string>("");
        }
        if (!isText(*it)) {
            error = std::string("a job's ") + key + " is not text";
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    std::optional<std::string> token = text("token", true);
    if (!token) return std::nullopt;
    if (token->empty()) {
        error = "a job has no token";
        return std::nullopt;
    }
    std::optional<std::string> title = text("title", false);
    std::optional<std::string> genre = text("genre", false);
    std::optional<std::string> status = text("status", false);
    std::optional<std::string> failure = text("error", false);
    if (!title || !genre || !status || !failure) return std::nullopt;

    text::OrderedJson job = text::OrderedJson::object();
    job["token"] = *token;
    job["title"] = *title;
    job["genre"] = *genre;
    auto sentAt = in.find("sentAt");
    if (sentAt != in.end() && !sentAt->is_null()) {
        if (!sentAt->is_number_integer()) {
            error = "a job's sentAt is not a whole number";
            return std::nullopt;
        }
        job["sentAt"] = sentAt->get<std::int64_t>();
    } else {
        job["sentAt"] = 0;
    }
    job["status"] = *status;
    job["error"] = *failure;
    auto track = in.find("track");
    if (track != in.end() && !track->is_null()) {
        if (!track->is_object()) {
            error = "a job's track is not an object";
            return std::nullopt;
        }
        text::OrderedJson kept = text::OrderedJson::object();
        for (const char* key : {"id", "title", "genre", "length", "stream"}) {
            auto v = track->find(key);
            if (v == track->end() || v->is_null()) continue;
            if (!v->is_string() && !v->is_number()) {
                error = std::string("a job's track ") + key + " is neither text nor a number";
                return std::nullopt;
            }
            kept[key] = *v;
        }
        job["track"] = std::move(kept);
    }
    // What the job was made from, for "Make another like this" after a restart.
    auto description = in.find("description");
    if (description != in.end() && !description->is_null()) {
        std::optional<trackDescription> d = descriptionFrom(*description);
        if (!d) {
            error = "a job's description is not one";
            return std::nullopt;
        }
        job["description"] = descriptionJSON(*d);
    }
    auto saved = in.find("saved");
    if (saved != in.end() && !saved->is_null() && !saved->is_boolean()) {
        error = "a job's saved is not true or false";
        return std::nullopt;
    }
    job["saved"] = saved != in.end() && saved->is_boolean() && saved->get<bool>();
    return job;
}

} // namespace

platform::Result<text::OrderedJson> decodeQueueBody(std::string_view text) {
    text::Json doc = text::Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return platform::Failure{"not json"};
    if (!doc.is_object() || !doc.contains("jobs") || !doc["jobs"].is_array())
        return platform::Failure{"no list of jobs"};
    text::OrderedJson jobs = text::OrderedJson::array();
    for (const text::Json& in : doc["jobs"]) {
        if (jobs.size() == queueLimit) break; // newest first: what lies beyond is the oldest
        std::string error;
        std::optional<text::OrderedJson> job = storedJob(in, error);
        if (!job) return platform::Failure{error};
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

namespace {

std::string encodeQueue(const text::OrderedJson& jobs) {
    text::OrderedJson doc = text::OrderedJson::object();
    doc["jobs"] = jobs;
    return text::encodeJSONIndented(doc);
}

} // namespace

queueRead JobQueue::queueLoad() {
    std::lock_guard hold(lock_);
    queueRead out;
    const std::string& path = file_;
    std::optional<std::string> text = platform::readWholeFile(path);
    if (!text) return out; // none yet
    if (platform::Result<text::OrderedJson> jobs = decodeQueueBody(*text)) {
        out.jobs = std::move(*jobs);
        return out;
    }
    // Kept for whoever wants to look at it; the next save starts a fresh file. Said only when it was
    // indeed moved aside.
    out.setAside = static_cast<bool>(platform::renameFile(path, path + ".bad"));
    return out;
}

platform::Result<void> JobQueue::queueSave(const text::OrderedJson& jobs) {
    std::lock_guard hold(lock_);
    return writeDataFile(file_, encodeQueue(jobs));
}

} // namespace vt::store
