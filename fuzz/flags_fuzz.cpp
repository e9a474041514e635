// The command line: any arguments (split at NUL bytes) give one outcome, and only an error carries
// an error line.
#include "check.hpp"
#include "shell/flags.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    while (!in.empty() && args.size() < 64) {
        auto nul = in.find('\0');
        args.emplace_back(in.substr(0, nul));
        if (nul == std::string_view::npos) break;
        in.remove_prefix(nul + 1);
    }
    vt::shell::FlagParse parsed = vt::shell::parseFlags(args);
    using Outcome = vt::shell::FlagParse::Outcome;
    FUZZ_CHECK((parsed.outcome == Outcome::error) == !parsed.error.empty());
    if (parsed.outcome == Outcome::ok && (args.empty() || args[0].empty() || args[0][0] != '-'))
        FUZZ_CHECK(!parsed.flags.selftest && !parsed.flags.noGui); // parsing stops at a plain word
    return 0;
}
