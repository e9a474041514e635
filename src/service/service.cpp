#include "service/service.hpp"

#include "build_config.hpp"
#include "http/url.hpp"

#include <mutex>
#include <utility>

namespace vt::service {

namespace {
std::string trimSlash(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}
std::mutex lock;
std::string& current() {
    static std::string url = trimSlash(build::serviceURL);
    return url;
}
} // namespace

std::string baseURL() {
    std::lock_guard hold(lock);
    return current();
}

std::string host() {
    std::string url = baseURL();
    auto parts = http::parseURL(url);
    return parts ? parts->host : url;
}

void setBaseURL(const std::string& url) {
    std::string trimmed = trimSlash(url);
    std::lock_guard hold(lock);
    current() = std::move(trimmed);
}

} // namespace vt::service
