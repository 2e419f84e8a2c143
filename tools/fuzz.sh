#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in build/fuzz and runs each for SECONDS on its seed corpus and
# saved regressions. New inputs go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/crashes/<target>. Exits non-zero when any target finds a crash.
#
# usage: tools/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(archive built_archive decode gzip index locate bundle compressed transcode)
build=build/fuzz
jobs=$(( $(nproc 2>/dev/null || echo 2) < 8 ? $(nproc 2>/dev/null || echo 2) : 8 ))

# Longest input per target: a few dozen archive blocks and a script; the
# choices that build an archive of a few members; a text
# spanning several 1024-byte chunks; a gzip file or text of many of zlib's
# buffers; a saved index of the index target's small archive, or a script of
# writes into it; a path; a bundle file or manifest of a few kilobytes; a
# payload that, repeated, passes a gzip span; a text of many of the vector
# paths' blocks.
declare -A max_len=([archive]=32768 [built_archive]=1024 [decode]=8192 [gzip]=65536 [index]=8192 [locate]=512 [bundle]=8192 [compressed]=16384
                    [transcode]=4096)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DKESTREL_SANITIZE=ON -DKESTREL_WERROR=ON -DKESTREL_BUILD_FUZZ=ON -DKESTREL_BUILD_FUZZ_REPLAY=OFF \
  -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_PLUGINS=ON -DKESTREL_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
executions() { sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1; }

status=0
summary=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  crashes=$build/crashes/$target
  mkdir -p "$corpus" "$crashes"
  inputs=("fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  log=$build/$target.log
  echo "fuzz: $target for ${seconds}s"
  if "$build/fuzz/${target}_fuzzer" "$corpus" "${inputs[@]}" \
       -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    summary+=("$target: $(executions "$log") executions ran clean")
  else
    status=1
    summary+=("$target: CRASH after $(executions "$log") executions; input in $crashes, log in $log")
    tail -40 "$log" >&2
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
