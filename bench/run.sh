#!/usr/bin/env bash
# Runs every benchmark: the C++ programs of the build tree, then the Erlang
# one. The User-Agent corpus is fetched once into a cache outside the tree.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
if [ -x bench/fetch_corpus.sh ]; then
  bench/fetch_corpus.sh || echo "bench: the User-Agent corpus could not be fetched; corpus benchmarks will say so"
fi
for b in "$build"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b"
done
if [ -x bench/classify_cli.sh ]; then
  echo "== bench/classify_cli.sh"
  bench/classify_cli.sh "$build"
fi
if [ -x bench/kestrel_bench.sh ]; then
  echo "== bench/kestrel_bench.sh"
  bench/kestrel_bench.sh
fi
