# SPDX-License-Identifier: MIT
# Runs HOST and fails unless its standard output equals the file EXPECTED
# byte for byte.
string(REPLACE "|" ";" LAUNCHER "${LAUNCHER}")
execute_process(COMMAND ${LAUNCHER} ${HOST} OUTPUT_VARIABLE printed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${HOST} exited with ${rc}; printed:\n${printed}")
endif()
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "printed:\n${printed}\nexpected:\n${expected}")
endif()
