#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails unless the library's dynamic symbol table exports exactly the
# module's ten functions.
set -euo pipefail
lib=$1
expected=$(sort "$(dirname "$0")/exported_names.txt")
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwiDdBbVvRr]$/ && $3 != "" {print $3}' \
         | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
if [[ "$actual" != "$expected" ]]; then
  echo "exported symbols differ from the module's ten functions:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: exactly the ten functions"
