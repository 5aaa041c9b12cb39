#!/usr/bin/env bash
# Checks that a built quillrake is the self-contained executable that ships: it needs no shared library but
# the C library, the math library and the dynamic loader, and it runs as a lone copy found through PATH.
#
# Usage: tests/static/self_contained.sh path/to/quillrake
set -euo pipefail
binary=${1:?usage: $0 path/to/quillrake}
[[ -x $binary ]] || {
  echo "FAIL: $binary is not an executable file" >&2
  exit 1
}
passed=0
failed=0
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
allowed_lib() {
  case "$1" in
  linux-vdso.so.* | libc.so.6 | libm.so.6 | ld-linux*.so.*) return 0 ;;
  *) return 1 ;;
  esac
}

# What the loader will map, as ldd reports it ("not found" included), and what the file itself asks for.
ldd_out=$(ldd "$binary" 2>&1) || true
if grep -q 'not a dynamic executable\|statically linked' <<<"$ldd_out"; then
  pass "fully static executable"
else
  while read -r name _; do
    [[ -z $name ]] && continue
    allowed_lib "$(basename "$name")" || fail "ldd lists ${name}: $(grep -F "$name" <<<"$ldd_out")"
  done <<<"$ldd_out"
  grep -q 'not found' <<<"$ldd_out" && fail "ldd: a library is not found"
  while read -r needed; do
    allowed_lib "$needed" || fail "DT_NEEDED $needed"
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  ((failed)) || pass "ldd lists only the C library, libm and the loader: $(awk '{print $1}' <<<"$ldd_out" | tr '\n' ' ')"
fi

glibc=$(objdump -T "$binary" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -n1 || true)
echo "info: $(stat -c %s "$binary") bytes, needs ${glibc:-no versioned glibc symbol}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A lone copy in a directory on PATH, started from an empty directory with an empty environment.
mkdir -p "$work/bin" "$work/empty" "$work/home"
cp "$binary" "$work/bin/quillrake"
set +e
(cd "$work/empty" && env -i PATH="$work/bin" HOME="$work/home" quillrake --version >"$work/out" 2>&1)
rc=$?
set -e
if ((rc == 0)); then
  pass "'quillrake --version' found through PATH exits 0"
else
  fail "'quillrake --version' found through PATH exited $rc: $(head -c 2000 "$work/out")"
fi

# A root directory that holds nothing but the copy and the libraries allowed above: nothing else on this
# machine can stand in for a library the binary forgot to carry. Needs root and a sandbox that permits chroot.
if [[ $(id -u) == 0 ]] && command -v chroot >/dev/null; then
  root="$work/root"
  mkdir -p "$root"
  cp "$binary" "$root/quillrake"
  while read -r path; do
    mkdir -p "$root$(dirname "$path")"
    cp -L "$path" "$root$path"
  done < <(ldd "$binary" 2>/dev/null | grep -o '/[^ ]*' | sort -u)
  set +e
  chroot "$root" /quillrake --version >"$work/out" 2>&1
  rc=$?
  set -e
  if ((rc == 125)); then
    echo "skipped: chroot is not permitted here ($(head -c 200 "$work/out"))"
  elif ((rc == 0)); then
    pass "'quillrake --version' exits 0 in a root holding only the binary, libc, libm and the loader"
  else
    fail "'quillrake --version' in a bare root exited $rc: $(head -c 2000 "$work/out")"
  fi
else
  echo "skipped: the bare-root check needs root and chroot"
fi

echo "$(basename "$0" .sh): $passed passed, $failed failed"
((failed == 0))
