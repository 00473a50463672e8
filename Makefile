# make run   - set up, build and start the engine (desktop window or headless)
# make test  - set up, build and run every test
# make bench - build optimised and print the benchmark table
BUILD   ?= build/main
BENCH   ?= build/bench
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test run bench clean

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

clean:
	rm -rf build
