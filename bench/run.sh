#!/usr/bin/env bash
# Runs the benchmarks of a build: the microbenchmarks, then wux beside vim,
# neovim and nano on generated files (see bench/README.md).
#   bench/run.sh BUILD_DIR [--smoke] [compare.py options...]
# --smoke: a quick pass on a small file only, as CI runs it.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [--smoke] [compare.py options...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
# compare.py drives the editors through the tests' tmux sessions (wuxtest).
export PYTHONPATH="$here/../tests/support${PYTHONPATH:+:$PYTHONPATH}"
if [ "${1:-}" = "--smoke" ]; then
    shift
    "$build/bench/wux_micro" --benchmark_filter='/(100|1048576|0)$' --benchmark_min_time=0.01
    python3 "$here/compare.py" --wux "$build/wux" --baseline "$build/bench/wux_baseline" --runs 1 \
        --only random-10k,random-1m --paste empty "$@"
else
    "$build/bench/wux_micro"
    python3 "$here/compare.py" --wux "$build/wux" --baseline "$build/bench/wux_baseline" "$@"
fi
