// SPDX-License-Identifier: MIT
// One piece of the C++ header, TAVO_HPP_PART, alone in a translation unit:
// a host may include just the piece it needs, so each must bring along what
// it uses.
#include TAVO_HPP_PART
