// The TLS peers as the Windows suites have them: each object stands for one made by the Linux-side TLS peer
// (tls_peer.cpp) that runs the suite, asked for over 127.0.0.1 at the port VT_TLS_PEER_PORT names.
#include "support/connect_proxy.hpp"
#include "support/test_authority.hpp"
#include "support/test_support.hpp"
#include "support/tls_front.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vt::test {

namespace {

using Json = nlohmann::json;

// One request to the peer and its reply; a refusal or a silent peer is an exception (the test fails).
Json askPeer(const Json& request) {
    const auto port = getEnv("VT_TLS_PEER_PORT");
    if (!port) throw std::runtime_error("VT_TLS_PEER_PORT is not set: run this suite through tls_peer");
    RawClient peer(std::stoi(*port));
    peer.send(request.dump() + "\n");
    const std::string line = peer.receive(30000);
    Json reply = Json::parse(line, nullptr, false);
    if (!reply.is_object()) throw std::runtime_error("the TLS peer gave no reply to " + request.dump());
    if (reply.contains("error")) throw std::runtime_error("the TLS peer refused: " + reply["error"].dump());
    return reply;
}

// What the peer keeps for one object goes when the object does.
void release(int id) {
    try {
        askPeer({{"op", "close"}, {"id", id}});
    } catch (const std::exception&) {
        // The peer ends them all with the suite anyway.
    }
}

// A listener the peer keeps until this object goes.
struct PeerObject {
    explicit PeerObject(const Json& reply) : id(reply.at("id")), port(reply.at("port")) {}
    ~PeerObject() { release(id); }
    PeerObject(const PeerObject&) = delete;
    PeerObject& operator=(const PeerObject&) = delete;

    int id;
    int port;
};

} // namespace

struct TestAuthority::Keys {
    int id = 0;
    std::string pem;
};

TestAuthority::TestAuthority(const std::string& commonName) : keys_(new Keys) {
    const Json reply = askPeer({{"op", "authority"}, {"name", commonName}});
    keys_->id = reply.at("id");
    keys_->pem = reply.at("certificate");
}

TestAuthority::~TestAuthority() {
    release(keys_->id);
}

const std::string& TestAuthority::certificatePem() const {
    return keys_->pem;
}

ServerIdentity TestAuthority::issue(const std::vector<std::string>& names, Validity validity) const {
    const Json reply = askPeer({{"op", "issue"},
                                {"authority", keys_->id},
                                {"names", names},
                                {"from", validity.from.count()},
                                {"until", validity.until.count()}});
    return ServerIdentity{reply.at("certificate"), reply.at("key")};
}

struct TlsFront::Impl : PeerObject {
    using PeerObject::PeerObject;
};

TlsFront::TlsFront(const ServerIdentity& identity, int plainPort)
    : impl_(std::make_unique<Impl>(askPeer({{"op", "front"},
                                            {"certificate", identity.certificatePem},
                                            {"key", identity.privateKeyPem},
                                            {"relay", plainPort}}))) {}

TlsFront::~TlsFront() = default;

int TlsFront::port() const {
    return impl_->port;
}

struct ConnectProxy::Impl : PeerObject {
    using PeerObject::PeerObject;
};

ConnectProxy::ConnectProxy(std::string loopbackName)
    : impl_(std::make_unique<Impl>(askPeer({{"op", "proxy"}, {"name", loopbackName}}))) {}

ConnectProxy::~ConnectProxy() = default;

int ConnectProxy::port() const {
    return impl_->port;
}

std::vector<std::string> ConnectProxy::requestLines() {
    return askPeer({{"op", "lines"}, {"id", impl_->id}}).at("lines");
}

} // namespace vt::test
