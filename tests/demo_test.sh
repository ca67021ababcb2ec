#!/bin/sh
# Tests of `make run` (tools/run_demo.sh): the sample User-Agents come out as
# one aligned table of parse/1 answers, with a header, one row per
# User-Agent and no raw undefined in it, then one full map as an example.
#
#   tests/demo_test.sh SOURCE_DIR
set -u
src=${1:?usage: $0 SOURCE_DIR}
if ! command -v erl >/dev/null 2>&1; then echo "demo_test: erl not found" >&2; exit 1; fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT HUP INT TERM
passed=0
failed=0

check() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

sh "$src/tools/run_demo.sh" > "$out" 2>&1
status=$?
name="the demo exits 0"
check test "$status" -eq 0

samples=$(grep -c . "$src/tools/sample_uas.txt")
# The table runs from its header to the first empty line after it.
table=$(sed -n '/^browser  *os  *device  *brand  *model  *bot  *user agent$/,/^$/p' "$out" | sed '/^$/d')
name="a header and one row per sample User-Agent"
check test "$(printf '%s\n' "$table" | wc -l)" -eq $((samples + 1))

name="no undefined in the table"
check sh -c '! printf "%s\n" "$1" | grep -q undefined' - "$table"

name="columns aligned: every row's bot cell starts where the header's does"
col=$(printf '%s\n' "$table" | head -1 | awk '{ print index($0, "  bot ") + 2 }')
check sh -c 'printf "%s\n" "$1" | tail -n +2 | awk -v c="$2" "substr(\$0, c, 3) != \"no \" && substr(\$0, c, 4) != \"yes:\" { bad = 1 } END { exit bad }"' - "$table" "$col"

name="a phone row gives browser and version, system and version, type, brand and model"
check sh -c 'printf "%s\n" "$1" | grep -q "^Chrome 116\.0\.0\.0  *Android 13  *smartphone  *Google  *Pixel 7  *no "' - "$table"

name="a crawler row names the bot"
check sh -c 'printf "%s\n" "$1" | grep -q "yes: Googlebot"' - "$table"

name="the first answer follows as a full map"
check grep -q '^kestrel:parse(<<"Mozilla/5.0 (iPhone' "$out"

# The README shows the first lines of the output: they must be what it prints.
awk '$0 == "`make run` prints the `parse/1` answer for each User-Agent of" { seen = 1 }
     seen && !inside && $0 == "```text" { inside = 1; next }
     inside && $0 == "```" { exit }
     inside { print }' "$src/README.md" > "$out.readme"
# Compared with runs of blanks squeezed, since the columns' widths follow the data.
tr -s ' ' < "$out" > "$out.squeezed"
name="the README's excerpt of the output is there and is what the demo prints"
check sh -c '[ -s "$1" ] && tr -s " " < "$1" | while IFS= read -r line; do grep -qxF "$line" "$2" || exit 1; done' \
    - "$out.readme" "$out.squeezed"
rm -f "$out.readme" "$out.squeezed"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
