# Front door of the build. `make demo` runs the main job, `make test` the tests.
BUILD     ?= build
TEST_DIR  ?= $(BUILD)/asan
TSAN_DIR  ?= $(BUILD)/tsan
# Test programs whose cases run threads against each other: run again under ThreadSanitizer.
TSAN_TESTS := npruntimesdk_test scripted_browser_test diagnostics_test foundation_test notify_test \
              zerod25od_test dom_test
empty :=
space := $(empty) $(empty)
BENCH_DIR ?= $(BUILD)/release
# libFuzzer targets: `make fuzz` runs each for FUZZ_SECONDS; `make test` for FUZZ_SMOKE_SECONDS.
FUZZ_DIR  ?= $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 2
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G "Unix Makefiles"
# The compiler cache is shared by every checkout of the tree on this machine.
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE  ?= 20G

.PHONY: all deps install test demo bench vectors fuzz fuzz-build clean format windows windows-deps \
	test-windows windows32-deps test-windows32 host-tools

all: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEROD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/ensure-deps.sh

# The tools, the product directory and the page host below PREFIX (relocatable: no path of the
# build inside; move the tree anywhere).
PREFIX ?= /usr/local
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

test: deps
	scripts/ensure-npm-modules.sh tools/zerod25od-page zerod25od-page
	scripts/ensure-npm-modules.sh testing/browsers "browser harness"
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZEROD_SANITIZE=ON -DZEROD_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZEROD_TSAN=ON -DZEROD_TESTS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^($(subst $(space),|,$(TSAN_TESTS)))$$'
	$(MAKE) --no-print-directory fuzz-build
	scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SMOKE_SECONDS)

fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZEROD_FUZZ=ON -DZEROD_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Windows: the 32-bit product cross-built into $(WIN_DIR); the x86-64 test build run under wine64
# and the i686 test build under 32-bit Wine (through QEMU), each in a fresh prefix. The test
# programs run one at a time: they share the prefix's user log, and Wine does not keep the
# appends of different processes whole (records of one are lost under another's).
WIN_DIR        ?= $(BUILD)/windows
WIN_BUILD_DIR  ?= $(BUILD)/windows-i686
WIN_TEST_DIR   ?= $(BUILD)/windows-test
WIN32_TEST_DIR ?= $(BUILD)/windows-test32
WIN_PREFIX     ?= $(abspath $(BUILD))/wineprefix
WIN32_PREFIX   ?= $(abspath $(BUILD))/wineprefix32
WINE_ENV       := ZEROD_WINEPREFIX=$(WIN_PREFIX)
WINE32_ENV     := ZEROD_WINE32_PREFIX=$(WIN32_PREFIX) ZEROD_WINE32_DIR=$(abspath $(BUILD))/wine32
# The POSIX tools the Windows tests use on their server side (key, policy files, decryption,
# the registry of the browser tests' installation), from $(BUILD).
HOST_TOOLS     := zerod25od-e2e zerod25od-policy zerod25od-reg
HOST_TOOLS_DIR := $(abspath $(BUILD))/bin

windows-deps:
	@scripts/ensure-deps.sh scripts/packages-windows.txt

windows32-deps: windows-deps
	@scripts/ensure-deps.sh scripts/packages-windows32.txt

host-tools: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_GEN) \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEROD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target $(HOST_TOOLS)

windows: windows-deps
	cmake -S . -B $(WIN_BUILD_DIR) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
		-DCMAKE_BUILD_TYPE=Release -DZEROD_TESTS=OFF -DZEROD_PRODUCT_DIR=$(abspath $(WIN_DIR))
	cmake --build $(WIN_BUILD_DIR) -j $(JOBS)
	scripts/check-windows-product.sh $(WIN_DIR)

test-windows: windows-deps host-tools
	scripts/ensure-npm-modules.sh tools/zerod25od-page zerod25od-page
	cmake -S . -B $(WIN_TEST_DIR) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Debug -DZEROD_TESTS=ON -DZEROD_WERROR=ON -DZEROD_HOST_TOOLS_DIR=$(HOST_TOOLS_DIR)
	cmake --build $(WIN_TEST_DIR) -j $(JOBS)
	rm -rf $(WIN_PREFIX)
	$(WINE_ENV) scripts/wine-run.sh wineboot --init
	$(WINE_ENV) scripts/wine-run.sh --server-wait
	cd $(WIN_TEST_DIR) && $(WINE_ENV) ctest --output-on-failure --timeout 300; \
		status=$$?; $(WINE_ENV) $(CURDIR)/scripts/wine-run.sh --server-kill; exit $$status

# The host test and the native-messaging host's test drive the product of `make windows`
# ($(WIN_DIR)), the files that ship; the latter's driver is Node with jsdom pages (the page
# host's modules), and its end-to-end case runs headless Chromium (the browser tests' modules).
test-windows32: windows32-deps host-tools windows
	scripts/ensure-npm-modules.sh tools/zerod25od-page zerod25od-page
	scripts/ensure-npm-modules.sh testing/browsers "browser harness"
	cmake -S . -B $(WIN32_TEST_DIR) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
		-DCMAKE_BUILD_TYPE=Debug -DZEROD_TESTS=ON -DZEROD_WERROR=ON -DZEROD_HOST_TOOLS_DIR=$(HOST_TOOLS_DIR) \
		-DZEROD_HOST_PRODUCT_DIR=$(abspath $(WIN_DIR))
	cmake --build $(WIN32_TEST_DIR) -j $(JOBS)
	$(WINE32_ENV) scripts/wine32-run.sh --init
	cd $(WIN32_TEST_DIR) && $(WINE32_ENV) ctest --output-on-failure --timeout 900; \
		status=$$?; $(WINE32_ENV) $(CURDIR)/scripts/wine32-run.sh --server-kill; exit $$status

# The demo runs in the scripted browser, which comes with the test fixtures (ZEROD_TESTS=ON).
demo: all
	scripts/ensure-npm-modules.sh tools/zerod25od-page zerod25od-page
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEROD_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target zerod25od-demo
	scripts/demo.sh $(BUILD)
	@echo; echo "== the login page (E2E) in the page host; the server decrypts what it posts"
	examples/run.sh $(BUILD) login.html --type user=alice --type 'password=s3cret 비밀' --click send
	@echo; echo "== the login page in headless Chromium, with the zerod25od extension and zerod25od-host"
	scripts/ensure-npm-modules.sh testing/browsers "browser harness"
	node scripts/browser-demo.js $(BUILD)

bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZEROD_TESTS=OFF -DZEROD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/bench.sh $(BENCH_DIR)

# The server kits' shared test vectors, made by the plug-in's own encryption code.
vectors: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEROD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target zerod25od-e2e
	$(BUILD)/bin/zerod25od-e2e vectors --out server/vectors.json

format:
	find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format -i

clean:
	rm -rf $(BUILD)
