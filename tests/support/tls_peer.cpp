// tls_peer -- COMMAND [ARGS...]
// The TLS peers of the Windows suites, served from the Linux side: the cross build has no OpenSSL, so a
// suite under Wine cannot make certificates or answer TLS itself. This program runs COMMAND with
// VT_TLS_PEER_PORT naming a port on 127.0.0.1 where it makes, on request, what the Linux suites make in
// process (test authorities, certificates, https fronts, tunnelling proxies), and exits with COMMAND's
// status once it ends. One JSON request per connection, one line each way (tls_peer_client.cpp):
//   {"op":"authority","name":N}                        -> {"id":I,"certificate":PEM}
//   {"op":"issue","authority":I,"names":[..],"from":S,"until":S} -> {"certificate":PEM,"key":PEM}
//   {"op":"front","certificate":PEM,"key":PEM,"relay":PORT} -> {"id":I,"port":P}
//   {"op":"proxy","name":N}                            -> {"id":I,"port":P}
//   {"op":"lines","id":I}                              -> {"lines":[..]}
//   {"op":"close","id":I}                              -> {}
// A request that cannot be served gets {"error":TEXT}.
#include "support/accept_loop.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_authority.hpp"
#include "support/tls_front.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

extern char** environ;

namespace {

using Json = nlohmann::json;
using boost::asio::ip::tcp;
using vt::test::ConnectProxy;
using vt::test::TestAuthority;
using vt::test::TlsFront;

using Peer =
    std::variant<std::unique_ptr<TestAuthority>, std::unique_ptr<TlsFront>, std::unique_ptr<ConnectProxy>>;

class Peers {
  public:
    Json serve(const Json& request) {
        const std::string op = request.at("op");
        std::lock_guard hold(m_);
        if (op == "authority") {
            auto authority = std::make_unique<TestAuthority>(request.at("name").get<std::string>());
            const std::string pem = authority->certificatePem();
            return {{"id", keep(std::move(authority))}, {"certificate", pem}};
        }
        if (op == "issue") {
            const vt::test::Validity validity{std::chrono::seconds(request.at("from").get<long long>()),
                                              std::chrono::seconds(request.at("until").get<long long>())};
            const auto identity = find<TestAuthority>(request.at("authority"))
                                      .issue(request.at("names").get<std::vector<std::string>>(), validity);
            return {{"certificate", identity.certificatePem}, {"key", identity.privateKeyPem}};
        }
        if (op == "front") {
            auto front = std::make_unique<TlsFront>(
                vt::test::ServerIdentity{request.at("certificate"), request.at("key")}, request.at("relay"));
            const int port = front->port();
            return {{"id", keep(std::move(front))}, {"port", port}};
        }
        if (op == "proxy") {
            auto proxy = std::make_unique<ConnectProxy>(request.at("name").get<std::string>());
            const int port = proxy->port();
            return {{"id", keep(std::move(proxy))}, {"port", port}};
        }
        if (op == "lines") return {{"lines", find<ConnectProxy>(request.at("id")).requestLines()}};
        if (op == "close") {
            peers_.erase(request.at("id").get<int>());
            return Json::object();
        }
        throw std::runtime_error("unknown op " + op);
    }

  private:
    template <class T> int keep(std::unique_ptr<T> peer) {
        peers_.emplace(++lastId_, std::move(peer));
        return lastId_;
    }
    template <class T> T& find(int id) {
        auto it = peers_.find(id);
        if (it == peers_.end() || !std::holds_alternative<std::unique_ptr<T>>(it->second))
            throw std::runtime_error("no such peer " + std::to_string(id));
        return *std::get<std::unique_ptr<T>>(it->second);
    }

    std::mutex m_;
    std::map<int, Peer> peers_;
    int lastId_ = 0;
};

void answer(Peers& peers, tcp::socket socket) {
    boost::asio::streambuf in;
    boost::system::error_code ec;
    boost::asio::read_until(socket, in, '\n', ec);
    if (ec) return;
    std::istream lines(&in);
    std::string line;
    std::getline(lines, line);
    Json reply;
    try {
        reply = peers.serve(Json::parse(line));
    } catch (const std::exception& e) {
        reply = {{"error", e.what()}};
    }
    boost::asio::write(socket, boost::asio::buffer(reply.dump() + "\n"), ec);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--") {
        std::cerr << "usage: tls_peer -- COMMAND [ARGS...]\n";
        return 2;
    }
    Peers peers;
    vt::test::AcceptLoop control([&](tcp::socket socket) { answer(peers, std::move(socket)); });
    setenv("VT_TLS_PEER_PORT", std::to_string(control.port()).c_str(), 1);

    pid_t child = 0;
    if (const int error = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ); error != 0) {
        std::cerr << "tls_peer: cannot start " << argv[2] << ": " << std::strerror(error) << "\n";
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
