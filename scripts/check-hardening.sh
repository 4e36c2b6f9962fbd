#!/usr/bin/env bash
# Checks that the programs that run as root are built hardened: position-independent (ELF type
# DYN), full RELRO (a GNU_RELRO segment and immediate binding), a stack protector and the C
# library's checked calls. Usage: scripts/check-hardening.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
failed=0
for program in driver/quillon40 manager/cli/tollgate-cli manager/ui/tollgate tools/keelson/keelson; do
  file=$dir/$program
  problems=()
  if [ ! -f "$file" ]; then
    problems+=("missing")
  else
    header=$(readelf -hW "$file")
    segments=$(readelf -lW "$file")
    dynamic=$(readelf -dW "$file")
    symbols=$(readelf -sW --dyn-syms "$file")
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || problems+=("not position-independent")
    grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no RELRO segment")
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || problems+=("not bound at load (-z now)")
    grep -q '__stack_chk_fail' <<<"$symbols" || problems+=("no stack protector")
    grep -Eq '__[a-z0-9_]+_chk(@|[[:space:]]|$)' <<<"$symbols" || problems+=("no checked C library calls")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "hardened: $file"
  else
    failed=1
    for problem in "${problems[@]}"; do echo "NOT hardened: $file: $problem" >&2; done
  fi
done
exit $failed
