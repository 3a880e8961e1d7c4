#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a Windows build of the module from its PE tables (objdump -p; nm -D
# reads ELF only): the DLL exports exactly the ten functions, by their plain
# names (C calling convention, no decoration, also on i686), it imports
# system DLLs only (no libgcc_s, libstdc++ or winpthread DLL to ship), and
# its import library exists.
#   check_pe.sh OBJDUMP DLL IMPORT_LIBRARY
set -euo pipefail
objdump=$1 dll=$2 implib=$3
expected=$(sort "$(dirname "$0")/../exported_names.txt")
fail() { echo "PE check: FAILED: $*" >&2; exit 1; }

[[ $(basename "$dll") == brevak_pcm.dll ]] || fail "the DLL is called $(basename "$dll"), not brevak_pcm.dll"
[[ -f "$implib" ]] || fail "no import library $implib"
dump=$("$objdump" -p "$dll")
format=$(sed -n 's/.*file format \(.*\)/\1/p' <<<"$dump" | head -n 1)

# The name pointer table lists every name the DLL exports.
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
               on {on = 0}' <<<"$dump" | sort)
if [[ "$exports" != "$expected" ]]; then
  echo "exports of $dll differ from the module's ten functions:" >&2
  diff <(echo "$expected") <(echo "$exports") >&2 || true
  exit 1
fi

imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -u)
[[ -n "$imports" ]] || fail "no import table found"
while read -r name; do
  if ! grep -qiE '^(kernel32|msvcrt|ucrtbase|ntdll|advapi32|user32|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$name"; then
    fail "$dll imports $name, which Windows does not provide"
  fi
done <<<"$imports"
echo "PE check: $format; exports the ten functions by name; imports $(tr '\n' ' ' <<<"$imports")"
