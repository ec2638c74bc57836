#!/usr/bin/env bash
# Runs the Python tests against a module built with a sanitizer, in a virtual
# environment of its own under build/venv-<sanitizer>:
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, with the checked
#            C++ standard library (the default; scripts/run-python-asan.sh);
#   thread   ThreadSanitizer.
# The interpreter itself is not instrumented, so the sanitizer's runtime is
# preloaded; ASan's leak detection is off because CPython keeps much of its
# memory until exit by design.
#
#   bash scripts/run-python-sanitized.sh [address|thread] [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizer=address
case "${1:-}" in
  address|thread) sanitizer=$1; shift ;;
esac

if [ "$sanitizer" = address ]; then
  runtime=libasan.so
  defines=(-C cmake.define.TAVO_SANITIZE=ON -C cmake.define.CMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS)
  title="ASan and UBSan"
else
  runtime=libtsan.so
  defines=(-C cmake.define.TAVO_SANITIZE_THREAD=ON)
  title="TSan"
fi
venv=build/venv-$sanitizer
build=build/python-$sanitizer
library=$(gcc -print-file-name=$runtime)
if [ ! -e "$library" ]; then
  echo "$runtime not found (gcc -print-file-name=$runtime gave $library)" >&2
  exit 1
fi
# The C++ runtime is preloaded after the sanitizer's: the interpreter does not
# link it, and the interceptor of C++ throws finds the real one only among the
# libraries loaded when it starts (the modules throw to end a solve at a
# failed call).
libstdcxx=$(g++ -print-file-name=libstdc++.so)

echo "== Python module with $title"
[ -x "$venv/bin/python" ] || python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q -C cmake.build-type=RelWithDebInfo "${defines[@]}" -C build-dir=$build \
  ".[test,peers]"

echo "== Python tests under $title"
# pytest captures standard error, which is lost when a sanitizer aborts the
# process: the sanitizers write their reports to files, shown on failure.
reports="$PWD/$build/report"
rm -f "$reports".*
status=0
# Python objects allocated one by one, so that the sanitizer sees them as well.
LD_PRELOAD="$library $libstdcxx" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$reports" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports" \
TSAN_OPTIONS="halt_on_error=1:log_path=$reports" \
PYTHONMALLOC=malloc \
  "$venv/bin/python" -m pytest -q -rs -p no:cacheprovider tests/python "$@" || status=$?
for report in "$reports".*; do
  [ -e "$report" ] || continue
  echo "== $report"
  cat "$report"
  [ "$status" -ne 0 ] || status=1
done
exit "$status"
