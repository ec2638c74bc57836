#!/usr/bin/env bash
# Installs what the tests need and runs every test: the C++ unit tests (ctest)
# and the Python tests (pytest) against a freshly installed module.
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

echo "== Python module and tests"
python3 -m pip install -q ".[test]"
python3 -m pytest -q tests/python "$@"
