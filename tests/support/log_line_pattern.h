// SPDX-License-Identifier: MIT
// The regular expression the logging guide (docs/logging.md) gives log
// shippers for one line of a log file, read from that page itself, so that
// what users are told stays true to what is written. Header-only: it needs
// the test executable's TAVO_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace tavo::test {

// The first line of the code block that follows the "log line pattern"
// marker.
inline const std::regex &LogLinePattern() {
    static const std::regex pattern = [] {
        std::ifstream page(std::string(TAVO_SOURCE_DIR) + "/docs/logging.md");
        std::string line;
        bool marked = false;
        bool inBlock = false;
        while (std::getline(page, line)) {
            if (line.find("<!-- log line pattern -->") != std::string::npos) {
                marked = true;
            } else if (marked && !inBlock && line.rfind("```", 0) == 0) {
                inBlock = true;
            } else if (inBlock) {
                return std::regex(line);
            }
        }
        ADD_FAILURE() << "docs/logging.md has no log line pattern";
        return std::regex("$^");
    }();
    return pattern;
}

}  // namespace tavo::test
