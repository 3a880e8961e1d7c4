#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails unless every source file of the tree names its licence with an
# SPDX-License-Identifier line near its top, and lists the files that do
# not. Source files: C, C++, Python, shell and CMake files, templates (.in),
# linker maps, man pages, debian/rules and any other script with a #! line.
# Data (fuzz seeds, the ABI baseline) and documents are not source.
#   scripts/spdx-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t files < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f -print \
                       | sed 's|^\./||')
fi

missing=()
checked=0
for f in "${files[@]}"; do
  [[ -f "$f" ]] || continue
  case "$f" in
    fuzz/corpus/* | abi/*.abi | abi/constants.txt) continue ;;
    *.c | *.h | *.cpp | *.hpp | *.cc | *.py | *.sh | *.cmake | *.in | */CMakeLists.txt | CMakeLists.txt \
      | *.map | *.1 | debian/rules) ;;
    *)
      # Scripts without a suffix (bench/callgrind, .ci/run).
      [[ $(head -c 2 "$f") == "#!" ]] || continue ;;
  esac
  checked=$((checked + 1))
  [[ $(head -n 5 "$f") =~ SPDX-License-Identifier:\ [A-Za-z0-9.+-] ]] || missing+=("$f")
done

if ((${#missing[@]})); then
  echo "spdx check: ${#missing[@]} of $checked source files have no SPDX-License-Identifier line:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "spdx check: all $checked source files carry an SPDX-License-Identifier line"
