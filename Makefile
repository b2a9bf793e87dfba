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

# The fault tests (suites Fault*) in their full form: hundreds of kills,
# minutes-long runs against stalling servers. Prints what each tried and lost.
.PHONY: stress
stress: build
	rm -f $(abspath $(BUILD_DIR))/fault-summary.txt
	cd $(BUILD_DIR) && FAULT_STRESS=1 FAULT_SUMMARY=$(abspath $(BUILD_DIR))/fault-summary.txt \
		ctest --output-on-failure -j $(JOBS) --timeout 1800 -R '^Fault'; \
		status=$$?; echo "fault kind | tried | lost | details"; cat fault-summary.txt; exit $$status

bench: build
	@scripts/install-deps.sh time curl
	bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
