# The two commands: `make run` and `make test`. The rest serves them.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=
# What `make run` needs: the launcher, whose build brings the app it starts
# (korvane-desktop-app); the demo studio is Python.
RUN_TARGETS := korvane-desktop

# No "Entering directory" lines, here or from the makes that cmake --build
# runs below (make passes MAKEFLAGS to its commands' environment).
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test run bench fuzz-smoke install clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run-demo $(BUILD)

bench:
	@scripts/install-deps --bench
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target all
	scripts/run-benchmarks $(BUILD)

# Every fuzz target for 60 s under ASan and UBSan, in a clang build of its own.
fuzz-smoke: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	scripts/fuzz-smoke build-fuzz 60

install: build
	cmake --install $(BUILD)
	-update-desktop-database -q 2>/dev/null || true
	-xdg-mime default korvane-desktop.desktop x-scheme-handler/korvane 2>/dev/null || true

clean:
	rm -rf $(BUILD) build-fuzz
