#!/bin/sh
# Longer fuzz runs than the test script's: each target for the given number
# of seconds (default 120), printing executions, coverage and findings.
#   bench/fuzz.sh [seconds per target]
exec sh "$(dirname "$0")/../tools/fuzz.sh" "${1:-120}"
