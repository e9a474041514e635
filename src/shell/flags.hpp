#pragma once
// The command line: two boolean flags with the usual rules (one or two dashes, "-flag=true|false",
// parsing stops at the first argument that is not a flag, or after "--").
#include <string>
#include <vector>

namespace vt::shell {

struct Flags {
    bool selftest = false;
    bool noGui = false;
};

struct FlagParse {
    enum class Outcome { ok, help, error } outcome = Outcome::ok;
    Flags flags;
    std::string error; // the error line, without the usage
};

// Parses the arguments after the program's name. Touches nothing outside.
FlagParse parseFlags(const std::vector<std::string>& args);

// "Usage of NAME:" and each flag with its help text.
std::string usageText(const std::string& programName);

} // namespace vt::shell
