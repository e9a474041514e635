#include "http/serve_content.hpp"

#include "platform/random.hpp"
#include "platform/time.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <random>

namespace vt::http {

namespace {

constexpr std::array<const char*, 7> longDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
// HTTP's optional white space.
std::string_view trimOWS(std::string_view s) {
    return text::trimChars(s, " \t");
}

// Decimal digits only, without overflow.
std::optional<std::uint64_t> parseCount(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Reads a text of dates, field by field.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : s_(text) {}
    bool literal(std::string_view lit) {
        if (!s_.starts_with(lit)) return false;
        s_.remove_prefix(lit.size());
        return true;
    }
    // Exactly `width` digits.
    bool number(int width, int& out) {
        if (s_.size() < static_cast<std::size_t>(width)) return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            char c = s_[static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        s_.remove_prefix(static_cast<std::size_t>(width));
        return true;
    }
    // One of the names (any letter case); gives its index.
    template <std::size_t N> bool name(const std::array<const char*, N>& names, int& out) {
        for (std::size_t i = 0; i < N; ++i) {
            std::string_view n = names[i];
            if (s_.size() >= n.size() && text::equalFold(s_.substr(0, n.size()), n)) {
                s_.remove_prefix(n.size());
                out = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    bool clock(int& h, int& m, int& sec) {
        return number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, sec);
    }
    bool done() const { return s_.empty(); }

  private:
    std::string_view s_;
};

std::time_t toTime(int year, int month, int day, int h, int m, int s) {
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int maxDay = monthDays[month] + (month == 1 && leap ? 1 : 0);
    if (day < 1 || day > maxDay || h > 23 || m > 59 || s > 59) return -1;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return platform::fromUtcCalendar(t);
}

enum class Cond { none, yes, no };

// Whether a list of entity tags holds "*": the only tag that can match, since no tags are made here.
bool listHasStar(std::string_view list) {
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trimOWS(list.substr(0, comma));
        if (!item.empty() && item.front() == '*') return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

Cond checkIfMatch(const Request& r) {
    if (!r.headers.has("If-Match")) return Cond::none;
    std::string v = r.headers.get("If-Match");
    if (trimOWS(v).empty()) return Cond::none;
    return listHasStar(v) ? Cond::yes : Cond::no;
}

Cond checkIfUnmodifiedSince(const Request& r, std::time_t modTime) {
    std::string v = r.headers.get("If-Unmodified-Since");
    if (v.empty() || modTime == 0) return Cond::none;
    std::time_t t = parseHTTPDate(v);
    if (t == -1) return Cond::none;
    return modTime <= t ? Cond::yes : Cond::no;
}

Cond checkIfNoneMatch(const Request& r) {
    std::string v = r.headers.get("If-None-Match");
    if (trimOWS(v).empty()) return Cond::none;
    return listHasStar(v) ? Cond::no : Cond::yes;
}

Cond checkIfModifiedSince(const Request& r, std::time_t modTime) {
    if (r.method != "GET" && r.method != "HEAD") return Cond::none;
    std::string v = r.headers.get("If-Modified-Since");
    if (v.empty() || modTime == 0) return Cond::none;
    std::time_t t = parseHTTPDate(v);
    if (t == -1) return Cond::none;
    return modTime <= t ? Cond::no : Cond::yes;
}

Cond checkIfRange(const Request& r, std::time_t modTime) {
    std::string v = std::string(trimOWS(r.headers.get("If-Range")));
    if (v.empty()) return Cond::none;
    if (v.front() == '"' || v.starts_with("W/")) return Cond::no; // an entity tag: none is ours
    if (modTime == 0) return Cond::no;
    return parseHTTPDate(v) == modTime ? Cond::yes : Cond::no;
}

struct RangeSet {
    bool malformed = false;
    bool unsatisfiable = false;
    std::vector<ByteRange> ranges;
};

RangeSet parseRanges(std::string_view header, std::uint64_t size) {
    RangeSet out;
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !text::equalFold(trimOWS(header.substr(0, eq)), "bytes")) {
        out.malformed = true;
        return out;
    }
    std::string_view rest = header.substr(eq + 1);
    bool noOverlap = false;
    while (true) {
        auto comma = rest.find(',');
        std::string_view spec = trimOWS(rest.substr(0, comma));
        if (!spec.empty()) {
            auto dash = spec.find('-');
            if (dash == std::string_view::npos) {
                out.malformed = true;
                return out;
            }
            std::string_view first = trimOWS(spec.substr(0, dash));
            std::string_view last = trimOWS(spec.substr(dash + 1));
            if (first.empty()) {
                // The last N bytes.
                auto n = parseCount(last);
                if (!n) {
                    out.malformed = true;
                    return out;
                }
                if (*n == 0) {
                    noOverlap = true;
                } else {
                    std::uint64_t len = std::min(*n, size);
                    out.ranges.push_back({size - len, len});
                }
            } else {
                auto start = parseCount(first);
                if (!start) {
                    out.malformed = true;
                    return out;
                }
                if (*start >= size) {
                    noOverlap = true;
                } else if (last.empty()) {
                    out.ranges.push_back({*start, size - *start});
                } else {
                    auto end = parseCount(last);
                    if (!end || *end < *start) {
                        out.malformed = true;
                        return out;
                    }
                    std::uint64_t stop = std::min(*end, size - 1);
                    out.ranges.push_back({*start, stop - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    out.unsatisfiable = noOverlap && out.ranges.empty();
    return out;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

std::string makeBoundary() {
    std::array<unsigned char, 30> bytes{};
    if (!platform::cryptoRandom(bytes.data(), bytes.size())) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

constexpr std::string_view multipartPrefix = "multipart/byteranges; boundary=";

// The text before each part's bytes.
std::string partHead(const std::string& boundary, bool first, const ByteRange& r, std::uint64_t size,
                     std::string_view contentType) {
    std::string out = first ? "--" : "\r\n--";
    out += boundary;
    out += "\r\nContent-Range: ";
    out += contentRange(r, size);
    out += "\r\n";
    if (!contentType.empty()) {
        out += "Content-Type: ";
        out += contentType;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string multipartTail(const std::string& boundary) {
    return "\r\n--" + boundary + "--\r\n";
}

// Writes a byte range of the content to the reply; false to stop.
using SendRange = std::function<bool(std::uint64_t start, std::uint64_t length)>;

void serveContent(ResponseWriter& w, const Request& r, std::uint64_t size, std::time_t modTime,
                  std::string_view contentType, const SendRange& sendRange) {
    ContentPlan plan = planContent(r, size, modTime);
    Headers& h = w.header();
    if (plan.status == 304) {
        h.del("Content-Type");
        h.del("Content-Length");
        h.del("Content-Encoding");
    }
    std::string boundary;
    for (const auto& [name, value] : plan.headers) {
        h.set(name, value);
        if (name == "Content-Type" && value.starts_with(multipartPrefix))
            boundary = value.substr(multipartPrefix.size());
    }
    if (plan.status == 304 || plan.status == 412) {
        w.writeHeader(plan.status);
        return;
    }
    if (plan.status == 416) {
        writeError(w, "invalid range: failed to overlap", 416);
        return;
    }

    if (boundary.empty()) {
        if (!contentType.empty()) h.set("Content-Type", contentType);
        w.writeHeader(plan.status);
        if (plan.headOnly) return;
        ByteRange whole{0, size};
        const ByteRange& range = plan.ranges.empty() ? whole : plan.ranges.front();
        if (range.length > 0) sendRange(range.start, range.length);
        return;
    }

    // Several ranges: a multipart body, whose length is known in advance.
    std::uint64_t total = multipartTail(boundary).size();
    for (std::size_t i = 0; i < plan.ranges.size(); ++i)
        total += partHead(boundary, i == 0, plan.ranges[i], size, contentType).size() + plan.ranges[i].length;
    h.set("Content-Length", std::to_string(total));
    w.writeHeader(plan.status);
    if (plan.headOnly) return;
    for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
        if (!w.write(partHead(boundary, i == 0, plan.ranges[i], size, contentType))) return;
        if (!sendRange(plan.ranges[i].start, plan.ranges[i].length)) return;
    }
    w.write(multipartTail(boundary));
}

} // namespace

ContentPlan planContent(const Request& r, std::uint64_t size, std::time_t modTime) {
    ContentPlan plan;
    plan.headOnly = r.method == "HEAD";
    const bool getOrHead = r.method == "GET" || r.method == "HEAD";
    auto add = [&](std::string name, std::string value) { plan.headers.emplace_back(name, value); };
    if (modTime != 0) add("Last-Modified", platform::httpDate(modTime));

    // Preconditions in the order of RFC 9110 section 13.2.2.
    Cond c = checkIfMatch(r);
    if (c == Cond::none) c = checkIfUnmodifiedSince(r, modTime);
    if (c == Cond::no) {
        plan.status = 412;
        return plan;
    }
    switch (checkIfNoneMatch(r)) {
    case Cond::no:
        plan.status = getOrHead ? 304 : 412;
        return plan;
    case Cond::none:
        if (checkIfModifiedSince(r, modTime) == Cond::no) {
            plan.status = 304;
            return plan;
        }
        break;
    case Cond::yes:
        break;
    }

    // Only GET (and HEAD, which answers as GET would) takes ranges; an empty content ignores them.
    std::string range = getOrHead && size > 0 ? r.headers.get("Range") : std::string();
    if (!range.empty() && checkIfRange(r, modTime) == Cond::no) range.clear();

    RangeSet set;
    if (!range.empty()) set = parseRanges(range, size);
    if (set.unsatisfiable) {
        plan.status = 416;
        add("Content-Range", "bytes */" + std::to_string(size));
        return plan;
    }
    std::vector<ByteRange> ranges = set.malformed ? std::vector<ByteRange>{} : set.ranges;
    std::uint64_t sum = 0;
    for (const auto& br : ranges)
        sum += br.length;
    if (sum > size) ranges.clear(); // more bytes asked than there are: serve the whole instead

    add("Accept-Ranges", "bytes");
    if (ranges.empty()) {
        add("Content-Length", std::to_string(size));
    } else if (ranges.size() == 1) {
        plan.status = 206;
        add("Content-Range", contentRange(ranges.front(), size));
        add("Content-Length", std::to_string(ranges.front().length));
    } else {
        plan.status = 206;
        add("Content-Type", std::string(multipartPrefix) + makeBoundary());
    }
    plan.ranges = std::move(ranges);
    return plan;
}

void serveFile(ResponseWriter& w, const Request& r, platform::File& file, std::uint64_t size,
               std::time_t modTime, std::string_view contentType) {
    serveContent(w, r, size, modTime, contentType,
                 [&](std::uint64_t start, std::uint64_t length) { return w.writeFile(file, start, length); });
}

void serveBytes(ResponseWriter& w, const Request& r, std::string_view content, std::time_t modTime,
                std::string_view contentType) {
    serveContent(w, r, content.size(), modTime, contentType, [&](std::uint64_t start, std::uint64_t length) {
        return w.write(content.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    });
}

std::time_t parseHTTPDate(std::string_view text) {
    int wday = 0, day = 0, month = 0, year = 0, h = 0, m = 0, s = 0;
    {
        // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
        DateReader d(text);
        if (d.name(platform::httpDayNames, wday) && d.literal(", ") && d.number(2, day) && d.literal(" ") &&
            d.name(platform::httpMonthNames, month) && d.literal(" ") && d.number(4, year) &&
            d.literal(" ") && d.clock(h, m, s) && d.literal(" GMT") && d.done())
            return toTime(year, month, day, h, m, s);
    }
    {
        // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT (a two-digit year from 69 is in the 1900s)
        DateReader d(text);
        if (d.name(longDays, wday) && d.literal(", ") && d.number(2, day) && d.literal("-") &&
            d.name(platform::httpMonthNames, month) && d.literal("-") && d.number(2, year) &&
            d.literal(" ") && d.clock(h, m, s) && d.literal(" GMT") && d.done())
            return toTime(year + (year >= 69 ? 1900 : 2000), month, day, h, m, s);
    }
    {
        // asctime: Sun Nov  6 08:49:37 1994
        DateReader d(text);
        if (d.name(platform::httpDayNames, wday) && d.literal(" ") &&
            d.name(platform::httpMonthNames, month) && d.literal(" ")) {
            bool dayOK = d.literal(" ") ? d.number(1, day) : d.number(2, day);
            if (dayOK && d.literal(" ") && d.clock(h, m, s) && d.literal(" ") && d.number(4, year) &&
                d.done())
                return toTime(year, month, day, h, m, s);
        }
    }
    return -1;
}

} // namespace vt::http
