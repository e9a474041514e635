#pragma once
// The page's files, laid into the program at build time (cmake/embed.cmake).
#include <string_view>
#include <vector>

namespace vt::bridge {

struct EmbeddedFile {
    std::string_view name; // "index.html", "app.css", "app.js"
    std::string_view content;
};

const std::vector<EmbeddedFile>& embeddedUI();

} // namespace vt::bridge
