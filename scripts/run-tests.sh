#!/usr/bin/env bash
# Installs what the tests need and runs every test: the C++ unit tests (ctest),
# again built with the sanitizers, and the Python tests (pytest) against a
# freshly installed module. scripts/run-python-asan.sh runs the Python tests
# against a module built with the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

# System packages for the C++ tests: GoogleTest and Eigen headers.
need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -d /usr/include/eigen3/Eigen ] || need+=(libeigen3-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
command -v cmake >/dev/null && command -v ninja >/dev/null || python3 -m pip install -q cmake ninja

echo "== C++ unit tests"
cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_TESTS=ON ${TAVO_CMAKE_ARGS:-} >/dev/null
cmake --build build/cpp
ctest --test-dir build/cpp --output-on-failure -j2

echo "== C++ package: installed, and a program built against it with find_package(tavo)"
cmake --install build/cpp --prefix build/prefix >/dev/null
cmake -S examples/cpp -B build/example -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/prefix" >/dev/null
cmake --build build/example
build/example/rosenbrock

echo "== C++ unit tests with AddressSanitizer, UndefinedBehaviorSanitizer and the checked standard library"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVO_BUILD_TESTS=ON -DTAVO_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS ${TAVO_CMAKE_ARGS:-} >/dev/null
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j2

echo "== Python module and tests"
python3 -m pip install -q ".[test]"
python3 -m pytest -q tests/python "$@"
