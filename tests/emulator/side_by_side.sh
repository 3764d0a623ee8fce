#!/usr/bin/env bash
# Runs the whole of ./dev test ROUNDS times in a row, each time in two
# clones of this checkout's HEAD at once: the heaviest load the emulator
# cases meet, with X servers of the other run starting and stopping beside
# theirs. Stops at the first round that fails and names the failing tests.
#
#   tests/emulator/side_by_side.sh [ROUNDS] [WORKDIR]
#
# The clones (and their builds, kept from round to round) and every round's
# output are under WORKDIR (default: a new temporary directory).
set -euo pipefail
rounds=${1:-5}
work=${2:-$(mktemp -d -t wux-side-by-side.XXXXXX)}
checkout=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work"
for copy in a b; do
    [ -d "$work/$copy" ] || git clone -q "$checkout" "$work/$copy"
    git -C "$work/$copy" fetch -q "$checkout" HEAD
    git -C "$work/$copy" checkout -q --detach FETCH_HEAD
done
echo "side by side: $rounds rounds in $work"
for round in $(seq 1 "$rounds"); do
    start=$(date +%s)
    pids=()
    for copy in a b; do
        "$work/$copy/dev" test >"$work/round$round.$copy.log" 2>&1 &
        pids+=($!)
    done
    failed=()
    for i in 0 1; do
        wait "${pids[$i]}" || failed+=("$([ "$i" -eq 0 ] && echo a || echo b)")
    done
    echo "round $round: $(($(date +%s) - start)) s, failed: ${failed[*]:-none}"
    if [ ${#failed[@]} -gt 0 ]; then
        for copy in "${failed[@]}"; do
            echo "-- $work/round$round.$copy.log"
            grep -E '\*\*\*Failed|\(Failed\)|\*\*\*Timeout|^(FAIL|ERROR):|AssertionError|left running' \
                "$work/round$round.$copy.log" || true
        done
        exit 1
    fi
done
