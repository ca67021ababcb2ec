#!/bin/sh
# Runs the kestrel EUnit tests in a real Erlang VM.
#
# src/ and test/ are compiled with plain erlc into a throwaway application
# directory (kestrel/ebin, with kestrel/priv linking to the checkout's priv/),
# so code:priv_dir(kestrel) finds the NIF and the bundled data just as in a
# release. Needs priv/kestrel_nif.so (make build). Exits non-zero when a test
# fails. With KESTREL_REBAR3=1 the same tests also run through `rebar3 eunit`.
#
# KESTREL_NIF names another build of the library to test in place of
# priv/kestrel_nif.so (the sanitizer build, say); KESTREL_EUNIT_SKIP lists
# test modules to leave out, separated by blanks.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
nif=${KESTREL_NIF:-$root/priv/kestrel_nif.so}
if [ ! -f "$nif" ]; then
    echo "run_eunit: $nif is missing; build it first (make build)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-eunit.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
app="$work/kestrel"
mkdir -p "$app/ebin"
if [ -n "${KESTREL_NIF:-}" ]; then
    mkdir "$app/priv"
    ln -s "$root"/priv/*.dtree "$app/priv/"
    ln -s "$nif" "$app/priv/kestrel_nif.so"
else
    ln -s "$root/priv" "$app/priv"
fi

erlc -Wall +debug_info -o "$app/ebin" "$root"/src/*.erl
escript "$root/tools/doc_chunks.escript" "$app/ebin" "$root"/src/*.erl
erlc -Wall +debug_info -o "$app/ebin" "$root"/test/*.erl
sed -e 's/{modules, *\[[^]]*\]}/{modules, [kestrel]}/' "$root/src/kestrel.app.src" > "$app/ebin/kestrel.app"

modules=$(cd "$app/ebin" && for m in *_tests.beam; do
    m=${m%.beam}
    case " ${KESTREL_EUNIT_SKIP:-} " in *" $m "*) ;; *) echo "$m" ;; esac
done | paste -sd, -)

# What the library and the VM report on purpose while the tests load missing
# or broken files (the loader's "cannot open" lines on standard error, the
# logger's reports of refused loads) goes to files, shown when a test fails,
# so that a passing run prints only the tests' own verdicts.
logger_cfg="[{handler,default,logger_std_h,#{config => #{file => \"$work/logger.log\"}}}]"
if ! erl -noshell -pa "$app/ebin" -kernel logger "$logger_cfg" -eval "
    case eunit:test([$modules], []) of
        ok -> halt(0);
        _ -> halt(1)
    end." 2>"$work/stderr.log"; then
    echo "run_eunit: tests failed; standard error and the logger's reports of the run follow" >&2
    cat "$work/stderr.log" "$work/logger.log" >&2 2>/dev/null
    exit 1
fi

if [ "${KESTREL_REBAR3:-0}" = 1 ]; then
    if command -v rebar3 >/dev/null 2>&1; then
        # The long-running tests already ran above. rebar3 prints a dot per
        # test and the reports of expected failures: the verdict is enough.
        if (cd "$root" && KESTREL_HEAVY_TESTS=0 rebar3 eunit) >"$work/rebar3.log" 2>&1; then
            sed 's/\x1b\[[0-9;]*m//g' "$work/rebar3.log" | grep -E '^[0-9]+ tests?, [0-9]+ failures?' || true
        else
            cat "$work/rebar3.log"
            exit 1
        fi
    else
        echo "run_eunit: KESTREL_REBAR3=1 but rebar3 is not installed" >&2
        exit 2
    fi
fi
