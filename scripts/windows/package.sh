#!/usr/bin/env bash
# Makes the Windows packages from a configured Windows build folder (default build/windows):
# a portable zip and a per-user installer (NSIS), both in <build>/packages.
#
#   bash scripts/windows/package.sh [BUILD_DIR]
#
# Needs makensis (Debian package nsis). Builds what the packages hold when it is not built yet.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
packages=$build/packages

if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "windows-package: $build is not a configured build folder (cmake --preset windows first)" >&2
    exit 1
fi
if ! command -v makensis >/dev/null; then
    echo "windows-package: makensis is missing (apt-get install nsis)" >&2
    exit 1
fi

start=$(date +%s%N)
cmake --build "$build" --target ZorvoClient zorvo-send print-agent-sim
# CPack keeps its staging tree below the output folder; only the packages stay.
rm -rf "$packages"
(cd "$build" && cpack -G "ZIP;NSIS" -B "$packages" >/dev/null)
rm -rf "$packages/_CPack_Packages"
end=$(date +%s%N)

for package in "$packages"/*.zip "$packages"/*.exe; do
    [ -f "$package" ] || { echo "windows-package: no package was made in $packages" >&2; exit 1; }
    printf '%s\t%s\n' "$(du -h "$package" | cut -f1)" "$package"
done
awk -v ns=$((end - start)) 'BEGIN { printf "windows-package: %.1f s\n", ns / 1e9 }'
