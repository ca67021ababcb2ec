#!/bin/sh
# Runs bench/kestrel_bench.erl: calls per second of kestrel:classify/1 in a
# real Erlang VM over the User-Agent corpus that bench/fetch_corpus.sh
# writes (KESTREL_UA_CORPUS overrides the file). Without the corpus it says
# so and measures tools/sample_uas.txt instead. KESTREL_BENCH_SECONDS sets
# the length of each run (default 3). KESTREL_DEVICE_FILE and
# KESTREL_BROWSER_FILE (and KESTREL_OS_FILE) point the module at other dtree files than the
# bundled ones. Needs priv/kestrel_nif.so (make build).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${KESTREL_UA_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt}
if [ ! -s "$corpus" ]; then
    echo "kestrel bench: no corpus at $corpus (bench/fetch_corpus.sh fetches it);" \
         "measuring tools/sample_uas.txt instead"
    corpus=$root/tools/sample_uas.txt
fi
if [ ! -f "$root/priv/kestrel_nif.so" ]; then
    echo "kestrel bench: $root/priv/kestrel_nif.so is missing; build it first (make build)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/kestrel/ebin"
ln -s "$root/priv" "$work/kestrel/priv"
erlc -o "$work/kestrel/ebin" "$root/src/kestrel.erl" "$root/bench/kestrel_bench.erl"

# KESTREL_DEVICE_FILE and KESTREL_BROWSER_FILE are read by kestrel_bench
# itself, before the kestrel module is first loaded.
erl -noshell +sbt db -pa "$work/kestrel/ebin" \
    -run kestrel_bench main "$corpus" "${KESTREL_BENCH_SECONDS:-3}"
