#!/bin/sh
# Tests of tools/gen_device_bots.sh: which client patterns become bot
# devices (a small fixture), that a second run replaces the section instead
# of adding to it, that a failed run leaves the device file alone, and that
# the committed priv/devices.dtree holds exactly what the generator makes of
# the committed priv/browsers.dtree.
#
#   tests/gen_device_bots_test.sh SOURCE_DIR
set -u
src=${1:?usage: $0 SOURCE_DIR}
gen=$src/tools/gen_device_bots.sh
fx=$src/tests/fixtures/gen_device_bots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT HUP INT TERM
passed=0
failed=0

check() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

name="a device file without the marker gets the marker and the bot section"
check sh -c 'sh "$1" -o "$2/one" "$3/browsers.dtree" "$3/devices.dtree" && cmp "$2/one" "$3/expected.dtree"' - "$gen" "$work" "$fx"

name="a second run replaces the section below the marker (even one ending in CR), in place"
sed "s/^# ==== bots: .*/&$(printf '\r')/" "$fx/expected.dtree" > "$work/devices.dtree"
printf '"stale";"bot";S;;\n' >> "$work/devices.dtree"
check sh -c 'sh "$1" "$3/browsers.dtree" "$2/devices.dtree" && cmp "$2/devices.dtree" "$3/expected.dtree"' - "$gen" "$work" "$fx"

name="an unreadable client file fails and leaves the device file as it was"
cp "$fx/devices.dtree" "$work/keep.dtree"
check sh -c '! sh "$1" "$2/no-such-file" "$2/keep.dtree" 2>/dev/null && cmp "$2/keep.dtree" "$3/devices.dtree" && [ -z "$(ls -A "$2" | grep gen_device_bots)" ]' - "$gen" "$work" "$fx"

name="priv/devices.dtree is up to date with priv/browsers.dtree (run tools/gen_device_bots.sh)"
check sh -c 'sh "$1" -o "$2/committed" "$3/priv/browsers.dtree" "$3/priv/devices.dtree" && cmp "$2/committed" "$3/priv/devices.dtree"' - "$gen" "$work" "$src"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
