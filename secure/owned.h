// SPDX-License-Identifier: MIT
// Ownership of what the C allocator hands out (malloc, calloc, realpath with
// a null buffer), released on every path by the guard's destructor.
#pragma once

#include <stdlib.h>

#include <memory>

namespace tavo {

struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

}  // namespace tavo
