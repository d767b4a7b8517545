# Thin driver around CMake.  `make` builds, `make test` builds and runs every
# test, `make run` runs the checker on the bundled example node.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The developers' and CI's builds treat warnings as errors; the builds of
# make install and make package do not, so that a newer compiler's new
# warning does not stop a sysop's build.  Where dpkg-buildflags exists, the
# programs are built with Debian's hardening flags, as the package has them.
WERROR_FLAGS = -DQEB_WERROR=ON
DEBIAN_FLAGS = $(if $(shell command -v dpkg-buildflags 2>/dev/null),-DQEB_DEBIAN_FLAGS=ON)

.PHONY: all build test test-dates run test-sanitize clang bench fuzz fuzz-ci fuzz-build fuzz-merge crashtest crashtest-short \
        install package format clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(WERROR_FLAGS) $(DEBIAN_FLAGS) $(CMAKE_FLAGS)

# A build directory made without the flags above (before they were there)
# is configured again with them.
build: $(BUILD)/CMakeCache.txt
	@grep -q '^QEB_WERROR:BOOL=ON$$' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) $(WERROR_FLAGS) $(DEBIAN_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@sh examples/run-example.sh $(BUILD)

# Every test again with the clock at dates that date code trips over: a new
# year, a year's last day, past the 32-bit time, the output names past
# 0xA0000000 seconds, the two-digit year window late in its century, the
# last day of the checker's first calendar and a day after it.  File times
# and the monotonic clock stay real.  Needs Debian's faketime, whose library
# is preloaded directly (its wrapper can trip over a semaphore that a killed
# wrapper left).
TEST_DATES ?= 2027-01-01 2029-12-31 2038-01-20 2050-06-15 2061-06-15 2079-12-31 2107-12-31 2108-06-15
FAKETIME_LIBRARY = $(firstword $(wildcard /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1))
test-dates: build
	@test -n "$(FAKETIME_LIBRARY)" || \
	  { echo "make test-dates needs faketime (apt-get install faketime)" >&2; exit 1; }
	@for date in $(TEST_DATES); do \
	  echo "== every test at $$date 12:00:00"; \
	  (cd $(BUILD) && LD_PRELOAD=$(FAKETIME_LIBRARY) FAKETIME="@$$date 12:00:00" \
	    NO_FAKE_STAT=1 FAKETIME_DONT_FAKE_MONOTONIC=1 ctest --output-on-failure -j $(JOBS)) || \
	    exit 1; \
	done

SANITIZE_CONFIGURE = cmake -S . -B $(SANITIZE_BUILD) -DQEB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  $(WERROR_FLAGS) $(CMAKE_FLAGS)
$(SANITIZE_BUILD)/CMakeCache.txt:
	$(SANITIZE_CONFIGURE)

test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	@grep -q '^QEB_WERROR:BOOL=ON$$' $(SANITIZE_BUILD)/CMakeCache.txt || $(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && \
	  ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# A build with clang, to keep the code warning-free under both compilers.
clang:
	CXX=clang++ cmake -S . -B build-clang $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

# The benchmarks (not part of the tests): the sorter on a million records;
# the checker on two generated 1 GiB inbounds, "bench" and "real-traffic"
# (kept in $(BUILD)/bench/ and reused), against a synced rewrite of the same
# packets: wall time, CPU per GB, peak memory on 100 MB and 1 GiB, its time
# on an empty inbound and a fingerprint of its outputs.
bench: build
	cmake --build $(BUILD) --target bench-sort
	cmake --build $(BUILD) --target bench-checker

# --- Fuzzing (libFuzzer with clang) ---
# `make fuzz` builds the fuzz targets in $(FUZZ_BUILD) and runs each for
# FUZZ_SECONDS (or until FUZZ_RUNS inputs; -1 for no count) with FUZZ_JOBS
# parallel jobs, starting from the committed corpus and keeping what it finds
# in $(FUZZ_BUILD)/corpus/<target>.  `make fuzz-ci` replays the committed
# corpora and runs each target for FUZZ_CI_SECONDS.  A crash, leak, timeout
# (FUZZ_TIMEOUT seconds for one input), memory blow-up (FUZZ_RSS_MB) or
# sanitizer report fails the run; the input is left in
# $(FUZZ_BUILD)/artifacts/.  Replay one with `build-fuzz/fuzz/<target> FILE`
# (QEB_FUZZ_VERBOSE=1 shows the programs' output; the targets keep 5 frames
# of each allocation's stack, ASAN_OPTIONS=malloc_context_size=30 shows all).
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS ?= fuzz_packet fuzz_config fuzz_stats fuzz_bundle
FUZZ_SECONDS ?= 3600
FUZZ_RUNS ?= -1
FUZZ_JOBS ?= 1
FUZZ_CI_SECONDS ?= 60
FUZZ_TIMEOUT ?= 10
FUZZ_RSS_MB ?= 2048
FUZZ_OPTIONS = -timeout=$(FUZZ_TIMEOUT) -rss_limit_mb=$(FUZZ_RSS_MB) -print_final_stats=1
FUZZ_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The longest input of each target: packets reach beyond the 65,500-byte
# read buffer.
FUZZ_MAX_LEN_fuzz_packet = 140000
FUZZ_MAX_LEN_fuzz_config = 16384
FUZZ_MAX_LEN_fuzz_stats = 8192
FUZZ_MAX_LEN_fuzz_bundle = 65536

fuzz-build:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DQEB_FUZZ=ON -DQEB_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)

FUZZ_DIR = $(abspath $(FUZZ_BUILD))
# With FUZZ_JOBS above 1, libFuzzer's jobs write their logs fuzz-<n>.log into
# $(FUZZ_BUILD)/logs.
FUZZ_PARALLEL = $(if $(filter-out 1,$(FUZZ_JOBS)),-jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS))

# One target's long run, its replay plus short run, and the minimizing of
# its committed corpus with what the long runs found ($(1): the target).
fuzz_long = mkdir -p $(FUZZ_DIR)/corpus/$(1) $(FUZZ_DIR)/artifacts $(FUZZ_DIR)/logs && \
  echo "== $(1): $(FUZZ_SECONDS) s or $(FUZZ_RUNS) runs, $(FUZZ_JOBS) job(s)" && \
  cd $(FUZZ_DIR)/logs && $(FUZZ_ENV) $(FUZZ_DIR)/fuzz/$(1) $(FUZZ_OPTIONS) \
    -max_len=$(FUZZ_MAX_LEN_$(1)) -max_total_time=$(FUZZ_SECONDS) -runs=$(FUZZ_RUNS) \
    $(FUZZ_PARALLEL) -artifact_prefix=$(FUZZ_DIR)/artifacts/$(1)- \
    $(FUZZ_DIR)/corpus/$(1) $(CURDIR)/tests/fuzz/corpus/$(1) && cd $(CURDIR)
fuzz_short = rm -rf $(FUZZ_DIR)/ci-corpus/$(1) && \
  mkdir -p $(FUZZ_DIR)/ci-corpus/$(1) $(FUZZ_DIR)/artifacts && \
  echo "== $(1): the committed corpus" && \
  $(FUZZ_ENV) $(FUZZ_DIR)/fuzz/$(1) $(FUZZ_OPTIONS) -runs=0 \
    -artifact_prefix=$(FUZZ_DIR)/artifacts/$(1)- tests/fuzz/corpus/$(1) && \
  echo "== $(1): $(FUZZ_CI_SECONDS) s of fuzzing" && \
  $(FUZZ_ENV) $(FUZZ_DIR)/fuzz/$(1) $(FUZZ_OPTIONS) -max_len=$(FUZZ_MAX_LEN_$(1)) \
    -max_total_time=$(FUZZ_CI_SECONDS) -artifact_prefix=$(FUZZ_DIR)/artifacts/$(1)- \
    $(FUZZ_DIR)/ci-corpus/$(1) tests/fuzz/corpus/$(1)
# The merged corpus keeps every input of up to 2 KB that adds a feature
# (edges and their hit counts), and of the longer ones only those that add
# an edge, so that it stays small.
fuzz_merge = rm -rf $(FUZZ_DIR)/merged/$(1) && \
  mkdir -p $(FUZZ_DIR)/merged/$(1)/short $(FUZZ_DIR)/merged/$(1)/long $(FUZZ_DIR)/merged/$(1)/all && \
  find tests/fuzz/corpus/$(1) $(FUZZ_DIR)/corpus/$(1) -type f -size -2049c \
    -exec cp {} $(FUZZ_DIR)/merged/$(1)/short/ \; && \
  find tests/fuzz/corpus/$(1) $(FUZZ_DIR)/corpus/$(1) -type f -size +2048c \
    -exec cp {} $(FUZZ_DIR)/merged/$(1)/long/ \; && \
  $(FUZZ_DIR)/fuzz/$(1) -merge=1 $(FUZZ_OPTIONS) $(FUZZ_DIR)/merged/$(1)/all \
    $(FUZZ_DIR)/merged/$(1)/short && \
  $(FUZZ_DIR)/fuzz/$(1) -merge=1 -use_counters=0 $(FUZZ_OPTIONS) $(FUZZ_DIR)/merged/$(1)/all \
    $(FUZZ_DIR)/merged/$(1)/long && \
  rm -rf tests/fuzz/corpus/$(1) && cp -R $(FUZZ_DIR)/merged/$(1)/all tests/fuzz/corpus/$(1)

fuzz: fuzz-build
	@$(foreach t,$(FUZZ_TARGETS),$(call fuzz_long,$(t)) && ) true

fuzz-ci: fuzz-build
	@$(foreach t,$(FUZZ_TARGETS),$(call fuzz_short,$(t)) && ) true

# Replaces each committed corpus by a small set of inputs that covers what
# it and the inputs `make fuzz` found cover (run it after `make fuzz`).
fuzz-merge: fuzz-build
	@$(foreach t,$(FUZZ_TARGETS),$(call fuzz_merge,$(t)) && ) true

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
# `make install` builds the programs without the tests in $(INSTALL_BUILD)
# and installs them, the manual pages and the example configuration below
# PREFIX (default /usr/local); DESTDIR, when given, is put in front of every
# installed path (for staging).  `make package` builds them with Debian's
# hardening flags in $(PACKAGE_BUILD) and makes the Debian package
# qeb_VERSION-REVISION_ARCH.deb there.
PREFIX ?= /usr/local

install:
	cmake -S . -B $(INSTALL_BUILD) -DQEB_TESTS=OFF -DQEB_WERROR=OFF $(DEBIAN_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)"

package:
	cmake -S . -B $(PACKAGE_BUILD) -DQEB_TESTS=OFF -DQEB_WERROR=OFF -DQEB_DEBIAN_FLAGS=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-clang $(INSTALL_BUILD) $(PACKAGE_BUILD)
