// The graphics this machine offers, as the kernel lists them: each DRM render node and its driver.
#include "shell/graphics_offer_linux.hpp"

#include <dirent.h>
#include <string>
#include <unistd.h>

namespace vt::shell {

namespace {
// The driver's name: the last part of the device's driver link ("…/drivers/i915"); empty when unknown.
std::string driverOf(const std::string& node) {
    const std::string link = "/sys/class/drm/" + node + "/device/driver";
    char target[512];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.find_last_of('/') + 1);
}
} // namespace

GraphicsOffer probeGraphicsOffer() {
    GraphicsOffer offer;
    DIR* dir = ::opendir("/dev/dri");
    if (!dir) return offer;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("renderD", 0) == 0) offer.renderNodeDrivers.push_back(driverOf(name));
    }
    ::closedir(dir);
    return offer;
}

} // namespace vt::shell
