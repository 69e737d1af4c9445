// SPDX-License-Identifier: MIT
// Treats the input as a configuration file and runs every lookup on it.
//
// Input layout: one byte whose low and high nibbles give the lengths of a
// section name and a key, those two names, one byte for the size of the
// output buffer, then the file itself. Short inputs leave names empty.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tavo.h"

namespace {

class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), left_(size) {}

    uint8_t Byte() {
        if (left_ == 0) {
            return 0;
        }
        --left_;
        return *data_++;
    }

    std::string Text(size_t n) {
        size_t take = n <= left_ ? n : left_;
        std::string out(reinterpret_cast<const char *>(data_), take);
        data_ += take;
        left_ -= take;
        return out;
    }

    std::vector<char> Rest() const {
        return std::vector<char>(reinterpret_cast<const char *>(data_),
                                 reinterpret_cast<const char *>(data_) + left_);
    }

  private:
    const uint8_t *data_;
    size_t left_;
};

bool IsLookupCode(int code) {
    return code == 0 || code == 1 || code == 73 || code == 1000 || code == 1001;
}

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The output buffer is exactly size bytes on the heap, so a copy that
// ignores the size is caught by the address sanitizer.
void LookUpString(const std::string &section, const std::string &key, FILE *stream, int size) {
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
    char *buffer = static_cast<char *>(malloc(bytes));
    if (buffer == nullptr) {
        return;
    }
    memset(buffer, 'z', bytes);
    int code = ConfigGetString(section.c_str(), key.c_str(), stream, buffer, size);
    Check(IsLookupCode(code));
    if (code == 0) {
        size_t len = strnlen(buffer, bytes);
        Check(len > 0 && len < bytes);
    } else if (code == 1 && buffer[0] == '\0') {
        Check(size > 0);
    }
    free(buffer);
}

void LookUpAll(const std::string &section, const std::string &key, FILE *stream, int size) {
    LookUpString(section, key, stream, size);
    LookUpString(section, key, stream, 4096);

    int number = 0x5a5a5a5a;
    int code = ConfigGetInteger(section.c_str(), key.c_str(), stream, &number);
    Check(IsLookupCode(code));
    Check(code == 0 || number == 0x5a5a5a5a);

    uint64_t size0 = g_maxLogSize;
    uint64_t num0 = g_maxLogFileNum;
    g_maxLogSize = 0;
    g_maxLogFileNum = 0;
    code = ConfGetLogSizeInfo(stream, section.c_str(), key.c_str());
    Check(code == 0 ? g_maxLogSize > 0 && g_maxLogSize <= 20971520 : g_maxLogSize == 0);
    code = ConfGetLogNumInfo(stream, section.c_str(), key.c_str());
    Check(code == 0 ? g_maxLogFileNum > 0 && g_maxLogFileNum <= 20 : g_maxLogFileNum == 0);
    g_maxLogSize = size0;
    g_maxLogFileNum = num0;

    char path[4096] = {0};
    code = GetLogPathFromConfFile(stream, section.c_str(), key.c_str(), path, sizeof path);
    Check(code == 0 || code == 1 || code == 111);
    Check(code == 0 || path[0] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    uint8_t lengths = in.Byte();
    std::string section = in.Text(lengths & 0x0f);
    std::string key = in.Text(lengths >> 4);
    int bufferSize = static_cast<int8_t>(in.Byte());
    std::vector<char> file = in.Rest();
    if (file.empty()) {
        file.push_back('\n');
    }
    FILE *stream = fmemopen(file.data(), file.size(), "r");
    if (stream == nullptr) {
        return 0;
    }
    static const char *const kFixed[][2] = {
        {"TESSAR_LOG", "MaxLogSize"}, {"TESSAR_LOG", "RunLogPath"}, {"", ""}, {"S", "k"}};
    for (const auto &names : kFixed) {
        LookUpAll(names[0], names[1], stream, bufferSize);
    }
    LookUpAll(section, key, stream, bufferSize);
    fclose(stream);
    return 0;
}
