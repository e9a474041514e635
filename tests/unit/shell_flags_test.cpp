#include "shell/flags.hpp"

#include <gtest/gtest.h>

using vt::shell::FlagParse;
using vt::shell::parseFlags;

namespace {

struct FlagCase {
    std::vector<std::string> args;
    FlagParse::Outcome outcome;
    bool selftest;
    bool noGui;
    std::string error;
};

TEST(Flags, Table) {
    using O = FlagParse::Outcome;
    const std::vector<FlagCase> cases = {
        {{}, O::ok, false, false, ""},
        {{"-selftest"}, O::ok, true, false, ""},
        {{"--selftest"}, O::ok, true, false, ""},
        {{"-no-gui"}, O::ok, false, true, ""},
        {{"-selftest", "-no-gui"}, O::ok, true, true, ""},
        {{"-selftest=false"}, O::ok, false, false, ""},
        {{"-no-gui=true"}, O::ok, false, true, ""},
        {{"--no-gui=1"}, O::ok, false, true, ""},
        {{"-no-gui=T", "-no-gui=F"}, O::ok, false, false, ""},
        // A plain word stops parsing: what follows is not seen.
        {{"open", "-selftest"}, O::ok, false, false, ""},
        {{"--", "-selftest"}, O::ok, false, false, ""},
        {{"-", "-selftest"}, O::ok, false, false, ""},
        {{"-no-gui", "file", "-bogus"}, O::ok, false, true, ""},
        {{"-bogus"}, O::error, false, false, "flag provided but not defined: -bogus"},
        {{"-selftest=yes"},
         O::error,
         false,
         false,
         "invalid boolean value \"yes\" for -selftest: parse error"},
        {{"-selftest="}, O::error, false, false, "invalid boolean value \"\" for -selftest: parse error"},
        {{"---selftest"}, O::error, false, false, "bad flag syntax: ---selftest"},
        {{"-=x"}, O::error, false, false, "bad flag syntax: -=x"},
        {{"-h"}, O::help, false, false, ""},
        {{"--help"}, O::help, false, false, ""},
        {{"-selftest", "-help"}, O::help, true, false, ""},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        auto got = parseFlags(c.args);
        EXPECT_EQ(got.outcome, c.outcome);
        if (c.outcome == O::error) {
            EXPECT_EQ(got.error, c.error);
        } else {
            EXPECT_EQ(got.flags.selftest, c.selftest);
            EXPECT_EQ(got.flags.noGui, c.noGui);
        }
    }
}

TEST(Flags, UsageListsEachFlagWithItsHelp) {
    std::string usage = vt::shell::usageText("veltrino");
    EXPECT_EQ(usage, "Usage of veltrino:\n"
                     "  -no-gui\n    \trun the local server without opening a window (debugging)\n"
                     "  -selftest\n    \tstart the local server, exercise it, print a report and exit\n");
}

} // namespace
