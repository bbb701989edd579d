#!/usr/bin/env bash
# Times the launcher starting /bin/true against /bin/true alone and prints the mean overhead.
set -euo pipefail
zov=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export APPRUN_RUNTIME=/
hyperfine -N --warmup 100 --runs 2000 --export-json "$out/r.json" \
  /bin/true "$zov --zov-target=/bin/true"
/usr/bin/python3 - "$out/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base, zov = r[0]["mean"] * 1e3, r[1]["mean"] * 1e3
print(f"/bin/true: {base:.3f} ms  zov: {zov:.3f} ms  launcher overhead: {zov - base:.3f} ms")
PY
