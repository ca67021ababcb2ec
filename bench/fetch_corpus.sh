#!/usr/bin/env bash
# Fetches the User-Agent corpus for the classification benchmark and the
# accuracy report: the npm package "user-agents" ships about 10,000 real
# User-Agents as a JSON array (dist/user-agents.json, gzipped in some
# releases), each with the deviceCategory (mobile, tablet, desktop) of the
# browser that sent it. The package goes into a cache folder outside the
# repository and two files are written there: the User-Agents as plain text,
# one per line, and the same User-Agents labelled, one
# "deviceCategory<TAB>userAgent" line each. Nothing is written inside the tree.
#
#   bench/fetch_corpus.sh          fetch once; later runs reuse the files
#   bench/fetch_corpus.sh --force  fetch again
#
# The benchmark reads the file named by KESTREL_UA_CORPUS, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/user_agents.txt; the accuracy report
# reads KESTREL_UA_LABELLED, by default user_agents_labelled.tsv beside it.
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrel
out=$cache/user_agents.txt
labelled=$cache/user_agents_labelled.tsv

if [ -s "$out" ] && [ -s "$labelled" ] && [ "${1:-}" != "--force" ]; then
  echo "corpus: $out ($(wc -l < "$out") User-Agents), labelled: $labelled"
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

# One User-Agent per line; line breaks and tabs inside a User-Agent become
# spaces. An entry without a deviceCategory goes into the plain list only.
node - "$data" "$work/user_agents.txt" "$work/user_agents_labelled.tsv" <<'JS'
const fs = require('fs');
const zlib = require('zlib');
const [src, dst, dstLabelled] = process.argv.slice(2);
let raw = fs.readFileSync(src);
if (src.endsWith('.gz')) raw = zlib.gunzipSync(raw);
const list = JSON.parse(raw.toString('utf8'));
const clean = (ua) => ua.replace(/[\r\n\t]+/g, ' ');
const entries = list
  .map((e) => (typeof e === 'string' ? { userAgent: e } : e || {}))
  .filter((e) => typeof e.userAgent === 'string' && e.userAgent.length > 0);
if (entries.length === 0) { console.error('corpus: no User-Agents found'); process.exit(1); }
fs.writeFileSync(dst, entries.map((e) => clean(e.userAgent)).join('\n') + '\n');
const labelled = entries
  .filter((e) => typeof e.deviceCategory === 'string' && e.deviceCategory.length > 0)
  .map((e) => e.deviceCategory + '\t' + clean(e.userAgent));
fs.writeFileSync(dstLabelled, labelled.length ? labelled.join('\n') + '\n' : '');
JS

mv "$work/user_agents.txt" "$out"
mv "$work/user_agents_labelled.tsv" "$labelled"
echo "corpus: $out ($(wc -l < "$out") User-Agents from $(basename "$tarball")), labelled: $labelled ($(wc -l < "$labelled") lines)"
