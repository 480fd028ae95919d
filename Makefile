# Front door of the build. `make demo` runs the main job, `make test` the tests.
BUILD     ?= build
TEST_DIR  ?= $(BUILD)/asan
TSAN_DIR  ?= $(BUILD)/tsan
# Test programs whose cases run threads against each other: run again under ThreadSanitizer.
TSAN_TESTS := npruntimesdk_test scripted_browser_test diagnostics_test foundation_test
empty :=
space := $(empty) $(empty)
BENCH_DIR ?= $(BUILD)/release
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G "Unix Makefiles"

.PHONY: all deps test demo bench clean format

all: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEROD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/ensure-deps.sh

test: deps
	tools/zerod25od-page/ensure-modules.sh
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZEROD_SANITIZE=ON -DZEROD_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZEROD_TSAN=ON -DZEROD_TESTS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^($(subst $(space),|,$(TSAN_TESTS)))$$'

demo: all
	tools/zerod25od-page/ensure-modules.sh
	scripts/demo.sh $(BUILD)
	@echo; echo "== the login page (E2E) in the page host; the server decrypts what it posts"
	examples/run.sh $(BUILD) login.html --type user=alice --type 'password=s3cret 비밀' --click send

bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZEROD_TESTS=OFF -DZEROD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/bench.sh $(BENCH_DIR)

format:
	find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format -i

clean:
	rm -rf $(BUILD)
