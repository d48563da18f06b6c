#!/usr/bin/env bash
# Builds zebnet and runs zebget.  Without arguments zebget runs its embedded
# demo (a local server with three mirrors); otherwise the arguments go to
# zebget, e.g.  scripts/run.sh -n 5 -o file.iso https://example.org/file.iso
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset release >/dev/null
# Every installable target (library, static archive, zebget), so that
# `cmake --install build/release` works after this.
cmake --build --preset release -j"$(nproc)"
exec build/release/tools/zebget/zebget "$@"
