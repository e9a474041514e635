#pragma once
// The remote service: its base address, the client that carries every call to it, and the paths the
// program calls on it. The address comes from the build unless the caller gives another; the code
// beneath takes it as a value, so in-process tests point it at their own upstream.
#include <string>

namespace vt::http {
class Client;
}

namespace vt::service {

// The build's base address, without a trailing slash ("http://127.0.0.1:8787").
std::string defaultBaseURL();

class Remote {
  public:
    // A trailing slash of the address is dropped. The client outlives this record.
    Remote(std::string baseURL, http::Client& client);
    const std::string& baseURL() const { return baseURL_; }
    // The host name of the base address, as error texts and the self-test name it.
    std::string host() const;
    http::Client& client() const { return *client_; }

  private:
    std::string baseURL_;
    http::Client* client_;
};

// Remote paths.
inline constexpr const char* tracksPath = "/api/tracks";
inline constexpr const char* checkinPath = "/api/checkin";
inline constexpr const char* downloadPath = "/dl/";
inline constexpr const char* downloadQuery = "?c=desktop";

} // namespace vt::service
