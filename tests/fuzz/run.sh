#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, in parallel, each from
# its seed corpus in the repository (copied: the repository is not written).
# Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LSAN_OPTIONS="suppressions=$here/../lsan.supp"
pids=()
for target in fuzz_dynstr fuzz_load fuzz_keys; do
    mkdir -p "$work/$target" "$work/$target.artifacts"
    cp "$here/corpus/$target"/* "$work/$target/"
    # close_fd_mask=2: the editor's trace goes nowhere; libFuzzer still reports.
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$work/$target.artifacts/" "$work/$target" >"$work/$target.log" 2>&1 &
    pids+=($!)
done
status=0
i=0
for target in fuzz_dynstr fuzz_load fuzz_keys; do
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo "?")
        echo "fuzz $target: ${seconds}s, $runs runs, no finding"
    else
        echo "fuzz $target: FINDING"
        tail -n 40 "$work/$target.log"
        for a in "$work/$target.artifacts"/*; do
            [ -e "$a" ] && echo "input: $(od -An -tx1 "$a" | head -c 600)"
        done
        status=1
    fi
    i=$((i + 1))
done
exit $status
