// The queue the page sends (and queue.json, read the same way): any text gives a list of at most
// queueLimit jobs in the stored form, or is refused; the stored form reads back as itself, so a queue
// written once never changes by being read and written again.
#include "check.hpp"
#include "store/job_queue.hpp"
#include "text/json_wire.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto jobs = vt::store::decodeQueueBody(in);
    if (!jobs) {
        FUZZ_CHECK(!jobs.error().empty());
        return 0;
    }
    FUZZ_CHECK(jobs->is_array() && jobs->size() <= vt::store::queueLimit);
    vt::text::OrderedJson stored = vt::text::OrderedJson::object();
    stored["jobs"] = *jobs;
    const auto again = vt::store::decodeQueueBody(vt::text::encodeJSON(stored));
    FUZZ_CHECK(again && *again == *jobs);
    return 0;
}
