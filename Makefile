# Set-up, build and checks. `make run` and `make test` are all a fresh machine needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON
SANITIZE_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 25

# `make install`: where to install (PREFIX), and a staging root (DESTDIR).
PREFIX ?= /usr/local
DESTDIR ?=
# `make deb`: the package is built by dpkg-buildpackage in the old build root,
# under $(DEB_BUILD_DIR)/package, from the files git tracks
# (packaging/make-source.sh: the version is the release's at the commit of its
# changelog entry, else a snapshot version computed from the commit), and
# copied into $(BUILD_DIR). The time written into it is the commit's, so that
# every build of one commit gives the same bytes.
DEB_BUILD_DIR ?= build-deb

.PHONY: all deps build programs run demo test test-sanitized fuzz bench install deb reproducible clean

all: build

# The Debian packages the build needs: apt-get runs only when one is missing.
deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The two programs alone, without the tests (`make build` and `make test`
# build those).
programs: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target loadscope runlift

# One sample and the process memory table on the machine as it is: files are
# written only into /etc/orvanesuite/ where that directory exists. runlift is
# never run here: it upgrades the machine's PHP runtime.
run: programs
	$(BUILD_DIR)/bin/loadscope -run
	$(BUILD_DIR)/bin/loadscope -ps

# The daemon for half a minute in a throwaway root: its samples, the files
# the web interface reads and the process table; nothing of the machine changes.
demo: build
	scripts/demo.sh $(BUILD_DIR)

# The package tests install what `make deb` has just built: with dpkg on the
# host's system and in the old build root (a Debian 11 system) that built it,
# and under a real systemd booted in a container. lintian checks the package.
# The unit's sandbox rating is printed after the tests, then the packages are
# built a second time another way and compared byte for byte (reproducible).
test: build deb
	@scripts/install-deps.sh lintian libgcrypt20-dev
	rm -f $(BUILD_DIR)/loadscope-unit-security*.txt
	cd $(BUILD_DIR) && ORVANE_DEB=$$(ls "$(abspath $(BUILD_DIR))"/orvane-tools_*.deb) \
	  ../scripts/old-root.sh hold ctest --output-on-failure -j $(JOBS) --timeout 600
	@cat $(BUILD_DIR)/loadscope-unit-security.txt 2>/dev/null || echo "loadscope.service sandbox: not rated (systemd-analyze missing)"
	@cat $(BUILD_DIR)/loadscope-unit-security-booted.txt $(BUILD_DIR)/loadscope-unit-security-debian11.txt 2>/dev/null || \
	  echo "loadscope.service sandbox under a booted systemd: not rated (the systemd tests were skipped)"
	scripts/reproducible.sh $(DEB_BUILD_DIR) $(JOBS)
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

# The fault tests (suites Fault*) in their full form: hundreds of kills,
# minutes-long runs against stalling servers. Prints what each tried and lost.
.PHONY: stress
stress: build
	rm -f "$(abspath $(BUILD_DIR))/fault-summary.txt"
	cd $(BUILD_DIR) && FAULT_STRESS=1 FAULT_SUMMARY="$(abspath $(BUILD_DIR))/fault-summary.txt" \
		ctest --output-on-failure -j $(JOBS) --timeout 1800 -R '^Fault'; \
		status=$$?; echo "fault kind | tried | lost | details"; cat fault-summary.txt; exit $$status

# The hunt for tests that depend on the machine's speed: the whole suite of
# both builds, again and again, on HUNT_CORES cores (2) that stress-ng keeps
# busy (scripts/hunt-flaky.sh lists every HUNT_ setting). HUNT_PACKAGE=1 also
# builds the package and runs the package and systemd tests.
.PHONY: hunt
HUNT_PACKAGE ?=
hunt: build
	@scripts/install-deps.sh stress-ng
	cmake -S . -B $(SANITIZE_BUILD_DIR) $(CMAKE_FLAGS) -DSANITIZE=ON
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	$(if $(HUNT_PACKAGE),$(MAKE) --no-print-directory deb JOBS=$(JOBS))
	HUNT_BUILDS="$${HUNT_BUILDS:-$(BUILD_DIR) $(SANITIZE_BUILD_DIR)}" \
	  $(if $(HUNT_PACKAGE),ORVANE_DEB="$$(ls "$(abspath $(BUILD_DIR))"/orvane-tools_*.deb)" \
	  scripts/old-root.sh hold) scripts/hunt-flaky.sh

# The benchmarks run the package's programs: the drivers are built in the old
# build root beside them ($(DEB_BUILD_DIR)).
bench: deb
	@scripts/install-deps.sh time curl
	scripts/old-root.sh run . $(DEB_BUILD_DIR) /src/packaging/build-in-old-root.sh $(JOBS) all $(CMAKE_FLAGS)
	bench/run.sh $(DEB_BUILD_DIR)

# Both programs into $(PREFIX)/sbin with their manual pages; the unit goes to
# /lib/systemd/system and the logrotate file to /etc/logrotate.d (under
# DESTDIR), where systemd and logrotate read them, whatever the prefix.
install: build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR)

# The package that ships to appliances and its debug symbol package, built by
# dpkg-buildpackage from debian/ in the old build root (a Debian 11 system kept
# under /var/cache, scripts/old-root.sh) so that it runs on Debian 10 and
# later, then checked (packaging/check-deb.sh): contents and modes, debug
# symbols, portability, hardening, copyright, and no (L)GPL library linked
# statically.
deb:
	@scripts/install-deps.sh debootstrap dpkg-dev file binutils git
	rm -rf $(DEB_BUILD_DIR)/package
	packaging/make-source.sh . $(DEB_BUILD_DIR)/package
	scripts/old-root.sh run . $(DEB_BUILD_DIR) /src/packaging/build-in-old-root.sh $(JOBS) package
	packaging/check-static-copyleft.sh $(DEB_BUILD_DIR)/package/orvane-tools-*/obj-*/bin/loadscope \
	  $(DEB_BUILD_DIR)/package/orvane-tools-*/obj-*/bin/runlift
	packaging/check-deb.sh $(DEB_BUILD_DIR)/package/orvane-tools_*.deb $(DEB_BUILD_DIR)/package/orvane-tools-dbgsym_*.deb
	mkdir -p $(BUILD_DIR)
	rm -f $(BUILD_DIR)/orvane-tools_* $(BUILD_DIR)/orvane-tools-dbgsym_*
	cp $(DEB_BUILD_DIR)/package/orvane-tools*_* $(BUILD_DIR)/

# The packages built again from the source package (.dsc) `make deb` made, in
# another directory, under umask 002, in another time zone and later, must have
# the same bytes as the ones `make deb` built (scripts/reproducible.sh).
reproducible: deb
	scripts/reproducible.sh $(DEB_BUILD_DIR) $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(DEB_BUILD_DIR) $(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR)
