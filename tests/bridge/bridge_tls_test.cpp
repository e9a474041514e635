// The remote service over https, as a release reaches it: the proxy, saving and the check-in through a
// TLS front whose certificates come from an authority of the test's own, trusted on Linux through the
// client's options (never the machine's store) and on Windows through the Root store of the Wine prefix;
// certificates the client must refuse, each ending in 502 with the TLS error's text; and the same calls
// tunnelled through a proxy named in the environment.
#include "bridge/id3_tag.hpp"
#include "bridge/native_fixture.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_authority.hpp"
#include "support/tls_front.hpp"

#ifdef _WIN32
#include "support/trusted_root_windows.hpp"
#endif

#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;
using vt::test::ConnectProxy;
using vt::test::NativeRoutesTest;
using vt::test::patternBytes;
using vt::test::readFile;
using vt::test::ScopedEnv;
using vt::test::ServerIdentity;
using vt::test::TestAuthority;
using vt::test::TlsFront;

const std::vector<std::string> localNames = {"localhost", "127.0.0.1"};

// One authority for the whole run. On Windows it is in the Root store before the first https request:
// Wine reads that store once a process.
TestAuthority& testAuthority() {
    static TestAuthority authority("Veltrino Test Authority");
#ifdef _WIN32
    static vt::test::TrustedRoot trusted(authority.certificatePem());
#endif
    return authority;
}

// Why the client refuses each certificate, in its own words.
struct Refusals {
    std::string untrusted, otherName, expired;
};

Refusals refusals() {
#ifdef _WIN32
    if (vt::test::underWine()) {
        // Wine's WinHTTP gives the same error for every refused certificate, without the reason Windows
        // reports (the status callback's flags, which name one of the errors below).
        const std::string channel = "An error occurred in the secure channel support";
        return {channel, channel, channel};
    }
    return {"The certificate authority is invalid or incorrect",
            "The host name in the certificate is invalid or does not match",
            "The date in the certificate is invalid or has expired"};
#else
    return {"SSL certificate problem: unable to get local issuer certificate",
            "no alternative certificate subject name matches target host name 'localhost'",
            "SSL certificate problem: certificate has expired"};
#endif
}

class TlsRoutesTest : public NativeRoutesTest {
  protected:
    void SetUp() override {
        vt::test::writeFile(authorityFile(), authority.certificatePem());
        NativeRoutesTest::SetUp();
    }
    // The bridge's client trusts the test authority alone, unless a test says otherwise.
    vt::bridge::BridgeConfig bridgeConfig() const override {
        vt::bridge::BridgeConfig config = NativeRoutesTest::bridgeConfig();
        config.client.caFile = trusted;
        return config;
    }
    // Restarts the bridge, with the same service, trusting the file's authorities (the machine's store
    // when empty).
    void trustOnly(const std::string& file) {
        trusted = file;
        vt::bridge::BridgeConfig config = bridgeConfig();
        config.serviceURL = state().config.serviceURL;
        startBridge(std::move(config));
    }

    std::string authorityFile() const { return home.dir().file("test-authority.pem"); }
    std::string trusted = authorityFile();

    // A TLS front with this identity before the fake service, made the service's base address.
    std::unique_ptr<TlsFront> serveOverTls(const ServerIdentity& identity,
                                           const std::string& host = "localhost") {
        auto front = std::make_unique<TlsFront>(identity, upstream.port());
        useService(front->url(host));
        return front;
    }

    // The three calls that reach the service, each answered as the page needs; their request targets
    // arrive as `origin` followed by the path.
    void expectProxySaveAndCheckInGoThrough(const std::string& origin = "") {
        upstream.answer(200, "{\"tracks\":[]}", "application/json");
        auto tracks = get("/api/tracks?limit=1");
        EXPECT_EQ(tracks.status, 200) << tracks.body;
        EXPECT_EQ(tracks.body, "{\"tracks\":[]}");

        const std::string audio = patternBytes(2000);
        upstream.answer(200, audio);
        auto saved = get("/native/save?id=7&title=Over%20TLS");
        EXPECT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(readFile(musicFolder() + "/Over-TLS-7.mp3"),
                  vt::bridge::id3Tag({"Over TLS", "", "7"}) + audio);

        upstream.answer(200, "{\"latest\":\"1.0.1\"}", "application/json");
        auto update = get("/native/update");
        EXPECT_EQ(update.status, 200) << update.body;
        EXPECT_EQ(
            update.body,
            "{\"current\":\"1.0.0\",\"latest\":\"1.0.1\",\"notes\":\"\",\"outdated\":true,\"url\":\"\"}\n");

        auto arrivals = upstream.arrivals();
        ASSERT_EQ(arrivals.size(), 3u);
        EXPECT_EQ(arrivals[0].target, origin + "/api/tracks?limit=1");
        EXPECT_EQ(arrivals[1].target, origin + "/dl/7?c=desktop");
        EXPECT_EQ(arrivals[2].method, "POST");
        EXPECT_EQ(arrivals[2].target, origin + "/api/checkin");
        EXPECT_NE(arrivals[2].body.find("\"install_id\":"), std::string::npos) << arrivals[2].body;
    }

    // The proxy, saving and the check-in each refused with 502 and a text that holds `reason`; nothing
    // reached the service and nothing was saved.
    void expectEachCallEndsIn502(const std::string& reason) {
        struct Call {
            const char* target;
            std::string prefix; // what the route puts before the client's error
        };
        const Call calls[] = {
            {"/api/tracks?limit=1", "localhost unreachable: "},
            {"/native/save?id=7&title=Over%20TLS", ""},
            {"/native/update", ""},
        };
        const std::size_t arrivedBefore = upstream.arrivals().size();
        for (const Call& call : calls) {
            SCOPED_TRACE(call.target);
            auto r = get(call.target);
            EXPECT_EQ(r.status, 502);
            auto body = vt::text::Json::parse(r.body, nullptr, false);
            const bool onlyError = body.is_object() && body.size() == 1 && body["error"].is_string();
            EXPECT_TRUE(onlyError) << r.body;
            const std::string error = onlyError ? body["error"] : "";
            EXPECT_TRUE(error.starts_with(call.prefix)) << error;
            EXPECT_NE(error.find(reason), std::string::npos) << error;
        }
        EXPECT_EQ(upstream.arrivals().size(), arrivedBefore);
        EXPECT_FALSE(std::filesystem::exists(musicFolder() + "/Over-TLS-7.mp3"));
        EXPECT_FALSE(state().library.libFind("7").second);
    }

    TestAuthority& authority = testAuthority();
};

TEST_F(TlsRoutesTest, ProxySaveAndCheckInOverHttps) {
    auto front = serveOverTls(authority.issue(localNames));
    expectProxySaveAndCheckInGoThrough();
}

#ifndef _WIN32
// (WinHTTP has no such option: there the store decides, as the untrusted authority below shows.)
TEST_F(TlsRoutesTest, TheTestAuthorityIsTrustedOnlyThroughTheClientsOptions) {
    auto front = serveOverTls(authority.issue(localNames));
    trustOnly("");
    expectEachCallEndsIn502(refusals().untrusted);
}
#endif

TEST_F(TlsRoutesTest, RefusedCertificatesEndIn502WithTheTlsError) {
    TestAuthority stranger("Unknown Authority");
    const Refusals reasons = refusals();
    struct Case {
        const char* name;
        ServerIdentity identity;
        std::string reason;
    };
    const Case cases[] = {
        {"signed by an authority the client does not trust", stranger.issue(localNames), reasons.untrusted},
        {"for another host name", authority.issue({"other.test"}), reasons.otherName},
        {"expired", authority.issue(localNames, {.from = -48h, .until = -24h}), reasons.expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto front = serveOverTls(c.identity);
        expectEachCallEndsIn502(c.reason);
    }
}

TEST_F(TlsRoutesTest, HttpsThroughAProxyNamedInTheEnvironmentTunnels) {
    // A name only the proxy knows: the calls succeed only if they went through the tunnel.
    const std::string serviceName = "veltrino.test";
    ConnectProxy proxy(serviceName);
    // Lower case first: on Windows the two spellings name one variable.
    ScopedEnv lowerHttpsProxy("https_proxy", nullptr);
    ScopedEnv httpsProxy("HTTPS_PROXY", proxy.url().c_str());
    ScopedEnv lowerNoProxy("no_proxy", nullptr);
    ScopedEnv noProxy("NO_PROXY", nullptr);
    auto front = serveOverTls(authority.issue({serviceName}), serviceName);

    // Wine's WinHTTP writes the target in absolute form inside the tunnel too, as to a plain proxy (a form
    // every server must take); Windows and curl write the origin form.
    expectProxySaveAndCheckInGoThrough(vt::test::underWine() ? front->url(serviceName) : "");
    auto lines = proxy.requestLines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(line, "CONNECT " + serviceName + ":" + std::to_string(front->port()) + " HTTP/1.1");
}

} // namespace
