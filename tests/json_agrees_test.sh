#!/bin/sh
# The tool's JSON and parse/1's map agree: for every User-Agent of the test
# table, each key parse/1 answers (browser, os and device with their inner
# keys, bot, bot_name, bot_kind) has the same value in the JSON that
# `morvik classify --format json` writes, booleans as booleans, numbers as
# numbers, undefined as null.
#
#   tests/json_agrees_test.sh MORVIK SOURCE_DIR
set -u
morvik=${1:?usage: $0 MORVIK SOURCE_DIR}
src=$(cd "${2:?usage: $0 MORVIK SOURCE_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-json.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
for tool in erl erlc python3; do
    command -v $tool >/dev/null || { echo "json_agrees_test: $tool is needed"; echo "0 passed, 1 failed"; exit 1; }
done
grep -v '^#' "$src/tests/data/user_agents.tsv" | awk -F'\t' 'NF { print $NF }' >"$work/uas.txt"

# parse/1 in a VM on the checkout's priv/, each map written as one JSON line.
mkdir -p "$work/kestrel/ebin"
ln -s "$src/priv" "$work/kestrel/priv"
erlc -o "$work/kestrel/ebin" "$src/src/kestrel.erl" || { echo "0 passed, 1 failed"; exit 1; }
sed -e 's/{modules, *\[[^]]*\]}/{modules, [kestrel]}/' "$src/src/kestrel.app.src" >"$work/kestrel/ebin/kestrel.app"
cat >"$work/dump.erl" <<'ERL'
-module(dump).
-export([main/1]).
main([In, Out]) ->
    {ok, Text} = file:read_file(In),
    UAs = binary:split(Text, <<"\n">>, [global, trim_all]),
    ok = file:write_file(Out, [[json(kestrel:parse(UA)), $\n] || UA <- UAs]),
    halt(0).
json(M) when is_map(M) ->
    ["{", lists:join(",", [[json(atom_to_binary(K)), ":", json(V)] || {K, V} <- lists:sort(maps:to_list(M))]), "}"];
json(undefined) -> "null";
json(true) -> "true";
json(false) -> "false";
json(A) when is_atom(A) -> json(atom_to_binary(A));
json(I) when is_integer(I) -> integer_to_list(I);
json(B) when is_binary(B) ->
    [$", [esc(C) || <<C>> <= B], $"].
esc($") -> "\\\"";
esc($\\) -> "\\\\";
esc(C) when C < 32; C =:= 127 -> io_lib:format("\\u~4.16.0b", [C]);
esc(C) when C >= 128 -> io_lib:format("\\u~4.16.0b", [C]);
esc(C) -> C.
ERL
erlc -o "$work/kestrel/ebin" "$work/dump.erl" || { echo "0 passed, 1 failed"; exit 1; }
erl -noshell -pa "$work/kestrel/ebin" -run dump main "$work/uas.txt" "$work/parse.jsonl" ||
    { echo "0 passed, 1 failed"; exit 1; }

"$morvik" classify --format json --input plain "$work/uas.txt" >"$work/cli.jsonl" 2>"$work/cli.err"
python3 - "$work/parse.jsonl" "$work/cli.jsonl" <<'PY'
import json, sys

def latin1(v):
    # parse/1's binaries went out byte by byte; the tool writes UTF-8, and
    # a byte that is not UTF-8 as \u00XX: compare both as bytes.
    if isinstance(v, str):
        try:
            return v.encode("latin-1")
        except UnicodeEncodeError:
            return v.encode("utf-8")
    return v

def norm_parse(v):
    return {k: norm_parse(x) for k, x in v.items()} if isinstance(v, dict) else latin1(v)

def norm_cli(v):
    if isinstance(v, dict):
        return {k: norm_cli(x) for k, x in v.items()}
    return v.encode("utf-8") if isinstance(v, str) else v

parsed = [json.loads(l) for l in open(sys.argv[1], encoding="latin-1")]
cli = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
passed = failed = 0
if len(parsed) != len(cli):
    print(f"FAILED: {len(parsed)} parse/1 answers, {len(cli)} JSON lines")
    print("0 passed, 1 failed")
    sys.exit(1)
for n, (p, c) in enumerate(zip(parsed, cli), 1):
    p = norm_parse(p)
    c = norm_cli(c)
    diffs = []
    for key, want in p.items():
        if key == "source":
            continue
        got = c.get(key, "(missing)")
        if isinstance(want, dict):
            for k, w in want.items():
                g = got.get(k, "(missing)") if isinstance(got, dict) else "(missing)"
                if g != w:
                    diffs.append(f"{key}.{k}: parse/1 {w!r}, JSON {g!r}")
        elif got != want:
            diffs.append(f"{key}: parse/1 {want!r}, JSON {got!r}")
    if diffs:
        failed += 1
        if failed <= 20:
            print(f"FAILED: row {n}: " + "; ".join(diffs))
    else:
        passed += 1
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
PY
