# SPDX-License-Identifier: MIT
# Peers the log file benchmark measures the library against, and its
# file audit.
find_package(spdlog REQUIRED)
find_package(log4cplus REQUIRED)
target_sources(${BENCH_TARGET} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/logfile_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logfile_floor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logfile_latency.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logfile_lockclock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logfile_peers.cpp)
target_link_libraries(${BENCH_TARGET} PRIVATE spdlog::spdlog log4cplus::log4cplus ${CMAKE_DL_LIBS})
