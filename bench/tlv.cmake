# SPDX-License-Identifier: MIT
# The peer is msgpack-c from libmsgpack-dev. Its static archive is linked so
# that the allocator wraps below count its blocks as well as the library's.
find_package(msgpack CONFIG REQUIRED)
target_link_libraries(${BENCH_TARGET} PRIVATE msgpackc-static)
target_link_options(${BENCH_TARGET} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc
  -Wl,--wrap=realloc)
