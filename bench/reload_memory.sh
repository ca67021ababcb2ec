#!/bin/sh
# Memory under reloads with many callers (bench/kestrel_reload_memory.erl):
# 10,000 processes call classify/1, browser_classify/1 and parse/1 in a loop
# while the bundled files are reloaded, in three runs, each in a fresh VM
# with 8 schedulers:
#
#   back_to_back  one process, 300 reloads one after the other
#   paced         one process, 80 reloads 500 ms apart
#   concurrent    5 processes, 60 reloads each back to back (coalesced)
#
# and prints, per run, erlang:memory(total), the resident size and the
# address space before, at peak, at the end and after the callers stop.
#
# Run from the repository after `make`:
#   bench/reload_memory.sh                      all three runs
#   bench/reload_memory.sh paced concurrent     some of them
#   bench/reload_memory.sh --callers 1000 --reloads 20 back_to_back
# Options (before the run names): --callers N, --reloads N (the count of the
# back-to-back run; --paced-reloads and --concurrent-reloads for the others,
# the latter per reloader), --pace-ms MS, --reloaders N, --schedulers N,
# --erl-flags 'FLAGS' (more emulator flags, e.g. '+S 15').
# The callers cycle through User-Agents of the benchmark corpus
# (KESTREL_UA_CORPUS, default ~/.cache/kestrel/user_agents.txt), else
# tools/sample_uas.txt. The full set takes some minutes and loads 8 cores.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
callers=10000 reloads=300 paced=80 concurrent=60 pace=500 reloaders=5 schedulers=8 flags=
while [ $# -gt 0 ]; do
    case $1 in
        --callers) callers=$2; shift 2 ;;
        --reloads) reloads=$2; shift 2 ;;
        --paced-reloads) paced=$2; shift 2 ;;
        --concurrent-reloads) concurrent=$2; shift 2 ;;
        --pace-ms) pace=$2; shift 2 ;;
        --reloaders) reloaders=$2; shift 2 ;;
        --schedulers) schedulers=$2; shift 2 ;;
        --erl-flags) flags=$2; shift 2 ;;
        -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "reload_memory: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
runs=${*:-back_to_back paced concurrent}

corpus=${KESTREL_UA_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt}
[ -s "$corpus" ] || corpus=$root/tools/sample_uas.txt
if [ ! -f "$root/priv/kestrel_nif.so" ]; then
    echo "reload_memory: $root/priv/kestrel_nif.so is missing; build it first (make)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-reload.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/kestrel/ebin"
ln -s "$root/priv" "$work/kestrel/priv"
erlc -o "$work/kestrel/ebin" "$root/src/kestrel.erl" "$root/bench/kestrel_reload_memory.erl"

echo "reload_memory: $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?'), corpus $corpus${flags:+, erl $flags}"
for run in $runs; do
    case $run in
        back_to_back) n=$reloads ;;
        paced) n=$paced ;;
        concurrent) n=$concurrent ;;
        *) echo "reload_memory: unknown run $run (back_to_back, paced, concurrent)" >&2; exit 2 ;;
    esac
    # shellcheck disable=SC2086 # the flags are words
    erl -noshell +S "$schedulers" $flags +P "$((callers + 100000))" -pa "$work/kestrel/ebin" \
        -run kestrel_reload_memory main "$run" "$corpus" \
        callers="$callers" reloads="$n" pace_ms="$pace" reloaders="$reloaders" small_dir="$root/test/data"
done
