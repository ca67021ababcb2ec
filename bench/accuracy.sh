#!/usr/bin/env bash
# Runs the accuracy report (make accuracy): fetches the labelled npm corpus
# into the cache outside the tree if it is not there yet, runs the accuracy
# program of the build tree on the pattern files, then its coverage program
# on the unlabelled benchmark corpus (bench/coverage.cc), and then, unless
# KESTREL_PEERS=0, the comparison figures of the npm peers
# (bench/accuracy_peers.js, which installs them into the cache itself).
#
#   bench/accuracy.sh BUILD_DIR [accuracy options...]
#
# Options go to the program: --devices FILE, --browsers FILE, --os FILE,
# --table FILE, --corpus FILE, --summary. The peers read the same table and corpus.
set -euo pipefail
build=${1:-build}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
prog=$build/accuracy
[ -x "$prog" ] || { echo "accuracy: $prog is missing; build it first (make build)" >&2; exit 2; }

"$root/bench/fetch_corpus.sh" >&2 || echo "accuracy: the corpus could not be fetched; its part is skipped" >&2

"$prog" "$@"

# The coverage of the unlabelled benchmark corpus, with the same pattern files.
files=()
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  case ${args[i]} in
    --devices|--browsers|--os) files+=("${args[i]}" "${args[i+1]}") ;;
  esac
done
if [ -x "$build/coverage" ]; then
  "$build/coverage" "${files[@]}"
else
  echo "accuracy: $build/coverage is missing; the coverage report is skipped"
fi

if [ "${KESTREL_PEERS:-1}" != 0 ]; then
  table=$root/tests/data/user_agents.tsv
  corpus=""
  while [ $# -gt 0 ]; do
    case $1 in
      --table) table=$2; shift ;;
      --corpus) corpus=$2; shift ;;
    esac
    shift
  done
  echo
  if command -v node >/dev/null && command -v npm >/dev/null; then
    node "$root/bench/accuracy_peers.js" --table "$table" ${corpus:+--corpus "$corpus"} ||
      echo "accuracy: the peers' figures could not be made (see above)"
  else
    echo "accuracy: node and npm are needed for the peers' figures; skipped"
  fi
fi
