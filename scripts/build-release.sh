#!/usr/bin/env bash
# Builds the program as the packages carry it, in a build folder of its own ($1): RelWithDebInfo (-O2 -g,
# stripped when packed) with Debian's hardening flags, the window module, no test suites. A folder of
# its own, because the developers' build takes CMAKE_FLAGS (sanitizers, no GUI, another service
# address) that must never reach a package, and giving it the hardening flags would rebuild every
# suite. More CMake flags (for example -DVELTRINO_SERVICE_URL=https://...) follow the folder.
#   scripts/build-release.sh RELEASE_BUILD [CMAKE FLAG...]
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:?usage: build-release.sh RELEASE_BUILD [CMAKE FLAG...]}
shift
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
buildflag() { dpkg-buildflags --get "$1"; }
./scripts/configure.sh "$release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRINO_TESTS=OFF -DVELTRINO_GUI=ON \
  "-DCMAKE_CXX_FLAGS=$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(buildflag LDFLAGS)" "-DCMAKE_MODULE_LINKER_FLAGS=$(buildflag LDFLAGS)" "$@"
cmake --build "$release" -j "${JOBS:-2}" --target veltrino veltrino-gtk
