#!/bin/sh
# Installs the build into a temporary prefix and uses the installed copy
# only, as a user would: the layout, the shared library's soname, a C and a
# C++ program built through pkg-config and through find_package, and the
# installed tool with the installed data.
#
#   tests/install_test.sh BUILD_DIR SOURCE_DIR CC CXX CMAKE
set -u

build=$1
src=$2
cc=$3
cxx=$4
cmake=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/morvik-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix
passed=0
failed=0

fail() {
    failed=$((failed + 1))
    echo "FAIL $1"
}

check() {
    name=$1
    shift
    if "$@"; then passed=$((passed + 1)); else fail "$name"; fi
}

# out_is NAME WANT COMMAND...: the command succeeds and prints WANT.
out_is() {
    name=$1
    want=$2
    shift 2
    got=$("$@" 2>&1)
    if [ "$got" = "$want" ]; then passed=$((passed + 1)); else fail "$name: got '$got', want '$want'"; fi
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "0 passed, 1 failed"
    exit 1
fi

for f in include/morvik/morvik_client.h include/morvik/dtree_client.h include/morvik/morvik_fields.h \
    include/morvik/morvik_version.h lib/libmorvik.a lib/libmorvik.so \
    lib/pkgconfig/morvik.pc lib/cmake/morvik/morvikConfig.cmake lib/cmake/morvik/morvikConfigVersion.cmake \
    lib/cmake/morvik/morvikTargets.cmake bin/morvik share/morvik/devices.dtree share/morvik/browsers.dtree \
    share/morvik/os.dtree; do
    check "installed $f" [ -e "$prefix/$f" ]
done
major=$(cut -d. -f1 "$src/VERSION")
check "soname libmorvik.so.$major" sh -c "readelf -d '$prefix/lib/libmorvik.so' | grep -q 'SONAME.*\[libmorvik.so.$major\]'"
check "only the API is exported" "$cmake" -DLIB="$prefix/lib/libmorvik.so" -P "$src/tests/check_exports.cmake"

# The programs read a small file of their own, so their output does not
# depend on the bundled data.
printf '#$partial\n#@unknown\n"acmephone";"acmePhone";S;;"vendor"="Acme","device_type"="smartphone"\n' >"$work/acme.dtree"
ua="Mozilla/5.0 (AcmePhone; Build 42)"
version="Morvik $(head -n 1 "$src/VERSION")"

# pkg-config, from a copy of the sources outside the tree.
cp "$src/tests/install/consumer.c" "$src/tests/install/consumer.cc" "$src/tests/install/CMakeLists.txt" "$work/"
if command -v pkg-config >/dev/null 2>&1; then
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    libdir=$(cd "$(pkg-config --variable=libdir morvik)" && pwd)
    check "pkg-config version" [ "$(pkg-config --modversion morvik)" = "${version#Morvik }" ]
    # shellcheck disable=SC2046
    check "pkg-config: C build" "$cc" -std=c99 -Wall -Werror "$work/consumer.c" -o "$work/pc_c" \
        $(pkg-config --cflags --libs morvik) -Wl,-rpath,"$libdir"
    out_is "pkg-config: C run" "$version c acmePhone vendor=Acme" "$work/pc_c" "$work/acme.dtree" "$ua"
    check "pkg-config: C++ build" "$cxx" -std=c++17 -Wall -Werror -I"$prefix/include" "$work/consumer.cc" \
        -o "$work/pc_cxx" $(pkg-config --cflags --libs morvik) -Wl,-rpath,"$libdir"
    out_is "pkg-config: C++ run" "$version c++ acmePhone brand=Acme" "$work/pc_cxx" "$work/acme.dtree" "$ua"
    check "pkg-config: the C program uses the installed shared library" \
        sh -c "ldd '$work/pc_c' | grep -q '$prefix/lib/libmorvik.so.$major'"
    unset PKG_CONFIG_PATH
else
    fail "pkg-config is not installed"
fi

# The README's C example, its build lines and what it prints, taken from the
# README as they stand there and run against the installed copy.
readme_block() { # the lines of the first ```$1 block after the line $2
    awk -v kind="$1" -v after="$2" '
        $0 == after { seen = 1 }
        seen && !inside && $0 == "```" kind { inside = 1; next }
        inside && $0 == "```" { exit }
        inside { print }' "$src/README.md"
}
mkdir "$work/readme"
readme_block c "## C and C++" >"$work/readme/app.c"
readme_block sh "Compile and link:" >"$work/readme/build.sh"
readme_block text "Compile and link:" >"$work/readme/want.txt"
check "README: the example, its build and its output are there" \
    sh -c "grep -q morvik_parse '$work/readme/app.c' && grep -q pkg-config '$work/readme/build.sh' && [ -s '$work/readme/want.txt' ]"
if (cd "$work/readme" && PKG_CONFIG_PATH="$prefix/lib/pkgconfig" CC="$cc" sh -e build.sh >got.txt 2>build.log); then
    check "README: the example prints what the README says" cmp -s "$work/readme/want.txt" "$work/readme/got.txt"
    [ "$failed" = 0 ] || diff "$work/readme/want.txt" "$work/readme/got.txt"
else
    cat "$work/readme/build.log"
    fail "README: the example's build lines"
fi

# find_package, in a project of its own.
if "$cmake" -S "$work" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log" 2>&1 &&
    "$cmake" --build "$work/cmake-build" >"$work/build.log" 2>&1; then
    passed=$((passed + 1))
    out_is "find_package: C run (shared)" "$version c acmePhone vendor=Acme" \
        "$work/cmake-build/consumer_c" "$work/acme.dtree" "$ua"
    out_is "find_package: C++ run (static)" "$version c++ acmePhone brand=Acme" \
        "$work/cmake-build/consumer_cxx" "$work/acme.dtree" "$ua"
    check "find_package: morvik_DATA_DIR" [ "$(cat "$work/cmake-build/data_dir.txt")" = "$prefix/share/morvik" ]
else
    cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -30
    fail "find_package: configure and build"
fi

# The installed tool reads the installed data, also after the prefix moves.
mv "$prefix" "$work/moved"
prefix=$work/moved
check "the tool names its data directory" sh -c "'$prefix/bin/morvik' classify --help | grep -qF 'now: $prefix/share/morvik'"
check "the tool classifies with the installed data" sh -c "'$prefix/bin/morvik' classify curl/8 >/dev/null"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
