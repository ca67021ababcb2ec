# One entry point for everything: make deps | make | make test | make bench | make run
#
#   make deps   installs missing Debian packages (as root), else says which
#   make        builds the library, tools and the NIF (priv/kestrel_nif.so)
#   make test   all tests, one line per stage and a summary: C++ unit tests and
#               the tool's and install tests, a sanitizer and a thread-sanitizer
#               build, the Erlang tests in a real erl (normal and sanitizer NIF,
#               and through rebar3), xref and dialyzer, an Elixir mix project
#   make bench  the benchmarks
#   make run    classifies sample User-Agents against the bundled data
#   make fields writes src/kestrel_fields.hrl and src/kestrel_load_codes.hrl
#               after a change to the answer's field table
#               (c_src/morvik/morvik_fields.h) or the load codes
#               (c_src/kestrel_load_codes.h)
#   make install PREFIX=/usr/local
#               installs the headers, libmorvik.a and .so, morvik.pc, the CMake
#               package, the morvik tool and the bundled data
#   make accuracy  the accuracy report of the pattern files on the test table
#               and the npm corpus, with every miss (DEVICES=, BROWSERS= name
#               other files; KESTREL_PEERS=0 leaves out the npm peers)

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

DEB_PACKAGES = g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev \
               erlang-base erlang-dev erlang-eunit erlang-tools erlang-dialyzer rebar3 \
               elixir pkg-config python3

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = pattern dtree_file classify openddr hints identity signs

.PHONY: fields all deps build nif test unit-test asan-test tsan-test erl-test bench accuracy run fuzz clean install erl-check mix-test openddr

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -z "$$missing" ]; then echo "deps: all packages present"; \
	elif [ "$$(id -u)" = 0 ]; then \
	  echo "deps: installing$$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	else \
	  echo "deps: missing packages; run: sudo apt-get install$$missing"; exit 1; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

nif: build

# The Erlang side of the tables the NIF shares with kestrel.erl (a unit test
# says when they are stale).
fields: build
	cmake --build $(BUILD) --target erlang_fields

unit-test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build also makes a sanitizer NIF (in $(ASAN_BUILD)/priv),
# which the Erlang tests then drive inside a real VM with the sanitizer
# runtimes preloaded. The memory-growth and stress tests are left out there:
# the sanitizer's allocator holds freed memory back on purpose, and the
# stress tests already ran against the normal build.
SAN_PRELOAD = $(shell gcc -print-file-name=libasan.so):$(shell gcc -print-file-name=libubsan.so)

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMORVIK_SANITIZE=ON \
	  -DMORVIK_BUILD_BENCH=OFF -DMORVIK_BUILD_NIF=ON -DKESTREL_NIF_DIR=$(CURDIR)/$(ASAN_BUILD)/priv $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)
	KESTREL_NIF=$(CURDIR)/$(ASAN_BUILD)/priv/kestrel_nif.so KESTREL_HEAVY_TESTS=0 \
	  LD_PRELOAD=$(SAN_PRELOAD) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ./test/run_eunit.sh

erl-test: build
	KESTREL_REBAR3=1 ./test/run_eunit.sh

# The threads tests under ThreadSanitizer: classification, lookups, walks and
# writes from 20 threads on shared indexes, and the NIF's store of data sets
# under calls and publishes.
TSAN_BUILD ?= build-tsan
tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_TSAN=ON -DMORVIK_BUILD_BENCH=OFF \
	  -DMORVIK_BUILD_NIF=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target morvik_threads_test kestrel_store_test
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/morvik_threads_test
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/kestrel_store_test

# The stages of make test; tests/run_all.sh runs each with its output in
# $(BUILD)/test-logs/STAGE.log and ends with one summary line.
TEST_STAGES = unit-test asan-test tsan-test erl-test erl-check mix-test

test: deps
	@./tests/run_all.sh "$(MAKE)" $(CURDIR)/$(BUILD)/test-logs $(TEST_STAGES)

# xref and dialyzer over the Erlang code, through rebar3, and a build from
# the Hex package's file list alone.
erl-check: build
	rebar3 xref && echo "xref: ok"
	rebar3 dialyzer && echo "dialyzer: ok"
	./tests/package_test.sh $(CURDIR)
	./tests/deps_test.sh $(CURDIR)

# An Elixir project that depends on this checkout calls kestrel from ExUnit.
mix-test: build
	./tests/elixir_test.sh $(CURDIR)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A dtree file from an OpenDDR resource directory (the OpenDDR project's
# data, which this project does not ship): make openddr OPENDDR_DIR=DIR
OPENDDR_DIR ?=
OPENDDR_OUT ?= $(BUILD)/openddr.dtree
openddr: build
	@test -n "$(OPENDDR_DIR)" || { echo "openddr: name the resource directory: make openddr OPENDDR_DIR=DIR" >&2; exit 2; }
	$(BUILD)/morvik import "$(OPENDDR_DIR)" "$(OPENDDR_OUT)"

bench: build
	./bench/run.sh $(BUILD)

DEVICES  ?= priv/devices.dtree
BROWSERS ?= priv/browsers.dtree
OS       ?= priv/os.dtree

accuracy: build
	./bench/accuracy.sh $(BUILD) --devices $(DEVICES) --browsers $(BROWSERS) --os $(OS) $(ACCURACY_ARGS)

run: build
	./tools/run_demo.sh $(BUILD)

# Coverage-guided fuzzing with clang's libFuzzer; each target runs
# FUZZ_SECONDS and adds what it finds to a corpus under build-fuzz/.
# The fuzz targets come from CMake (MORVIK_FUZZ), like every other build.
FUZZ_BUILD ?= build-fuzz

fuzz: deps
	@command -v clang++ >/dev/null || { echo "fuzz: needs clang (apt-get install clang)"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_FUZZ=ON \
	  -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=OFF -DMORVIK_BUILD_NIF=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$t; \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=10 \
	    $(FUZZ_BUILD)/corpus-$$t fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) _build ebin priv/kestrel_nif.so
