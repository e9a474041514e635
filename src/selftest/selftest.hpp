#pragma once
// The -selftest run: eight checks against the program's own server and data folder, a report on
// standard output and the exit status.
#include "bridge/server.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vt::selftest {

// Gives 0 when every check passed, else 1.
int runSelftest(const bridge::server& srv);

// Runs one check: prints "ok    LABEL", or "FAIL  LABEL(padded to 28) ERROR" and counts the failure.
// A check gives std::nullopt on success, else the error's text.
using Check = std::function<std::optional<std::string>()>;
void runCheck(const std::string& label, const Check& check, int& failures);

} // namespace vt::selftest
