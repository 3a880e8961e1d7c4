#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages given that are not installed yet (run as
# root); the set-up scripts call it with their lists. Waits for the dpkg
# lock, which a machine still finishing its own installs holds for a while,
# and adds the i386 architecture when a package asks for it.
set -euo pipefail
missing=()
for p in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == *"install ok installed"* ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0
export DEBIAN_FRONTEND=noninteractive
lock=(-o DPkg::Lock::Timeout=600)
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get "${lock[@]}" update -q
apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
