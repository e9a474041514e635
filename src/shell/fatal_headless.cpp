// A build without a toolkit has no message box: the log line is all the user gets.
#include "shell/fatal.hpp"
#include "shell/log.hpp"

namespace vt::shell {

void fatal(const std::string& message) {
    logf("FATAL: {}", message);
}

} // namespace vt::shell
