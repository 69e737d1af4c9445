// SPDX-License-Identifier: MIT
// Every result code that tavo.h defines has a text of its own, and a number
// that is no code reads "unknown result". The codes are taken from the header
// itself, so a code added without a text fails here.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tavo.h"

namespace {

std::map<std::string, int> CodesOfTheHeader() {
    std::ifstream file(TAVO_SOURCE_DIR "/include/tavo.h");
    std::stringstream text;
    text << file.rdbuf();
    const std::string header = text.str();
    const std::regex define(R"(#define (TAVO_OK|TAVO_ERR_[A-Z_]+) \(?(-?[0-9]+)\)?)");
    std::map<std::string, int> codes;
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        codes[(*it)[1]] = std::stoi((*it)[2]);
    }
    return codes;
}

TEST(ResultText, EveryCodeHasATextOfItsOwn) {
    const std::map<std::string, int> codes = CodesOfTheHeader();
    // Success and the 26 failure codes: a regular expression that stopped
    // matching the header would otherwise pass on nothing.
    ASSERT_EQ(codes.size(), 27u);
    std::set<std::string> texts;
    for (const auto &[name, code] : codes) {
        const std::string text = TavoResultText(code);
        EXPECT_NE(text, "unknown result") << name;
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_TRUE(texts.insert(text).second) << name << " shares its text: " << text;
    }
}

TEST(ResultText, NumbersThatAreNoCodeAreUnknown) {
    for (int number : {-2, 2, 12, 56, 60, 112, 400, 402, 406, 410, 999, 1002, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(TavoResultText(number), "unknown result") << number;
    }
}

TEST(ResultText, SuccessReadsSuccessAndNothingThrows) {
    static_assert(noexcept(TavoResultText(0)));
    EXPECT_STREQ(TavoResultText(TAVO_OK), "success");
}

}  // namespace
