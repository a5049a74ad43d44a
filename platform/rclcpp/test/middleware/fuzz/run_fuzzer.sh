#!/usr/bin/env bash
# Runs a libFuzzer binary for a number of seconds on a copy of its seed corpus, so that the
# corpus in the source tree is never written to.
set -euo pipefail
fuzzer="$(realpath "$1")"
seeds="$2"
seconds="${3:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$seeds"/. "$work/"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 "$work"
