# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by consumer-test.sh and deb-test.sh, which differ only in where the
# installed files come from. The caller sets root and version and defines
# fail MESSAGE and pc ARGS... (pkg-config reading the installed .pc file).

# consumer_hosts DIR PREFIX LIB WERROR: C99 hosts built in DIR against the
# installation under PREFIX with CMake's find_package and with pkg-config,
# and a host that loads LIB with dlopen, the header alone.
consumer_hosts() {
  local dir=$1 prefix=$2 lib=$3 werror=$4
  local cc=${CC:-cc} libdir pc_flags pc_cflags
  local cflags=(-std=c99 -Wall -Wextra -pedantic "-DBREVAK_EXPECT_VERSION=\"$version\"")
  [[ "$werror" == ON ]] && cflags+=(-Werror)
  libdir=$(dirname "$lib")
  mkdir -p "$dir"

  if ! { cmake -S "$root/tests/consumer" -B "$dir/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" \
                -DCMAKE_C_COMPILER="$cc" -DBREVAK_WERROR="$werror" \
                -DBREVAK_EXPECT_VERSION="$version" >"$dir/cmake-host.log" 2>&1 \
          && cmake --build "$dir/cmake-host" >>"$dir/cmake-host.log" 2>&1; }; then
    cat "$dir/cmake-host.log"
    fail "building the CMake host"
  fi
  "$dir/cmake-host/linked_host" || fail "the CMake host"

  [[ $(pc --modversion brevak-pcm) == "$version" ]] || fail "pkg-config --modversion brevak-pcm"
  read -r -a pc_flags <<<"$(pc --cflags --libs brevak-pcm)"
  "$cc" "${cflags[@]}" -o "$dir/pc_host" "$root/tests/consumer/linked_host.c" \
        "$root/tests/consumer/consumer.c" "${pc_flags[@]}" || fail "building the pkg-config host"
  LD_LIBRARY_PATH=$libdir "$dir/pc_host" || fail "the pkg-config host"

  read -r -a pc_cflags <<<"$(pc --cflags brevak-pcm)"
  "$cc" "${cflags[@]}" -o "$dir/dlopen_host" "$root/tests/consumer/dlopen_host.c" \
        "$root/tests/consumer/consumer.c" "${pc_cflags[@]}" -ldl || fail "building the dlopen host"
  "$dir/dlopen_host" "$lib" || fail "the dlopen host"
}

# installed_tool TOOL LIB DIR: the installed brevak-pcm has the version and
# loads LIB by itself: no LD_LIBRARY_PATH, and not a copy elsewhere.
installed_tool() {
  local tool=$1 lib=$2 dir=$3 loaded
  [[ $("$tool" --version) == "brevak-pcm $version" ]] || fail "$tool --version: $("$tool" --version)"
  env -u LD_LIBRARY_PATH LD_DEBUG=files "$tool" check >"$dir/tool.out" 2>"$dir/tool.log" \
    || { cat "$dir/tool.out" "$dir/tool.log"; fail "$tool check"; }
  loaded=$(awk '/libbrevak_pcm\.so.*dynamically loaded/ {sub(/^file=/, "", $2); print $2; exit}' \
           "$dir/tool.log")
  [[ -n "$loaded" && $(realpath "$loaded") == $(realpath "$lib") ]] \
    || fail "$tool loaded '${loaded:-nothing}', not $lib"
}
