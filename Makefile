# make run   - set up, build and start the engine (desktop window or headless)
# make test  - set up, build and run every test
# make bench - build optimised and print the benchmark table
BUILD   ?= build/main
BENCH   ?= build/bench
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test run bench clean test-crash check-sanitize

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
	$(BENCH)/bench/tarovelo_bench

# Crash safety: the engine killed with SIGKILL under load, CRASH_ROUNDS times.
CRASH_ROUNDS ?= 25
test-crash: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tarovelo tarovelo_reliability_tests -j $(JOBS)
	TAROVELO_CRASH_ROUNDS=$(CRASH_ROUNDS) ctest --test-dir $(BUILD) --output-on-failure -R '^CrashSafety\.' --timeout 1800

# The whole suite under ASan+UBSan, then under TSan, each in its own build folder.
SANITIZE_JOBS ?= 2
check-sanitize: setup
	$(MAKE) test BUILD=build/asan JOBS=$(SANITIZE_JOBS) \
	  CMAKE_FLAGS='-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"'
	$(MAKE) test BUILD=build/tsan JOBS=$(SANITIZE_JOBS) \
	  CMAKE_FLAGS='-DCMAKE_CXX_FLAGS="-fsanitize=thread"'

clean:
	rm -rf build
