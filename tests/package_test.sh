#!/bin/sh
# The Hex package's file list ({files, [...]} of src/kestrel.app.src) is
# enough to build and use kestrel: only the listed files are copied into an
# empty directory, where rebar3 compiles the Erlang code and, through the
# pre_hooks, the NIF; the result classifies a User-Agent. Built files of the
# checkout (priv/*.so) must not be on the list.
#
#   tests/package_test.sh [CHECKOUT]
set -eu

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
pkg=$work/kestrel

files=$(erl -noshell -eval '
    {ok, [{application, kestrel, Props}]} = file:consult(hd(init:get_plain_arguments())),
    io:format("~s~n", [lists:join(" ", proplists:get_value(files, Props))]),
    halt().' -extra "$root/src/kestrel.app.src")
mkdir -p "$pkg"
cd "$root"
for pattern in $files; do
    for f in $pattern; do
        [ -e "$f" ] || { echo "package_test: '$pattern' names nothing" >&2; exit 1; }
        mkdir -p "$pkg/$(dirname "$f")"
        cp -R "$f" "$pkg/$(dirname "$f")/"
    done
done
if ls "$pkg"/priv/*.so >/dev/null 2>&1; then
    echo "package_test: the package would ship a built library: $(ls "$pkg"/priv/*.so)" >&2
    exit 1
fi

cd "$pkg"
rebar3 compile >"$work/compile.log" 2>&1 || { cat "$work/compile.log"; exit 1; }
result=$(erl -noshell -pa _build/default/lib/kestrel/ebin -eval '
    {ok, Attributes} = kestrel:classify(<<"curl/8.2.1">>),
    {id, _} = lists:last(Attributes),
    #{bot := _} = kestrel:parse(<<"curl/8.2.1">>),
    {ok, {docs_v1, _, erlang, _, #{<<"en">> := _}, _, _}} = code:get_doc(kestrel),
    io:format("ok~n"),
    halt().')
[ "$result" = ok ] || { echo "package_test: the packaged build does not classify: $result" >&2; exit 1; }
echo "package: ok"
