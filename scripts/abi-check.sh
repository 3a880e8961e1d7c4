#!/usr/bin/env bash
# Compares the library's ABI with the committed baseline in abi/ and fails
# on any difference:
#   abi/libbrevak_pcm.abi   exported functions and the records they reach
#                           (abidw of the built library, public types only)
#   abi/header_types.abi    every record and callback shape of the header
#                           (abidw of abi/header_probe.c, built here)
#   abi/constants.txt       every #define constant: name, type, value
#
#   scripts/abi-check.sh [BUILD_DIR]            check (default: build-abi/)
#   scripts/abi-check.sh --update [BUILD_DIR]   rewrite the baseline
#
# The build must carry debug info (RelWithDebInfo, the default). Update the
# baseline only for a deliberate ABI change, and commit it with that change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [[ "${1:-}" == "--update" ]]; then
  update=1
  shift
fi
build=$(realpath -m "${1:-$root/build-abi}")
cc=${CC:-cc}
baseline=$root/abi

for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "abi check: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DBREVAK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j 4 --target brevak_pcm
lib=$(realpath "$build/src/libbrevak_pcm.so")
# Read the section list whole: grep -q stopping early would kill readelf
# with SIGPIPE, which pipefail reports as a failure.
sections=$(readelf -S "$lib")
if [[ "$sections" != *.debug_info* ]]; then
  echo "abi check: $lib has no debug info; use a RelWithDebInfo or Debug build" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Dumps without paths, locations or compiler details, so that the files
# depend on the ABI alone (source paths are made relative to the tree).
dump() {
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs "$@" \
    | sed "s|path='$root/|path='|"
}
dump --headers-dir "$root/include" --drop-private-types --exported-interfaces-only \
     "$lib" >"$tmp/libbrevak_pcm.abi"
"$cc" -g -O0 -shared -fPIC -I "$root/include" -o "$tmp/header_probe.so" \
      "$root/abi/header_probe.c"
dump --exported-interfaces-only "$tmp/header_probe.so" >"$tmp/header_types.abi"

# The header's object-like macros with a value (the include guard and the
# export macro have none that is a number), each printed by a program with
# its type and value, so that only a changed meaning shows.
header_macros=$("$cc" -dM -E -I "$root/include" -x c - <<<'#include <brevak_pcm.h>' | sort)
base_macros=$("$cc" -dM -E -x c - <<<'#include <stdint.h>' | sort)
names=$(comm -23 <(echo "$header_macros") <(echo "$base_macros") \
        | awk '$1 == "#define" && $2 !~ /\(/ && NF > 2 && $2 != "BREVAK_API" {print $2}')
{
  echo '#include <stdio.h>'
  echo '#include <brevak_pcm.h>'
  echo '#define SHOW(name) printf("%s %s%u %lld (0x%llx)\n", #name, (name) * 0 - 1 < 0 ? "int" : "uint", \'
  echo '    (unsigned)(8 * sizeof(name)), (long long)(name), (unsigned long long)(name))'
  echo 'int main(void) {'
  for n in $names; do echo "    SHOW($n);"; done
  echo '    return 0;'
  echo '}'
} >"$tmp/constants.c"
"$cc" -std=c99 -I "$root/include" -o "$tmp/constants" "$tmp/constants.c"
"$tmp/constants" >"$tmp/constants.txt"

if ((update)); then
  cp "$tmp/libbrevak_pcm.abi" "$tmp/header_types.abi" "$tmp/constants.txt" "$baseline/"
  echo "abi check: baseline rewritten in abi/; review it with git diff abi/ and commit it"
  exit 0
fi

failed=0
for f in libbrevak_pcm.abi header_types.abi; do
  if ! abidiff "$baseline/$f" "$tmp/$f" >"$tmp/$f.diff"; then
    echo "abi check: abi/$f differs from the build:" >&2
    cat "$tmp/$f.diff" >&2
    failed=1
  fi
done
if ! diff -u "$baseline/constants.txt" "$tmp/constants.txt" >&2; then
  echo "abi check: the header's constants differ from abi/constants.txt" >&2
  failed=1
fi
if ((failed)); then
  echo "abi check: FAILED; if the change is deliberate: scripts/abi-check.sh --update" >&2
  exit 1
fi
echo "abi check: exported functions, records and constants match abi/"
