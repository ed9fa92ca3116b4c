#!/usr/bin/env bash
# Installs the official clients into the build folder, then compares their
# requests with ours. Exit 77 (skipped) when Node.js or the npm registry is missing.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$1"
client="$2"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "SKIP: Node.js and npm are not installed; the wire comparison needs them"
  exit 77
fi
mkdir -p "$work"
cp "$here/package.json" "$work/package.json"
installed() {
  node -e '
    const want = require(process.argv[1]).dependencies;
    for (const [name, version] of Object.entries(want)) {
      const got = require(process.argv[2] + "/node_modules/" + name + "/package.json").version;
      if (got !== version) process.exit(1);
    }' "$work/package.json" "$work" 2>/dev/null
}
if ! installed; then
  if ! (cd "$work" && timeout 300 npm install --no-audit --no-fund --no-package-lock --loglevel=error); then
    echo "SKIP: npm could not install the official Supabase clients (registry unreachable?)"
    exit 77
  fi
fi
exec node --experimental-websocket --no-warnings "$here/compare.js" "$work/node_modules" "$client"
