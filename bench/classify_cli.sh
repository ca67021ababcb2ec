#!/bin/sh
# Throughput of `morvik classify --format tsv` on one core: the benchmark
# corpus (bench/fetch_corpus.sh) repeated to REPEAT x its lines (100 by
# default, about 1,000,000 lines), classified against the bundled data (or
# the files named by DEVICES, BROWSERS, OS), output to /dev/null. Prints
# lines per second; with hyperfine installed it also gives hyperfine's
# statistics over several runs.
#
#   bench/classify_cli.sh [BUILD_DIR]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
morvik=$build/morvik
[ -x "$morvik" ] || { echo "classify_cli: $morvik is missing; build it first (make)" >&2; exit 2; }
"$root/bench/fetch_corpus.sh" >/dev/null
corpus=${KESTREL_UA_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt}
repeat=${REPEAT:-100}
devices=${DEVICES:-$root/priv/devices.dtree}
browsers=${BROWSERS:-$root/priv/browsers.dtree}
os=${OS:-$root/priv/os.dtree}

work=$(mktemp -d "${TMPDIR:-/tmp}/morvik-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
i=0
while [ "$i" -lt "$repeat" ]; do cat "$corpus"; i=$((i + 1)); done >"$work/input.txt"
lines=$(wc -l <"$work/input.txt")

# One core: pinned to the first CPU this process may use, when taskset is there.
pin=""
if command -v taskset >/dev/null 2>&1; then
    cpu=$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')
    pin="taskset -c $cpu"
fi
cmd="$pin $morvik classify --format tsv --devices $devices --browsers $browsers --os $os"

echo "classify_cli: $lines lines ($repeat x $(wc -l <"$corpus") User-Agents of $corpus), TSV, one core"
best=0
for run in 1 2 3; do
    start=$(date +%s%N)
    $cmd <"$work/input.txt" >/dev/null
    end=$(date +%s%N)
    rate=$((lines * 1000000000 / (end - start)))
    echo "  run $run: $(( (end - start) / 1000000 )) ms, $rate lines/s"
    [ "$rate" -gt "$best" ] && best=$rate
done
echo "classify_cli: best $best lines/s"
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --warmup 1 --runs 5 "$cmd <'$work/input.txt' >/dev/null"
fi
