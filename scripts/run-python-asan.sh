#!/usr/bin/env bash
# Runs the Python tests against a module built with AddressSanitizer and
# UndefinedBehaviorSanitizer (and the checked C++ standard library), in a
# virtual environment of its own under build/venv-address.
#
#   bash scripts/run-python-asan.sh [pytest arguments]
exec bash "$(dirname "$0")/run-python-sanitized.sh" address "$@"
