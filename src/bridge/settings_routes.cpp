// The settings, about-box and update-check routes: the persistent state as the page sees it.
#include "bridge/bridge.hpp"
#include "bridge/request_body.hpp"
#include "bridge/route_table.hpp"
#include "http/json_reply.hpp"
#include "service/checkin.hpp"
#include "service/product.hpp"
#include "store/settings.hpp"
#include "text/text.hpp"

#include <optional>
#include <string>

namespace vt::bridge {

namespace {
// A settings body is tiny; what lies beyond this is never read.
constexpr std::size_t settingsBodyLimit = 64 * 1024;
} // namespace

void handleSettings(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    if (r.method == "POST") {
        // A value cut off by the limit does not decode, so it is refused like any other bad body.
        std::optional<store::settings> values =
            decodedBody(r, w, settingsBodyLimit, "bad json",
                        [](std::string_view body) -> platform::Result<store::settings> {
                            if (std::optional<store::settings> decoded = store::decodeSettingsBody(body))
                                return *decoded;
                            return platform::Failure{"bad json"};
                        });
        if (!values) return;
        // A NUL would cut the folder short for the system, another control character name a folder no one
        // can read or type.
        if (text::holdsControlCharacter(values->SaveDir)) {
            http::writeJSONError(w, 400, "saveDir holds a control character");
            return;
        }
        if (platform::Result<void> saved = bridge.settings.settingsSave(*values); !saved) {
            http::writeJSONError(w, 500, saved.error());
            return;
        }
    }
    // Read afresh: a save that lands in between shows here.
    http::writeJSON(w, 200, store::settingsJSON(bridge.settings.settingsGet()));
}

void handleInfo(Bridge& bridge, http::ResponseWriter& w, http::Request&) {
    // The page asks at every start: where a drive is away, no empty folder may be made in its place.
    std::string musicDir = bridge.musicDirAsFound();
    text::OrderedJson info = text::OrderedJson::object();
    info["api"] = bridge.remote.baseURL();
    info["app"] = productName;
    info["dataDir"] = bridge.config.dataFolder;
    // The page offers "Choose…" only where a window can show the chooser.
    info["folderChooser"] = bridge.desktop.current() != nullptr;
    info["musicDir"] = musicDir;
    info["os"] = productPlatform;
    info["version"] = productVersion;
    http::writeJSON(w, 200, info);
}

void handleUpdate(Bridge& bridge, http::ResponseWriter& w, http::Request&) {
    service::checkinOutcome outcome =
        service::checkIn(bridge.remote, bridge.identity.installID(), bridge.savedTrackCount());
    if (!outcome.ok()) {
        http::writeJSONError(w, 502, outcome.error);
        return;
    }
    const service::checkinResult& got = outcome.result;
    // Versions are not ordered: anything published other than this build counts as newer.
    const bool outdated = !got.Latest.empty() && got.Latest != productVersion;
    text::OrderedJson reply = text::OrderedJson::object();
    reply["current"] = productVersion;
    reply["latest"] = got.Latest;
    reply["notes"] = got.Notes;
    reply["outdated"] = outdated;
    reply["url"] = got.URL;
    http::writeJSON(w, 200, reply);
}

} // namespace vt::bridge
