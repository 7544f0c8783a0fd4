# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
JOBS       ?= $(shell nproc)
ARGS       ?=
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench bench-peers asan fuzz resources clean

all: build

deps:
	@scripts/install-deps.sh build

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/quorvel ]; then $(BUILD)/quorvel $(ARGS); else $(BUILD)/quorvel_bench; fi

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

bench: build
	@$(BUILD)/quorvel_bench

# The numpy script a user would write instead (bench/peers/), against the batch job, on two generated pairs.
bench-peers: build
	@scripts/install-deps.sh peers
	@scripts/bench-peers.sh $(BUILD) bench/peers

# AddressSanitizer and UndefinedBehaviorSanitizer build of everything, then every test.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="-DQUORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer targets under the sanitizers, each for FUZZ_SECONDS.
fuzz:
	@scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUORVEL_FUZZ=ON -DQUORVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# Regenerates the sample maps and the donate picture in src/ui/resources.
resources: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DQUORVEL_TOOLS=ON >/dev/null
	@cmake --build $(BUILD) --target quorvel_resources
	@$(BUILD)/quorvel_resources src/ui/resources

clean:
	rm -rf build build-asan build-fuzz
