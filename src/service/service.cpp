#include "service/service.hpp"

#include "build_config.hpp"
#include "http/url.hpp"

#include <utility>

namespace vt::service {

namespace {
std::string trimSlash(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}
} // namespace

std::string defaultBaseURL() {
    return trimSlash(build::serviceURL);
}

Remote::Remote(std::string baseURL, http::Client& client)
    : baseURL_(trimSlash(std::move(baseURL))), client_(&client) {}

std::string Remote::host() const {
    auto parts = http::parseURL(baseURL_);
    return parts ? parts->host : baseURL_;
}

} // namespace vt::service
