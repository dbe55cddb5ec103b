#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan, runs every test through CTest;
# then builds the core's thread tests with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVILO_SANITIZE=ON -DBREVILO_BENCH=OFF
cmake --build build-test
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-test --output-on-failure -j 2

# ThreadSanitizer: a second, small tree with the core libraries and the thread tests only.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVILO_TSAN=ON -DBREVILO_GUI=OFF -DBREVILO_BENCH=OFF
cmake --build build-tsan --target thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j 2
