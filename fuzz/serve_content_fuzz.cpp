// Range and conditional requests: for any Range / If-Range / If-Modified-Since / If-Unmodified-Since
// headers and any content size, the plan stays inside the content and the bytes sent are the plan's.
#include "check.hpp"
#include "http/message.hpp"
#include "http/serve_content.hpp"
#include "platform/time.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {
// Gives exactly five views, so the caller can index them unchecked: "a\nb" becomes "a", "b" and
// three empty views, and whatever follows a fifth newline is dropped. The views point into the
// fuzz input and copy nothing.
std::vector<std::string_view> lines(std::string_view in) {
    std::vector<std::string_view> out;
    while (out.size() < 5) {
        auto nl = in.find('\n');
        out.push_back(in.substr(0, nl));
        if (nl == std::string_view::npos) break;
        in.remove_prefix(nl + 1);
    }
    out.resize(5);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Two bytes, high one first, reduced to 0 to 4999. Bytes 0x13 0x88 make 5000 and so give 0,
    // which means empty content is tried as well.
    const std::size_t contentSize = (std::size_t(data[0]) << 8 | data[1]) % 5000;
    const bool head = data[2] & 1;
    std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::vector<std::string_view> l = lines(in);
    const std::string_view range = l[0], ifRange = l[1], ims = l[2], ius = l[3], extra = l[4];

    const std::time_t modTime = 1700000000;
    vt::http::Request r = vt::http::makeRequest(head ? "HEAD" : "GET", "/f");
    // An empty line adds no header, so a request without the header is tried too, not just one
    // with an empty value.
    if (!range.empty()) r.headers.add("Range", range);
    if (!ifRange.empty()) r.headers.add("If-Range", ifRange);
    if (!ims.empty()) r.headers.add("If-Modified-Since", ims);
    if (!ius.empty()) r.headers.add("If-Unmodified-Since", ius);
    // The fifth line becomes another Range header, so a request can carry two of them.
    if (!extra.empty()) r.headers.add("Range", extra);

    vt::http::ContentPlan plan = vt::http::planContent(r, contentSize, modTime);
    FUZZ_CHECK(plan.status == 200 || plan.status == 206 || plan.status == 304 || plan.status == 412 ||
               plan.status == 416);
    for (const auto& br : plan.ranges) {
        FUZZ_CHECK(br.length > 0);
        // The start is checked first, so the subtraction cannot wrap; adding start and length
        // instead could overflow and let a huge range pass.
        FUZZ_CHECK(br.start < contentSize && br.length <= contentSize - br.start);
    }
    // Together these two checks say that a plan has ranges exactly when its status is 206.
    FUZZ_CHECK(plan.status == 206 || plan.ranges.empty());
    FUZZ_CHECK(plan.status != 206 || !plan.ranges.empty());

    std::string content(contentSize, '\0');
    // Repeating letters make a slice taken one byte off differ from the expected one, which
    // content of equal bytes would hide.
    for (std::size_t i = 0; i < contentSize; ++i)
        content[i] = static_cast<char>('a' + i % 26);
    vt::http::RecordingWriter w;
    vt::http::serveBytes(w, r, content, modTime, "audio/mpeg");
    FUZZ_CHECK(w.code() == plan.status);
    // (A HEAD reply's error text is dropped by the server, which never sends a body for HEAD.)
    if (plan.status == 304 || (head && (plan.status == 200 || plan.status == 206)))
        FUZZ_CHECK(w.body().empty());
    // Bodies are compared for the whole content and for a single range; a reply with several
    // ranges is checked by its status alone.
    if (!head && plan.status == 200) FUZZ_CHECK(w.body() == content);
    if (!head && plan.status == 206 && plan.ranges.size() == 1)
        FUZZ_CHECK(w.body() == content.substr(plan.ranges[0].start, plan.ranges[0].length));

    for (std::string_view date : {ifRange, ims, ius}) {
        std::time_t t = vt::http::parseHTTPDate(date);
        // A negative time is skipped as no date; any other must survive being formatted and parsed
        // again.
        if (t >= 0) FUZZ_CHECK(vt::http::parseHTTPDate(vt::platform::httpDate(t)) == t);
    }
    return 0;
}
