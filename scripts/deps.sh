#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and makes Debian's source packages reachable
# (the shipped binary links a libcurl built from Debian's curl source, see scripts/static-curl.sh).
# Idempotent: does nothing when all are present.
set -euo pipefail
pkgs=(build-essential g++ cmake ninja-build pkg-config git ca-certificates openssl python3 curl dpkg-dev xz-utils
      libcurl4-openssl-dev libssl-dev libnghttp2-dev zlib1g-dev libbrotli-dev libpcre2-dev libpugixml-dev
      libpsl-dev libidn2-dev libunistring-dev
      nlohmann-json3-dev libtomlplusplus-dev libgtest-dev libgmock-dev libbenchmark-dev clang-format)
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  ((updated)) && return 0
  apt-get update -q
  updated=1
}

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  apt_update
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# `apt-get source curl` needs a deb-src entry and the source index. When the machine has no deb-src entry,
# derive one from its own Debian entries, so the source comes from the same mirror and suites (security
# updates included) as the binaries.
curl_source_known() { apt-cache showsrc curl 2>/dev/null | grep '^Version:' >/dev/null; }
has_deb_src() {
  grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  grep -Eqs '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}
add_deb_src() {
  local src_file
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    src_file=/etc/apt/sources.list.d/debian-src.sources
    { echo "# Source packages, derived from debian.sources by quillrake's scripts/deps.sh."
      sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources; } >"$src_file.tmp"
  elif grep -Eqs '^[[:space:]]*deb[[:space:]].*debian\.org' /etc/apt/sources.list; then
    src_file=/etc/apt/sources.list.d/debian-src.list
    { echo "# Source packages, derived from sources.list by quillrake's scripts/deps.sh."
      grep -E '^[[:space:]]*deb[[:space:]].*debian\.org' /etc/apt/sources.list |
        sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/'; } >"$src_file.tmp"
  else
    echo "deps.sh: no Debian apt source to derive a deb-src entry from; add one by hand" >&2
    exit 1
  fi
  mv "$src_file.tmp" "$src_file"
  echo "added $src_file" >&2
}
if ! curl_source_known; then
  if ! has_deb_src; then
    add_deb_src
    updated=0
  fi
  apt_update
  curl_source_known || {
    echo "deps.sh: apt knows no curl source package; add a deb-src entry for Debian" >&2
    exit 1
  }
fi
