#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The version is set once, in CMakeLists.txt's project(VERSION); the files
# that must repeat it by hand have to agree: CHANGELOG.md has a section for
# it, and debian/changelog's latest entry packages it.
#   scripts/version-check.sh [VERSION]   (default: read from CMakeLists.txt)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=${1:-$(sed -n 's/^project(brevak_pcm VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
[[ -n "$version" ]] || { echo "version check: no project(VERSION) in CMakeLists.txt" >&2; exit 1; }

failed=0
if ! grep -q "^## \[$version\]" "$root/CHANGELOG.md"; then
  echo "version check: CHANGELOG.md has no section '## [$version]'" >&2
  failed=1
fi
# The first line of debian/changelog: "brevak-pcm (1.1.0-1) unstable; urgency=medium".
debian=$(head -n 1 "$root/debian/changelog" | sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')
if [[ "${debian%-*}" != "$version" ]]; then
  echo "version check: debian/changelog packages '${debian%-*}', the project is $version" >&2
  echo "  (add an entry with: dch -v $version-1 -D unstable)" >&2
  failed=1
fi
((failed == 0)) || exit 1
echo "version check: $version in CMakeLists.txt, CHANGELOG.md and debian/changelog"
