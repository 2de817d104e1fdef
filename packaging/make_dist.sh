#!/usr/bin/env bash
# Builds the release archives from the source tree SRC in build folders under WORK and leaves
# them, with SHA256SUMS, in OUT:
#   kv30-VERSION-linux-x86_64.tar.gz, kv30_VERSION_amd64.deb,
#   kv30-VERSION-windows-x64.zip, kv30-VERSION-windows-x86.zip
# Reproducible: every time stamp is the last commit's (SOURCE_DATE_EPOCH), compilers map the
# source and build folders away (-ffile-prefix-map), DLLs and EXEs carry no link time stamp,
# archive members are sorted with fixed owners and modes. Two runs in different folders give
# the same bytes (make dist-check).
# With --presets, the builds are the CMake presets' folders SRC/build/linux, win32 and win64 (the
# ones `make build` and `make test` use), so archives made after a test run need no new build;
# otherwise each platform is configured afresh in WORK. The compiler and linker settings that
# make the bytes reproducible live in cmake/Flags.cmake, so both ways give the same archives.
# The .deb's Maintainer field is KV30_MAINTAINER ("Name <address>"), which the packager sets
# (make dist KV30_MAINTAINER="..."); without it the field holds a placeholder.
# usage: make_dist.sh [--presets] SRC WORK OUT
set -euo pipefail
use_presets=false
[ "${1:-}" = --presets ] && { use_presets=true; shift; }
src=$(cd "$1" && pwd)
mkdir -p "$2" "$3"
work=$(cd "$2" && pwd)
out=$(cd "$3" && pwd)
jobs=${JOBS:-2}
export LC_ALL=C TZ=UTC
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}
version=$(sed -n 's/^project(KV30 VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "make_dist: no project version in CMakeLists.txt" >&2; exit 1; }
maintainer=${KV30_MAINTAINER:-KV30 developers <kv30@invalid>}
[[ $maintainer =~ ^[^\<\>,]+\ \<[^\<\>@\ ]+@[^\<\>\ ]+\>$ ]] ||
  { echo "make_dist: KV30_MAINTAINER must read \"Name <address>\", not \"$maintainer\"" >&2; exit 1; }
umask 022

# The build folder of platform NAME.
build_dir() { if $use_presets; then echo "$src/build/$1"; else echo "$work/$1"; fi; }

# build NAME [cmake arguments...]: a Release build of the listed targets only.
build() {
  local name=$1; shift
  local dir
  dir=$(build_dir "$name")
  if $use_presets; then
    (cd "$src" && cmake --preset "$name") >"$work/$name-configure.log"
  else
    cmake -S "$src" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DKV30_BUILD_TESTS=OFF \
      -DKV30_BUILD_BENCH=OFF "$@" >"$work/$name-configure.log"
  fi
  local targets=() platform target built installed
  while rows; do
    matches "$platform" "$name" || continue
    if [[ $platform == *\? ]] && ! grep -q "^$target\$" <(targets_of "$dir"); then continue; fi
    targets+=("$target")
  done <"$src/packaging/files.txt"
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}" >"$work/$name-build.log"
}

# rows: reads the next line of files.txt that is no comment into platform, target, built and
# installed (spaces around the "|" trimmed; names may hold spaces).
rows() {
  local line
  while IFS= read -r line; do
    case "$line" in \#*|"") continue ;; esac
    IFS='|' read -r platform target built installed <<<"$line"
    platform=$(trim "$platform"); target=$(trim "$target"); built=$(trim "$built"); installed=$(trim "$installed")
    return 0
  done
  return 1
}
trim() { local text=$1; text=${text#"${text%%[! ]*}"}; printf '%s' "${text%"${text##*[! ]}"}"; }

targets_of() { cmake --build "$1" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p'; }

# Whether a files.txt platform column names this build.
matches() {
  local platform=${1%\?}
  [ "$platform" = "$2" ] || { [ "$platform" = windows ] && [[ $2 == win* ]]; }
}

# stage NAME ROOT STRIP: copies the build's files to ROOT as files.txt places them.
stage() {
  local name=$1 root=$2 strip=$3 dir platform target built installed
  dir=$(build_dir "$name")
  while rows; do
    matches "$platform" "$name" || continue
    if [ ! -e "$dir/$built" ]; then
      [[ $platform == *\? ]] && continue
      echo "make_dist: $dir/$built was not built" >&2; exit 1
    fi
    mkdir -p "$(dirname "$root/$installed")"
    cp -R "$dir/$built" "$root/$installed"
    # A bundle folder may hold the options files that instances wrote beside it (a test run, a
    # user's session): those belong to whoever played it, not to the release.
    [ -d "$root/$installed" ] && find "$root/$installed" -name '*.dat' -delete
    find "$root/$installed" -type f \( -name '*.so' -o -name '*.dll' -o -name '*.exe' -o -perm -u+x \) \
      -exec "$strip" --strip-unneeded {} +
  done <"$src/packaging/files.txt"
}

# Fixed time, owner and modes for everything under a folder.
normalise() {
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  chmod -R u+rwX,go+rX,go-w "$1"
}

tar_gz() {  # tar_gz FOLDER_PARENT FOLDER_NAME OUTPUT
  tar -C "$1" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
    -cf - "$2" | gzip -9n >"$3"
}

zip_folder() {  # zip_folder FOLDER_PARENT FOLDER_NAME OUTPUT
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys, time, zipfile
parent, name, output = sys.argv[1:4]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
paths = []
for folder, subfolders, files in os.walk(os.path.join(parent, name)):
    paths += [os.path.join(folder, f) for f in files]
with zipfile.ZipFile(output, "w") as archive:
    for path in sorted(paths):
        info = zipfile.ZipInfo(os.path.relpath(path, parent).replace(os.sep, "/"), stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
        with open(path, "rb") as f:
            archive.writestr(info, f.read(), compresslevel=9)
PY
}

# --- Linux: the tools, the plug-in module, manual pages, notes.
build linux -DKV30_REQUIRE_WINDOWS_BUILDS=OFF
stage_root=$work/stage
rm -rf "$stage_root"
linux_name=kv30-$version-linux-x86_64
linux_root=$stage_root/$linux_name
mkdir -p "$linux_root"
stage linux "$linux_root" strip
mkdir -p "$linux_root/share/man/man1" "$linux_root/share/doc/kv30"
for tool in kv30-render kv30-play kv30-host; do
  "$linux_root/bin/$tool" --manpage | gzip -9n >"$linux_root/share/man/man1/$tool.1.gz"
done
cp "$src/README.md" "$src/LICENSE" "$src/packaging/NOTICES.txt" "$linux_root/share/doc/kv30/"
sed "s/@VERSION@/$version/g" "$src/packaging/INSTALL-linux.txt" >"$linux_root/INSTALL.txt"
cp "$src/packaging/install.sh" "$src/packaging/uninstall.sh" "$linux_root/"
normalise "$linux_root"
tar_gz "$stage_root" "$linux_name" "$out/$linux_name.tar.gz"

# --- The .deb: the same files under /usr.
deb_root=$stage_root/deb
mkdir -p "$deb_root/usr" "$deb_root/DEBIAN"
cp -R "$linux_root/bin" "$linux_root/lib" "$linux_root/share" "$deb_root/usr/"
{ cat "$src/LICENSE"; echo; cat "$src/packaging/NOTICES.txt"; } >"$deb_root/usr/share/doc/kv30/copyright"
shlibs_dir=$stage_root/shlibs
mkdir -p "$shlibs_dir/debian"
printf 'Source: kv30\n\nPackage: kv30\nArchitecture: amd64\n' >"$shlibs_dir/debian/control"
mapfile -t elves < <(find "$deb_root/usr" -type f \( -name '*.so' -o -perm -u+x \) | sort)
depends=$(cd "$shlibs_dir" && dpkg-shlibdeps -O --ignore-missing-info "${elves[@]}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --apparent-size "$deb_root/usr" | cut -f1)
control=$(sed -e "s/@VERSION@/$version/g" -e "s/@DEPENDS@/$depends/" -e "s/@SIZE@/$size/" "$src/packaging/deb-control.in")
printf '%s\n' "${control//@MAINTAINER@/"$maintainer"}" >"$deb_root/DEBIAN/control"
(cd "$deb_root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$deb_root/DEBIAN/md5sums"
normalise "$deb_root"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$out/kv30_${version}_amd64.deb" >/dev/null

# --- Windows: the DLL (and tools where their libraries allow), 64 and 32 bits.
for arch in win64:x86_64:x64 win32:i686:x86; do
  IFS=: read -r name triple label <<<"$arch"
  build "$name" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-$triple.cmake"
  win_name=kv30-$version-windows-$label
  win_root=$stage_root/$win_name
  mkdir -p "$win_root"
  stage "$name" "$win_root" "$triple-w64-mingw32-strip"
  bits=64; [ "$label" = x86 ] && bits=32
  sed -e "s/@VERSION@/$version/g" -e "s/@BITS@/$bits/g" "$src/packaging/INSTALL-windows.txt" |
    sed 's/$/\r/' >"$win_root/INSTALL.txt"
  sed 's/$/\r/' "$src/packaging/NOTICES.txt" >"$win_root/NOTICES.txt"
  sed 's/$/\r/' "$src/LICENSE" >"$win_root/LICENSE.txt"
  cp "$src/README.md" "$win_root/README.md"
  normalise "$win_root"
  zip_folder "$stage_root" "$win_name" "$out/$win_name.zip"
done

(cd "$out" && sha256sum "$linux_name.tar.gz" "kv30_${version}_amd64.deb" kv30-"$version"-windows-*.zip >SHA256SUMS)
ls -l "$out"
