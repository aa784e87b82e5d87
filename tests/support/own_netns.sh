#!/bin/sh
# Runs a test program in a network namespace of its own with only loopback,
# up, so that tests which bind the same fixed ports (UDP 3600, TCP 80) run
# side by side. Where no namespace can be made, runs it as it is.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
