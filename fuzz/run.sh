#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build directory of their own and runs each
# one for a bounded time, starting from its committed seed corpus. Any difference from the
# reference or any sanitizer report stops the target with a non-zero status; the input that
# caused it is left in build/fuzz/artifacts/.
#
#   fuzz/run.sh                      every target, 60 s each
#   QUORVEL_FUZZ_SECONDS=300 fuzz/run.sh running_median
#   QUORVEL_FUZZ_SEED=1 fuzz/run.sh   the same sequence of inputs on every run (as in CI)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${QUORVEL_FUZZ_SECONDS:-60}
build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "${dir}")"); done
fi

cmake -S . -B "${build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF -DQUORVEL_BUILD_TOOLS=OFF
build_targets=()
for target in "${targets[@]}"; do build_targets+=(--target "fuzz_${target}"); done
cmake --build "${build}" -j "${QUORVEL_FUZZ_JOBS:-4}" "${build_targets[@]}"

mkdir -p "${build}/artifacts"
for target in "${targets[@]}"; do
  # The run grows a corpus of its own; the committed seeds stay as they are.
  work="${build}/corpus/${target}"
  mkdir -p "${work}"
  echo "=== fuzz_${target}: ${seconds} s ==="
  "${build}/fuzz/fuzz_${target}" "${work}" "fuzz/corpus/${target}" \
    ${QUORVEL_FUZZ_SEED:+-seed="${QUORVEL_FUZZ_SEED}"} \
    -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="${build}/artifacts/${target}-"
done
