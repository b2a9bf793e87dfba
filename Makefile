# Set-up, build and checks. `make run` and `make test` are all a fresh machine needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON
SANITIZE_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 25

.PHONY: all deps build run test test-sanitized fuzz bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@echo "Built $(BUILD_DIR)/bin/loadscope and $(BUILD_DIR)/bin/runlift."
	@echo "loadscope's command line is not built yet; once it is, 'make run' runs"
	@echo "'loadscope -run' (one sample) and 'loadscope -ps' (the process memory table)."

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory test-sanitized

# The same tests built a second time with AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer; any report fails its test.
test-sanitized: deps
	cmake -S . -B $(SANITIZE_BUILD_DIR) $(CMAKE_FLAGS) -DSANITIZE=ON
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	cd $(SANITIZE_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Every libFuzzer target of fuzz/ for FUZZ_SECONDS seconds (clang, with the
# sanitizers); fails on any fault found.
fuzz:
	@scripts/install-deps.sh clang libclang-rt-14-dev
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON -DFUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

bench: build
	@scripts/install-deps.sh time curl
	bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR)
