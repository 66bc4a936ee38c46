#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
set -euo pipefail
packages=(build-essential cmake ninja-build clang libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libfmt-dev nlohmann-json3-dev libusb-1.0-0-dev pkg-config ccache)
# kvprops: Qt 6 Widgets (CMake's Qt6Gui asks for the GL headers) and a CJK font for the Chinese
# captions of the property pages.
packages+=(qt6-base-dev libgl-dev fonts-noto-cjk)
# kvcap record: FFmpeg's libraries write the files, libzvbi reads the captions of the VBI lines;
# the tests read the files back with ffprobe and ffmpeg.
packages+=(libavformat-dev libavcodec-dev libavutil-dev libzvbi-dev ffmpeg)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
