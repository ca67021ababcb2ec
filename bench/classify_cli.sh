#!/bin/sh
# Throughput of `morvik classify --format tsv` on one core: the benchmark
# corpus (bench/fetch_corpus.sh) repeated to REPEAT x its lines (100 by
# default, about 1,000,000 lines), classified against the bundled data (or
# the files named by DEVICES, BROWSERS, OS), output to /dev/null, RUNS times
# (5 by default). Prints lines per second of each run, the best and the
# median; with hyperfine installed it also gives hyperfine's statistics.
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
runs=${RUNS:-5}
rates=""
for run in $(seq "$runs"); do
    start=$(date +%s%N)
    $cmd <"$work/input.txt" >/dev/null
    end=$(date +%s%N)
    rate=$((lines * 1000000000 / (end - start)))
    echo "  run $run: $(( (end - start) / 1000000 )) ms, $rate lines/s"
    rates="$rates $rate"
done
# The best run is what the machine can do; the median shows how much a busy
# machine took from the others.
echo "$rates" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '
    { r[NR] = $1 }
    END { printf "classify_cli: best %d lines/s, median %d lines/s over %d runs\n", r[NR], r[int((NR + 1) / 2)], NR }'
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --warmup 1 --runs 5 "$cmd <'$work/input.txt' >/dev/null"
fi
