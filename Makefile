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

.PHONY: all deps build test run bench fuzz-smoke install uninstall bundle deb clean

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

clean:
	rm -rf $(BUILD) build-fuzz
