#include "selftest/selftest.hpp"

#include "http/client.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "service/product.hpp"
#include "text/json_wire.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace vt::selftest {

namespace {

using text::Json;

struct Fetched {
    std::string body;
    int status = 0;
    std::string error;
};

class Runner {
  public:
    explicit Runner(const bridge::server& srv)
        : srv_(srv), client_(http::ClientOptions{std::chrono::seconds(30)}) {}

    // GET of one of the server's paths with the session token; the body up to 1 MiB.
    Fetched fetch(const std::string& path, bool withToken = true) {
        http::ClientRequest request;
        request.url = srv_.url2(path);
        if (withToken) request.headers.emplace_back("X-VT-Token", srv_.token);
        auto reply = client_.fetch(request, 1 << 20);
        return {std::move(reply.body), reply.status, std::move(reply.error)};
    }

  private:
    const bridge::server& srv_;
    http::Client client_;
};

// The body as a JSON object, or why it is not one.
platform::Result<Json> readObject(const std::string& body) {
    try {
        Json value = Json::parse(body);
        if (!value.is_object())
            return platform::Failure{"json: cannot unmarshal " + std::string(value.type_name()) +
                                     " into an object"};
        return value;
    } catch (const Json::exception& e) {
        return platform::Failure{e.what()};
    }
}

// A value as "%v" writes it.
std::string plain(const Json* value) {
    if (!value || value->is_null()) return "<nil>";
    if (value->is_string()) return value->get<std::string>();
    return value->dump();
}

// Reads one typed field; a missing field keeps the zero value, a wrong type is an error.
template <typename T> platform::Result<void> field(const Json& object, const char* key, T& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    bool fits;
    if constexpr (std::is_same_v<T, bool>)
        fits = it->is_boolean();
    else if constexpr (std::is_same_v<T, std::string>)
        fits = it->is_string();
    else
        fits = it->is_number_integer();
    if (!fits)
        return platform::Failure{fmt::format("json: cannot unmarshal {} into field {} of type {}",
                                             it->type_name(), key,
                                             std::is_same_v<T, bool>          ? "bool"
                                             : std::is_same_v<T, std::string> ? "string"
                                                                              : "int")};
    out = it->get<T>();
    return {};
}

platform::Result<void> checkUIServed(Runner& run) {
    auto f = run.fetch("/");
    if (!f.error.empty()) return platform::Failure{f.error};
    if (f.status != 200) return platform::Failure{fmt::format("status {}", f.status)};
    if (f.body.size() < 500)
        return platform::Failure{fmt::format("index.html suspiciously small ({} bytes)", f.body.size())};
    return {};
}

platform::Result<void> checkAssets(Runner& run) {
    for (const char* path : {"/app.css", "/app.js"}) {
        auto f = run.fetch(path);
        if (!f.error.empty()) return platform::Failure{f.error};
        if (f.status != 200 || f.body.size() < 200)
            return platform::Failure{fmt::format("{}: status {}, {} bytes", path, f.status, f.body.size())};
    }
    return {};
}

platform::Result<void> checkInfo(Runner& run) {
    auto f = run.fetch("/native/info");
    if (!f.error.empty()) return platform::Failure{f.error};
    if (f.status != 200) return platform::Failure{fmt::format("status {}", f.status)};
    auto info = readObject(f.body);
    if (!info) return platform::Failure{info.error()};
    auto it = info->find("version");
    const Json* version = it == info->end() ? nullptr : &*it;
    if (!version || !version->is_string() || version->get<std::string>() != productVersion)
        return platform::Failure{"version mismatch: " + plain(version)};
    return {};
}

platform::Result<void> checkGuard(Runner& run) {
    auto f = run.fetch("/native/library", false);
    if (!f.error.empty()) return platform::Failure{f.error};
    if (f.status != 403)
        return platform::Failure{fmt::format("expected 403 without a token, got {}", f.status)};
    return {};
}

platform::Result<void> checkLibrary(Runner& run) {
    auto f = run.fetch("/native/library");
    if (!f.error.empty()) return platform::Failure{f.error};
    if (f.status != 200) return platform::Failure{fmt::format("status {}", f.status)};
    auto lib = readObject(f.body);
    if (!lib) return platform::Failure{lib.error()};
    std::string dir;
    std::int64_t count = 0;
    if (auto e = field(*lib, "dir", dir); !e) return e;
    if (auto e = field(*lib, "count", count); !e) return e;
    if (dir.empty()) return platform::Failure{"no save directory resolved"};
    fmt::print("      save dir: {} ({} entries)\n", dir, count);
    return {};
}

platform::Result<void> checkCatalog(Runner& run) {
    auto f = run.fetch("/api/tracks?limit=3");
    if (!f.error.empty()) return platform::Failure{f.error};
    if (f.status != 200) {
        std::string body = f.body.size() > 120 ? f.body.substr(0, 120) + "…" : f.body;
        return platform::Failure{fmt::format("status {}: {}", f.status, body)};
    }
    auto catalog = readObject(f.body);
    if (!catalog) return platform::Failure{catalog.error()};
    std::int64_t total = 0;
    if (auto e = field(*catalog, "total", total); !e) return e;
    std::string newest;
    std::size_t count = 0;
    if (auto it = catalog->find("tracks"); it != catalog->end() && !it->is_null()) {
        if (!it->is_array())
            return platform::Failure{"json: cannot unmarshal " + std::string(it->type_name()) +
                                     " into field tracks"};
        for (const auto& track : *it) {
            if (!track.is_object() && !track.is_null())
                return platform::Failure{"json: cannot unmarshal " + std::string(track.type_name()) +
                                         " into a track"};
            if (track.is_null()) {
                ++count;
                continue;
            }
            std::int64_t id = 0;
            std::string title, stream;
            if (auto e = field(track, "id", id); !e) return e;
            if (auto e = field(track, "title", title); !e) return e;
            if (auto e = field(track, "stream", stream); !e) return e;
            if (count == 0) newest = title;
            ++count;
        }
    }
    if (total == 0 || count == 0) return platform::Failure{"catalog came back empty"};
    fmt::print("      {} tracks upstream, newest: {}\n", total, text::quoteGo(newest));
    return {};
}

platform::Result<void> checkUpdate(Runner& run) {
    auto f = run.fetch("/native/update");
    if (!f.error.empty()) return platform::Failure{f.error};
    if (f.status != 200) return platform::Failure{fmt::format("status {}", f.status)};
    auto update = readObject(f.body);
    if (!update) return platform::Failure{update.error()};
    std::string current, latest;
    bool outdated = false;
    if (auto e = field(*update, "current", current); !e) return e;
    if (auto e = field(*update, "latest", latest); !e) return e;
    if (auto e = field(*update, "outdated", outdated); !e) return e;
    fmt::print("      current {}, published {}, outdated={}\n", current, text::quoteGo(latest), outdated);
    return {};
}

platform::Result<void> checkDataDir(const std::string& dataFolder) {
    std::string path = platform::joinPath(dataFolder, ".selftest");
    if (platform::Result<void> written = platform::writeWholeFile(path, "ok", false); !written)
        return written;
    return platform::removeFile(path);
}

} // namespace

void runCheck(const std::string& label, const Check& check, int& failures) {
    platform::Result<void> outcome = check();
    if (!outcome) {
        ++failures;
        fmt::print("FAIL  {:<28} {}\n", label, outcome.error());
    } else {
        fmt::print("ok    {}\n", label);
    }
    std::fflush(stdout);
}

int runSelftest(const bridge::server& srv) {
    Runner run(srv);
    int failures = 0;
    runCheck(
        "ui served", [&] { return checkUIServed(run); }, failures);
    runCheck(
        "ui assets embedded", [&] { return checkAssets(run); }, failures);
    runCheck(
        "native/info", [&] { return checkInfo(run); }, failures);
    runCheck(
        "token guard rejects strangers", [&] { return checkGuard(run); }, failures);
    runCheck(
        "library index readable", [&] { return checkLibrary(run); }, failures);
    runCheck(
        "catalog proxy -> " + srv.bridge.remote.host(), [&] { return checkCatalog(run); }, failures);
    runCheck(
        "update check", [&] { return checkUpdate(run); }, failures);
    runCheck(
        "data dir writable", [&] { return checkDataDir(srv.bridge.config.dataFolder); }, failures);
    fmt::print("\n{} {} selftest: {} checks failed\n", productName, productVersion, failures);
    std::fflush(stdout);
    return failures > 0 ? 1 : 0;
}

} // namespace vt::selftest
