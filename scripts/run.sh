#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
cmake --build build/release
if [ -x build/release/app/native/tarnwick ]; then
  exec build/release/app/native/tarnwick
else
  echo "run: the desktop program is not part of this build yet; the libraries were built."
fi
