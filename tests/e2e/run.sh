#!/usr/bin/env bash
# Runs the end-to-end tests of the Linux program (built in the given folder).
set -euo pipefail
cd "$(dirname "$0")/../.."
export QUORILA_BUILD_DIR=${1:-build/linux}
export QUORILA_E2E_ARTIFACTS=${QUORILA_E2E_ARTIFACTS:-$PWD/$QUORILA_BUILD_DIR/e2e-artifacts}
mkdir -p "$QUORILA_E2E_ARTIFACTS"
exec node --test --test-concurrency=1 tests/e2e/
