#!/usr/bin/env bash
# Runs the end-to-end tests of the Linux program.
#   run.sh BUILD_DIR E2E_BUILD_DIR
# BUILD_DIR holds the shipped configuration; E2E_BUILD_DIR the program built
# with the loopback service address (preset linux-e2e).
set -euo pipefail
cd "$(dirname "$0")/../.."
export QUORILA_BUILD_DIR=${1:-build/linux}
export QUORILA_E2E_PROGRAM=${2:-build/e2e}/src/main/quorila
export QUORILA_E2E_ARTIFACTS=${QUORILA_E2E_ARTIFACTS:-$PWD/$QUORILA_BUILD_DIR/e2e-artifacts}
mkdir -p "$QUORILA_E2E_ARTIFACTS"
exec node --test --test-concurrency=1 tests/e2e/
