#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# $SANITIZE_DIR (default build-sanitize/) and runs the whole test suite there:
# any memory error, leak or undefined behaviour fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
BUILD_DIR="${SANITIZE_DIR:-$ROOT/build-sanitize}"
build -DZX_SANITIZE=ON -DZX_BUILD_TESTS=ON
# A status of their own (86) for any report: a program whose failing status
# is 1 cannot pass a row that expects 1 with a memory error in it.
export ASAN_OPTIONS="halt_on_error=1:exitcode=86"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
