#!/usr/bin/env bash
# Installs the release archives in OUT as a user would and plays a note through each:
#   the Linux archive unpacked into a fresh prefix: kv30-host renders a note through the
#   installed plug-in, kv30-render finds it by itself, kv30-play and the manual pages answer;
#   the .deb: its fields, contents and (absent) maintainer scripts, then unpacked into a
#   throw-away root and run from there;
#   the Windows zips: the DLL's machine type, and the 64-bit DLL played by kv30-host.exe under
#   Wine (32-bit Windows programs need a 32-bit Wine, which is not installed here).
# usage: check_install.sh OUT [SRC]
set -euo pipefail
out=$(cd "$1" && pwd)
src=$(cd "${2:-.}" && pwd)
version=$(sed -n 's/^project(KV30 VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS do not match the archives"

# --- Linux archive into a fresh prefix.
prefix=$scratch/prefix
mkdir -p "$prefix"
tar -xzf "$out/kv30-$version-linux-x86_64.tar.gz" -C "$prefix" --strip-components=1
for path in lib/lv2/KV30.lv2/manifest.ttl lib/lv2/KV30.lv2/KV30.so lib/clap/KV30.clap; do
  [ -s "$prefix/$path" ] || fail "the Linux archive lacks $path"
done
for tool in kv30-render kv30-play kv30-host; do
  "$prefix/bin/$tool" --version | grep -qx "$tool $version" || fail "$tool --version does not say $version"
done
for module in KV30.so "KV30 Refined.so"; do
  note=$("$prefix/bin/kv30-host" render "$prefix/lib/vst/$module" --note 60 --seconds 1 -o "$scratch/note.wav")
  grep -q "output 1: peak" <<<"$note" || fail "kv30-host rendered no note through the installed $module: $note"
done
"$prefix/bin/kv30-render" "$src/resources/demo/demo.mid" -o "$scratch/demo.flac" --tail 1 >/dev/null 2>&1 ||
  fail "the installed kv30-render does not find the installed plug-in"
[ -s "$scratch/demo.flac" ] || fail "kv30-render wrote nothing"
for tool in kv30-render kv30-play; do
  MANWIDTH=80 man -l "$prefix/share/man/man1/$tool.1.gz" 2>/dev/null | grep -q -- "--plugin" ||
    fail "the manual page of $tool names no options"
done
echo "check_install: Linux archive: installed, a note rendered through the installed plug-in"

# --- The .deb.
deb=$out/kv30_${version}_amd64.deb
dpkg-deb --field "$deb" Package Version Architecture | tr '\n' ' ' | grep -q "Package: kv30 Version: $version Architecture: amd64" ||
  fail "the .deb's fields are wrong"
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/kv30-play ./usr/bin/kv30-render "./usr/lib/vst/KV30.so" "./usr/lib/vst/KV30 Refined.so" \
  ./usr/share/man/man1/kv30-play.1.gz; do
  grep -qF " $path" <<<"$contents" || fail "the .deb lacks $path"
done
mkdir "$scratch/control"
dpkg-deb --control "$deb" "$scratch/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "the .deb has a $script script"
done
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/kv30-host" render "$scratch/root/usr/lib/vst/KV30.so" --seconds 0.5 | grep -q "output 1: peak" ||
  fail "the plug-in of the .deb renders nothing"
echo "check_install: .deb: fields, contents, no maintainer scripts, runs from a throw-away root"

# --- Windows zips.
for arch in x64:x86-64 x86:i386; do
  IFS=: read -r label machine <<<"$arch"
  unzip -q "$out/kv30-$version-windows-$label.zip" -d "$scratch/$label"
  folder=$scratch/$label/kv30-$version-windows-$label
  for file in KV30.dll "KV30 Refined.dll" KV30.clap INSTALL.txt kv30-host.exe kv30-play.exe; do [ -e "$folder/$file" ] || fail "$label zip lacks $file"; done
  objdump -f "$folder/KV30.dll" | grep -q "file format pei-$machine" || fail "$label KV30.dll is not $machine"
done
wine=${KV30_WINE:-/usr/lib/wine/wine64}
if [ -x "$wine" ]; then
  export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  folder=$scratch/x64/kv30-$version-windows-x64
  (cd "$folder" && env -u DISPLAY "$wine" kv30-host.exe render KV30.dll --seconds 0.5 >"$scratch/wine.txt" 2>&1) || true
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  grep -q "output 1: peak" "$scratch/wine.txt" || fail "the 64-bit DLL does not play in kv30-host.exe under Wine: $(cat "$scratch/wine.txt")"
  echo "check_install: Windows x64 zip: the DLL plays in kv30-host.exe under Wine"
else
  echo "check_install: no Wine ($wine): the Windows DLLs were checked with objdump only"
fi
