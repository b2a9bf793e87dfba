# Set-up, build and checks. `make run` and `make test` are all a fresh machine needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON

.PHONY: all deps build run test bench clean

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

bench: build
	@scripts/install-deps.sh time curl
	bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
