#!/bin/sh
# Runs the kestrel EUnit tests in a real Erlang VM.
#
# src/ and test/ are compiled with plain erlc into a throwaway application
# directory (kestrel/ebin, with kestrel/priv linking to the checkout's priv/),
# so code:priv_dir(kestrel) finds the NIF and the bundled data just as in a
# release. Needs priv/kestrel_nif.so (make build). Exits non-zero when a test
# fails. With KESTREL_REBAR3=1 the same tests also run through `rebar3 eunit`.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
nif="$root/priv/kestrel_nif.so"
if [ ! -f "$nif" ]; then
    echo "run_eunit: $nif is missing; build it first (make build)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-eunit.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
app="$work/kestrel"
mkdir -p "$app/ebin"
ln -s "$root/priv" "$app/priv"

erlc -Wall +debug_info -o "$app/ebin" "$root"/src/*.erl
erlc -Wall +debug_info -o "$app/ebin" "$root"/test/*.erl
sed -e 's/{modules, *\[[^]]*\]}/{modules, [kestrel]}/' "$root/src/kestrel.app.src" > "$app/ebin/kestrel.app"

modules=$(cd "$app/ebin" && ls *_tests.beam | sed 's/\.beam$//' | paste -sd, -)

erl -noshell -pa "$app/ebin" -eval "
    case eunit:test([$modules], []) of
        ok -> halt(0);
        _ -> halt(1)
    end." 

if [ "${KESTREL_REBAR3:-0}" = 1 ]; then
    if command -v rebar3 >/dev/null 2>&1; then
        (cd "$root" && rebar3 eunit)
    else
        echo "run_eunit: KESTREL_REBAR3=1 but rebar3 is not installed" >&2
        exit 2
    fi
fi
