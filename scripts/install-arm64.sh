#!/usr/bin/env bash
# Installs what the aarch64 cross-build and its emulated test run need: the cross compiler,
# the arm64 builds of our Debian libraries (multiarch) and qemu user-mode emulation, and
# registers qemu with binfmt_misc so that tests which start other programs start arm64
# children too. Quick when everything is already there. Needs root.
set -euo pipefail

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo

packages=(
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu qemu-user-static
  libprotobuf-dev:arm64 libgrpc++-dev:arm64
  libturbojpeg0-dev:arm64 libjpeg62-turbo-dev:arm64 liblodepng-dev:arm64 libdeflate-dev:arm64 zlib1g-dev:arm64
  libpng-dev:arm64 libspng-dev:arm64
  libcurl4-openssl-dev:arm64 nettle-dev:arm64 libssl-dev:arm64 libelf-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# binfmt_misc: the kernel hands arm64 programs to qemu, so an arm64 test can start arm64
# children (the server, the launcher, its targets) as if it ran on an arm64 machine.
binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/register ]]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [[ ! -e $binfmt/qemu-aarch64 ]]; then
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  # F: the interpreter is opened now, so it also works in other mount namespaces.
  echo ":qemu-aarch64:M::${magic}:${mask}:/usr/bin/qemu-aarch64-static:F" | $SUDO tee "$binfmt/register" >/dev/null
fi
