# Sourced by the packaging scripts: the one version number, CMake's project(VERSION), as the build
# folder recorded it.

fail() {
  echo "package: $*" >&2
  exit 1
}

project_version() { # BUILD
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  [ -n "$version" ] || fail "$1 is not a configured build folder"
  echo "$version"
}
