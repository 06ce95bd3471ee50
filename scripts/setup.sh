#!/usr/bin/env bash
# Installs whatever the build, the game and the tests need on Debian 12 and is
# not there yet. Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  cmake g++ clang libclang-rt-14-dev pkg-config
  libsdl2-dev libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri
  zlib1g-dev libogg-dev libtheora-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  imagemagick netpbm libjpeg-turbo-progs mpg123 lame sox openmpt123 ffmpeg xdotool
  libmpg123-dev libopenmpt-dev libpng-dev libjpeg62-turbo-dev
  desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
