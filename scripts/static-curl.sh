#!/usr/bin/env bash
# Builds the minimal static libcurl that the shipped binary links, from Debian's own curl source package
# (Debian's security fixes included), and prints the install prefix (include/, lib/libcurl.a) on stdout.
#
# The result is cached under build/deps/curl-<source version>-<hash of the configuration>/ and reused as
# long as Debian's newest curl source and this configuration stay the same, so only the first build pays
# for it. Needs a deb-src entry and the source index (scripts/deps.sh sets both up).
#
# Usage: scripts/static-curl.sh [DEPS_DIR]     (default: build/deps of this checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${1:-$root/build/deps}
jobs=${QR_DEPS_JOBS:-4}

# Only what quillrake uses: HTTP/1.1 and HTTP/2 (nghttp2) over TLS (OpenSSL), plain HTTP for loopback
# registries and proxies (CONNECT), gzip/deflate answers (zlib), brotli answers (Debian's libbrotli, whose
# static archives link as they are). Credentials come from the environment only, so netrc is off; no cookie
# jars, no other protocols, no name-lookup or URL libraries beside it.
configure_flags=(
  --disable-shared --enable-static --disable-dependency-tracking --enable-silent-rules
  --with-openssl --with-nghttp2 --with-zlib --with-brotli
  --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --without-ca-path --without-ca-fallback
  --enable-http --enable-proxy --enable-ipv6 --enable-threaded-resolver
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet
  --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt
  --disable-websockets --disable-unix-sockets --disable-doh --disable-mime --disable-netrc --disable-cookies
  --disable-alt-svc --disable-hsts --disable-ntlm --disable-ntlm-wb --disable-tls-srp
  --disable-manual --disable-libcurl-option --disable-progress-meter --disable-get-easy-options
  --without-gssapi --without-libpsl --without-libidn2 --without-zstd --without-librtmp
  --without-libssh2 --without-libssh --without-wolfssh --without-libgsasl --without-hyper
  --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3
)
cflags="-O2 -fPIC -fstack-protector-strong -D_FORTIFY_SOURCE=2"
# Debian's source carries one patch series for three TLS flavours; these two turn the tree into the GnuTLS
# and NSS flavours and are left out, exactly as Debian does for its OpenSSL build.
flavour_patches=(90_gnutls.patch 99_nss.patch)

log() { echo "static-curl: $*" >&2; }
die() {
  log "$*"
  exit 1
}

version=$(apt-get source --print-uris curl 2>/dev/null | sed -nE "s/.* curl_([^ ]+)\.dsc [0-9]+ .*/\1/p" | sed -n 1p)
config_key=$( {
  printf '%s\n' "${configure_flags[@]}" "$cflags" "${flavour_patches[@]}"
  ${CC:-cc} --version | sed -n 1p
} | sha256sum | cut -c1-12)

mkdir -p "$deps_dir"
exec 9>"$deps_dir/.curl.lock"
flock 9 # two configures at once must not build into the same directory

if [[ -z $version ]]; then
  # No source index (offline, or lists cleared): a finished build of the same configuration still serves.
  cached=$(ls -d "$deps_dir"/curl-*-"$config_key"/complete 2>/dev/null | sort -V | tail -n1 || true)
  [[ -n $cached ]] || die "no curl source package known to apt; run scripts/deps.sh (it adds a deb-src entry)"
  log "curl source version unknown to apt; using the cached ${cached%/complete}"
  dirname "$cached"
  exit 0
fi

prefix="$deps_dir/curl-${version//[^A-Za-z0-9.+~-]/_}-$config_key"
if [[ -f $prefix/complete ]]; then
  echo "$prefix"
  exit 0
fi

log "building a static libcurl from Debian's curl $version source into $prefix"
work=$(mktemp -d "$deps_dir/curl-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"

set +e
(
  set -e
  cd "$work"
  # apt checks the downloaded files against the signed source index.
  apt-get source -qq --download-only "curl=$version" >download.log 2>&1 || {
    cat download.log >&2
    exit 1
  }
  dpkg-source --skip-patches -x curl_*.dsc src >unpack.log 2>&1 || {
    cat unpack.log >&2
    exit 1
  }
  cd src
  while read -r patch_name _; do
    [[ -z $patch_name || $patch_name == \#* ]] && continue
    skip=0
    for f in "${flavour_patches[@]}"; do [[ $patch_name == "$f" ]] && skip=1; done
    ((skip)) && continue
    patch -p1 --batch --forward --quiet <"debian/patches/$patch_name" >/dev/null ||
      die "Debian patch $patch_name does not apply"
  done <debian/patches/series
  grep -q '^lib_LTLIBRARIES = libcurl.la' lib/Makefile.am || die "source tree is not the OpenSSL flavour"

  ./configure --prefix="$prefix" "${configure_flags[@]}" CFLAGS="$cflags" >../configure.log 2>&1 || {
    tail -n 40 ../configure.log >&2
    die "configure failed"
  }
  make -C lib -j "$jobs" >../make.log 2>&1 || {
    tail -n 40 ../make.log >&2
    die "make failed"
  }
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
  cp ../configure.log "$prefix/configure.log"
)
built=$?
set -e
if ((built != 0)); then
  # Keep the tree and its logs for a look; the next run starts afresh in a new directory.
  trap - EXIT
  die "building libcurl failed; sources and logs are in $work"
fi

# The library must carry exactly the features asked for; a silently missing TLS or HTTP/2 would only
# show up at run time.
features=$(sed -n 's/^#define \(USE_OPENSSL\|USE_NGHTTP2\|HAVE_LIBZ\|HAVE_BROTLI\) 1$/\1/p' "$work/src/lib/curl_config.h" | sort | tr '\n' ' ')
[[ $features == "HAVE_BROTLI HAVE_LIBZ USE_NGHTTP2 USE_OPENSSL " ]] || die "configured features are '$features'"
printf '%s\n' "$version" >"$prefix/complete"
log "done: $prefix"
echo "$prefix"
