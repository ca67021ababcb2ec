#!/bin/sh
# Classifies the User-Agents of tools/sample_uas.txt (or the file given as
# $2) through kestrel:classify/1 and kestrel:browser_classify/1 in a real
# Erlang VM, with the bundled data of priv/. $1, the cmake build directory,
# is not needed: the build already wrote priv/kestrel_nif.so.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
uas=${2:-$root/tools/sample_uas.txt}
if [ ! -f "$root/priv/kestrel_nif.so" ]; then
    echo "run_demo: $root/priv/kestrel_nif.so is missing; build it first (make build)" >&2
    exit 2
fi

# ebin/ next to priv/ is the plain-checkout layout kestrel.erl falls back to.
mkdir -p "$root/ebin"
erlc -o "$root/ebin" "$root/src/kestrel.erl" "$root/tools/kestrel_demo.erl"
exec erl -noshell -pa "$root/ebin" -run kestrel_demo main "$uas"
