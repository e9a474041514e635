#include "service/service.hpp"

#include "build_config.hpp"
#include "http/url.hpp"

namespace vt::service {

namespace {
std::string trimSlash(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}
std::string& current() {
    static std::string url = trimSlash(build::serviceURL);
    return url;
}
} // namespace

const std::string& baseURL() {
    return current();
}

std::string host() {
    auto parts = http::parseURL(current());
    return parts ? parts->host : current();
}

void setBaseURL(const std::string& url) {
    current() = trimSlash(url);
}

} // namespace vt::service
