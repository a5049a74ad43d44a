#!/usr/bin/env bash
# Runs the README's command block for running the programs (the one after its "README test
# runs" note) line by line, in bash, at the top of the repository, in an environment that has
# only what sourcing the workspace gives. "install/" in the block stands for the install
# folder of this build. Fails when a line fails, so the README cannot promise what is not so.
# usage: test_readme_commands.sh README INSTALL_BASE
set -uo pipefail
readme="$1"
install_base="$(cd "$2" && pwd)"
block="$(awk '/README test runs/ {found = 1; next}
  found && !inside && /^```bash/ {inside = 1; next}
  inside && /^```/ {exit}
  inside {print}' "$readme")"
if [ -z "$block" ]; then
  echo "no command block after the README test note in $readme" >&2
  exit 1
fi
if ! grep -q '^source install/setup.bash$' <<<"$block"; then
  echo "the README block does not source install/setup.bash first" >&2
  exit 1
fi
script="$(sed "s#install/setup.bash#${install_base}/setup.bash#" <<<"$block")"
cd "$(dirname "$readme")"
# Each line runs in the same shell (so that sourcing carries over); the first one that fails
# fails the test.
env -i HOME="${HOME:-/tmp}" PATH=/usr/bin:/bin ROS_LOCALHOST_ONLY=1 \
  ROS_DOMAIN_ID="${ROS_DOMAIN_ID:-0}" bash -c '
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      echo "\$ $line"
      eval "$line" < /dev/null || { echo "README line failed with status $?: $line" >&2; exit 1; }
    done <<< "$1"' readme-commands "$script"
