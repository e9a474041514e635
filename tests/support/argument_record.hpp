#pragma once
// The record that the stand-in program (argument_recorder) writes when it is started, and how a test
// reads it: the arguments it was given, as it parsed them, and whether it inherited a watched handle.
#include "support/test_support.hpp"

#include <string>
#include <vector>

namespace vt::test {

// Arguments as one line of the record: each followed by "|", with "\", "|" and line breaks escaped, so
// an empty argument and the number of arguments both show.
inline std::string recordedList(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        for (char c : arg) {
            if (c == '\\' || c == '|')
                out += {'\\', c};
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else
                out += c;
        }
        out += '|';
    }
    return out;
}

// Points the recorder at a file of the test's (VT_RECORD_TO) for the life of the object.
class ArgumentRecord {
  public:
    explicit ArgumentRecord(std::string path);
    // The recorder beside the test program.
    static std::string programPath();
    // The whole record of a start with these arguments (after the program's name), no handle watched.
    static std::string expected(const std::vector<std::string>& args);
    // The line that the shell's own parser adds on Windows; nothing elsewhere.
    static std::string shellLine(const std::vector<std::string>& args);
    // The whole record of the file manager (the recorder named explorer.exe on Windows) opening a folder:
    // on Windows Explorer too must read the folder as one option.
    static std::string expectedFolderOpen(const std::string& folder);
    // The whole record of the file manager asked to show `file` in `folder`: on Windows Explorer reads
    // "/select" and the file as two options; elsewhere the folder is opened.
    static std::string expectedFileSelect(const std::string& file, const std::string& folder);

    // The record once it is written (empty when none comes within 20 s).
    std::string waitForRecord() const;
    // Whether the recorder has ended after its hold (VT_RECORD_HOLD), now or within 20 s.
    bool ended() const;
    bool waitForEnd() const;
    // Forgets the record, for the next start.
    void clear() const;

  private:
    std::string path_;
    ScopedEnv to_;
};

} // namespace vt::test
