#!/usr/bin/env bash
# Browser tests of the connecting page: installs the pinned test tools into
# tests/page/node_modules and runs them with node's test runner in headless
# Chromium (/usr/bin/chromium, or $CHROMIUM).
set -euo pipefail
cd "$(dirname "$0")"
if [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
exec timeout --kill-after=10 300 node --test --test-timeout=120000 "$@"
