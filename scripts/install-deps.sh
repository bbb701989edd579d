#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git binutils clang-format
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  libturbojpeg0-dev liblodepng-dev libdeflate-dev zlib1g-dev
  libpng-dev libspng-dev
  libcurl4-openssl-dev nettle-dev libssl-dev libelf-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx openssl
  python3 python3-grpcio python3-protobuf python3-pil python3-numpy
  nodejs npm hyperfine procps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

# npm may come with a Node.js that is not from Debian; a working npm is enough.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == npm || $p == nodejs ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
