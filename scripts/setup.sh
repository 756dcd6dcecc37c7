#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all is there.
#   setup.sh           the native build, its tests, sanitizers and benchmarks
#   setup.sh windows   also the MinGW-w64 i686 cross compilers, 32-bit Wine and the source
#                      entries that `apt-get source sqlite3` needs
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev valgrind
  nlohmann-json3-dev
  # The format the tree is held to (scripts/format.sh); its version decides the layout.
  clang-format-14
  # The fuzz targets, the thread-safety analysis and the Windows build's host of the platform
  # compiler's ABI: clang 14 rejects the framework string's out-of-line members constrained by a
  # requires-clause on a class member.
  clang-16 libclang-rt-16-dev
  binutils
)

windows=0
if [ "${1:-}" = windows ]; then
  windows=1
  # tcl generates the SQLite amalgamation; dpkg-dev unpacks the source package.
  # lld and llvm, with clang-16 above, build the host of the platform compiler's ABI
  # (tests/platform_abi_host).
  packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 tcl dpkg-dev
             lld llvm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

need_update=0
if [ $windows -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: enabling the i386 architecture"
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    need_update=1
  fi
  # Source entries mirroring the configured binary ones, so that the SQLite sources come from
  # the same archive (and so the same version) as the native library.
  src_list=/etc/apt/sources.list.d/zd-deb-src.sources
  if [ ! -f "$src_list" ]; then
    echo "setup: adding source entries for the configured Debian sources"
    tmp=$(mktemp)
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
    fi
    if [ -f /etc/apt/sources.list ]; then
      # One-line form: every "deb" line becomes a deb822 deb-src stanza.
      grep -E '^deb ' /etc/apt/sources.list | while read -r _ uri suite components; do
        case "$uri" in \[*) continue ;; esac
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$components"
      done >>"$tmp"
    fi
    "${sudo_cmd[@]}" install -m 644 "$tmp" "$src_list"
    rm -f "$tmp"
    need_update=1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
