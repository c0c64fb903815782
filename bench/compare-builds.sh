#!/usr/bin/env bash
# bench_delivery of this tree beside the same bench built from an older commit, in one run.
#
#   bash bench/compare-builds.sh [--old COMMIT] [--passes N] [--no-calls] [-- bench options]
#
# The older commit (default 2780cd1, the build before files were claimed) is checked out in a
# temporary worktree beside this one, this tree's bench/ is copied over its own, and only
# bench_delivery is built there. Both benches then run one after the other, `--passes` times
# (default 2), which goes first changing each pass; bench options after `--` go to both
# (default: --cases one,tree,load,big --rounds 5 --messages 300 --big-mib 64: an older build may
# not ride out the agent that resets). Last, with strace, the system calls per file of one tick
# over the small files, ours and the plain loop, for each build: the main thread's calls between
# the bench's two marks, divided by the files.
set -euo pipefail

old=2780cd1
passes=2
calls=1
bench_args=(--cases one,tree,load,big --rounds 5 --messages 300 --big-mib 64)
while [ $# -gt 0 ]; do
  case "$1" in
    --old) old="$2"; shift 2 ;;
    --passes) passes="$2"; shift 2 ;;
    --no-calls) calls=0; shift ;;
    --) shift; bench_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

here=$(git rev-parse --show-toplevel)
cd "$here"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

echo "== building this tree's bench_delivery" >&2
if [ ! -f build/default/build.ninja ]; then
  cmake --preset default -DZORVO_WINDOWS_CHECK=OFF "${launcher[@]}" >&2
fi
cmake --build --preset default --target bench_delivery -j 2 >&2
new_bin="$here/build/default/bench/bench_delivery"

scratch=$(mktemp -d "$(dirname "$here")/.bench-$(basename "$here")-old.XXXXXX")
cleanup() {
  git -C "$here" worktree remove --force "$scratch/src" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
echo "== building $old's bench_delivery in $scratch" >&2
git -C "$here" worktree add --detach "$scratch/src" "$old" >&2
rm -rf "$scratch/src/bench"
cp -r "$here/bench" "$scratch/src/bench"
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVO_WINDOWS_CHECK=OFF "${launcher[@]}" >&2
cmake --build "$scratch/build" --target bench_delivery -j 2 >&2
old_bin="$scratch/build/bench/bench_delivery"
old_name=$(git -C "$here" rev-parse --short "$old")
new_name="$(git -C "$here" rev-parse --short HEAD) (this tree)"

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for pass in $(seq 1 "$passes"); do
  if [ $((pass % 2)) -eq 1 ]; then order=(old new); else order=(new old); fi
  for which in "${order[@]}"; do
    if [ "$which" = old ]; then bin=$old_bin; name=$old_name; else bin=$new_bin; name=$new_name; fi
    echo
    echo "### $name, pass $pass"
    echo
    "$bin" "${bench_args[@]}"
  done
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

[ "$calls" = 1 ] || exit 0
command -v strace >/dev/null || { echo "strace is missing: no system call counts" >&2; exit 0; }
files=2000
# The main thread's calls between the marks, per file, and the five most frequent.
count() {
  local log=$1
  awk -v files="$files" '
    /zorvo-bench-mark-start/ { main = $1; on = 1; next }
    /zorvo-bench-mark-end/ { on = 0; next }
    on && $1 == main && !/resumed>/ && !/^[0-9]+ +(\+\+\+|---)/ {
      name = $2; sub(/\(.*/, "", name); n[name]++; total++
    }
    END {
      printf "%.1f |", total / files
      k = 0
      while (k < 5) {
        best = ""; for (c in n) if (best == "" || n[c] > n[best]) best = c
        if (best == "") break
        printf " %s %.2f", best, n[best] / files; delete n[best]; k++
      }
      printf " |\n"
    }' "$log"
}
echo
echo "| build | side | system calls per file | most frequent, per file |"
echo "|---|---|---:|---|"
for which in old new; do
  if [ "$which" = old ]; then bin=$old_bin; name=$old_name; else bin=$new_bin; name=$new_name; fi
  for side in ours plain; do
    strace -f -qq -o "$scratch/calls.log" "$bin" --calls "$side" --files "$files"
    printf '| %s | %s | %s\n' "$name" "$side" "$(count "$scratch/calls.log")"
  done
done
