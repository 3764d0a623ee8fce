#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, in parallel. Each
# target works in fuzz-out/TARGET/ of the checkout (ignored by git; set
# FUZZ_OUT for another place): its corpus there starts from the seeds in the
# repository and keeps what it grows, and crashing inputs stay in
# fuzz-out/TARGET/artifacts/ with the command that replays them.
# Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
out=${FUZZ_OUT:-$(cd "$here/../.." && pwd)/fuzz-out}
# The targets the build made (its tests/fuzz/CMakeLists.txt lists them).
mapfile -t targets <"$build/tests/fuzz/targets"
pids=()
for target in "${targets[@]}"; do
    dir=$out/$target
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp "$here/corpus/$target"/* "$dir/corpus/"
    # Loads long enough to span several windows of the split, whose pages
    # are given back.
    extra=()
    [ "$target" = fuzz_load ] && extra=(-max_len=65536)
    # close_fd_mask=2: the editor's trace goes nowhere; libFuzzer still reports.
    "$build/tests/fuzz/$target" "${extra[@]}" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 &
    pids+=($!)
done
status=0
i=0
for target in "${targets[@]}"; do
    dir=$out/$target
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo "?")
        echo "fuzz $target: ${seconds}s, $runs runs, no finding (corpus in $dir/corpus)"
    else
        echo "fuzz $target: FINDING (log in $dir/log)"
        tail -n 40 "$dir/log"
        for a in "$dir/artifacts"/*; do
            [ -e "$a" ] || continue
            echo "crashing input: $a"
            echo "replay it with: $build/tests/fuzz/$target $a"
        done
        status=1
    fi
    i=$((i + 1))
done
exit $status
