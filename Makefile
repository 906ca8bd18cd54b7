# One-step set-up, build and test on a fresh Debian machine.
#   make test   installs what is missing, builds both engine libraries with
#               AddressSanitizer and UndefinedBehaviorSanitizer, runs every test
#   make demo   builds in release mode and runs the example review process
#   make build  builds without testing
#   make bench  builds in release mode and runs the benchmarks
#   make bench-count  only the counts per exported call, for both libraries (part of make bench)
#   make fuzz   builds the fuzz targets of the readers of outside text with clang and
#               runs each for FUZZ_RUNS inputs, or FUZZ_TIME seconds when given and
#               those run out first (FUZZ_TARGETS: some of them only)

PACKAGES := cmake g++ make pkg-config ccache libsqlite3-dev libgtest-dev libgmock-dev \
            libbenchmark-dev libgsoap-dev gsoap libxml2-dev
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
BUILD    := build
RELEASE  := build/release
FUZZ     := build/fuzz
FUZZ_RUNS ?= 1000000
FUZZ_TIME ?=
FUZZ_TARGETS ?=
# libstdc++'s std::source_location, which the engine uses, needs clang 15 or later.
FUZZ_CLANG := 16

.PHONY: all deps configure configure-release build test demo bench fuzz clean
.PHONY: bench-count
all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# Configured on every run, not only when the cache is missing: a build tree that was
# set up by hand without the sanitizers must not let `make test` pass unchecked.
# Re-configuring an unchanged tree costs a second and rebuilds nothing.
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DWF_SANITIZE=ON -DWF_TESTS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

configure-release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DWF_SANITIZE=OFF -DWF_TESTS=OFF

demo: configure-release
	cmake --build $(RELEASE) -j $(JOBS) --target review_demo
	ZELK_DATA="$${ZELK_DATA:-$(CURDIR)/data}" $(RELEASE)/bin/review_demo

bench: configure-release
	cmake --build $(RELEASE) -j $(JOBS)
	@for b in $(RELEASE)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@$(MAKE) --no-print-directory bench-count

# The counts per exported call (instructions, allocations, statements), which repeat
# exactly where times swing; valgrind is installed for them here only, not by `make test`.
bench-count: configure-release
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) valgrind"
	cmake --build $(RELEASE) -j $(JOBS) --target bench_process bench_process_r9
	@echo "later release (libwfengine):"
	$(RELEASE)/bin/bench_process --count
	@echo "earlier release (libwfengine_r9):"
	$(RELEASE)/bin/bench_process_r9 --count

# Outside `make test`: every reader of outside text meets any bytes, with libFuzzer, both
# sanitizers and the leak check, starting from the tests' own texts; any report, leak,
# hang or broken invariant is a finding, kept under fuzz/findings/ and replayed by the
# tests from then on (tests/fuzz/run_fuzz.sh prints the table of the run).
fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) clang-$(FUZZ_CLANG) libclang-rt-$(FUZZ_CLANG)-dev"
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Debug \
	      -DCMAKE_C_COMPILER=clang-$(FUZZ_CLANG) -DCMAKE_CXX_COMPILER=clang++-$(FUZZ_CLANG) \
	      -DWF_FUZZ=ON -DWF_SANITIZE=OFF -DWF_TESTS=OFF -DWF_BENCHMARKS=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_targets
	sh tests/fuzz/run_fuzz.sh $(FUZZ) "$(FUZZ_RUNS)" "$(FUZZ_TIME)" $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
