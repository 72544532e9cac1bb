# Two commands for a newcomer on Debian 12: `make run` and `make test`.
.PHONY: all deps build run test test-tsan test-fuzz fuzz bench windows installer test-windows format clean

JOBS ?= $(shell nproc)

all: build

deps:
	scripts/install-deps.sh

# Release build of the Linux program: build/launcher-service
build:
	@if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || [ ! -f /usr/include/nlohmann/json.hpp ] || [ ! -f /usr/include/xxhash.h ]; then scripts/install-deps.sh; fi
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_TESTS=OFF
	cmake --build build -j $(JOBS)

# Starts the service in a demo sandbox under .run/ (stop it with SIGTERM or Ctrl-C).
run: deps build
	scripts/run-demo.sh

# Sanitizer build with warnings as errors, then every unit and system test through CTest (every
# tool the tests need must be there; skipped tests are named at the end); the unit tests again
# under ThreadSanitizer; then the Windows program, cross-built, with its unit tests and the same
# system tests under Wine.
test:
	scripts/install-deps.sh --windows
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON -DLAUNCHER_WERROR=ON
	cmake --build build-asan -j $(JOBS)
	: >build-asan/test-summary.txt
	cd build-asan && LAUNCHER_REQUIRE_TOOLS=1 LAUNCHER_TEST_SUMMARY=$(CURDIR)/build-asan/test-summary.txt \
		ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS); status=$$?; \
		if [ -s test-summary.txt ]; then echo "Tests skipped:"; sort test-summary.txt; fi; \
		exit $$status
	$(MAKE) test-tsan
	$(MAKE) test-fuzz
	JOBS=$(JOBS) scripts/wine-test.sh build-windows

# The unit tests, built with ThreadSanitizer.
test-tsan:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_TSAN=ON -DLAUNCHER_WERROR=ON
	cmake --build build-tsan -j $(JOBS) --target unit_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L unit

# Every fuzz target for ten seconds from its seeds (clang build in build-fuzz); `make fuzz
# FUZZ_SECONDS=600` for a long run.
test-fuzz:
	scripts/install-deps.sh
	JOBS=$(JOBS) fuzz/run.sh 10

FUZZ_SECONDS ?= 300
fuzz:
	scripts/install-deps.sh
	JOBS=$(JOBS) fuzz/run.sh $(FUZZ_SECONDS)

# The benchmark suite on the release build: one table of the service's figures, each beside its
# reference from the same run (bench/run.sh; BENCH_QUICK=1 for a short check run).
bench: deps build
	bench/run.sh

# Windows program, cross-built with mingw-w64: build-windows/launcher-service.exe
windows:
	scripts/install-deps.sh --windows
	cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-windows -j $(JOBS) --target launcher-service

# The setup program: build-windows/launcher-service-setup.exe (NSIS), from the release exe, signed
# when LAUNCHER_SIGN_PKCS12 is set (see scripts/make-installer.sh and the README).
installer:
	scripts/install-deps.sh --installer
	cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-windows -j $(JOBS) --target launcher-service setup-helper
	scripts/make-installer.sh build-windows

# The Windows program and its tests, run under Wine (fresh prefix per run).
test-windows:
	scripts/install-deps.sh --windows
	JOBS=$(JOBS) scripts/wine-test.sh build-windows

format:
	find src tests bench resources -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-windows build-fuzz
