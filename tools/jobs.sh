# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the build scripts: JOBS, when set, is how many jobs they run at
# once, and must be a whole number from 1 up, or the script stops before it
# has built anything.
if [ -n "${JOBS:-}" ] && ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): JOBS must be a number of jobs from 1 up, not '$JOBS'" >&2
  exit 2
fi
