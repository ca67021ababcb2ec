#!/bin/sh
# Parses the User-Agents of tools/sample_uas.txt (or the file given as
# $2) through kestrel:parse/1 in a real Erlang VM and prints them as a
# table, with the bundled data of priv/. $1,
# the cmake build directory, is not needed: the build already wrote
# priv/kestrel_nif.so.
#
# The modules are compiled into a throwaway application directory
# (kestrel/ebin, with kestrel/priv linking to the checkout's priv/), so the
# checkout keeps no ebin/ that a later rebar3 command would trip over.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
uas=${2:-$root/tools/sample_uas.txt}
if [ ! -f "$root/priv/kestrel_nif.so" ]; then
    echo "run_demo: $root/priv/kestrel_nif.so is missing; build it first (make build)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/kestrel/ebin"
ln -s "$root/priv" "$work/kestrel/priv"
erlc -o "$work/kestrel/ebin" "$root/src/kestrel.erl" "$root/tools/kestrel_demo.erl"
sed -e 's/{modules, *\[[^]]*\]}/{modules, [kestrel]}/' "$root/src/kestrel.app.src" > "$work/kestrel/ebin/kestrel.app"
erl -noshell -pa "$work/kestrel/ebin" -run kestrel_demo main "$uas" "$root/priv"
