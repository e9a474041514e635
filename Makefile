# The front door: make run, make test. Everything else is reached from here.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CMAKE_FLAGS given (even empty) configure the build with exactly those; not given, the build folder keeps
# the flags it was last configured with.
KEEP_FLAGS = $(if $(filter undefined,$(origin CMAKE_FLAGS)),--keep)
# ccache hits across clones of this tree (CI's clean clone, a worktree, a copy elsewhere): paths inside the
# tree are hashed relative to it, and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
APT_PACKAGES = build-essential cmake ninja-build pkg-config clang-14 clang-format libclang-rt-14-dev \
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libgtest-dev libmp3lame-dev \
  libwebkit2gtk-4.1-dev gstreamer1.0-plugins-good gstreamer1.0-libav \
  libssl-dev locales chromium xvfb openbox xdotool x11-utils imagemagick tesseract-ocr nginx-light wrk curl \
  mpg123 python3 python3-mutagen eyed3 python3-gi gir1.2-atspi-2.0 at-spi2-core dbus g++-mingw-w64-x86-64-posix wine64 googletest ccache \
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin wixl msitools libfuse3-dev fuse3

.PHONY: deps build windows package package-deb package-windows run test test-unit test-scripts test-cli \
  test-window test-windows test-package test-e2e test-sanitizers test-reliability test-powercut format format-check \
  check-platform bench clean fuzz fresh-check

deps:
	@./scripts/deps.sh $(APT_PACKAGES)

# Configuring needs the packages first (a fresh machine has no Boost yet). The script runs CMake again
# whenever CMAKE_FLAGS differ from those the folder was configured with, and nothing when they match.
$(BUILD)/build.ninja: deps
	@./scripts/configure.sh $(KEEP_FLAGS) $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# What `make run` runs: the program and the reference service. The test suites are left for `make test`.
RUN_TARGETS = veltrino veltrino-service
build_targets = cmake --build $(BUILD) -j $(JOBS) --target $(1)

# The Windows x86-64 build, cross-compiled with MinGW-w64; its suites run under Wine (scripts/wine.sh).
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS ?= $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
$(WINDOWS_BUILD)/build.ninja:
	cmake -G Ninja -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVELTRINO_GUI=OFF \
	  -DVT_TLS_PEER=$(abspath $(BUILD))/tests/tls_peer $(WINDOWS_CMAKE_FLAGS)

windows: $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windows_suites

# What users install: build/packages/veltrino_VERSION_ARCH.deb from a release build in a folder of its own
# (scripts/build-release.sh says why; RELEASE_CMAKE_FLAGS adds to it, for example the service's address),
# and the MSI installer and the portable zip in build-windows/packages from the Windows build.
RELEASE_BUILD ?= build-release
RELEASE_CMAKE_FLAGS ?=
package: package-deb package-windows

package-deb: deps
	@./scripts/build-release.sh $(RELEASE_BUILD) $(RELEASE_CMAKE_FLAGS)
	@./scripts/package-deb.sh $(RELEASE_BUILD) $(BUILD)/packages

package-windows: deps $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target veltrino
	@./scripts/package-windows.sh $(WINDOWS_BUILD) $(WINDOWS_BUILD)/packages

run: $(BUILD)/build.ninja
	$(call build_targets,$(RUN_TARGETS))
	@./scripts/run.sh $(BUILD)

test: deps build format-check check-platform
	@./scripts/test.sh $(BUILD)

# One part of `make test` at a time, each building only what its stages need (scripts/test.sh defines
# the stages; the README says which to run for which change).
test-unit: $(BUILD)/build.ninja
	$(call build_targets,unit_suites)
	@./scripts/test.sh $(BUILD) unit

test-cli test-window test-e2e test-reliability: $(BUILD)/build.ninja
	$(call build_targets,$(RUN_TARGETS))
	@./scripts/test.sh $(BUILD) $(@:test-%=%)

test-powercut: $(BUILD)/build.ninja
	$(call build_targets,$(RUN_TARGETS) powercut_fs)
	@./scripts/test.sh $(BUILD) powercut

# The Windows build and its suites under Wine, which reach the Linux build's reference service and tls_peer.
test-windows: $(BUILD)/build.ninja
	$(call build_targets,veltrino-service tls_peer)
	@./scripts/test.sh $(BUILD) windows

# make package, then the packages' checks; the Wine test reaches the Linux build's reference service.
test-package: $(BUILD)/build.ninja
	$(call build_targets,veltrino-service)
	@./scripts/test.sh $(BUILD) package

test-scripts: deps
	@./scripts/test.sh $(BUILD) scripts

test-sanitizers: deps
	@./scripts/test.sh $(BUILD) sanitizers

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

# No operating-system call outside src/platform's backends (and the GTK window backend).
check-platform:
	@./scripts/check-platform.sh

# Each libFuzzer target for FUZZ_SECONDS (crashes become regression inputs in fuzz/regressions/).
FUZZ_SECONDS ?= 60
fuzz: deps
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

bench: deps build
	@./scripts/bench.sh $(BUILD)

# A clean Debian root made from this machine's apt sources, a clone of the committed HEAD in it, and there
# `make run` as a new user meets it (FRESH_FULL=1: `make test` too). Downloads a whole system; not part
# of `make test`. See scripts/fresh-check.sh.
FRESH_CHECK_PACKAGES = mmdebstrap slirp4netns
fresh-check:
	@./scripts/deps.sh $(FRESH_CHECK_PACKAGES)
	@./scripts/fresh-check.sh

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(RELEASE_BUILD)
