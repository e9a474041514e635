#pragma once
// What the proxy learns for the description store: the generation request and the job token its reply
// names, then the track a job's reply names once it is done. Those replies are small; the proxy holds
// them until they are noted, so the page never acts on a reply (saves the finished track) before the
// bridge knows what the track was made from.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt::bridge {

struct Bridge;

// The replies that are noted: none, a generation request's, a job's.
enum class DescribedReply { none, generate, job };

// Which, for a request to the service with this method and (percent-decoded) path.
DescribedReply describedReply(std::string_view method, std::string_view path);

// A reply longer than this is not such a reply: it is passed on unread.
constexpr std::size_t maxDescribedReply = 256 * 1024;

// Notes what a complete reply of that kind tells: for a generation request, `requestBody` is what the
// page sent; for a job, `path` names its token.
void noteDescribedReply(Bridge& bridge, DescribedReply kind, std::string_view path,
                        std::string_view requestBody, std::string_view reply);

} // namespace vt::bridge
