#!/usr/bin/env bash
# Fetches the published google/api definition files that the interface imports into
# .deps/googleapis, once, for every build tree (native, sanitizer and cross builds).
# The npm package google-proto-files is pinned with its integrity hashes in
# interface/npm/package-lock.json; install scripts are not run, only .proto files are kept.
set -euo pipefail
cd "$(dirname "$0")/.."

lock=interface/npm/package-lock.json
dest=.deps/googleapis
stamp=$dest/package-lock.json
files=(annotations.proto http.proto httpbody.proto)

if [[ -f $stamp ]] && cmp -s "$stamp" "$lock"; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp interface/npm/package.json "$lock" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)

rm -rf "$dest"
mkdir -p "$dest/google/api"
# Only the three files the interface imports, so that protoc cannot pick up the
# package's copies of the protobuf well-known types instead of the runtime's own.
for f in "${files[@]}"; do
  cp "$work/node_modules/google-proto-files/google/api/$f" "$dest/google/api/$f"
done
cp "$lock" "$stamp"
