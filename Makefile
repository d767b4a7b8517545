# Thin driver around CMake.  `make` builds, `make test` builds and runs every
# test, `make run` runs the checker on the bundled example node.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test run test-sanitize clang bench fuzz fuzz-ci crashtest crashtest-short \
        install package format clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@sh examples/run-example.sh $(BUILD)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -DQEB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && \
	  ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# A build with clang, to keep the code warning-free under both compilers.
clang:
	CXX=clang++ cmake -S . -B build-clang $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

# The benchmarks (not part of the tests): the sorter on a million records;
# the checker on a generated 1 GiB inbound (kept in $(BUILD)/bench/ and
# reused) against a synced rewrite of the same packets, with its peak memory
# on 100 MB and 1 GiB and its time on an empty inbound.
bench: build
	cmake --build $(BUILD) --target bench-sort
	cmake --build $(BUILD) --target bench-checker

# --- Fuzzing (libFuzzer with clang) ---
fuzz:
	@echo "make fuzz: not built yet"

fuzz-ci:
	@echo "make fuzz-ci: not built yet"

# --- Crash test: the checker killed at random moments ---
# CRASH_SEED=N repeats a run (the tool prints its seed); CRASH_KILLS sets
# the number of kills of the full test.
CRASH_KILLS ?= 200
CRASH_SEED ?=
crashtest: build
	$(BUILD)/bin/crashtest --kills $(CRASH_KILLS) $(if $(CRASH_SEED),--seed $(CRASH_SEED))

crashtest-short: build
	$(BUILD)/bin/crashtest --kills 50 --quiet $(if $(CRASH_SEED),--seed $(CRASH_SEED))

# --- Installing and packaging ---
# `make install` installs the programs, manual pages and the example
# configuration below PREFIX (default /usr/local); DESTDIR, when given, is put
# in front of every installed path (for staging).  `make package` builds the
# Debian package qeb_VERSION_ARCH.deb in the build directory.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cd $(BUILD) && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-clang
