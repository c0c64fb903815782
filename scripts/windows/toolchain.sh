#!/usr/bin/env bash
# Makes the Windows tool chain of the windows preset: Debian's MinGW-w64 cross compiler, Wine,
# and in a cache folder (ZORVO_WINDOWS_SDK, default ~/.cache/zorvo-client/windows-sdk) Qt 6.4.2
# and GoogleTest built for x86_64-w64-mingw32, plus links to Debian's header-only asio and
# nlohmann/json.
#
# Qt comes from the prebuilt archive ../shared/windows-sdk/qt-6.4.2-mingw-x86_64.tar.xz beside
# the repository when it is there and its .sha256 matches, otherwise from Debian's qt6-base
# source package (about an hour on two cores). --from-source skips the archive.
#
# Does nothing when the cache is complete (its stamp file exists).
# Exit status: 0 when the cache is complete, 1 on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
recipe=$repo/scripts/windows

from_source=0
check=0
for arg in "$@"; do
  case $arg in
    --from-source) from_source=1 ;;
    # Exit 0 when the tool chain is at hand (cached, or the archive is there to unpack).
    --check) check=1 ;;
    *) echo "windows-toolchain: unknown option: $arg" >&2; exit 1 ;;
  esac
done

sdk=${ZORVO_WINDOWS_SDK:-$HOME/.cache/zorvo-client/windows-sdk}
stamp=$sdk/complete.stamp
qt_version=6.4.2
archive_name=qt-$qt_version-mingw-x86_64.tar.xz
# Beside the repository; for a git worktree, beside the checkout that owns it as well.
archive=$repo/../shared/windows-sdk/$archive_name
common=$(git -C "$repo" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
if [ ! -f "$archive" ] && [ -n "$common" ] && [ -f "$common/../../shared/windows-sdk/$archive_name" ]; then
  archive=$common/../../shared/windows-sdk/$archive_name
fi
start=$SECONDS

say() { echo "windows-toolchain: $*"; }
finish() { say "$1 ($((SECONDS - start)) s)"; }

if [ $check = 1 ]; then
  [ -e "$stamp" ] || { [ $from_source = 0 ] && [ -f "$archive" ] && [ -f "$archive.sha256" ]; }
  exit
fi

if [ -e "$stamp" ]; then
  finish "cache complete in $sdk: nothing to do"
  exit 0
fi

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages, installed only when missing (xdotool, unzip, Xvfb and ImageMagick for the
# end-to-end checks).
packages=(g++-mingw-w64-x86-64-posix wine64 nsis zip unzip xdotool xvfb imagemagick python3
  cmake ninja-build qt6-base-dev-tools libasio-dev nlohmann-json3-dev googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q "${missing[@]}"
fi

toolchain=$recipe/mingw-w64-x86_64.cmake
mkdir -p "$(dirname "$sdk")"
# Built beside the cache and moved in at the end: a stopped run leaves no half cache behind.
work=$(mktemp -d "$sdk.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
new=$work/sdk
mkdir -p "$new"

use_archive=0
if [ $from_source = 0 ] && [ -f "$archive" ]; then
  if (cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256"); then
    use_archive=1
  else
    say "$archive does not match its .sha256: building from source instead"
  fi
fi

if [ $use_archive = 1 ]; then
  say "unpacking $archive"
  tar -xJf "$archive" -C "$new"
else
  say "building Qt $qt_version from Debian's qt6-base source package (about an hour on two cores)"
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    say "adding a deb-src entry for Debian's archive"
    as_root tee /etc/apt/sources.list.d/zorvo-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    as_root apt-get update -q
  fi
  dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q '^install ok installed' ||
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q dpkg-dev
  (cd "$work" && apt-get source -q "qt6-base=$qt_version+dfsg-*" 2>&1 ||
    apt-get source -q qt6-base)
  src=$(find "$work" -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)
  [ -n "$src" ] || { say "apt-get source gave no qt6-base-$qt_version folder"; exit 1; }
  say "patching $src"
  patch -d "$src" -p1 <"$recipe/qt-windows-plugin-directwrite-needs-direct2d.patch"
  say "configuring Qt"
  SRC=$src BUILD=$work/qt-build PREFIX=$new/qt TOOLCHAIN=$toolchain \
    ZORVO_WINDOWS_SDK=$new sh "$recipe/configure-qt.sh"
  say "building Qt"
  nice cmake --build "$work/qt-build" -j "$(nproc)"
  cmake --install "$work/qt-build"

  say "building GoogleTest from /usr/src/googletest"
  ZORVO_WINDOWS_SDK=$new cmake -G Ninja -S /usr/src/googletest -B "$work/gtest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$new/gtest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  nice cmake --build "$work/gtest-build" -j "$(nproc)"
  cmake --install "$work/gtest-build"
fi

# Debian's header-only libraries, seen by the cross compiler without the rest of /usr/include.
mkdir -p "$new/headers/include" "$new/headers/share/cmake"
ln -s /usr/include/asio.hpp /usr/include/asio /usr/include/nlohmann "$new/headers/include/"
ln -s /usr/share/cmake/nlohmann_json "$new/headers/share/cmake/"

for need in qt/lib/cmake/Qt6/Qt6Config.cmake qt/bin/Qt6Core.dll qt/plugins/platforms/qoffscreen.dll \
  gtest/lib/cmake/GTest/GTestConfig.cmake; do
  [ -e "$new/$need" ] || { say "the new cache lacks $need"; exit 1; }
done
if [ $use_archive = 1 ]; then echo "archive $archive_name" >"$new/complete.stamp"
else echo "source qt6-base $qt_version" >"$new/complete.stamp"; fi

rm -rf "$sdk"
mv "$new" "$sdk"
finish "cache complete in $sdk"
