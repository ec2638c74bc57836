#!/usr/bin/env bash
# Installs what the tests need and runs every test, stage by stage: the C++
# unit tests (ctest) built in Release and again with the sanitizers, the
# Python tests (pytest) against a freshly installed module, the doctests of
# the installed package and of the documentation's pages, and the
# documentation build with warnings as errors. scripts/run-python-asan.sh
# runs the Python tests against a module built with the sanitizers.
#
# Each stage writes its output to build/logs/<stage>.log and prints one line
# (with the tests skipped and why); a failing stage prints its log in full.
# Arguments are handed to pytest for the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# System packages for the C++ tests: GoogleTest and Eigen headers.
need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -d /usr/include/eigen3/Eigen ] || need+=(libeigen3-dev)
logs=build/logs
mkdir -p "$logs"
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "== installing ${need[*]} (apt-get; its output is in $logs/apt.log)"
  { $sudo apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"; } >"$logs/apt.log" 2>&1 ||
    { cat "$logs/apt.log"; exit 1; }
fi
command -v cmake >/dev/null && command -v ninja >/dev/null || python3 -m pip install -q cmake ninja
passed=0
failed=()

# stage NAME COMMAND...: runs the command with its output in build/logs/NAME.log.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  local log="$logs/$name.log"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    printf '== %-26s ok, %3d s   %s\n' "$name" $((SECONDS - start)) "$(summary "$log")"
    skips "$log"
    passed=$((passed + 1))
  else
    cat "$log"
    printf '== %-26s FAILED (exit %d, %d s; the output above is in %s)\n' "$name" "$status" $((SECONDS - start)) "$log"
    failed+=("$name")
  fi
  return "$status"
}

# The closing line of a test runner's output (ctest's count or pytest's), else the last line.
summary() {
  { grep -E '^[0-9]+% tests passed|^=*.*[0-9]+ (passed|failed|error)' "$1" || tail -n 1 "$1"; } | tail -n 1 | tr -d '='
}

# The tests that a stage skipped, each with its reason: pytest's -rs lines, and GoogleTest's
# "Skipped" messages from the full ctest log (ctest itself lists them without the reason).
skips() {
  grep -E '^SKIPPED ' "$1" | sed 's/^/     /' || true
  local ctest_log
  ctest_log=$(sed -n 's/^ctest log: //p' "$1")
  if [ -n "$ctest_log" ] && [ -f "$ctest_log" ]; then
    # One line per reason: how many tests, and the first of them.
    awk '/^\[ RUN      \]/ { name = $4 }
         /: Skipped$/      { getline reason; if (!(reason in count)) first[reason] = name; count[reason]++ }
         END { for (r in count) printf "     SKIPPED [%d] %s: %s\n", count[r], first[r] (count[r] > 1 ? " and others" : ""), r }' \
      "$ctest_log"
  fi
}

cpp_build() {  # build directory, CMake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTAVO_BUILD_TESTS=ON "$@" ${TAVO_CMAKE_ARGS:-} &&
    cmake --build "$dir" -j 2 &&
    echo "built $dir"
}

cpp_tests() {  # build directory
  echo "ctest log: $1/Testing/Temporary/LastTest.log"
  ctest --test-dir "$1" --output-on-failure -j2
}

# The library installed with CMake alone, and a program outside the tree built
# against it with find_package(tavo) and run.
cpp_package() {
  rm -rf build/prefix build/example
  cmake --install build/cpp --prefix build/prefix &&
    cmake -S examples/cpp -B build/example -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/prefix" &&
    cmake --build build/example &&
    build/example/rosenbrock
}

cpp_sanitized() {
  cpp_build build/asan -DCMAKE_BUILD_TYPE=Debug -DTAVO_SANITIZE=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 cpp_tests build/asan
}

python_install() {
  # An earlier install of this project under its old distribution name, tavo, owns the same
  # files: it goes first, so that removing it later cannot take tavo-optimize's files along.
  if python3 -m pip show tavo 2>/dev/null | grep -q '^Summary: Bound-constrained and augmented-Lagrangian'; then
    python3 -m pip uninstall -y -q tavo || return
  fi
  # The tests' own requirements, the peers whose runners the benchmark harness tests check
  # (IPOPT, NLopt), and the documentation's; the rest of the benchmarks' (matplotlib, dask-glm
  # with Numba and scikit-learn) no test imports.
  python3 -m pip install -q ".[test,peers,docs]" &&
    python3 -m pip show tavo-optimize | sed -n 's/^Version: /installed tavo-optimize /p'
}

doctests() {
  # The package's modules as tavo-optimize's record lists them, so that a file that some other
  # install left in the same directory is not collected.
  local modules
  modules=$(cd /tmp && python3 -c '
import importlib.metadata as metadata
for path in metadata.files("tavo-optimize"):
    if path.suffix == ".py" and path.parts[0] == "tavo":
        print(path.locate())') || return
  # tavo.distributed's examples start local clusters of their own.
  # shellcheck disable=SC2086
  python3 -m pytest -q -rs -p no:cacheprovider -c pyproject.toml --doctest-modules $modules \
    --doctest-glob='*.md' docs --ignore=docs/conf.py
}

docs() {
  rm -rf build/docs
  python3 -m sphinx -W --keep-going -q -b html docs build/docs/html &&
    echo "built build/docs/html/index.html, no warnings"
}

if stage cpp-build-release cpp_build build/cpp -DCMAKE_BUILD_TYPE=Release; then
  stage cpp-tests-release cpp_tests build/cpp || true
  stage cpp-package cpp_package || true
fi
stage cpp-tests-sanitized cpp_sanitized || true
if stage python-install python_install; then
  stage python-tests python3 -m pytest -q -rs tests/python "$@" || true
  stage doctests doctests || true
  stage docs docs || true
fi

echo "stages: $passed passed, ${#failed[@]} failed${failed:+ (${failed[*]})}"
[ ${#failed[@]} -eq 0 ]
