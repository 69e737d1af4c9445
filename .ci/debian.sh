#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian packages: cpack makes them for amd64 and, with the cross tool chain,
# for arm64, from builds with Debian's own compiler and linker flags, and
# lintian checks both sets, the debug packages (.ddeb) among them. The amd64
# packages are installed with dpkg, a C consumer built with plain `cc -ltavo`
# and the CMake consumer run against them, each also linked with libtavo.a,
# and they are removed again. The arm64 packages are checked with dpkg-deb,
# and consumers built against their unpacked files run under qemu. JOBS caps
# the builds' parallel jobs (default: the build tool's own).
# Needs root for dpkg -i (CI runs as root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
tools/bootstrap.sh cmake ninja-build g++ gcc dpkg-dev file lintian pkg-config man-db \
  g++-aarch64-linux-gnu qemu-user
work=${DEBIAN_BUILD_DIR:-$root/build-debian}
version=$(sed -n 's/^project(tavo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt"; exit 1; }
# build ARCH [cmake arguments]: configures with Debian's flags for ARCH,
# builds, and leaves the three packages in $work/ARCH.
build() {
  local arch=$1 dir=$work/$1
  shift
  (
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=$arch
    eval "$(dpkg-buildflags --export=sh)"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_EXAMPLES=OFF -DTAVO_BUILD_TOOLS=ON "$@" >/dev/null
  )
  cmake --build "$dir" --parallel ${JOBS:+"$JOBS"}
  rm -f "$dir"/*.deb "$dir"/*.ddeb
  (cd "$dir" && cpack -G DEB >/dev/null)
  local package
  for package in libtavo libtavo-dev tavo; do
    [ -f "$dir/${package}_${version}_${arch}.deb" ] || fail "cpack made no ${package} for ${arch}"
  done
  for package in libtavo tavo; do
    [ -f "$dir/${package}-dbgsym_${version}_${arch}.ddeb" ] ||
      fail "cpack made no debug package of ${package} for ${arch}"
  done
}
fail() {
  echo "debian packages: $*"
  exit 1
}

# debug_of ARCH PACKAGE FILE FUNCTION READELF: FILE of PACKAGE is stripped and
# links to its debug file, which PACKAGE-dbgsym holds at the path of FILE's
# build id, with the debug information of FUNCTION, defined in FILE.
debug_of() {
  local arch=$1 package=$2 file=$3 function=$4 readelf=$5
  local ddeb=$work/$arch/${package}-dbgsym_${version}_${arch}.ddeb tree id debug
  tree=$(mktemp -d)
  dpkg-deb --extract "$work/$arch/${package}_${version}_${arch}.deb" "$tree/package"
  dpkg-deb --extract "$ddeb" "$tree/dbgsym"
  [ "$(dpkg-deb -f "$ddeb" Architecture)" = "$arch" ] || fail "$ddeb is not for $arch"
  dpkg-deb -f "$ddeb" Depends | grep -qxF "$package (= $version)" ||
    fail "$ddeb does not depend on $package $version"
  id=$("$readelf" -n "$tree/package/$file" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
  [ -n "$id" ] || fail "$file of $package for $arch has no build id"
  debug=$tree/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] || fail "$ddeb holds no debug file for build id $id of $file"
  "$readelf" -S "$tree/package/$file" >"$tree/sections"
  if grep -qF .debug_info "$tree/sections"; then
    fail "$file of $package for $arch keeps its debug information"
  fi
  "$readelf" -p .gnu_debuglink "$tree/package/$file" | grep -qF "${id:2}.debug" ||
    fail "$file of $package for $arch does not name its debug file"
  # Into a file, not a pipe: a grep leaving early could kill readelf with
  # SIGPIPE, which pipefail would take for a failure.
  "$readelf" --debug-dump=info "$debug" >"$tree/info" 2>/dev/null
  grep -qE "DW_AT_name +:( \(.*\):)? $function\$" "$tree/info" ||
    fail "the debug file of $file for $arch does not describe $function"
  rm -rf "$tree"
}

# dpkg-shlibdeps takes the arm64 dependencies from the symbols files of the
# arm64 run-time packages. Those are downloaded and unpacked into a tree of
# their own, whose DEBIAN/symbols dpkg-shlibdeps reads for libraries it finds
# there; they are not installed, because the emulator would then load the C
# library from /lib/aarch64-linux-gnu instead of the cross tool chain's.
runtime=$work/arm64-runtime
if [ ! -s "$runtime/DEBIAN/symbols" ]; then
  rm -rf "$runtime" "$work/arm64-debs"
  mkdir -p "$runtime/DEBIAN" "$work/arm64-debs"
  added=0
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    added=1
  fi
  $sudo apt-get update -qq
  (cd "$work/arm64-debs" && apt-get download -qq libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64)
  if [ "$added" -eq 1 ]; then
    $sudo dpkg --remove-architecture arm64
    $sudo apt-get update -qq
  fi
  for deb in "$work"/arm64-debs/*.deb; do
    dpkg-deb --extract "$deb" "$runtime"
    control=$(mktemp -d)
    dpkg-deb --control "$deb" "$control"
    [ ! -f "$control/symbols" ] || cat "$control/symbols" >>"$runtime/DEBIAN/symbols"
    rm -rf "$control"
  done
  grep -q '^libc.so.6 libc6 ' "$runtime/DEBIAN/symbols" || fail "no symbols of the arm64 C library"
fi

build amd64
# A cross build does not choose the multiarch directory by itself.
build arm64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu \
  "-DTAVO_DEB_SHLIBDEPS_DIRS=$runtime/lib/aarch64-linux-gnu;$runtime/usr/lib/aarch64-linux-gnu"
amd64=("$work"/amd64/*_"$version"_amd64.deb)
arm64=("$work"/arm64/*_"$version"_arm64.deb)
debug=("$work"/amd64/*_"$version"_amd64.ddeb "$work"/arm64/*_"$version"_arm64.ddeb)

echo "lintian"
# Warnings fail as errors do; those that stay are overridden in the packages,
# each with its reason.
if ! report=$(lintian --fail-on error,warning --tag-display-limit 0 "${amd64[@]}" "${arm64[@]}" "${debug[@]}" 2>&1); then
  echo "$report"
  fail "lintian found errors or warnings"
fi
echo "$report" | grep -v 'running with root privileges' || true

for arch in amd64 arm64; do
  dir=$work/$arch
  for deb in "$dir"/*.deb; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
    # Dependencies name the target's packages: no build-machine or cross
    # tool chain package may leak in.
    if dpkg-deb -f "$deb" Depends | grep -qE -- '-cross|:'; then
      fail "$deb depends on $(dpkg-deb -f "$deb" Depends)"
    fi
  done
  lib=$dir/libtavo_${version}_${arch}.deb
  dpkg-deb -f "$lib" Depends | grep -qE '(^|, )libc6 \(>= [0-9.]+\)' ||
    fail "$lib does not depend on a libc6 version"
  for d in tavo libtavo-dev; do
    dpkg-deb -f "$dir/${d}_${version}_${arch}.deb" Depends | grep -qF "libtavo (= $version)" ||
      fail "$d for $arch does not depend on libtavo $version"
  done
  # The library is registered by dpkg's ldconfig trigger, not by scripts.
  control=$(mktemp -d)
  dpkg-deb --control "$lib" "$control"
  grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "$lib has no ldconfig trigger"
  if [ -e "$control/postinst" ] || [ -e "$control/postrm" ]; then
    fail "$lib has maintainer scripts"
  fi
  grep -q '^libtavo.so libtavo ' "$control/symbols" || fail "$lib has no symbols file"
  rm -rf "$control"
  # The listing is read whole first: grep -q leaving at its first match
  # would stop dpkg-deb with SIGPIPE and fail the pipe.
  listing=$(dpkg-deb -c "$dir/tavo_${version}_${arch}.deb")
  grep -qE ' \./usr/share/bash-completion/completions/tavo$' <<<"$listing" ||
    fail "the tavo package for $arch has no bash completion"
  for file in tavo.rulebase tavo_lines.sql; do
    grep -qE " \./usr/share/tavo/rsyslog/$file\$" <<<"$listing" ||
      fail "the tavo package for $arch has no $file"
  done
  for deb in "$dir"/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$package/copyright")
    grep -qx 'License: Expat' <<<"$copyright" ||
      fail "$deb does not carry the licence in its copyright file"
  done
  readelf=readelf nm=nm
  [ "$arch" = amd64 ] || readelf=aarch64-linux-gnu-readelf nm=aarch64-linux-gnu-nm
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  debug_of "$arch" libtavo "usr/lib/$multiarch/libtavo.so" InitLog "$readelf"
  debug_of "$arch" tavo usr/bin/tavo main "$readelf"
  # libtavo.a has lost its debug information, not its symbols, and only the
  # public names are global in it.
  tree=$(mktemp -d)
  dpkg-deb --extract "$dir/libtavo-dev_${version}_${arch}.deb" "$tree"
  archive=$tree/usr/lib/$multiarch/libtavo.a
  [ -f "$archive" ] || fail "libtavo-dev for $arch has no libtavo.a"
  "$readelf" -S "$archive" >"$tree/sections"
  if grep -qF .debug_info "$tree/sections"; then
    fail "libtavo.a for $arch keeps its debug information"
  fi
  globals=$("$nm" -g --defined-only "$archive" | awk 'NF == 3 {print $3}' | sort -u)
  public=$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' tavo.map |
    sort)
  [ "$globals" = "$public" ] || fail "libtavo.a for $arch has global names beyond tavo.map"
  rm -rf "$tree"
done

echo "amd64: install, link, run, remove"
consumer=$work/consumer
installed=0
remove() {
  if [ "$installed" -eq 1 ]; then
    $sudo dpkg --purge tavo libtavo-dev libtavo >/dev/null
    installed=0
  fi
}
trap remove EXIT
$sudo dpkg -i "${amd64[@]}" >/dev/null
installed=1
# The cache is read whole (no grep -q): a grep leaving early could kill
# ldconfig with SIGPIPE, which pipefail would take for a failed lookup.
cache=$(ldconfig -p)
grep -qF 'libtavo.so (libc6,x86-64)' <<<"$cache" || fail "the dynamic linker does not know libtavo.so"
rm -rf "$consumer" && mkdir -p "$consumer"
# The consumers are the examples that libtavo-dev ships, taken from the
# package itself: a machine may be set up to install no documentation.
dev_tree=$consumer/libtavo-dev
dpkg-deb --extract "$work/amd64/libtavo-dev_${version}_amd64.deb" "$dev_tree"
examples=$dev_tree/usr/share/doc/libtavo-dev/examples
[ -f "$examples/demo.c" ] || fail "libtavo-dev does not ship the examples"
for part in limits result bytes list message; do
  [ -f "$dev_tree/usr/include/tavo/$part.hpp" ] || fail "libtavo-dev does not ship tavo/$part.hpp"
done
zgrep -q '^# libtavo' "$dev_tree/usr/share/doc/libtavo-dev/README.md.gz" ||
  fail "libtavo-dev does not ship the README"
# Every page of docs/ that the README links to, as the README names it.
mapfile -t pages < <(grep -o '](docs/[a-z-]*\.md' README.md | sed 's/^](//' | sort -u)
[ ${#pages[@]} -gt 0 ] || fail "the README links to no page of docs/"
for page in "${pages[@]}"; do
  zgrep -q '^# ' "$dev_tree/usr/share/doc/libtavo-dev/$page.gz" ||
    fail "libtavo-dev does not ship $page"
done
for name in InitLog TlvDeserialization ConfigGetString CheckAvailableIpAddr g_maxLogSize; do
  man -M "$dev_tree/usr/share/man" -w 3 "$name" >/dev/null 2>&1 ||
    fail "man 3 $name finds no page in libtavo-dev"
done
cc -std=c99 -Wall -Wextra -pedantic -Werror "$examples/consumer/pkgconfig_consumer.c" -ltavo \
  -o "$consumer/c_consumer"
env -u LD_LIBRARY_PATH "$consumer/c_consumer"
# shellcheck disable=SC2046 # the flags are meant to split into words
cc "$examples/consumer/pkgconfig_consumer.c" $(pkg-config --cflags --libs tavo) -o "$consumer/pc_consumer"
env -u LD_LIBRARY_PATH "$consumer/pc_consumer"
# libtavo.a beside libtavo.so, taken with -Bstatic from pkg-config --static.
# shellcheck disable=SC2046
cc "$examples/consumer/pkgconfig_consumer.c" $(pkg-config --cflags tavo) \
  -Wl,-Bstatic $(pkg-config --static --libs tavo) -Wl,-Bdynamic -o "$consumer/pc_static_consumer"
if readelf -d "$consumer/pc_static_consumer" | grep -F libtavo; then
  fail "the consumer linked from pkg-config --static needs libtavo.so"
fi
env -u LD_LIBRARY_PATH "$consumer/pc_static_consumer"
[ "$(tavo --version)" = "tavo $version" ] || fail "tavo --version says $(tavo --version)"
bash --norc -c 'source /usr/share/bash-completion/completions/tavo && complete -p tavo' \
  >/dev/null || fail "the installed bash completion does not load"
# The compiler's own directories need no flags, and pkg-config drops them.
[ -z "$(pkg-config --cflags tavo)" ] || fail "pkg-config --cflags tavo says $(pkg-config --cflags tavo)"
[ "$(pkg-config --libs tavo | xargs)" = "-ltavo" ] || fail "pkg-config --libs tavo says $(pkg-config --libs tavo)"
cmake -S "$examples/consumer" -B "$consumer/cmake" -G Ninja -DTAVO_TOOL=/usr/bin/tavo >/dev/null
cmake --build "$consumer/cmake"
ctest --test-dir "$consumer/cmake" --output-on-failure
remove
[ ! -e /usr/lib/x86_64-linux-gnu/libtavo.so ] || fail "libtavo.so is left after removal"
cache=$(ldconfig -p)
if grep -qF 'libtavo.so ' <<<"$cache"; then
  fail "the dynamic linker still lists libtavo.so after removal"
fi

echo "arm64: unpacked library under qemu"
tree=$work/arm64-root
rm -rf "$tree"
for deb in "${arm64[@]}"; do
  dpkg-deb --extract "$deb" "$tree"
done
libdir=$tree/usr/lib/aarch64-linux-gnu
aarch64-linux-gnu-readelf -h "$libdir/libtavo.so" | grep -q 'Machine:.*AArch64' ||
  fail "libtavo.so of the arm64 package is not an AArch64 object"
aarch64-linux-gnu-readelf -h "$tree/usr/bin/tavo" | grep -q 'Machine:.*AArch64' ||
  fail "tavo of the arm64 package is not an AArch64 program"
aarch64-linux-gnu-gcc -std=c99 -Wall -Wextra -pedantic -Werror -I"$tree/usr/include" \
  examples/consumer/pkgconfig_consumer.c -L"$libdir" -ltavo -o "$consumer/c_consumer_arm64"
emulate=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E "LD_LIBRARY_PATH=$libdir")
"${emulate[@]}" "$consumer/c_consumer_arm64"
aarch64-linux-gnu-gcc -std=c99 -Wall -Wextra -pedantic -Werror -I"$tree/usr/include" \
  examples/consumer/pkgconfig_consumer.c "$libdir/libtavo.a" -pthread -o "$consumer/static_consumer_arm64"
qemu-aarch64 -L /usr/aarch64-linux-gnu "$consumer/static_consumer_arm64"
[ "$("${emulate[@]}" "$tree/usr/bin/tavo" --version)" = "tavo $version" ] ||
  fail "the arm64 tavo does not run or names another version"
echo "debian packages: ok"
