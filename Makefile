# Set-up, build, run, test and benchmark entry points; see README.md.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-plain test-asan test-tsan test-arm64 bench fuzz format format-check clean

deps:
	./scripts/install-deps.sh
	./scripts/fetch-googleapis.sh

# A user's build never makes warnings errors, also where `make test-plain` left the option on
# in the same tree's cache; CMAKE_FLAGS comes after it and can turn it on.
USER_FLAGS = -DWARNINGS_AS_ERRORS=OFF

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(USER_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/depthwell/depthwell $(ARGS)

# Every test tree builds our own code with warnings as errors, to keep it warning-free;
# CMAKE_FLAGS comes after it and can turn that off.
TEST_FLAGS = -DWARNINGS_AS_ERRORS=ON

# Every test: a plain build, an AddressSanitizer+UndefinedBehaviorSanitizer build,
# a ThreadSanitizer build for the tests of concurrent code, and a plain aarch64 cross-build
# run under qemu user-mode emulation.
test: deps
	$(MAKE) test-plain test-asan test-tsan test-arm64

test-plain:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600

test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600 -L tsan

# Installs the cross toolchain, the arm64 libraries and qemu itself (not part of `make deps`).
test-arm64: deps
	./scripts/install-arm64.sh
	cmake -S . -B build-arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-arm64 -j $(JOBS)
	cd build-arm64 && ctest --output-on-failure -j $(JOBS) --timeout 600

# bench_server_load takes about an hour with an earlier tree to compare with.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON $(USER_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	cd build-bench && ctest -L bench -V --timeout 7200

# One minute of libFuzzer on the zsync control-file reader (clang); not part of `make test`.
fuzz: deps
	cmake -S zsync/control/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build build-fuzz -j $(JOBS)
	mkdir -p build-fuzz/corpus
	./build-fuzz/read_control_fuzzer -max_total_time=60 -timeout=10 -close_fd_mask=1 build-fuzz/corpus zsync/control/fuzz/corpus

# Every folder with our code; generated code lives only in build trees.
FORMAT_DIRS = base depthwell fastpng interface realsense_sim testsupport zov zsync bench
FORMAT_FILES = find $(FORMAT_DIRS) -name '*.cc' -o -name '*.h' -o -name '*.hpp'

format:
	$(FORMAT_FILES) | xargs -r clang-format -i

# Fails on any file that `make format` would change (CI runs it).
format-check: deps
	$(FORMAT_FILES) | xargs -r clang-format --dry-run -Werror

clean:
	rm -rf build build-asan build-tsan build-arm64 build-bench build-fuzz
