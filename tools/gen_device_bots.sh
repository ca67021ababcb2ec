#!/bin/sh
# Writes the bot section of the device file from the client file, so that
# every User-Agent the client file calls a crawler is a bot device too.
#
#   tools/gen_device_bots.sh [-o OUT] [BROWSERS [DEVICES]]
#
# BROWSERS defaults to priv/browsers.dtree and DEVICES to priv/devices.dtree
# of this checkout. The result is DEVICES with everything below its marker
# line
#
#   # ==== bots: generated from priv/browsers.dtree by tools/gen_device_bots.sh; do not edit below this line
#
# replaced (the marker is appended when the file has none yet). It goes to
# OUT when given, else DEVICES is rewritten in place, through a temporary
# file beside it that replaces it only once it is complete.
#
# The section holds one device class, "bot", followed by one line for every
# S pattern of the client file whose class has is_crawler true, with the
# same pattern text and position; then every chain pattern of such a class
# with the same type, rank and chain parameter, and the anchor patterns
# those chains wait for; then the patterns of anchorNotBot, the literal
# exceptions that keep a wildcard bot pattern from matching a browser (the
# lookup prefers a literal path to a wildcard one); and last the exceptions
# of the signs anywhere (N lines whose pattern starts with "?"), the signs
# themselves being S patterns of crawler classes. A class is a
# crawler when the first line of its id that carries pairs has
# "is_crawler"="true"; ids compare ignoring ASCII case, as the loader
# compares them. The client file's patterns hold no '"' or ';', which lets
# the fields be cut at their quotes.
set -eu

marker='# ==== bots: generated from priv/browsers.dtree by tools/gen_device_bots.sh; do not edit below this line'

usage() {
  echo "usage: $0 [-o OUT] [BROWSERS [DEVICES]]" >&2
  exit 2
}

out=
while [ $# -gt 0 ]; do
  case $1 in
    -o) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 2 ] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
browsers=${1:-$root/priv/browsers.dtree}
devices=${2:-$root/priv/devices.dtree}
[ -r "$browsers" ] || { echo "$0: cannot read '$browsers'" >&2; exit 1; }
[ -r "$devices" ] || { echo "$0: cannot read '$devices'" >&2; exit 1; }

target=${out:-$devices}
tmp=$(mktemp "$(dirname "$target")/.gen_device_bots.XXXXXX")
trap 'rm -f "$tmp"' EXIT HUP INT TERM

awk -v marker="$marker" '
# Splits an entry line into F["pattern"], F["id"], F["type"], F["chain"]
# and F["pairs"]; returns 0 for a line that is not an entry line.
function cut(line,    rest, i) {
  if (substr(line, 1, 1) != "\"") return 0
  rest = substr(line, 2)
  i = index(rest, "\";\""); if (!i) return 0
  F["pattern"] = substr(rest, 1, i - 1); rest = substr(rest, i + 3)
  i = index(rest, "\";"); if (!i) return 0
  F["id"] = substr(rest, 1, i - 1); rest = substr(rest, i + 2)
  i = index(rest, ";"); if (!i) return 0
  F["type"] = substr(rest, 1, i - 1); rest = substr(rest, i + 1)
  i = index(rest, ";")
  if (i) { F["chain"] = substr(rest, 1, i - 1); F["pairs"] = substr(rest, i + 1) }
  else { F["chain"] = rest; F["pairs"] = "" }
  gsub(/[ \t\r]+$/, "", F["pairs"])
  return 1
}

# The id a chain parameter names, without quotes and direction.
function chain_id(c) {
  gsub(/"/, "", c); sub(/:.*/, "", c); return tolower(c)
}

# The type letter of a type field, as the loader reads it: the first of
# S, W, B, C, N before any ":".
function type_letter(t,    i, ch) {
  for (i = 1; i <= length(t); i++) {
    ch = substr(t, i, 1)
    if (ch == ":") break
    if (index("SWBCN", ch)) return ch
  }
  return "N"
}

FILENAME == ARGV[1] {
  if ($0 ~ /^#/ || !cut($0)) next
  n++
  pat[n] = F["pattern"]; lid[n] = tolower(F["id"]); typ[n] = F["type"]; chn[n] = F["chain"]
  if (!(lid[n] in name)) name[lid[n]] = F["id"]
  if (F["pairs"] != "" && !(lid[n] in decided)) {
    decided[lid[n]] = 1
    crawler[lid[n]] = (tolower(F["pairs"]) ~ /"is_crawler"="true"/)
  }
  next
}

# The device file: its lines up to the marker pass through unchanged (the
# marker is recognised with trailing blanks or a carriage return too).
{ line = $0; sub(/[ \t\r]+$/, "", line) }
line == marker { exit }
{ print }

END {
  print marker
  print "# The bot class, then every S pattern of the client file whose class is a"
  print "# crawler, its chain patterns and their anchors, and the literal exceptions"
  print "# of anchorNotBot. Regenerate with tools/gen_device_bots.sh after every"
  print "# change of the client file'"'"'s bots."
  cls = "\"vendor\",\"model\",\"model_name\",\"family\",\"device_type\"=\"bot\",\"device_os\",\"displayWidth\",\"displayHeight\",\"inputDevices\",\"is_wireless_device\"=\"false\",\"is_tablet\"=\"false\",\"is_desktop\"=\"false\",\"is_crawler\"=\"true\",\"parentId\","
  first = 1
  for (i = 1; i <= n; i++) {
    if (type_letter(typ[i]) != "S" || !crawler[lid[i]]) continue
    printf "\"%s\";\"bot\";%s;;%s\n", pat[i], typ[i], first ? cls : ""
    first = 0
  }
  # Chains and their anchors keep the order of the client file: where an anchor
  # and the chain that waits for it share a path, the order of their entries
  # decides whether the chain completes.
  for (i = 1; i <= n; i++) {
    t = type_letter(typ[i])
    if ((t == "C" || t == "B") && chn[i] != "" && crawler[lid[i]]) anchors[chain_id(chn[i])] = 1
  }
  for (i = 1; i <= n; i++) {
    t = type_letter(typ[i])
    if ((t == "C" || t == "B") && chn[i] != "" && crawler[lid[i]]) {
      printf "\"%s\";\"bot\";%s;%s;%s\n", pat[i], typ[i], chn[i], first ? cls : ""
      first = 0
    } else if ((lid[i] in anchors) && chn[i] == "") {
      printf "\"%s\";\"%s\";%s;;\n", pat[i], name[lid[i]], typ[i]
    }
  }
  for (i = 1; i <= n; i++)
    if (lid[i] == "anchornotbot" && !(lid[i] in anchors))
      printf "\"%s\";\"%s\";%s;;\n", pat[i], name[lid[i]], typ[i]
  # The exceptions of the signs anywhere (N lines whose pattern starts with
  # "?"), which keep a sign of a bot above from matching the device of a person.
  for (i = 1; i <= n; i++)
    if (substr(pat[i], 1, 1) == "?" && type_letter(typ[i]) == "N" && !crawler[lid[i]])
      printf "\"%s\";\"%s\";%s;;\n", pat[i], name[lid[i]], typ[i]
}
' "$browsers" "$devices" > "$tmp"

chmod 644 "$tmp"
mv "$tmp" "$target"
trap - EXIT HUP INT TERM
