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
PREFIX   ?= /usr/local
DESTDIR  ?=

# Extra ctest options for `make test` (e.g. -L unit).
CTEST_FLAGS ?=
# What installs missing packages before a build: nothing inside the aarch64
# root, which has its own (see below).
DEPS ?= scripts/install-deps

.PHONY: all deps build test run bench fuzz-smoke install uninstall bundle deb clean \
        aarch64-root build-aarch64 test-aarch64 bundle-aarch64 deb-aarch64

all: build

deps:
	@$(DEPS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900 $(CTEST_FLAGS)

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

# The bundle under $(PREFIX)/lib/korvane-desktop, $(PREFIX)/bin/korvane-desktop
# linking into it, the desktop entry, icons and AppStream metadata under
# $(PREFIX)/share; then the desktop caches of $(PREFIX) itself are refreshed
# (not with DESTDIR: a packager's staging). No user's default handler is set.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -n "$(DESTDIR)" ]; then echo "install: DESTDIR is set: desktop caches left to the package"; \
	else scripts/desktop-register "$(PREFIX)"; fi

# Removes exactly what `make install` recorded in $(BUILD)/install_manifest.txt,
# saying what it removed, then refreshes that prefix's desktop caches.
uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall-manifest "$(BUILD)/install_manifest.txt"

# The bundle directory as users download it (stripped, with its marker):
# $(BUILD)/bundle/korvane-desktop, what tools/korvane-release packs; its
# binaries' debug information beside it, in the same layout, in
# $(BUILD)/bundle/korvane-desktop-debug (copied into a bundle, gdb finds it).
# Quoted: $(abspath) holds the checkout's path, which may have spaces.
bundle: build
	rm -rf "$(BUILD)/bundle"
	for c in bundle bundle_debug bundle_desktop bundle_marker; do \
	  DESTDIR= cmake --install "$(BUILD)" --prefix "$(abspath $(BUILD))/bundle/stage" --component $$c || exit 1; \
	  rm -f "$(BUILD)/install_manifest_$$c.txt"; done
	mv "$(BUILD)/bundle/stage/lib/korvane-desktop" "$(BUILD)/bundle/korvane-desktop"
	rm -rf "$(BUILD)/bundle/stage"
	cd "$(BUILD)/bundle" && for d in .debug modules/.debug; do \
	  mkdir -p "korvane-desktop-debug/$$(dirname $$d)" && mv "korvane-desktop/$$d" "korvane-desktop-debug/$$d" || exit 1; done
	@echo "bundle: $(BUILD)/bundle/korvane-desktop (debug information: $(BUILD)/bundle/korvane-desktop-debug)"

# The Debian package, in $(BUILD)/dist/.
deb: build
	cpack -G DEB --config "$(BUILD)/CPackConfig.cmake" -B "$(abspath $(BUILD))/dist"

# ---- 64-bit ARM, built and tested on this x86-64 machine --------------------
# Cross-built in a Debian multiarch root kept outside the tree
# (scripts/aarch64-root; $$KORVANE_AARCH64_CACHE, default
# /var/cache/korvane-aarch64), made on first use; every aarch64 program the
# tests start runs under qemu-user. The same targets as above, in
# $(AARCH64_BUILD).
AARCH64_BUILD ?= build-aarch64
# Emulated, every program is several times slower: the tests' time limits and
# the harnesses' waits are stretched by this factor.
AARCH64_TIME_SCALE ?= 8
AARCH64_MAKE = scripts/aarch64-root run $(MAKE) BUILD=$(AARCH64_BUILD) JOBS=$(JOBS) DEPS=true \
  CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DKORVANE_TEST_TIME_SCALE=$(AARCH64_TIME_SCALE) $(CMAKE_FLAGS)"

aarch64-root:
	@scripts/install-deps --aarch64
	@scripts/aarch64-root setup

build-aarch64: aarch64-root
	$(AARCH64_MAKE) build

# WebKit's sandbox cannot run under qemu-user (its seccomp filter for aarch64
# meets the emulator's own x86-64 system calls): it is switched off for these
# tests only; tests labelled qemu-user-* cannot hold under user-mode
# emulation and are left out here (see docs/building.md).
test-aarch64: aarch64-root
	$(AARCH64_MAKE) test CTEST_FLAGS="-LE '^qemu-user' $(CTEST_FLAGS)" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

bundle-aarch64: aarch64-root
	$(AARCH64_MAKE) bundle

deb-aarch64: aarch64-root
	$(AARCH64_MAKE) deb

clean:
	rm -rf $(BUILD) build-fuzz $(AARCH64_BUILD)
