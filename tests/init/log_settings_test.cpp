// SPDX-License-Identifier: MIT
// The setters that turn an agent's configuration into log file settings.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "support/conf_stream.h"
#include "support/named_row.h"
#include "tavo.h"

namespace {

using tavo::test::ConfStream;

enum class Setting { Size, Num };

struct SettingCase {
    const char *name;
    Setting setting;
    const char *line;  // nullptr: no such key
    int code;
    uint64_t stored;  // 0: unchanged
};

constexpr uint64_t kSentinel = 777;

class LogSettingTest : public ::testing::TestWithParam<SettingCase> {
  protected:
    void SetUp() override {
        savedSize_ = g_maxLogSize;
        savedNum_ = g_maxLogFileNum;
        g_maxLogSize = kSentinel;
        g_maxLogFileNum = kSentinel;
    }
    void TearDown() override {
        g_maxLogSize = savedSize_;
        g_maxLogFileNum = savedNum_;
    }

  private:
    uint64_t savedSize_ = 0;
    uint64_t savedNum_ = 0;
};

TEST_P(LogSettingTest, StoresOnlyPositiveValuesUpToTheCap) {
    const SettingCase &c = GetParam();
    std::string text = "[L]\n";
    if (c.line != nullptr) {
        text += std::string(c.line) + "\n";
    }
    ConfStream conf(text);
    bool size = c.setting == Setting::Size;
    int code =
        size ? ConfGetLogSizeInfo(conf.get(), "L", "x") : ConfGetLogNumInfo(conf.get(), "L", "x");
    EXPECT_EQ(code, c.code);
    uint64_t want = c.stored == 0 ? kSentinel : c.stored;
    EXPECT_EQ(size ? g_maxLogSize : g_maxLogFileNum, want);
    // Each function writes its own setting only.
    EXPECT_EQ(size ? g_maxLogFileNum : g_maxLogSize, kSentinel);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LogSettingTest,
    ::testing::Values(SettingCase{"SizeAboveCap", Setting::Size, "x=30000000", 0, 20971520},
                      SettingCase{"SizeAtCap", Setting::Size, "x=20971520", 0, 20971520},
                      SettingCase{"SizeOne", Setting::Size, "x=1", 0, 1},
                      SettingCase{"SizeHex", Setting::Size, "x=0x400", 0, 1024},
                      SettingCase{"SizeZero", Setting::Size, "x=0", 1, 0},
                      SettingCase{"SizeNegative", Setting::Size, "x=-5", 1, 0},
                      SettingCase{"SizeNoDigits", Setting::Size, "x=big", 1, 0},
                      SettingCase{"SizeNegativeAsInt", Setting::Size, "x=2147483648", 1, 0},
                      SettingCase{"SizeEmpty", Setting::Size, "x=", 1, 0},
                      SettingCase{"SizeMissing", Setting::Size, nullptr, 1, 0},
                      // Its low 32 bits are 1, which would rotate at every line.
                      SettingCase{"SizeOver32Bits", Setting::Size, "x=4294967297", 1, 0},
                      SettingCase{"SizeFarOver32Bits", Setting::Size, "x=1234567890123456789", 1,
                                  0},
                      SettingCase{"NumAboveCap", Setting::Num, "x=50", 0, 20},
                      SettingCase{"NumAtCap", Setting::Num, "x=20", 0, 20},
                      SettingCase{"NumOne", Setting::Num, "x=1", 0, 1},
                      SettingCase{"NumZero", Setting::Num, "x=0", 1, 0},
                      SettingCase{"NumNegative", Setting::Num, "x=-1", 1, 0}),
    tavo::test::RowName());

struct BadNameCase {
    const char *name;
    bool nullStream;
    const char *section;
    const char *key;
};

class LogSettingArgumentTest : public ::testing::TestWithParam<BadNameCase> {};

TEST_P(LogSettingArgumentTest, RefusedBeforeReading) {
    const BadNameCase &c = GetParam();
    ConfStream conf("[L]\nx=5\n");
    FILE *stream = c.nullStream ? nullptr : conf.get();
    uint64_t size = g_maxLogSize;
    uint64_t num = g_maxLogFileNum;
    char buffer[8] = "keep";
    EXPECT_EQ(ConfGetLogSizeInfo(stream, c.section, c.key), 111);
    EXPECT_EQ(ConfGetLogNumInfo(stream, c.section, c.key), 111);
    EXPECT_EQ(GetLogPathFromConfFile(stream, c.section, c.key, buffer, sizeof buffer), 111);
    EXPECT_EQ(g_maxLogSize, size);
    EXPECT_EQ(g_maxLogFileNum, num);
    EXPECT_STREQ(buffer, "keep");
}

INSTANTIATE_TEST_SUITE_P(Arguments, LogSettingArgumentTest,
                         ::testing::Values(BadNameCase{"NullStream", true, "L", "x"},
                                           BadNameCase{"NullSection", false, nullptr, "x"},
                                           BadNameCase{"EmptySection", false, "", "x"},
                                           BadNameCase{"NullKey", false, "L", nullptr},
                                           BadNameCase{"EmptyKey", false, "L", ""}),
                         tavo::test::RowName());

struct PathCase {
    const char *name;
    const char *key;
    int size;
    bool nullBuffer;
    int code;
    const char *buffer;
};

class LogPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LogPathTest, FoldsLookupCodesIntoOneAndZero) {
    const PathCase &c = GetParam();
    ConfStream conf("[L]\nRun=/var/log/app\nEmpty=\n[M]\n");
    char buffer[32] = "prior";
    EXPECT_EQ(
        GetLogPathFromConfFile(conf.get(), "L", c.key, c.nullBuffer ? nullptr : buffer, c.size),
        c.code);
    EXPECT_STREQ(buffer, c.buffer);
}

INSTANTIATE_TEST_SUITE_P(Lookups, LogPathTest,
                         ::testing::Values(PathCase{"Found", "Run", 32, false, 0, "/var/log/app"},
                                           PathCase{"SectionEnded", "Op", 32, false, 1, "prior"},
                                           PathCase{"Empty", "Empty", 32, false, 1, ""},
                                           PathCase{"DoesNotFit", "Run", 12, false, 1, "prior"},
                                           PathCase{"NullBuffer", "Run", 32, true, 1, "prior"}),
                         tavo::test::RowName());

}  // namespace
