#!/bin/sh
# The README's dependency lines, each used from a fresh project of its own as
# a user would: rebar3 with a git dependency and with a local copy in
# _checkouts, mix with a git dependency (mix's path dependency is
# tests/elixir_test.sh). The git dependencies point at this checkout's
# repository by a file URL and its HEAD commit, so what is tested is what is
# committed. Nothing is fetched from elsewhere.
#
#   tests/deps_test.sh [CHECKOUT]
set -u
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
passed=0
failed=0
head=$(git -C "$root" rev-parse HEAD)
url="file://$root"

check() {
    name=$1
    shift
    if "$@" >"$work/last.log" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name"
        tail -30 "$work/last.log"
    fi
}

# A rebar3 application whose one module calls kestrel:parse/1.
rebar_app() {
    dir=$1
    deps=$2
    mkdir -p "$dir/src"
    printf '{deps, [%s]}.\n' "$deps" >"$dir/rebar.config"
    printf '{application, consumer, [{description, "uses kestrel"}, {vsn, "0.1.0"}, {applications, [kernel, stdlib, kestrel]}, {modules, []}, {registered, []}]}.\n' \
        >"$dir/src/consumer.app.src"
    printf '%s\n' '-module(consumer).' '-export([browser/0]).' \
        'browser() -> maps:get(name, maps:get(browser, kestrel:parse(<<"curl/8.2.1">>))).' >"$dir/src/consumer.erl"
}

# rebar3 compile, then the dependency answers, with its docs, in a VM
# started on the paths rebar3 names.
rebar_works() {
    (cd "$1" && rebar3 compile) || return 1
    got=$(cd "$1" && erl -noshell -pa $(rebar3 path) -eval \
        'io:format("~ts docs:~p", [consumer:browser(), element(1, code:get_doc(kestrel))]), halt().')
    [ "$got" = "curl docs:ok" ] || { echo "consumer:browser() and the docs gave '$got'"; return 1; }
}

export REBAR_CACHE_DIR="$work/rebar-cache"
rebar_app "$work/git" "{kestrel, {git, \"$url\", {ref, \"$head\"}}}"
check "rebar3: a git dependency" rebar_works "$work/git"

rebar_app "$work/checkouts" "kestrel"
mkdir -p "$work/checkouts/_checkouts"
ln -s "$root" "$work/checkouts/_checkouts/kestrel"
check "rebar3: a local copy in _checkouts" rebar_works "$work/checkouts"

if command -v mix >/dev/null 2>&1; then
    mkdir -p "$work/mix/lib"
    cat >"$work/mix/mix.exs" <<EXS
defmodule Consumer.MixProject do
  use Mix.Project
  def project, do: [app: :consumer, version: "0.1.0", deps: [{:kestrel, git: "$url", ref: "$head", manager: :rebar3}]]
end
EXS
    mix_works() {
        cd "$work/mix" || return 1
        export MIX_HOME="$work/.mix" HEX_HOME="$work/.hex" HEX_OFFLINE=1
        mix local.rebar rebar3 "$(command -v rebar3)" && mix deps.get && mix deps.compile || return 1
        got=$(mix run -e 'IO.write(:kestrel.parse("curl/8.2.1").browser.name)' | tail -1)
        [ "$got" = curl ] || { echo "mix run gave '$got'"; return 1; }
    }
    check "mix: a git dependency" mix_works
else
    failed=$((failed + 1))
    echo "FAILED: mix is not installed (make deps installs Debian's elixir)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
