#pragma once
// The check-ins received: kept in memory (the newest few hundred) so tests and people can see what
// a client sent.
#include "text/json_wire.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::refservice {

struct Checkin {
    std::string installId;
    std::string os;
    std::optional<std::int64_t> saved;
    std::string version;
    std::string body;    // as received
    std::int64_t at = 0; // Unix time
};

// The fields of a check-in body; std::nullopt when the body is not a JSON object. Fields of another type
// than expected are left empty.
std::optional<Checkin> parseCheckin(std::string_view body);

class CheckinLog {
  public:
    static constexpr std::size_t kKept = 500;
    void record(Checkin checkin);
    // Oldest first.
    std::vector<Checkin> list() const;

  private:
    mutable std::mutex mu_;
    std::deque<Checkin> entries_;
};

text::OrderedJson checkinWire(const Checkin& checkin);

} // namespace vt::refservice
