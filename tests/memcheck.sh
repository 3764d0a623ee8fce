#!/usr/bin/env bash
# Runs the unit tests of a build under valgrind memcheck: any memory error,
# or any block definitely lost, fails.
set -euo pipefail
build=${1:?usage: tests/memcheck.sh BUILD_DIR}

status=0
for t in fatal_test arena_test dynstr_test trace_test editor_test paste_test input_test bindings_test; do
    log=$(mktemp)
    if valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
        "$build/tests/$t" --gtest_brief=1 >"$log" 2>&1; then
        echo "memcheck $t: clean"
    else
        echo "memcheck $t: FAILED"
        tail -n 60 "$log"
        status=1
    fi
    rm -f "$log"
done

# Lines made on several threads are blocks of their own to memcheck: one
# left unreleased on purpose must be reported lost.
log=$(mktemp)
code=0
valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    "$build/tests/dynstr_test" --gtest_brief=1 --gtest_also_run_disabled_tests \
    --gtest_filter=Threads.DISABLED_ALineOfASplitOnSeveralThreadsLeftUnreleased >"$log" 2>&1 || code=$?
if [ $code -eq 99 ] && grep -q "definitely lost" "$log"; then
    echo "memcheck sees a line left unreleased by a split on several threads"
else
    echo "memcheck did not report the line a split on several threads left unreleased (status $code)"
    tail -n 30 "$log"
    status=1
fi
rm -f "$log"
exit $status
