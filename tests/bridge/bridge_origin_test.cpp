// Who the real bridge answers, over its socket with the fake service behind it: only requests addressed
// to its own host and port, and no state-changing request sent by another site's page. A refused request
// reaches neither a route nor the service.
#include "native_fixture.hpp"

#include <string>
#include <vector>

namespace {

using vt::test::NativeRoutesTest;
using vt::test::RawClient;

// "{port}" in a case's text stands for the bridge's port.
std::string withPort(std::string text, int port) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port));
    return text;
}

struct RawReply {
    int status = 0;
    std::string head;
    std::string body;
};

struct Case {
    std::string name;
    std::string method;
    std::string target; // under /api/ unless it is a page
    std::string fields; // header lines, each ending in CRLF
    int status;         // 200 when the request is served
};

class BridgeOrigin : public NativeRoutesTest {
  protected:
    void SetUp() override {
        NativeRoutesTest::SetUp();
        upstream.answer(200, "{\"from\":\"service\"}", "application/json");
    }

    // One request on a connection of its own, written as given: the test controls every header.
    RawReply exchange(const std::string& method, const std::string& target, const std::string& fields,
                      const std::string& body = {}) {
        RawClient c(srv->port);
        std::string text = method + " " + withPort(target, srv->port) + " HTTP/1.1\r\n" +
                           withPort(fields, srv->port) + "Connection: close\r\n";
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        c.send(text + "\r\n" + body);
        RawReply reply;
        const std::string got = c.receiveReply(20000);
        const auto headEnd = got.find("\r\n\r\n");
        if (got.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
        reply.status = std::stoi(got.substr(9, 3));
        reply.head = got.substr(0, headEnd);
        reply.body = got.substr(headEnd + 4);
        return reply;
    }

    void expectTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::size_t before = upstream.arrivals().size();
            const std::string body = c.method == "POST" || c.method == "PUT" ? "{\"style\":\"drone\"}" : "";
            // The refusal comes before the service could be asked, so nothing can arrive there after it.
            RawReply reply = exchange(c.method, c.target, c.fields, body);
            EXPECT_EQ(reply.status, c.status) << reply.head;
            const bool proxied = c.status == 200 && c.target.find("/api/") != std::string::npos;
            EXPECT_EQ(upstream.arrivals().size(), before + (proxied ? 1 : 0)) << "what reached the service";
            if (c.status == 200) continue;
            EXPECT_NE(reply.head.find("\r\nContent-Type: application/json; charset=utf-8"), std::string::npos)
                << reply.head;
            EXPECT_NE(reply.head.find("\r\nCache-Control: no-store"), std::string::npos) << reply.head;
            EXPECT_EQ(reply.body, c.status == 403 ? "{\"error\":\"cross-origin request\"}\n"
                                                  : "{\"error\":\"bad host\"}\n");
        }
    }
};

const std::string ownHost = "Host: 127.0.0.1:{port}\r\n";
const std::string textPost = ownHost + "Content-Type: text/plain\r\n";

// Host forms: only the two names the page can be opened under, with our port, in one Host field (or in
// an absolute target, which names the server in Host's place).
const std::vector<Case> hostCases = {
    {"numeric loopback", "GET", "/api/tracks", ownHost, 200},
    {"localhost", "GET", "/api/tracks", "Host: localhost:{port}\r\n", 200},
    {"localhost in capitals", "GET", "/api/tracks", "Host: LocalHost:{port}\r\n", 200},
    {"the page", "GET", "/?t=x", ownHost, 200},
    {"absolute target of ours", "GET", "http://127.0.0.1:{port}/api/tracks", ownHost, 200},
    {"a rebound name", "GET", "/api/tracks", "Host: rebind.attacker.example:{port}\r\n", 421},
    {"a rebound name asking for the page", "GET", "/", "Host: rebind.attacker.example:{port}\r\n", 421},
    {"a rebound name without a port", "GET", "/api/tracks", "Host: rebind.attacker.example\r\n", 421},
    {"our address without the port", "GET", "/api/tracks", "Host: 127.0.0.1\r\n", 421},
    {"another port", "GET", "/api/tracks", "Host: 127.0.0.1:1{port}\r\n", 421},
    {"the port with a leading zero", "GET", "/api/tracks", "Host: 127.0.0.1:0{port}\r\n", 421},
    {"another loopback address", "GET", "/api/tracks", "Host: 127.0.0.2:{port}\r\n", 421},
    {"IPv6 loopback", "GET", "/api/tracks", "Host: [::1]:{port}\r\n", 421},
    {"a name under localhost", "GET", "/api/tracks", "Host: a.localhost:{port}\r\n", 421},
    {"localhost with a final dot", "GET", "/api/tracks", "Host: localhost.:{port}\r\n", 421},
    {"a name ending in our address", "GET", "/api/tracks", "Host: evil127.0.0.1:{port}\r\n", 421},
    {"user information", "GET", "/api/tracks", "Host: me@127.0.0.1:{port}\r\n", 421},
    {"an empty Host", "GET", "/api/tracks", "Host: \r\n", 421},
    {"absolute target naming another host", "GET", "http://rebind.attacker.example:{port}/api/tracks",
     ownHost, 421},
    {"absolute https target", "GET", "https://127.0.0.1:{port}/api/tracks", ownHost, 421},
    {"no Host", "GET", "/api/tracks", "", 400},
    {"two Hosts", "GET", "/api/tracks", ownHost + ownHost, 400},
};

// Origin and Sec-Fetch-Site, on requests that change something and on requests that only read.
const std::vector<Case> siteCases = {
    {"POST without Origin (no browser)", "POST", "/api/generate", textPost, 200},
    {"POST from our own origin", "POST", "/api/generate",
     textPost + "Origin: http://127.0.0.1:{port}\r\nSec-Fetch-Site: same-origin\r\n", 200},
    {"POST from our localhost origin", "POST", "/api/generate",
     textPost + "Origin: http://localhost:{port}\r\n", 200},
    {"POST with Sec-Fetch-Site none (typed by the user)", "POST", "/api/generate",
     textPost + "Sec-Fetch-Site: none\r\n", 200},
    {"POST from another site", "POST", "/api/generate",
     textPost + "Origin: https://attacker.example\r\nSec-Fetch-Site: cross-site\r\n", 403},
    {"POST naming another origin only", "POST", "/api/generate",
     textPost + "Origin: https://attacker.example\r\n", 403},
    {"POST from a rebound name's origin", "POST", "/api/generate",
     textPost + "Origin: http://rebind.attacker.example:{port}\r\n", 403},
    {"POST from our address over https", "POST", "/api/generate",
     textPost + "Origin: https://127.0.0.1:{port}\r\n", 403},
    {"POST from another port of ours", "POST", "/api/generate",
     textPost + "Origin: http://127.0.0.1:1{port}\r\nSec-Fetch-Site: same-site\r\n", 403},
    {"POST from a sandboxed or local document", "POST", "/api/generate", textPost + "Origin: null\r\n", 403},
    {"POST with an empty Origin", "POST", "/api/generate", textPost + "Origin: \r\n", 403},
    {"POST marked cross-site only", "POST", "/api/generate", textPost + "Sec-Fetch-Site: cross-site\r\n",
     403},
    {"POST marked same-site only", "POST", "/api/generate", textPost + "Sec-Fetch-Site: same-site\r\n", 403},
    {"POST with our origin but marked cross-site", "POST", "/api/generate",
     textPost + "Origin: http://127.0.0.1:{port}\r\nSec-Fetch-Site: cross-site\r\n", 403},
    {"PUT from another site", "PUT", "/api/jobs", textPost + "Origin: https://attacker.example\r\n", 403},
    {"DELETE from another site", "DELETE", "/api/jobs/1", ownHost + "Origin: https://attacker.example\r\n",
     403},
    {"POST to a native route from another site", "POST", "/native/save?id=1", textPost + "Origin: null\r\n",
     403},
    {"POST to a spelling of /api/ the router cleans", "POST", "/%61pi/generate",
     textPost + "Origin: https://attacker.example\r\n", 403},
    {"POST to a page path from another site", "POST", "/", textPost + "Origin: https://attacker.example\r\n",
     403},
    {"GET from another site only reads", "GET", "/api/tracks",
     ownHost + "Origin: https://attacker.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
    {"HEAD from another site only reads", "HEAD", "/api/tracks", ownHost + "Sec-Fetch-Site: cross-site\r\n",
     200},
    {"OPTIONS from another site only asks", "OPTIONS", "/api/generate",
     ownHost + "Origin: https://attacker.example\r\n", 200},
};

TEST_F(BridgeOrigin, AnswersOnlyRequestsAddressedToItsOwnHostAndPort) {
    expectTable(hostCases);
}

TEST_F(BridgeOrigin, RefusesStateChangingRequestsFromAnotherSite) {
    expectTable(siteCases);
}

// A page of another site whose name now resolves to 127.0.0.1 reads no page, no token-guarded data even
// with the token, and spends nothing at the service.
TEST_F(BridgeOrigin, ADNSRebindingPageReachesNothing) {
    const std::string rebound = "Host: rebind.attacker.example:{port}\r\n";
    RawReply page = exchange("GET", "/?t=" + srv->token, rebound);
    EXPECT_EQ(page.status, 421);
    EXPECT_EQ(page.body.find("<title>"), std::string::npos);
    RawReply library = exchange("GET", "/native/library", rebound + "X-VT-Token: " + srv->token + "\r\n");
    EXPECT_EQ(library.status, 421);
    EXPECT_EQ(library.body.find("entries"), std::string::npos);
    RawReply generate = exchange("POST", "/api/generate", rebound + "Content-Type: application/json\r\n",
                                 "{\"style\":\"drone\"}");
    EXPECT_EQ(generate.status, 421);
    EXPECT_TRUE(upstream.arrivals().empty());
}

// What a form or a no-cors fetch of another site's page can send without asking anyone: a text/plain
// POST with the generation's JSON as its body. The service never sees it; our own page's does.
TEST_F(BridgeOrigin, AnotherSitesTextPostToGenerateNeverReachesTheService) {
    const std::string job = "{\"title\":\"x\",\"style\":\"drone\",\"duration\":60}";
    RawReply foreign = exchange(
        "POST", "/api/generate",
        textPost +
            "Origin: https://attacker.example\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n",
        job);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "{\"error\":\"cross-origin request\"}\n");
    EXPECT_TRUE(upstream.arrivals().empty());

    RawReply own = exchange("POST", "/api/generate",
                            "Host: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                            "Origin: http://127.0.0.1:{port}\r\nSec-Fetch-Site: same-origin\r\n",
                            job);
    EXPECT_EQ(own.status, 200);
    EXPECT_NE(own.body.find("{\"from\":\"service\"}"), std::string::npos) << own.body;
    auto arrived = upstream.arrivals();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].method, "POST");
    EXPECT_EQ(arrived[0].target, "/api/generate");
    EXPECT_NE(arrived[0].body.find("\"style\":\"drone\""), std::string::npos) << arrived[0].body;
}

} // namespace
