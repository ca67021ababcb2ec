#!/usr/bin/env bash
# Fetches the User-Agent corpus for the classification benchmark: the npm
# package "user-agents" ships about 10,000 real User-Agents as a JSON array
# (dist/user-agents.json, gzipped in some releases). The package goes into a
# cache folder outside the repository and its User-Agents are written there
# as plain text, one per line. Nothing is written inside the tree.
#
#   bench/fetch_corpus.sh          fetch once; later runs reuse the file
#   bench/fetch_corpus.sh --force  fetch again
#
# The benchmark reads the file named by KESTREL_UA_CORPUS, by default the
# one this script writes: ${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrel
out=$cache/user_agents.txt

if [ -s "$out" ] && [ "${1:-}" != "--force" ]; then
  echo "corpus: $out ($(wc -l < "$out") User-Agents)"
  exit 0
fi

for tool in npm node tar; do
  command -v "$tool" >/dev/null || { echo "corpus: $tool is needed to fetch the corpus" >&2; exit 1; }
done

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent user-agents >/dev/null)
tarball=$(ls "$work"/user-agents-*.tgz)
tar xzf "$tarball" -C "$work"

data=""
for f in "$work"/package/dist/user-agents.json "$work"/package/dist/user-agents.json.gz \
         "$work"/package/src/user-agents.json "$work"/package/src/user-agents.json.gz; do
  if [ -f "$f" ]; then data=$f; break; fi
done
[ -n "$data" ] || { echo "corpus: no user-agents.json in $(basename "$tarball")" >&2; exit 1; }

# One User-Agent per line; line breaks inside a User-Agent become spaces.
node - "$data" "$work/user_agents.txt" <<'JS'
const fs = require('fs');
const zlib = require('zlib');
const [src, dst] = process.argv.slice(2);
let raw = fs.readFileSync(src);
if (src.endsWith('.gz')) raw = zlib.gunzipSync(raw);
const list = JSON.parse(raw.toString('utf8'));
const lines = list
  .map((e) => (typeof e === 'string' ? e : e && e.userAgent))
  .filter((ua) => typeof ua === 'string' && ua.length > 0)
  .map((ua) => ua.replace(/[\r\n]+/g, ' '));
if (lines.length === 0) { console.error('corpus: no User-Agents found'); process.exit(1); }
fs.writeFileSync(dst, lines.join('\n') + '\n');
JS

mv "$work/user_agents.txt" "$out"
echo "corpus: $out ($(wc -l < "$out") User-Agents from $(basename "$tarball"))"
