#!/usr/bin/env bash
# Runs one test that leaves a block unreleased on purpose under valgrind
# memcheck, and passes only if memcheck reports it lost.
# Usage: tests/memcheck_sees_leak.sh VALGRIND TEST_BINARY GTEST_NAME
set -uo pipefail
valgrind=${1:?usage: memcheck_sees_leak.sh VALGRIND TEST_BINARY GTEST_NAME}
binary=${2:?}
name=${3:?}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
code=0
"$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    "$binary" --gtest_brief=1 --gtest_also_run_disabled_tests --gtest_filter="$name" >"$log" 2>&1 || code=$?
if [ $code -eq 99 ] && grep -q "definitely lost" "$log"; then
    echo "memcheck reports the block $name leaves unreleased"
    exit 0
fi
echo "memcheck did not report the block $name leaves unreleased (status $code)"
tail -n 30 "$log"
exit 1
