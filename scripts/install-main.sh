#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job's set-up (scripts/demo.sh): what building the library and
# brevak-pcm needs on a fresh Debian machine, run as root. The tests'
# set-up is scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")"
./apt-install.sh \
  cmake g++ binutils \
  libcli11-dev libsndfile1-dev libsoxr-dev libebur128-dev libmpg123-dev nlohmann-json3-dev pkg-config \
  libavformat-dev libavcodec-dev libavutil-dev
