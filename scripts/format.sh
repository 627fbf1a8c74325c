#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that every C and C++ source follows .clang-format (Debian's
# clang-format): prints the places that do not and fails, changing nothing.
# To apply the format: git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES=(clang-format git)
install_missing
cd "$ROOT"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: $(git ls-files '*.c' '*.cpp' '*.h' | wc -l) files follow .clang-format"
