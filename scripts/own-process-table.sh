#!/usr/bin/env bash
# Runs a command in a process table of its own: scripts/own-process-table.sh COMMAND [ARGS...]
# A PID namespace with a /proc of its own (in a mount namespace of its own), made through a user
# namespace where the caller is not root: the command and what it starts see no other process
# of the machine and can end none, and whatever is left in the namespace when the command ends
# is ended with it. Inside, P2PTEST_PROCESS_TABLE names the namespace (as /proc/self/ns/pid
# reads), which tells the test programs that they run in a table of the tests' own
# (tests/support/ProcessTable.h); the command's exit status is this script's.
#
# Where no such namespace can be made, the command runs in the machine's process table with
# P2PTEST_PROCESS_TABLE unset, so that the tests that need one are skipped, and the reason is
# printed.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: own-process-table.sh COMMAND [ARGS...]" >&2
  exit 2
fi

# The first process of the namespace reaps the orphans of the command's programs (bash does, as
# the parent of every process whose parent has ended) and passes on the command's status.
inside='export P2PTEST_PROCESS_TABLE="$(readlink /proc/self/ns/pid)"; "$@" & wait "$!"'
# Root makes the namespaces directly; anyone else (and root where a container withholds the
# right) through a user namespace, keeping their own user and group.
for flags in "--pid --fork --mount-proc --kill-child" \
  "--user --map-current-user --pid --fork --mount-proc --kill-child"; do
  # shellcheck disable=SC2086 # the flags are words
  if why="$(unshare $flags true 2>&1)"; then
    # shellcheck disable=SC2086
    exec unshare $flags bash -c "$inside" bash "$@"
  fi
done
echo "own-process-table.sh: cannot make a PID namespace ($why); the tests that need one are" \
  "skipped" >&2
unset P2PTEST_PROCESS_TABLE
exec "$@"
