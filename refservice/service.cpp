#include "refservice/service.hpp"

#include "http/json_reply.hpp"
#include "platform/folders.hpp"
#include "refservice/file_write.hpp"
#include "refservice/routes.hpp"

#include <ctime>
#include <fmt/format.h>
#include <stdexcept>

namespace vt::refservice {

Service::Service(ServiceConfig config) : config_(std::move(config)) {
    if (!config_.clock) config_.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    makeFolder(config_.dataDir);
    audio_ = std::make_unique<AudioStore>(platform::joinPath(config_.dataDir, "audio"));
    catalogue_ = std::make_unique<Catalogue>(platform::joinPath(config_.dataDir, "catalogue.json"));
    jobs_ = std::make_unique<JobQueue>(*catalogue_, *audio_, config_.renderTime, config_.clock);
    addRoutes(mux_, *this);
}

// The queue goes first: its worker may still be adding a track to the catalogue.
Service::~Service() {
    jobs_.reset();
}

void Service::serve(http::ResponseWriter& w, http::Request& r) {
    try {
        mux_.serve(w, r);
    } catch (const std::exception& e) {
        say(fmt::format("{} {}: {}", text::quoteGo(r.method), text::quoteGo(r.path), e.what()));
        // Once the status is out, the connection can only be cut short.
        if (w.status() == 0) http::writeJSONError(w, 500, fmt::format("internal error: {}", e.what()));
    }
}

} // namespace vt::refservice
