# make run   - set up, build and start the engine (desktop window or headless)
# make test  - set up, build and run every test
# make bench - build optimised and print the benchmark table
BUILD   ?= build/main
BENCH   ?= build/bench
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test run bench clean test-crash check-sanitize fuzz test-load

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

run: build
	$(BUILD)/app/tarovelo $(ARGS)

bench: setup
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH) -j $(JOBS)
	bench/build-parent $(BENCH)-parent
	TAROVELO_PARENT_POSTING=$(abspath $(BENCH))-parent/build/parent_posting $(BENCH)/bench/tarovelo_bench

# Crash safety: the engine killed with SIGKILL under load, CRASH_ROUNDS times.
CRASH_ROUNDS ?= 25
test-crash: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tarovelo tarovelo_reliability_tests -j $(JOBS)
	TAROVELO_CRASH_ROUNDS=$(CRASH_ROUNDS) ctest --test-dir $(BUILD) --output-on-failure -R '^CrashSafety\.' --timeout 1800

# Load: 64 loopback clients mix reads, postings, suite requests and backup
# runs for LOAD_SECONDS; prints request counts and p50/p99 latency per kind.
LOAD_SECONDS ?= 60
test-load: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tarovelo tarovelo_reliability_tests -j $(JOBS)
	TAROVELO_LOAD_SECONDS=$(LOAD_SECONDS) ctest --test-dir $(BUILD) -V -R '^Load\.' --timeout 900

# The whole suite under ASan+UBSan, then under TSan, each in its own build folder.
# Every sanitized process the tests start (the engine included) writes its
# reports to <build>/sanitizer-logs/; a run that leaves any report there fails,
# so a finding in an engine child is never lost behind a passing test.
# Suppressions (third-party code only, each with its reason) are in tests/sanitizers/.
SANITIZE_JOBS ?= 2
COMMA := ,
SAN_SUPP = $(CURDIR)/tests/sanitizers
ASAN_ENV = ASAN_OPTIONS=log_path=$(CURDIR)/build/asan/sanitizer-logs/asan:detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=log_path=$(CURDIR)/build/asan/sanitizer-logs/ubsan:print_stacktrace=1:suppressions=$(SAN_SUPP)/ubsan.supp
TSAN_ENV = TSAN_OPTIONS=log_path=$(CURDIR)/build/tsan/sanitizer-logs/tsan:second_deadlock_stack=1:print_suppressions=0:ignore_noninstrumented_modules=1:suppressions=$(SAN_SUPP)/tsan.supp
# $(1) build folder, $(2) compiler flags, $(3) sanitizer environment.
define SANITIZE_RUN
	rm -rf $(1)/sanitizer-logs && mkdir -p $(1)/sanitizer-logs
	cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(2)"
	$(3) cmake --build $(1) -j $(SANITIZE_JOBS)
	$(3) ctest --test-dir $(1) --output-on-failure -j $(SANITIZE_JOBS) --timeout 900; rc=$$?; \
	  if ls $(1)/sanitizer-logs/* >/dev/null 2>&1; then \
	    echo "sanitizer reports in $(1)/sanitizer-logs:"; cat $(1)/sanitizer-logs/*; exit 1; fi; \
	  exit $$rc
endef
check-sanitize: setup
	$(call SANITIZE_RUN,build/asan,-fsanitize=address$(COMMA)undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer,$(ASAN_ENV))
	$(call SANITIZE_RUN,build/tsan,-fsanitize=thread,$(TSAN_ENV))

clean:
	rm -rf build

# libFuzzer (clang): each fuzz target for FUZZ_SECONDS on a scratch corpus in
# $(FUZZ)/corpus seeded from fuzz/corpus, so what a run finds never lands in
# the committed corpus by itself; fuzz/dict/<target>.dict, where there is one,
# holds words worth trying. Findings go to $(FUZZ)/findings/<target>/.
FUZZ         ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= statement_line mpesa_import backup_container base64 query_param rbac_document \
                http_request json_body request_gate
fuzz: setup
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAROVELO_FUZZ=ON
	cmake --build $(FUZZ) --target fuzzers -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  dict=$$([ -f fuzz/dict/$$t.dict ] && echo -dict=fuzz/dict/$$t.dict); \
	  mkdir -p $(FUZZ)/corpus/$$t $(FUZZ)/findings/$$t && cp fuzz/corpus/$$t/* $(FUZZ)/corpus/$$t/ && \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s" && \
	  $(FUZZ)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 $$dict \
	    -artifact_prefix=$(FUZZ)/findings/$$t/ $(FUZZ)/corpus/$$t || exit 1; \
	done
