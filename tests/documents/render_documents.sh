#!/usr/bin/env bash
# Screenshots every page the golden test wrote into the build tree, with
# headless Chromium, to look at the documents as printed paper.
#   tests/documents/render_documents.sh build/<dir>
set -euo pipefail
build=${1:?usage: $0 <build dir>}
dir="$build/tests/documents/rendered"
[ -d "$dir" ] || { echo "run the Golden tests first ($dir missing)" >&2; exit 1; }
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for page in "$dir"/*.html; do
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --screenshot="${page%.html}.png" --window-size=900,1200 \
    "file://$(realpath "$page")" >/dev/null 2>&1
  echo "${page%.html}.png"
done
