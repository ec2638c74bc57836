#!/usr/bin/env bash
# Runs the Python tests against a module built with AddressSanitizer and
# UndefinedBehaviorSanitizer (and the checked C++ standard library), in a
# virtual environment of its own under build/venv-asan. The interpreter itself
# is not instrumented, so the ASan runtime is preloaded; leak detection is off
# because CPython keeps much of its memory until exit by design.
#
#   bash scripts/run-python-asan.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

venv=build/venv-asan
libasan=$(gcc -print-file-name=libasan.so)
if [ ! -e "$libasan" ]; then
  echo "libasan.so not found (gcc -print-file-name=libasan.so gave $libasan)" >&2
  exit 1
fi
# The C++ runtime is preloaded after ASan: the interpreter does not link it, and
# ASan's interceptor of C++ throws finds the real one only among the libraries
# loaded when it starts (the modules throw to end a solve at a failed call).
libstdcxx=$(g++ -print-file-name=libstdc++.so)

echo "== Python module with ASan and UBSan"
[ -x "$venv/bin/python" ] || python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q \
  -C cmake.build-type=RelWithDebInfo \
  -C cmake.define.TAVO_SANITIZE=ON \
  -C cmake.define.CMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS \
  -C build-dir=build/python-asan \
  ".[test]"

echo "== Python tests under the sanitizers"
# pytest captures standard error, which is lost when a sanitizer aborts the
# process: the sanitizers write their reports to files, shown on failure.
reports="$PWD/build/python-asan/report"
rm -f "$reports".*
status=0
# Python objects allocated one by one, so that ASan sees them as well.
LD_PRELOAD="$libasan $libstdcxx" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$reports" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports" \
PYTHONMALLOC=malloc \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@" || status=$?
for report in "$reports".*; do
  [ -e "$report" ] || continue
  echo "== $report"
  cat "$report"
  [ "$status" -ne 0 ] || status=1
done
exit "$status"
