// libcurl is loaded by the first remote call, not with the program: before it the process maps none of
// it, and the call then works as before.
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool mapsLibcurl() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl") != std::string::npos) return true;
    return false;
}

TEST(CurlLibrary, LoadedByTheFirstRequestOnly) {
    EXPECT_FALSE(mapsLibcurl()) << "libcurl is mapped before any remote call";
    vt::http::Client client;

    // Port 1 on loopback: nothing listens, so curl itself reports the refused connection.
    vt::http::ClientRequest request;
    request.url = "http://127.0.0.1:1/";
    vt::http::BufferedReply reply = client.fetch(request);
    EXPECT_FALSE(reply.ok());
    EXPECT_NE(reply.error.find("onnect"), std::string::npos) << reply.error;
    EXPECT_TRUE(mapsLibcurl());
}

} // namespace
