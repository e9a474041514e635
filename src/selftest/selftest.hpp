#pragma once
// The -selftest run: eight checks against the program's own server and data folder, a report on
// standard output and the exit status.
#include "bridge/server.hpp"
#include "platform/result.hpp"

#include <functional>
#include <string>

namespace vt::selftest {

// Gives 0 when every check passed, else 1.
int runSelftest(const bridge::server& srv);

// Runs one check: prints "ok    LABEL", or "FAIL  LABEL(padded to 28) ERROR" and counts the failure.
// A check fails with the error's text.
using Check = std::function<platform::Result<void>()>;
void runCheck(const std::string& label, const Check& check, int& failures);

} // namespace vt::selftest
