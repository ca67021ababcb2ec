#!/bin/sh
# Builds the Elixir project of tests/elixir, which depends on this checkout
# as a path dependency, and runs its ExUnit tests. Nothing is fetched: Mix
# is pointed at the system's rebar3 and its homes are private to the run.
#
#   tests/elixir_test.sh [CHECKOUT]
set -eu

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
if ! command -v mix >/dev/null 2>&1; then
    echo "elixir_test: mix is not installed (make deps installs Debian's elixir)" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-mix.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp -R "$root/tests/elixir/." "$work/"
export KESTREL_CHECKOUT="$root" MIX_HOME="$work/.mix" HEX_HOME="$work/.hex" HEX_OFFLINE=1 MIX_ENV=test
cd "$work"
mix local.rebar rebar3 "$(command -v rebar3)" >/dev/null
mix deps.compile >"$work/deps.log" 2>&1 || { cat "$work/deps.log"; exit 1; }
mix test
