#pragma once
// Path-pattern router: a pattern ending in "/" matches its subtree, any other its exact path; the longest
// match wins. A subtree's root without its slash, and paths not in clean form, are redirected (301) with
// the query kept.
#include "http/message.hpp"

#include <string>
#include <vector>

namespace vt::http {

class Mux {
  public:
    void handle(std::string pattern, Handler handler);
    void serve(ResponseWriter& w, Request& r) const;
    // The handler's pattern for a path, or empty when none matches (for tests).
    std::string match(const std::string& path) const;

  private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    const Route* find(const std::string& path) const;
    std::vector<Route> routes_;
};

} // namespace vt::http
