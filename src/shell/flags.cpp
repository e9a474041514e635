#include "shell/flags.hpp"

#include <array>

namespace vt::shell {

namespace {
struct FlagSpec {
    const char* name;
    const char* help;
    bool Flags::*field;
};

// Sorted by name, as the usage lists them.
const std::array<FlagSpec, 2> flagSpecs = {{
    {"no-gui", "run the local server without opening a window (debugging)", &Flags::noGui},
    {"selftest", "start the local server, exercise it, print a report and exit", &Flags::selftest},
}};

// The boolean spellings the usual parsers accept.
bool parseBool(const std::string& text, bool& out) {
    static const std::array<const char*, 6> yes = {"1", "t", "T", "TRUE", "true", "True"};
    static const std::array<const char*, 6> no = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto* y : yes)
        if (text == y) return out = true, true;
    for (auto* n : no)
        if (text == n) return out = false, true;
    return false;
}
} // namespace

FlagParse parseFlags(const std::vector<std::string>& args) {
    FlagParse result;
    auto fail = [&](std::string message) {
        result.outcome = FlagParse::Outcome::error;
        result.error = std::move(message);
        return result;
    };
    for (const auto& arg : args) {
        if (arg.size() < 2 || arg[0] != '-') break;
        std::string name = arg.substr(1);
        if (name[0] == '-') {
            name.erase(0, 1);
            if (name.empty()) break; // "--" ends the flags
        }
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
        std::string value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const FlagSpec* spec = nullptr;
        for (const auto& s : flagSpecs)
            if (name == s.name) spec = &s;
        if (!spec) {
            if (name == "h" || name == "help") {
                result.outcome = FlagParse::Outcome::help;
                return result;
            }
            return fail("flag provided but not defined: -" + name);
        }
        bool on = true;
        if (hasValue && !parseBool(value, on))
            return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
        result.flags.*(spec->field) = on;
    }
    return result;
}

std::string usageText(const std::string& programName) {
    std::string text = "Usage of " + programName + ":\n";
    for (const auto& s : flagSpecs) {
        text += "  -";
        text += s.name;
        text += "\n    \t";
        text += s.help;
        text += "\n";
    }
    return text;
}

} // namespace vt::shell
