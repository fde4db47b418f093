#!/usr/bin/env bash
# Runs every test of the tree: GoogleTest, fuzz targets, bats and pytest files,
# all registered with CTest in the host build.
set -uo pipefail
build=${1:-build/host}
jobs=${JOBS:-$(nproc)}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900
