#!/bin/sh
# The morvik tool as a user runs it: each subcommand's main path, its errors
# and its exit statuses (0 success, 1 bad data, 2 bad usage), with one-line
# errors on standard error.
#
#   tests/cli_test.sh MORVIK SOURCE_DIR GROUP
#
# GROUP is one of: general classify summary import stats dump lint bundled.
# Ends with "N passed, N failed"; the exit status is 1 when a check failed.
set -u

morvik=$1
src=$2
group=$3
fixtures=$src/tests/fixtures
work=$(mktemp -d "${TMPDIR:-/tmp}/morvik-cli.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
passed=0
failed=0

# ---- helpers ------------------------------------------------------------------

fail() {
    failed=$((failed + 1))
    echo "FAIL [$group] $1"
}

ok() { passed=$((passed + 1)); }

# run CMD...: runs the tool, keeping stdout, stderr and the status.
run() {
    "$morvik" "$@" >"$work/out" 2>"$work/err"
    rc=$?
}

# run_in FILE CMD...: the same with FILE as standard input.
run_in() {
    input=$1
    shift
    "$morvik" "$@" <"$input" >"$work/out" 2>"$work/err"
    rc=$?
}

# expect NAME STATUS [STDOUT_TEXT]: the status, and a text standard output holds.
expect() {
    if [ "$rc" != "$2" ]; then
        fail "$1: exit status $rc, want $2 (stderr: $(head -c 300 "$work/err"))"
        return
    fi
    if [ $# -ge 3 ] && ! grep -qF -- "$3" "$work/out"; then
        fail "$1: standard output lacks '$3': $(head -c 300 "$work/out")"
        return
    fi
    ok
}

# expect_error NAME STATUS TEXT: the status, and exactly one line on standard
# error, which holds TEXT.
expect_error() {
    lines=$(wc -l <"$work/err")
    if [ "$rc" != "$2" ]; then
        fail "$1: exit status $rc, want $2"
    elif [ "$lines" != 1 ]; then
        fail "$1: $lines lines on standard error, want 1: $(cat "$work/err")"
    elif ! grep -qF -- "$3" "$work/err"; then
        fail "$1: the error lacks '$3': $(cat "$work/err")"
    else
        ok
    fi
}

# check NAME COMMAND...: a shell condition.
check() {
    name=$1
    shift
    if "$@"; then ok; else fail "$name"; fi
}

# Files that every data-file command must refuse, each with what the error says.
bad_files() {
    mkdir -p "$work/adir"
    printf 'x\000y\n"a";"b";S;;\n' >"$work/binary.dtree"
    printf '# only comments\n\nno separator\n' >"$work/nothing.dtree"
    printf '"a";"b";S;;\n' >"$work/locked.dtree"
    chmod 000 "$work/locked.dtree"
}

refuses_bad_files() {
    cmd=$1
    bad_files
    for case in "$work/missing.dtree|No such file" "$work/adir|is a directory" "$work/binary.dtree|binary file" \
        "$work/nothing.dtree|nothing loads" "$work/adir/x/y.dtree|No such file"; do
        file=${case%%|*}
        text=${case#*|}
        run "$cmd" "$file"
        expect_error "$cmd $(basename "$file")" 1 "$text"
    done
    # Root reads any file, so the unreadable case needs another user.
    if [ "$(id -u)" != 0 ]; then
        run "$cmd" "$work/locked.dtree"
        expect_error "$cmd unreadable" 1 "Permission denied"
    fi
    run "$cmd" --frobnicate x
    expect_error "$cmd unknown option" 2 "unknown option '--frobnicate'"
    run "$cmd"
    expect_error "$cmd without FILE" 2 "needs FILE"
    run "$cmd" a b
    expect_error "$cmd two files" 2 "too many arguments"
    run "$cmd" --help
    expect "$cmd --help" 0 "usage: morvik $cmd"
}

# A file of N lines of the same User-Agent.
repeat_ua() {
    awk -v n="$2" -v ua="$1" 'BEGIN { for (i = 0; i < n; i++) print ua }'
}

pixel='Mozilla/5.0 (Linux; Android 13; Pixel 7|is shadowed by the strong entry of 'acmePhone' on line 6) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile Safari/537.36'
fdev=$fixtures/generic_devices.dtree
fbro=$fixtures/browsers.dtree

# ---- groups ---------------------------------------------------------------------

case $group in
general)
    run
    check "no command: status 2" [ "$rc" = 2 ]
    check "the usage on standard error" grep -q "^usage: morvik COMMAND" "$work/err"
    run frobnicate
    expect_error "unknown command" 2 "unknown command 'frobnicate'"
    run --help
    expect "--help" 0 "classify"
    run --version
    expect "--version" 0 "Morvik"
    for c in classify import stats dump lint; do
        run "$c" --help
        expect "$c --help" 0 "usage: morvik $c"
    done
    ;;

classify)
    # Arguments and standard input give the same rows, one per User-Agent.
    run classify --devices "$fdev" --browsers "$fbro" "$pixel" "curl/8.2.1" ""
    expect "classify arguments" 0
    cp "$work/out" "$work/args.tsv"
    check "three rows" [ "$(wc -l <"$work/args.tsv")" = 3 ]
    check "twenty-five columns in every row" awk -F'\t' 'NF != 25 { exit 1 }' "$work/args.tsv"
    check "the error column empty" awk -F'\t' '$25 != "" { exit 1 }' "$work/args.tsv"
    printf '%s\r\ncurl/8.2.1\n\n' "$pixel" >"$work/in.txt" # CRLF, and an empty line
    run_in "$work/in.txt" classify --devices "$fdev" --browsers "$fbro"
    expect "classify stdin" 0
    check "stdin rows equal argument rows" cmp -s "$work/out" "$work/args.tsv"
    # The last line needs no newline.
    printf 'curl/8.2.1' >"$work/nonl.txt"
    run_in "$work/nonl.txt" classify --devices "$fdev" --browsers "$fbro"
    expect "last line without newline" 0 "curl/8.2.1"

    # The bundled data is found without options; columns as documented.
    run classify --header "$pixel"
    expect "bundled data" 0
    check "header row" [ "$(head -1 "$work/out" | cut -f1,12,16,17,18,24,25)" = "$(printf 'browser\tmodel_name\tbot\tbot_kind\tdevice_id\tuser_agent\terror')" ]
    check "a device record won" [ -n "$(sed -n 2p "$work/out" | cut -f18)" ]
    check "the User-Agent before the error column" [ "$(sed -n 2p "$work/out" | cut -f24)" = "$pixel" ]
    check "os attributes with the template expanded" sh -c "sed -n 2p '$work/out' | cut -f23 | grep -q 'os_version=13'"

    # Templates in attributes: the parser's expansions where it has them, the
    # tool's own for a version the parser does not answer (no browser name).
    printf '#$regex\n#$templates\n#@none\n"named";"named";S;;"browser"="Named","version"="${version}"\n"bare";"bare";S;;"version"="${version}","model"="${match}"\n' >"$work/tmpl.dtree"
    run classify --devices "$work/tmpl.dtree" --browsers "$work/tmpl.dtree" "named/1.2" "bare/3.4"
    expect "classify with templates" 0
    check "a parsed version and its attribute" [ "$(sed -n 1p "$work/out" | cut -f1,2,21)" = "$(printf 'Named\t1.2\tbrowser=Named;version=1.2')" ]
    check "an attribute the parser does not answer" [ "$(sed -n 2p "$work/out" | cut -f2,19,21)" = "$(printf '\tversion=3.4;model=bare\tversion=3.4;model=bare')" ]

    # The device's model_name and the client's bot_kind: a value, and empty
    # (null in JSON) for a bare key.
    printf '#$partial\n#@none\n"acme";"acme";S;;"model_name"="Acme One","bot_kind"="crawler"\n"bare";"bare";S;;"model_name","bot_kind"\n' >"$work/named.dtree"
    run classify --devices "$work/named.dtree" --browsers "$work/named.dtree" "Acme/1" "bare/2"
    expect "classify model_name and bot_kind" 0
    check "model_name and bot_kind columns" [ "$(cut -f12,17 "$work/out" | tr '\n' '|')" = "$(printf 'Acme One\tcrawler|\t|')" ]
    run classify --format json --devices "$work/named.dtree" --browsers "$work/named.dtree" "Acme/1" "bare/2"
    expect "json model_name and bot_kind" 0 '"model":null,"model_name":"Acme One","cpu":null,"is_mobile":false'
    check "bot_kind beside bot" grep -qF '"bot":false,"bot_name":null,"bot_kind":"crawler","records"' "$work/out"
    check "bare keys as null" grep -qF '"model_name":null,"cpu":null,"is_mobile":false,"is_tablet":false},"bot":false,"bot_name":null,"bot_kind":null' "$work/out"

    # TSV escaping: tab, backslash and CR inside a User-Agent.
    printf 'a\tb\\c\rd\n' >"$work/esc.txt"
    run_in "$work/esc.txt" classify --devices "$fdev" --browsers "$fbro"
    expect "tsv escapes" 0
    check "escaped User-Agent column" [ "$(cut -f24 "$work/out")" = 'a\tb\\c\rd' ]

    # JSON: every line parses, and bytes that are not UTF-8 come back as \u00XX.
    printf '%s\nbad \377 utf8 \303\251 ctl \001 quote " back \\ tab \t.\n' "$pixel" >"$work/json.txt"
    run_in "$work/json.txt" classify --format json --devices "$fdev" --browsers "$fbro"
    expect "json" 0 '"records":{"device":{"id":'
    if command -v node >/dev/null 2>&1; then
        node -e '
            const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
            if (lines.length !== 2) process.exit(1);
            const o = lines.map(l => JSON.parse(l));
            const want = "bad \u00ff utf8 \u00e9 ctl \u0001 quote \" back \\ tab \t.";
            if (o[1].user_agent !== want) { console.error(JSON.stringify(o[1].user_agent)); process.exit(1); }
            if (typeof o[0].device.is_mobile !== "boolean" || !("attributes" in o[0].records.browser)) process.exit(1);
        ' "$work/out"
        check "json parses with the documented escapes" [ $? = 0 ]
    fi
    check "invalid UTF-8 as \\u00ff" grep -qF 'bad \u00ff utf8 é ctl \u0001 quote \" back \\ tab \t.' "$work/out"
    printf '#$partial\n"typed";"t";S;;"browser"="T","flag"="true","off"="false","n"="0042","model"="123","text"="4a"\n' >"$work/typed.dtree"
    run classify --devices "$fdev" --browsers "$work/typed.dtree" --format json typed
    check "json: attributes typed as classify/1 types them" \
        grep -qF '"attributes":{"browser":"T","flag":true,"off":false,"n":42,"model":"123","text":"4a"}' "$work/out"
    check "json: major and bot_name as parse/1 gives them" grep -q '"major":null.*"bot":false,"bot_name":null' "$work/out"

    # A line over 16384 bytes: an error row in its place, the lines after it
    # classified, one error line at the end and status 1.
    { repeat_ua curl/1 3; head -c 104857600 /dev/zero | tr '\000' a; echo; echo curl/2; } >"$work/long.txt"
    run_in "$work/long.txt" classify --devices "$fdev" --browsers "$fbro"
    expect_error "100 MB line" 1 "1 of 5 lines gave no User-Agent: 1 too long, 0 malformed"
    check "a row for every line" [ "$(wc -l <"$work/out")" = 5 ]
    check "the long line's row says why" [ "$(sed -n 4p "$work/out" | cut -f24,25)" = "$(printf '\tline too long')" ]
    check "the line after it classified" \
        [ "$(sed -n 5p "$work/out")" = "$("$morvik" classify --devices "$fdev" --browsers "$fbro" curl/2)" ]
    run_in "$work/long.txt" classify --devices "$fdev" --browsers "$fbro" --format json
    check "in JSON the row has the error and the line number" \
        grep -qx '{"user_agent":null,"line":4,"error":"line too long"}' "$work/out"
    rm -f "$work/long.txt"
    head -c 16384 /dev/zero | tr '\000' a >"$work/limit.txt"
    run_in "$work/limit.txt" classify --devices "$fdev" --browsers "$fbro"
    expect "a line of exactly 16384 bytes" 0
    # Its CR before the newline does not count against the limit.
    { head -c 16384 /dev/zero | tr '\000' a; printf '\r\n'; } >"$work/limit.txt"
    run_in "$work/limit.txt" classify --devices "$fdev" --browsers "$fbro"
    expect "a line of 16384 bytes and CRLF" 0

    # Access logs and JSON lines, with the fields kept beside the answer.
    log="$work/access.log"
    {
        printf '%s\n' '203.0.113.7 - - [21/Dec/2026:10:00:01 +0000] "GET /a HTTP/1.1" 200 512 "-" "curl/8.2.1"'
        printf '%s\n' '203.0.113.8 - - [21/Dec/2026:10:00:02 +0000] "GET /b HTTP/1.1" 404 0 "-" "Tool \"q\" \x5C 1"'
        printf '%s\n' 'not a log line'
        printf '%s\n' '203.0.113.9 - - [21/Dec/2026:10:00:03 +0000] "GET /c HTTP/1.0" 200 10'
    } >"$log"
    run classify --devices "$fdev" --browsers "$fbro" --input combined --keep client,status,path "$log"
    expect_error "combined log" 1 "1 of 4 lines gave no User-Agent: 0 too long, 1 malformed"
    check "a row per log line" [ "$(wc -l <"$work/out")" = 4 ]
    check "kept fields first, then the answer" [ "$(sed -n 1p "$work/out")" = \
        "$(printf '203.0.113.7\t200\t/a\t%s' "$("$morvik" classify --devices "$fdev" --browsers "$fbro" curl/8.2.1)")" ]
    check "the User-Agent's escapes undone" [ "$(sed -n 2p "$work/out" | cut -f27)" = 'Tool "q" \\ 1' ]
    check "a malformed line is an error row" [ "$(sed -n 3p "$work/out" | cut -f27,28)" = "$(printf '\tmalformed log line (no [time])')" ]
    check "the common format: no User-Agent, no error" [ "$(sed -n 4p "$work/out" | cut -f1,27,28)" = "$(printf '203.0.113.9\t\t')" ]
    run classify --devices "$fdev" --browsers "$fbro" --input combined --header --keep status - <"$log"
    check "the header names the kept fields and the error column" \
        [ "$(head -1 "$work/out" | cut -f1,2,25,26)" = "$(printf 'status\tbrowser\tuser_agent\terror')" ]
    printf '%s\n' '{"ua":"curl/8.2.1","path":"/x"}' '{"path":"/y"}' >"$work/in.jsonl"
    run classify --devices "$fdev" --browsers "$fbro" --input jsonl --field ua --keep path --format json "$work/in.jsonl"
    expect_error "json lines" 1 "1 of 2 lines gave no User-Agent"
    check "a JSON line's field and kept key" grep -q '^{"input":{"path":"/x"},"user_agent":"curl/8.2.1",' "$work/out"
    check "a JSON line without the field" grep -qx '{"input":{"path":"/y"},"user_agent":null,"line":2,"error":"no User-Agent field"}' "$work/out"
    for case in "--input xml|unknown input" "--input jsonl|needs --field" "--field ua|--field is for --input jsonl" \
        "--input combined --keep referer|'referer' is not a field"; do
        # shellcheck disable=SC2086
        run classify --devices "$fdev" --browsers "$fbro" ${case%%|*} "$log"
        expect_error "classify ${case%%|*}" 2 "${case#*|}"
    done
    run classify --devices "$fdev" --browsers "$fbro" --input plain "$work/missing.log"
    expect_error "a missing input file" 1 "cannot open"

    # --jobs: the same rows in the same order, error rows and kept fields
    # included, over more lines than one batch holds.
    i=0
    while [ $i -lt 3000 ]; do
        cat "$log"
        i=$((i + 1))
    done >"$work/big.log"
    { head -c 20000 /dev/zero | tr '\000' a; echo; } >>"$work/big.log"
    cat "$log" >>"$work/big.log"
    "$morvik" classify --devices "$fdev" --browsers "$fbro" --input combined --keep status --jobs 1 "$work/big.log" \
        >"$work/one.tsv" 2>"$work/one.err"
    run classify --devices "$fdev" --browsers "$fbro" --input combined --keep status --jobs 4 "$work/big.log"
    expect_error "--jobs 4" 1 "3002 of 12005 lines gave no User-Agent: 1 too long, 3001 malformed"
    check "--jobs 4 gives the rows of --jobs 1, in order" cmp -s "$work/out" "$work/one.tsv"
    check "--jobs 1 reports the same" cmp -s "$work/err" "$work/one.err"
    for n in 0 x 257; do
        run classify --devices "$fdev" --browsers "$fbro" --jobs "$n" x
        expect_error "--jobs $n" 2 "--jobs takes 1 to 256"
    done

    # --version: the engine's version, then each file's data version and digest.
    printf '# v\n# data-version: 4.2\n"curl";"c";S;;"browser"="curl"\n' >"$work/versioned.dtree"
    run classify --devices "$fdev" --browsers "$work/versioned.dtree" --version
    expect "classify --version" 0 "$("$morvik" --version)"
    check "the devices file without a version line" \
        grep -qx "devices: $fdev data-version - sha256 $(sha256sum "$fdev" | cut -d' ' -f1)" "$work/out"
    check "the browsers file with its version" \
        grep -qx "browsers: $work/versioned.dtree data-version 4.2 sha256 $(sha256sum "$work/versioned.dtree" | cut -d' ' -f1)" "$work/out"
    check "no classification with --version" [ "$(wc -l <"$work/out")" -le 4 ]

    # Files given by option are checked like any data file.
    bad_files
    for case in "--devices|$work/missing.dtree|No such file" "--browsers|$work/adir|is a directory" \
        "--os|$work/binary.dtree|binary file" "--devices|$work/nothing.dtree|nothing loads" \
        "--extra-browsers|$work/nothing.dtree|nothing loads" "--extra-devices|$work/missing.dtree|No such file"; do
        opt=${case%%|*}
        rest=${case#*|}
        file=${rest%%|*}
        text=${rest#*|}
        run classify "$opt" "$file" x
        expect_error "classify $opt $(basename "$file")" 1 "$text"
    done
    # Local files over the bundled ones: per kind a local match wins, the
    # rest is the bundled answer; a lossy local file is reported as any.
    local=$fixtures/local
    app='Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile Safari/537.36 AcmeField/4.2'
    run classify --extra-devices "$local/devices.dtree" --extra-browsers "$local/browsers.dtree" \
        --extra-os "$local/os.dtree" "$app" "AcmeWatch/1.3" "Mozilla/5.0 (AcmeOS 2.1; AcmeKiosk K2) Chrome/120.0.0.0" \
        "curl/8.2.1"
    expect "classify with local files" 0
    cp "$work/out" "$work/local.tsv"
    check "the in-house app on a bundled device" [ "$(sed -n 1p "$work/local.tsv" | cut -f1,2,5,6,10,11,20)" = "$(printf 'AcmeField\t4.2\tmobile_app\tAndroid\tGoogle\tPixel 7\tacmeFieldApp')" ]
    check "the internal monitor a bot" [ "$(sed -n 2p "$work/local.tsv" | cut -f1,16,17,20)" = "$(printf 'AcmeWatch\ttrue\tmonitor\tbotAcmeWatch')" ]
    check "a local device and system, a bundled browser" [ "$(sed -n 3p "$work/local.tsv" | cut -f1,6,7,9,10,11,18,22)" = "$(printf 'Chrome\tAcmeOS\t2.1\tdesktop\tAcme\tK2\tacmeKiosk\tacmeOs')" ]
    run classify curl/8.2.1
    check "nothing local: the bundled row" [ "$(sed -n 4p "$work/local.tsv")" = "$(cat "$work/out")" ]
    run classify --format json --extra-browsers "$local/browsers.dtree" "AcmeWatch/1.3"
    expect "json with a local file" 0 '"bot":true,"bot_name":"AcmeWatch","bot_kind":"monitor"'
    run classify --version --extra-browsers "$local/browsers.dtree"
    expect "--version lists the local file" 0 "extra-browsers: $local/browsers.dtree data-version local-1 sha256 $(sha256sum "$local/browsers.dtree" | cut -d' ' -f1)"
    printf '"acmewatch";"botAcmeWatch";S;;"browser"="AcmeWatch"\n"";"empty";S;;\n' >"$work/lossy.dtree"
    run classify --extra-browsers "$work/lossy.dtree" "AcmeWatch/1.3"
    expect_error "a lossy local file" 0 "loaded with losses"
    run classify --format xml x
    expect_error "unknown format" 2 "unknown format 'xml'"
    run classify --frobnicate x
    expect_error "unknown option" 2 "unknown option '--frobnicate'"
    run classify --devices
    expect_error "option without value" 2 "needs a value"
    run classify --help
    expect "help names the data directory" 0 "share/morvik"
    # A closed standard output is a write error, not a crash.
    "$morvik" classify --devices "$fdev" --browsers "$fbro" x >&- 2>"$work/err"
    rc=$?
    expect_error "closed standard output" 1 "cannot write"
    ;;

import)
    out=$work/mini.dtree
    run import "$fixtures/openddr_mini" "$out"
    expect "import" 0 "nodes: "
    check "counts" grep -q '^devices: 2$' "$work/out"
    check "no stray lines on standard error" [ ! -s "$work/err" ]
    check "the file loads" "$morvik" lint "$out" >/dev/null
    run classify --devices "$out" --browsers "$fbro" "Mozilla/5.0 (Linux; Android 13; Rocket Build/1)"
    expect "classify against the import" 0 "acmeRocket"
    check "no temporary file left" [ -z "$(ls -A "$work" | grep '^\.morvik')" ]

    # Failures leave OUT as it was.
    echo "keep me" >"$work/keep.dtree"
    mkdir -p "$work/notddr"
    for case in "$work/missing|No such file" "$work/notddr|no readable DeviceDataSource.xml" \
        "$fixtures/lint_clean.dtree|not a directory"; do
        dir=${case%%|*}
        text=${case#*|}
        run import "$dir" "$work/keep.dtree"
        expect_error "import $(basename "$dir")" 1 "$text"
    done
    check "OUT untouched" [ "$(cat "$work/keep.dtree")" = "keep me" ]
    run import "$fixtures/openddr_mini" "$work"
    expect_error "OUT is a directory" 1 "is a directory"
    run import "$fixtures/openddr_mini" "$work/no/such/dir/out.dtree"
    expect_error "OUT in a missing directory" 1 "cannot write"
    run import "$fixtures/openddr_mini"
    expect_error "import with one argument" 2 "needs DIR and OUT"
    run import --frobnicate a b
    expect_error "import unknown option" 2 "unknown option"

    # Elements the reader cannot read are counted; OUT is written, status 1.
    mkdir -p "$work/quoted"
    sed "s/\"/'/g" "$fixtures/openddr_mini/DeviceDataSource.xml" >"$work/quoted/DeviceDataSource.xml"
    cp "$fixtures/openddr_mini/BuilderDataSource.xml" "$work/quoted/"
    run import "$work/quoted" "$work/quoted.dtree"
    expect_error "import with unread elements" 1 "lost devices or patterns"
    check "the losses are counted" grep -q '^losses: [1-9][0-9]* ([0-9]* elements not read' "$work/out"
    check "OUT is written anyway" [ -s "$work/quoted.dtree" ]

    # The OpenDDR resource set itself, when it is beside the checkout.
    ddr=$src/../shared/openddr
    if [ -f "$ddr/DeviceDataSource.xml" ]; then
        run import "$ddr" "$work/openddr.dtree"
        expect "import OpenDDR" 0 "of 65535"
        check "OpenDDR: every device and pattern read" grep -q '^devices: 2807$' "$work/out"
        check "OpenDDR: entries that are never chosen left out" grep -q '^shadowed: 31$' "$work/out"
        check "OpenDDR: every record kept" grep -q '^records: 2280$' "$work/out"
        run lint "$work/openddr.dtree"
        expect "the OpenDDR import passes lint" 0 "no findings"
        run stats "$work/openddr.dtree"
        expect "stats of the import" 0 "entries: "
    elif [ "${CI:-}" = true ]; then
        fail "the OpenDDR resources are missing at $ddr"
    else
        echo "skip [$group] the OpenDDR resources are not at $ddr"
    fi
    ;;

stats)
    run stats "$fdev"
    expect "stats" 0 "nodes: "
    for key in lines entries stored duplicates "blank lines" losses "bad lines" "overlong lines" "long patterns" \
        "not stored" "cut patterns" records bytes "load ms"; do
        check "stats names $key" grep -q "^ *$key: [0-9]" "$work/out"
    done
    check "stats gives the digest" grep -qx "digest: sha256 $(sha256sum "$fdev" | cut -d' ' -f1)" "$work/out"
    check "stats gives the data version (none)" grep -qx "data version: -" "$work/out"
    run stats "$src/priv/os.dtree"
    check "stats gives the data version" grep -qx "data version: $(sed -n 's/^# data-version: //p' "$src/priv/os.dtree" | head -1)" "$work/out"
    run stats "$fixtures/lint_findings.dtree"
    expect "stats with losses" 0 "in words: "
    check "bad lines counted" grep -q '^  bad lines: 1$' "$work/out"
    check "long patterns counted" grep -q '^  long patterns: 1$' "$work/out"
    check "cut patterns counted" grep -q '^  cut patterns: 1$' "$work/out"
    # A line of 100 MB is skipped in pieces, in constant memory.
    { head -c 104857600 /dev/zero | tr '\000' a; echo; echo '"a";"b";S;;'; } >"$work/huge.dtree"
    run stats "$work/huge.dtree"
    expect "stats of a file with a 100 MB line" 0 "  overlong lines: 1"
    check "both lines counted" grep -q '^lines: 2$' "$work/out"
    run lint "$work/huge.dtree"
    expect "lint of a file with a 100 MB line" 1 "huge.dtree:1: line over 10238 characters"
    rm -f "$work/huge.dtree"
    refuses_bad_files stats
    ;;

summary)
    # A small log: three phones, a desktop, a bot, a line with no User-Agent
    # field of a log, and a User-Agent nothing knows.
    log="$work/access.log"
    phone='Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile Safari/537.36'
    for ua in "$phone" "$phone" "$phone" "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36" \
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)" "zzqx <b>&'1"; do
        printf '198.51.100.4 - - [21/Dec/2026:10:00:00 +0000] "GET / HTTP/1.1" 200 1 "-" "%s"\n' "$ua"
    done >"$log"
    echo 'not a log line' >>"$log"
    run summary --input combined "$log"
    expect "summary" 0 "7 lines, 6 classified, 1 without a User-Agent"
    check "the mobile share" grep -Eq '^ +3 +50\.00%  mobile$' "$work/out"
    check "browsers with major versions" grep -Eq '^ +3 +60\.00%  Chrome 116$' "$work/out"
    check "systems with major versions" grep -Eq '^ +3 +60\.00%  Android 13$' "$work/out"
    check "vendors and models" sh -c "grep -Eq '^ +3 .*  Google$' '$work/out' && grep -Eq '^ +3 .*  Google Pixel 7$' '$work/out'"
    check "bots by name" grep -Eq '^ +1 +100\.00%  Googlebot$' "$work/out"
    check "the unknown User-Agent" grep -Fq "  zzqx <b>&'1" "$work/out"
    run summary --input combined --format json --top 2 "$log"
    expect "summary json" 0
    check "json: counts and shares" python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
assert s["lines"] == 7 and s["errors"] == 1, s
cats = {r["value"]: r["count"] for r in s["categories"]["top"]}
assert cats == {"mobile": 3, "bot": 1}, cats
assert len(s["browsers"]["top"]) == 2 and s["browsers"]["top"][0] == {"value": "Chrome 116", "count": 3, "share": 60.0}
assert s["bots"]["top"][0]["value"] == "Googlebot"
' "$work/out"
    run summary --input combined --format html "$log"
    expect "summary html" 0
    cp "$work/out" "$work/page.html"
    check "html: one well-formed, self-contained page" python3 "$src/tests/support/check_html.py" "$work/page.html"
    check "html: a section per table, bars in them" sh -c "python3 '$src/tests/support/check_html.py' '$work/page.html' | grep -q '^section: Browsers 5$' && python3 '$src/tests/support/check_html.py' '$work/page.html' | grep -Eq '^bars: [1-9]'"
    check "html: the unknown User-Agent escaped" grep -Fq "zzqx &lt;b&gt;&amp;&#39;1" "$work/page.html"
    # Standard input, and errors.
    run_in "$log" summary --input combined
    expect "summary of standard input" 0 "7 lines"
    run summary --format pdf "$log"
    expect_error "unknown format" 2 "unknown format"
    run summary --top 0 "$log"
    expect_error "--top 0" 2 "--top takes 1 to 1000"
    run summary "$work/missing.log"
    expect_error "missing file" 1 "cannot open"
    # Local files count as classify's do.
    printf 'AcmeWatch/1.3\nAcmeWatch/1.4\ncurl/8.2.1\n' >"$work/monitor.txt"
    run summary --extra-browsers "$src/tests/fixtures/local/browsers.dtree" "$work/monitor.txt"
    expect "summary with a local file" 0
    check "the internal monitor among the bots" grep -Eq '^ +2 +66\.67%  AcmeWatch$' "$work/out"
    run summary --extra-os "$work/missing.dtree" "$work/monitor.txt"
    expect_error "summary with a missing local file" 1 "No such file"
    ;;

dump)
    run dump "$fixtures/lint_clean.dtree"
    expect "dump" 0 '"foo";"fooTwo";S:2;"fooOther";"vendor"="Foo","bare",'
    cp "$work/out" "$work/dump1.dtree"
    check "directives first" [ "$(sed -n 2,4p "$work/dump1.dtree" | tr '\n' ' ')" = '#$partial #$regex #$dups ' ]
    run dump "$work/dump1.dtree"
    expect "dump of the dump" 0
    check "the canonical form is a fixed point" cmp -s "$work/out" "$work/dump1.dtree"
    "$morvik" dump "$fdev" >/dev/full 2>"$work/err"
    rc=$?
    expect_error "dump to a full device" 1 "cannot write"
    "$morvik" dump "$fdev" >&- 2>"$work/err"
    rc=$?
    expect_error "dump to a closed standard output" 1 "cannot write to standard output"
    refuses_bad_files dump
    ;;

lint)
    run lint "$fixtures/lint_findings.dtree"
    expect "lint finds" 1 "22 findings"
    # line|what the finding says
    while IFS='|' read -r line text; do
        check "lint line $line: $text" sh -c "grep '^[^:]*lint_findings.dtree:$line: ' '$work/out' | grep -qF -- \"\$1\"" sh "$text"
    done <<'EOF'
4|names no option
5|by its first letters only
7|is shadowed by the strong entry of 'acmePhone' on line 6
8|bad line (no id field)
9|already has other attributes from line 6
10|type field 'SW' reads as 'S'
11|rank 999 out of range
12|anchor replaces position 7
13|bare last key 'b' is dropped
14|over 127: not stored
15|empty pattern
16|adds nothing
17|empty identifier
18|variants cut
19|more than 30 pairs
20|opens a quote that it does not close
21|direction -300 out of range
22|carriage return
25|is shadowed by the weak entry of 'betaOne' on line 24
27|is shadowed by the strong entry of 'gammaOne' on line 26
28|is shadowed by the strong entry of 'gammaOne' on line 26
EOF
    check "no finding on lines 1-3, 6, 23, 24 and 26" sh -c "! grep -qE 'lint_findings.dtree:(1|2|3|6|23|24|26):' '$work/out'"

    # An overlong line, counted as one line.
    { echo '#$regex'; head -c 10239 /dev/zero | tr '\000' x; echo; echo '"a";"b";S;;'; } >"$work/overlong.dtree"
    run lint "$work/overlong.dtree"
    expect "overlong line" 1 "overlong.dtree:2: line over 10238 characters"

    run lint "$fixtures/lint_clean.dtree"
    expect "clean file" 0 "no findings"
    refuses_bad_files lint
    ;;

bundled)
    # The data the project ships passes lint.
    for f in "$src"/priv/*.dtree; do
        run lint "$f"
        expect "lint $(basename "$f")" 0 "no findings"
        [ "$rc" = 0 ] || cat "$work/out"
    done
    ;;

*)
    echo "cli_test: unknown group '$group'" >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
