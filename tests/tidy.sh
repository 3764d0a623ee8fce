#!/usr/bin/env bash
# Checks formatting (clang-format) and runs clang-tidy over the sources, in
# parallel. Needs a configured build directory for compile_commands.json.
set -uo pipefail
build=${1:?usage: tests/tidy.sh BUILD_DIR}
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror || exit 1
echo "clang-format: clean"
# xargs exits non-zero when any clang-tidy run did.
out=$(git ls-files 'src/*.cpp' 'tests/*.cpp' 'tests/support/*.cpp' 'bench/*.cpp' |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>&1)
status=$?
printf '%s\n' "$out" | grep -v -e 'warnings generated' -e '^$' || true
if [ $status -ne 0 ]; then
    echo "clang-tidy: findings above"
    exit 1
fi
echo "clang-tidy: clean"
