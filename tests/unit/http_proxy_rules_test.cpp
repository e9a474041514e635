#include "http/client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace {

struct ProxyCase {
    std::map<std::string, std::string> env;
    std::string url;
    std::string want; // "" for a direct connection
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.url;
}

class ProxyRules : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyRules, ChoosesProxyLikeTheStandardVariablesSay) {
    const ProxyCase& c = GetParam();
    auto getenv = [&](const char* name) {
        auto it = c.env.find(name);
        return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(vt::http::proxyFor(c.url, getenv), c.want) << c.url;
}

const std::string P = "http://proxy.test:3128";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ProxyRules, ::testing::Values(
    // scheme picks the variable; upper case wins, lower case is the fallback
    ProxyCase{{}, "http://example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}}, "http://example.com/", P},
    ProxyCase{{{"http_proxy", P}}, "http://example.com/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"http_proxy", "http://lower:1"}}, "http://example.com/", P},
    ProxyCase{{{"HTTP_PROXY", ""}, {"http_proxy", P}}, "http://example.com/", P},
    ProxyCase{{{"HTTP_PROXY", P}}, "https://example.com/", ""},
    ProxyCase{{{"HTTPS_PROXY", P}}, "https://example.com/", P},
    ProxyCase{{{"https_proxy", P}}, "https://example.com/", P},
    ProxyCase{{{"HTTPS_PROXY", P}}, "http://example.com/", ""},
    // a value without scheme is an HTTP proxy; other schemes are kept
    ProxyCase{{{"HTTP_PROXY", "proxy.test:3128"}}, "http://example.com/", P},
    ProxyCase{{{"HTTPS_PROXY", "socks5://s.test:1080"}}, "https://example.com/", "socks5://s.test:1080"},
    // a proxy named without a port listens on its scheme's default port, on every system
    ProxyCase{{{"HTTP_PROXY", "http://127.0.0.2"}}, "http://example.com/", "http://127.0.0.2:80"},
    ProxyCase{{{"HTTP_PROXY", "proxy.test"}}, "http://example.com/", "http://proxy.test:80"},
    ProxyCase{{{"HTTP_PROXY", "http://proxy.test/"}}, "http://example.com/", "http://proxy.test:80/"},
    ProxyCase{{{"HTTP_PROXY", "http://proxy.test:"}}, "http://example.com/", "http://proxy.test:80"},
    ProxyCase{{{"HTTP_PROXY", "HTTP://proxy.test"}}, "http://example.com/", "http://proxy.test:80"},
    ProxyCase{{{"HTTPS_PROXY", "Https://Proxy.Test:8443"}}, "https://example.com/", "https://Proxy.Test:8443"},
    ProxyCase{{{"HTTPS_PROXY", "https://proxy.test"}}, "https://example.com/", "https://proxy.test:443"},
    ProxyCase{{{"HTTP_PROXY", "http://user:pw@proxy.test"}}, "http://example.com/", "http://user:pw@proxy.test:80"},
    ProxyCase{{{"HTTP_PROXY", "http://user:pw@proxy.test:8080"}}, "http://example.com/", "http://user:pw@proxy.test:8080"},
    ProxyCase{{{"HTTP_PROXY", "http://[2001:db8::1]"}}, "http://example.com/", "http://[2001:db8::1]:80"},
    ProxyCase{{{"HTTP_PROXY", "http://[2001:db8::1]:3128"}}, "http://example.com/", "http://[2001:db8::1]:3128"},
    ProxyCase{{{"HTTPS_PROXY", "socks5://s.test"}}, "https://example.com/", "socks5://s.test"},
    // loopback is never proxied
    ProxyCase{{{"HTTP_PROXY", P}}, "http://localhost:8080/", ""},
    ProxyCase{{{"HTTP_PROXY", P}}, "http://127.0.0.1:8787/api", ""},
    ProxyCase{{{"HTTP_PROXY", P}}, "http://127.9.8.7/", ""},
    ProxyCase{{{"HTTP_PROXY", P}}, "http://[::1]:80/", ""},
    ProxyCase{{{"HTTP_PROXY", P}}, "http://128.0.0.1/", P},
    // NO_PROXY: "*", hosts, domain suffixes, ports, addresses and CIDR blocks
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "*"}}, "http://example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"no_proxy", "example.com"}}, "http://example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}}, "http://example.com/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com"}}, "http://api.example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com"}}, "http://badexample.com/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", ".example.com"}}, "http://api.example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", ".example.com"}}, "http://example.com/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "*.example.com"}}, "http://a.example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", " foo.org , EXAMPLE.com "}}, "http://Example.COM/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com:8080"}}, "http://example.com:8080/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com:8080"}}, "http://example.com/", P},
    ProxyCase{{{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com:443"}}, "https://example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "10.1.2.3"}}, "http://10.1.2.3/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "10.1.2.3:81"}}, "http://10.1.2.3/", P},
    // Only the strict address forms count (shorthand and leading zeros name no address).
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "10.1"}}, "http://10.0.0.1/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "010.1.2.3"}}, "http://10.1.2.3/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.200.1.1/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.0.0.1/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "192.168.4.0/22"}}, "http://192.168.7.255/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "192.168.4.0/22"}}, "http://192.168.8.0/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "2001:db8::/32"}}, "http://[2001:db8::5]/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "[2001:db8::5]:80"}}, "http://[2001:db8::5]/", ""},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", "2001:db8::5"}}, "http://[2001:db8::6]/", P},
    ProxyCase{{{"HTTP_PROXY", P}, {"NO_PROXY", ",,"}}, "http://example.com/", P},
    // not an http(s) URL: no proxy
    ProxyCase{{{"HTTP_PROXY", P}}, "ftp://example.com/", ""},
    ProxyCase{{{"HTTP_PROXY", P}}, "not a url", ""}));
// clang-format on

} // namespace
