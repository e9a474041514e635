#include "refservice/options.hpp"

#include "platform/folders.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace vt::refservice {

namespace {
bool parseInt(const std::string& text, int low, int high, int& out) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
        return false;
    out = n;
    return true;
}
} // namespace

std::string usage() {
    return "usage: veltrino-service [--port N] [--data DIR] [--render-seconds N]\n"
           "                        [--download-rate BYTES] [--download-ranges on|off] "
           "[--cut-downloads-after BYTES]\n"
           "                        [--refuse-downloads ID,ID,...] [--latest VERSION] [--url URL] [--notes "
           "TEXT]\n";
}

std::string defaultDataDir() {
    return platform::joinPath(platform::tempDir(), "veltrino-service");
}

OptionsParse parseOptions(const std::vector<std::string>& args) {
    OptionsParse out;
    Options& o = out.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        bool known = name == "--port" || name == "--data" || name == "--render-seconds" ||
                     name == "--download-rate" || name == "--download-ranges" ||
                     name == "--cut-downloads-after" || name == "--refuse-downloads" || name == "--latest" ||
                     name == "--url" || name == "--notes";
        if (!known) {
            out.error = fmt::format("unknown option {}", args[i]);
            return out;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                out.error = fmt::format("{} needs a value", name);
                return out;
            }
            value = args[++i];
        }
        if (name == "--port") {
            if (!parseInt(value, 0, 65535, o.port)) out.error = "--port must be a number from 0 to 65535";
        } else if (name == "--render-seconds") {
            if (!parseInt(value, 0, 3600, o.renderSeconds))
                out.error = "--render-seconds must be a number from 0 to 3600";
        } else if (name == "--download-rate") {
            if (!parseInt(value, 0, 1000000000, o.downloadRate))
                out.error = "--download-rate must be a number of bytes from 0 to 1000000000";
        } else if (name == "--download-ranges") {
            if (value == "on" || value == "off")
                o.downloadRanges = value == "on";
            else
                out.error = "--download-ranges must be on or off";
        } else if (name == "--cut-downloads-after") {
            int bytes = 0;
            if (!parseInt(value, 0, 1000000000, bytes))
                out.error = "--cut-downloads-after must be a number of bytes from 0 to 1000000000";
            o.cutDownloadsAfter = bytes;
        } else if (name == "--refuse-downloads") {
            o.refusedDownloads.clear();
            for (std::size_t start = 0; start <= value.size() && out.error.empty();) {
                std::size_t end = std::min(value.find(',', start), value.size());
                int id = 0;
                if (!parseInt(value.substr(start, end - start), 1, 2000000000, id))
                    out.error = "--refuse-downloads must be track ids separated by commas";
                o.refusedDownloads.push_back(id);
                start = end + 1;
            }
        } else if (name == "--data") {
            if (value.empty()) out.error = "--data needs a folder";
            o.dataDir = value;
        } else if (name == "--latest") {
            o.latest = value;
        } else if (name == "--url") {
            o.url = value;
        } else {
            o.notes = value;
        }
        if (!out.error.empty()) return out;
    }
    if (o.dataDir.empty()) o.dataDir = defaultDataDir();
    return out;
}

} // namespace vt::refservice
