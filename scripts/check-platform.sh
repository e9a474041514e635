#!/usr/bin/env bash
# Fails when an operating-system call or header appears in src/ outside the platform backends
# (src/platform/*_linux.cpp, *_windows.cpp), the window backends (src/shell/*_linux.cpp: GTK;
# src/shell/*_windows.cpp: Win32 and WebView2) and the system HTTPS client (src/http/client_windows.cpp
# and its src/http/winhttp_*_windows helpers: WinHTTP), or when a file path is joined with a literal "/" instead of platform::joinPath.
# refservice/ is a Linux-only test peer and is not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.hpp' 'src/*.in' |
  grep -Ev '^src/platform/.*_(linux|windows)\.cpp$|^src/shell/.*_(linux|windows)\.(cpp|hpp)$|^src/http/(client|winhttp_[a-z_]+)_windows\.(cpp|hpp)$' ||
    true)
[ ${#files[@]} -gt 0 ] || { echo "check-platform: no sources found" >&2; exit 1; }

# Headers and calls that belong to the platform layer.
os_calls=(
  '#include *<(unistd|fcntl|spawn|dlfcn|signal|poll|netdb|dirent|pwd|windows|winsock2|ws2tcpip)\.h>'
  '#include *<(sys|arpa|netinet|linux)/'
  '#include *<csignal>'
  '\b(pread|pwrite|gmtime_r|localtime_r|gmtime_s|localtime_s|timegm|strerror_r|readlink|getrandom|dlopen|dlsym|posix_spawnp?|waitpid|fsync|pause|umask)\('
  '\bst_mtim\b|\bS_IS(REG|DIR)\b|\bSIG(PIPE|XFSZ)\b|\bO_CLOEXEC\b|\bEINTR\b'
  '(^|[^[:alnum:]_])::(open|close|read|write|unlink|mkdir|rename|stat|fstat|shutdown)\('
  '"/proc/'
  '\bstd::(signal|strftime)\('
)
# File paths joined by hand (URLs in src/http and "http://" addresses are not file paths).
path_join='(\+ *"/|"/" *\+|\+ *'"'"'/'"'"')'

status=0
for pattern in "${os_calls[@]}"; do
  if grep -nE "$pattern" "${files[@]}"; then
    status=1
  fi
done
mapfile -t path_files < <(printf '%s\n' "${files[@]}" | grep -v '^src/http/')
if grep -nE "$path_join" "${path_files[@]}" | grep -v 'http://'; then
  status=1
fi
if [ $status -ne 0 ]; then
  echo "check-platform: the lines above belong behind src/platform (a header plus *_linux.cpp / *_windows.cpp)" >&2
  exit 1
fi
echo "check-platform: no operating-system call outside src/platform"
