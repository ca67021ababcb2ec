#!/bin/sh
# make test: runs each stage (a make target) with its output in a log, prints
# one line per stage and a summary of all tests at the end. A failed stage
# shows the end of its log; every log stays in LOGS for a closer look.
#
#   tests/run_all.sh MAKE LOGS STAGE...
set -u

make=$1
logs=$2
shift 2
mkdir -p "$logs"
total_passed=0
total_failed=0
bad_stages=""

# Sums the test counts the runners print in a log: CTest ("100% tests
# passed, 0 tests failed out of 161"), EUnit ("All 260 tests passed.",
# "Failed: 1.  Skipped: 0.  Passed: 259."), ExUnit and rebar3 eunit
# ("4 tests, 0 failures"), GoogleTest binaries run alone ("[  PASSED  ] 12
# tests.") and the "xref: ok", "dialyzer: ok" and "package: ok" lines of
# erl-check.
counts() {
    awk '
        { gsub(/\033\[[0-9;]*m/, "") }
        /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
            for (i = 1; i <= NF; i++) if ($i == "of") n = $(i + 1)
            f = $0; sub(/.*passed, /, "", f); sub(/ tests? failed.*/, "", f)
            p += n - f; fl += f; next
        }
        /^ *All [0-9]+ tests passed\./ { p += $2; next }
        /^ *Failed: [0-9]+\. +Skipped: [0-9]+\. +Passed: [0-9]+\./ {
            f = $2; sub(/\./, "", f); q = $NF; sub(/\./, "", q); p += q; fl += f; next
        }
        /^[0-9]+ tests?, [0-9]+ failures?/ { p += $1 - $3; fl += $3; next }
        /^\[  PASSED  \] [0-9]+ tests?\./ { p += $4; next }
        /^\[  FAILED  \] [0-9]+ tests?, listed below/ { fl += $4; next }
        /^(xref|dialyzer|package): ok$/ { p += 1; next }
        END { printf "%d %d\n", p, fl }
    ' "$1"
}

for stage in "$@"; do
    log=$logs/$stage.log
    start=$(date +%s)
    if "$make" --no-print-directory "$stage" >"$log" 2>&1; then ok=1; else ok=0; fi
    secs=$(( $(date +%s) - start ))
    set -- $(counts "$log")
    passed=$1
    failed=$2
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    if [ "$ok" = 1 ]; then
        printf '  ok    %-10s %5d tests  %4ds\n' "$stage" "$passed" "$secs"
    else
        printf '  FAIL  %-10s %5d passed, %d failed  %4ds  (log: %s)\n' "$stage" "$passed" "$failed" "$secs" "$log"
        echo "  ---- the end of $log:"
        tail -n 40 "$log" | sed 's/^/  | /'
        bad_stages="$bad_stages $stage"
        [ "$failed" -gt 0 ] || total_failed=$((total_failed + 1))
    fi
done

if [ -n "$bad_stages" ]; then
    echo "make test: failed:$bad_stages (logs in $logs)"
fi
echo "$total_passed passed, $total_failed failed"
[ -z "$bad_stages" ]
