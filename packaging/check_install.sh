#!/usr/bin/env bash
# Installs the release archives in OUT as a user would and plays notes through each:
#   every archive holds what packaging/files.txt lists for its platform, and its licence notes;
#   the Linux archive unpacked into a fresh prefix: kv30-host plays a note through both
#   installed VST modules, lv2info reads both instruments of the installed LV2 bundle, the
#   installed kv30-render renders the same piece through the VST modules, the LV2 bundle, the
#   CLAP module and the VST3 bundle (both instruments) to the same samples and finds the plug-in
#   by itself and plays it in a shipped temperament,
#   kv30-play and the manual pages answer;
#   the .deb: its fields, contents and (absent) maintainer scripts, then unpacked into a
#   throw-away root and run from there;
#   the Windows zips: every module and program (the VST3 bundle's binary too) is of the zip's
#   machine and imports system DLLs only; the 64-bit DLLs, CLAP module and VST3 bundle are played by kv30-host.exe under Wine and both 64-bit
#   programs tell their version there (32-bit Windows programs need a 32-bit Wine, which is not
#   installed here).
# usage: check_install.sh OUT [SRC]
set -euo pipefail
out=$(cd "$1" && pwd)
src=$(cd "${2:-.}" && pwd)
version=$(sed -n 's/^project(KV30 VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS do not match the archives"

# installed_paths PLATFORM: the INSTALLED column of files.txt's required lines for linux or
# windows (a line marked "?" is optional: a build may lack it).
installed_paths() {
  local platform target built installed
  while IFS='|' read -r platform target built installed; do
    platform=$(trim "$platform")
    case "$platform" in \#* | "" | *\?) continue ;; esac
    [ "$platform" = "$1" ] || { [ "$1" = windows ] && [[ $platform == win* ]]; } || continue
    trim "$installed"
    echo
  done <"$src/packaging/files.txt"
}
trim() { local text=$1; text=${text#"${text%%[! ]*}"}; printf '%s' "${text%"${text##*[! ]}"}"; }
mapfile -t linux_paths < <(installed_paths linux)
mapfile -t windows_paths < <(installed_paths windows)
[ ${#linux_paths[@]} -gt 0 ] && [ ${#windows_paths[@]} -gt 0 ] || fail "packaging/files.txt lists nothing"

# A short piece written here: two notes held for half a second (format 0, 480 ticks a beat).
piece=$scratch/two-notes.mid
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\25\0\220\74\144\0\220\100\120\203\140\200\74\0\0\200\100\0\0\377\57\0' >"$piece"

# --- Linux archive into a fresh prefix.
prefix=$scratch/prefix
mkdir -p "$prefix"
tar -xzf "$out/kv30-$version-linux-x86_64.tar.gz" -C "$prefix" --strip-components=1
for path in "${linux_paths[@]}" share/doc/kv30/LICENSE share/doc/kv30/NOTICES.txt INSTALL.txt install.sh uninstall.sh \
  share/man/man1/kv30-host.1.gz; do
  [ -e "$prefix/$path" ] || fail "the Linux archive lacks $path"
done
for path in lib/lv2/KV30.lv2/manifest.ttl lib/lv2/KV30.lv2/KV30.so lib/clap/KV30.clap \
  lib/vst3/KV30.vst3/Contents/x86_64-linux/KV30.so; do
  [ -s "$prefix/$path" ] || fail "the Linux archive lacks $path"
done
# The archive's own install script, per user, into a throw-away root, and out again.
HOME=/home/tester "$prefix/install.sh" --root "$scratch/root" >/dev/null || fail "install.sh failed"
for path in .vst/KV30.so .lv2/KV30.lv2/manifest.ttl .clap/KV30.clap .vst3/KV30.vst3 .local/bin/kv30-play \
  .local/share/man/man1/kv30-host.1.gz; do
  [ -e "$scratch/root/home/tester/$path" ] || fail "install.sh did not install ~/$path"
done
HOME=/home/tester "$prefix/uninstall.sh" --root "$scratch/root" >/dev/null || fail "uninstall.sh failed"
# (uninstall.sh also takes away the folders it emptied, up to the root itself)
[ ! -d "$scratch/root" ] || [ -z "$(find "$scratch/root" -mindepth 1 -not -type d)" ] || fail "uninstall.sh left files behind"
for tool in kv30-render kv30-play kv30-host; do
  "$prefix/bin/$tool" --version | grep -qx "$tool $version" || fail "$tool --version does not say $version"
done
for module in KV30.so "KV30 Refined.so"; do
  note=$("$prefix/bin/kv30-host" render "$prefix/lib/vst/$module" --note 60 --seconds 1 -o "$scratch/note.wav")
  grep -q "output 1: peak" <<<"$note" || fail "kv30-host rendered no note through the installed $module: $note"
done
for uri in urn:korvel:kv30 urn:korvel:kv30-refined; do
  LV2_PATH=$prefix/lib/lv2 lv2info "$uri" >"$scratch/lv2info.txt" 2>&1 || fail "lv2info does not read $uri from the installed bundle"
  grep -q "KV30.lv2/KV30.so" "$scratch/lv2info.txt" || fail "lv2info finds no binary for $uri: $(cat "$scratch/lv2info.txt")"
done
# Every face of each instrument plays the piece to the same samples (WAV, float).
for model in classic refined; do
  for face in lib/vst/KV30.so lib/lv2/KV30.lv2 lib/clap/KV30.clap lib/vst3/KV30.vst3; do
    wav=$scratch/$model-$(basename "$face").wav
    summary=$("$prefix/bin/kv30-render" --plugin "$prefix/$face" --model $model "$piece" -o "$wav" --tail 1 2>&1) ||
      fail "the installed kv30-render does not render through $face ($model): $summary"
    grep -q "peak -[0-9.]* dBFS" <<<"$summary" && ! grep -q silent <<<"$summary" ||
      fail "kv30-render through $face ($model) gave no sound: $summary"
  done
  cmp -s "$scratch/$model-KV30.so.wav" "$scratch/$model-KV30.lv2.wav" || fail "$model: the LV2 bundle plays other samples than the VST module"
  cmp -s "$scratch/$model-KV30.so.wav" "$scratch/$model-KV30.clap.wav" || fail "$model: the CLAP module plays other samples than the VST module"
  cmp -s "$scratch/$model-KV30.so.wav" "$scratch/$model-KV30.vst3.wav" || fail "$model: the VST3 bundle plays other samples than the VST module"
done
# The shipped temperaments are there and play.
[ "$(find "$prefix/share/kv30/tunings" -name '*.scl' | wc -l)" -eq 7 ] || fail "the Linux archive lacks the seven temperaments"
summary=$("$prefix/bin/kv30-render" "$piece" --scale "$prefix/share/kv30/tunings/werckmeister-iii.scl" -o "$scratch/tuned.wav" --tail 1 2>&1) ||
  fail "the installed kv30-render does not play a shipped temperament: $summary"
"$prefix/bin/kv30-render" "$piece" -o "$scratch/found.flac" --tail 1 >/dev/null 2>&1 ||
  fail "the installed kv30-render does not find the installed plug-in"
[ -s "$scratch/found.flac" ] || fail "kv30-render wrote nothing"
for tool in kv30-render kv30-play; do
  MANWIDTH=80 man -l "$prefix/share/man/man1/$tool.1.gz" 2>/dev/null | grep -q -- "--plugin" ||
    fail "the manual page of $tool names no options"
done
MANWIDTH=80 man -l "$prefix/share/man/man1/kv30-host.1.gz" 2>/dev/null | grep -q "snapshot PATH" ||
  fail "the manual page of kv30-host names no commands"
echo "check_install: Linux archive: installed; notes rendered through the installed VST modules, LV2 bundle, CLAP module and VST3 bundle"

# --- The .deb.
deb=$out/kv30_${version}_amd64.deb
dpkg-deb --field "$deb" Package Version Architecture | tr '\n' ' ' | grep -q "Package: kv30 Version: $version Architecture: amd64" ||
  fail "the .deb's fields are wrong"
dpkg-deb --field "$deb" Maintainer | grep -Eq '^[^<>,]+ <[^<>@ ]+@[^<> ]+>$' || fail "the .deb's Maintainer is not \"Name <address>\""
dpkg-deb --field "$deb" Depends | grep -q "libc6" || fail "the .deb depends on no shared libraries: $(dpkg-deb --field "$deb" Depends)"
contents=$(dpkg-deb --contents "$deb")
for path in "${linux_paths[@]}" share/man/man1/kv30-play.1.gz share/man/man1/kv30-render.1.gz share/doc/kv30/copyright; do
  grep -qF " ./usr/$path" <<<"$contents" || fail "the .deb lacks ./usr/$path"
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
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|uuid|comdlg32|windowscodecs|winmm|msvcrt|ws2_32|shlwapi)\.dll$'
for arch in x64:x86-64 x86:i386; do
  IFS=: read -r label machine <<<"$arch"
  unzip -q "$out/kv30-$version-windows-$label.zip" -d "$scratch/$label"
  folder=$scratch/$label/kv30-$version-windows-$label
  for file in "${windows_paths[@]}" INSTALL.txt LICENSE.txt NOTICES.txt; do [ -e "$folder/$file" ] || fail "$label zip lacks $file"; done
  # A bundle folder (KV30.vst3) is checked by the binaries inside it; a folder of text files
  # (the tunings) holds none.
  mapfile -t binaries < <(for file in "${windows_paths[@]}"; do
    if [ -d "$folder/$file" ]; then (cd "$folder" && find "$file" -type f \( -name '*.vst3' -o -name '*.dll' -o -name '*.exe' \)); else echo "$file"; fi
  done)
  [ -e "$folder/KV30.vst3/Contents/$([ $label = x64 ] && echo x86_64-win || echo x86-win)/KV30.vst3" ] ||
    fail "$label zip lacks the VST3 bundle's binary"
  for file in "${binaries[@]}"; do
    objdump -f "$folder/$file" | grep -q "file format pei-$machine" || fail "$label $file is not $machine"
    objdump -p "$folder/$file" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls" >"$scratch/imports.txt" &&
      fail "$label $file imports DLLs a plain Windows lacks: $(tr '\n' ' ' <"$scratch/imports.txt")"
  done
done
wine=${KV30_WINE:-/usr/lib/wine/wine64}
if [ -x "$wine" ]; then
  export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  folder=$scratch/x64/kv30-$version-windows-x64
  for module in KV30.dll "KV30 Refined.dll" KV30.clap KV30.vst3; do
    (cd "$folder" && env -u DISPLAY "$wine" kv30-host.exe render "$module" --seconds 0.5 >"$scratch/wine.txt" 2>&1) || true
    grep -q "output 1: peak" "$scratch/wine.txt" || fail "the 64-bit $module does not play in kv30-host.exe under Wine: $(cat "$scratch/wine.txt")"
  done
  for tool in kv30-host kv30-play; do
    (cd "$folder" && env -u DISPLAY "$wine" $tool.exe --version >"$scratch/wine.txt" 2>&1) || true
    tr -d '\r' <"$scratch/wine.txt" | grep -qx "$tool $version" || fail "the 64-bit $tool.exe --version does not say $version: $(cat "$scratch/wine.txt")"
  done
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  echo "check_install: Windows zips: machine types, system imports only; the x64 DLLs, CLAP module and VST3 bundle play in kv30-host.exe under Wine, both x64 programs start"
else
  echo "check_install: no Wine ($wine): the Windows modules were checked with objdump only"
fi
