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

# One sample and the process memory table on the machine as it is: files are
# written only into /etc/orvanesuite/ where that directory exists. runlift is
# never run here: it upgrades the machine's PHP runtime.
run: build
	$(BUILD_DIR)/bin/loadscope -run
	$(BUILD_DIR)/bin/loadscope -ps

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@scripts/install-deps.sh time curl
	bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
