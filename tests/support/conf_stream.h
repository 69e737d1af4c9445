// SPDX-License-Identifier: MIT
#pragma once

#include <stdio.h>

#include <string>

namespace tavo::test {

// A configuration file held in an anonymous temporary file, so that the
// reader sees a real seekable stream whose bytes may include NULs.
class ConfStream {
  public:
    explicit ConfStream(const std::string &text) : file_(tmpfile()) {
        if (file_ != nullptr) {
            fwrite(text.data(), 1, text.size(), file_);
            fflush(file_);
        }
    }
    ~ConfStream() {
        if (file_ != nullptr) {
            fclose(file_);
        }
    }
    ConfStream(const ConfStream &) = delete;
    ConfStream &operator=(const ConfStream &) = delete;
    FILE *get() const { return file_; }

  private:
    FILE *file_;
};

}  // namespace tavo::test
