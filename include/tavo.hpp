// SPDX-License-Identifier: MIT
//
// libtavo for C++17 and later: owning TLV lists and buffers, typed values
// whose width is checked, records in wire order, messages to and from byte
// vectors and file descriptors, and results that carry their code and its
// text. Everything here is
// inline over the C interface of tavo.h; the library exports nothing more for
// it, and a host links -ltavo as it would from C.
//
// Nothing here throws of its own accord. Functions that hand out a
// std::string or a std::vector allocate through them and so may throw
// std::bad_alloc where exceptions are on; every other failure is a Result.
// The C functions underneath log their failures as they do for C hosts.
//
// The pieces stand in tavo/ (limits, results, bytes, lists, messages), each
// complete on its own; this header gives them all.
#ifndef TAVO_HPP
#define TAVO_HPP

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L
#include <span>
#endif

#include "tavo.h"
#include "tavo/bytes.hpp"
#include "tavo/limits.hpp"
#include "tavo/list.hpp"
#include "tavo/message.hpp"
#include "tavo/result.hpp"

#endif  // TAVO_HPP
