# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
JOBS       ?= $(shell nproc)
ARGS       ?=
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all deps configure build run test bench bench-peers asan tsan fuzz resources install package clean

all: build

deps:
	@scripts/install-deps.sh build

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone, not the tests and the benchmark (in a build without the
# window, the benchmark program stands in for it).
run: configure
	@if grep -q '^QUORVEL_GUI:BOOL=OFF' $(BUILD)/CMakeCache.txt; then target=quorvel_bench; else target=quorvel; fi; \
	  cmake --build $(BUILD) -j $(JOBS) --target $$target && $(BUILD)/$$target $(ARGS)

# Everything: the tests, the program they run, and the benchmark program, so
# that a change which breaks the benchmark's build fails here too.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

# Once at each instruction-set level the processor has, each table headed by its level.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quorvel_bench
	@scripts/bench-levels.sh $(BUILD)

# The numpy script a user would write instead (bench/peers/), against the batch job, on two generated pairs.
bench-peers: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quorvel quorvel_bench
	@scripts/install-deps.sh peers
	@scripts/bench-peers.sh $(BUILD) bench/peers

# AddressSanitizer and UndefinedBehaviorSanitizer build of everything, then every test.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="-DQUORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# ThreadSanitizer build of the tests of the threaded code (the PNG writer's
# searches, the combine's and repair's workers, the batch job's overlapped
# steps), run at each instruction-set level the processor has.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DQUORVEL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_imagefiles test_normalmath test_app
	@scripts/run-tsan.sh build-tsan

# libFuzzer targets under the sanitizers, each for FUZZ_SECONDS.
fuzz:
	@scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUORVEL_FUZZ=ON -DQUORVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# The program, its desktop entry, icons and manual page under $(DESTDIR)$(PREFIX).
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quorvel quorvel_docs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package (CPack), built in its own tree with Debian's hardening
# flags; the desktop entry checked by desktop-file-validate and the package by
# lintian, whose errors fail the target.
PACKAGE_BUILD ?= build-package
package:
	@scripts/install-deps.sh build package
	@desktop-file-validate packaging/quorvel.desktop
	@eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	  CFLAGS="$$CFLAGS $$CPPFLAGS" CXXFLAGS="$$CXXFLAGS $$CPPFLAGS" \
	  cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target quorvel quorvel_docs
	@rm -f $(PACKAGE_BUILD)/quorvel_*.deb
	@cd $(PACKAGE_BUILD) && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }; }
	@lintian --info $(PACKAGE_BUILD)/quorvel_*.deb
	@echo "package: $$(ls $(PACKAGE_BUILD)/quorvel_*.deb)"

# Regenerates the sample maps and the donate picture in src/ui/resources, and the
# application icon in packaging/icons.
resources: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DQUORVEL_TOOLS=ON >/dev/null
	@cmake --build $(BUILD) --target quorvel_resources
	@$(BUILD)/quorvel_resources src/ui/resources packaging/icons

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package
