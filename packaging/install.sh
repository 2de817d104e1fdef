#!/bin/sh
# Installs KV30 from this unpacked archive where hosts look for plug-ins, or removes it again.
#
#   ./install.sh               for you alone: ~/.vst, ~/.lv2, ~/.clap, ~/.vst3, the tools in
#                              ~/.local/bin and their manual pages in ~/.local/share/man
#   sudo ./install.sh --system for everyone: /usr/lib/vst, /usr/lib/lv2, /usr/lib/clap,
#                              /usr/lib/vst3, the tools in /usr/local/bin
#   ./install.sh --uninstall [--system]   removes what the install put there (./uninstall.sh
#                              does the same)
#
# --root DIR puts everything under DIR instead of / (a staging or throw-away root); with
# --system the folders above are taken inside DIR, without it HOME still names your folders.
# A list of what was installed is kept in share/kv30/installed-files beside the tools; the
# uninstall removes exactly those files and the folders it made that are empty then. Your own
# settings (~/.config/kv30: the options files the plug-ins write, presets, kv30-play.conf) are
# never touched.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
mode=install
scope=user
root=
while [ $# -gt 0 ]; do
  case "$1" in
    --system) scope=system ;;
    --uninstall) mode=uninstall ;;
    --root)
      [ $# -ge 2 ] || { echo "install.sh: --root needs a folder" >&2; exit 2; }
      root=${2%/}
      shift
      ;;
    -h | --help)
      sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "install.sh: unknown argument '$1' (try --help)" >&2
      exit 2
      ;;
  esac
  shift
done

if [ "$scope" = system ]; then
  plugins=$root/usr/lib
  vst=$plugins/vst lv2=$plugins/lv2 clap=$plugins/clap vst3=$plugins/vst3
  prefix=$root/usr/local
else
  [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set; use --system or set it" >&2; exit 2; }
  home=$root$HOME
  vst=$home/.vst lv2=$home/.lv2 clap=$home/.clap vst3=$home/.vst3
  prefix=$home/.local
fi
record=$prefix/share/kv30/installed-files

if [ "$mode" = uninstall ]; then
  [ -f "$record" ] || { echo "install.sh: nothing to remove: $record does not exist" >&2; exit 1; }
  # Files first, then the folders (deepest first) that are empty now.
  folders=$(grep '/$' "$record" | sort -r || true)
  grep -v '/$' "$record" | while IFS= read -r path; do rm -f -- "$path"; done
  rm -f -- "$record"
  printf '%s\n' "$folders" | while IFS= read -r folder; do [ -z "$folder" ] || rmdir -- "$folder" 2>/dev/null || true; done
  echo "KV30 removed (your settings in ~/.config/kv30 stay)."
  exit 0
fi

for part in bin/kv30-play lib/vst/KV30.so lib/lv2/KV30.lv2 lib/clap/KV30.clap; do
  [ -e "$here/$part" ] || { echo "install.sh: $here/$part is missing: run it from the unpacked archive" >&2; exit 1; }
done

# The list grows in a temporary file until everything is in place.
list=$(mktemp)
trap 'rm -f "$list"' EXIT
# Folders an earlier install made stay ours, so the uninstall still removes them.
[ -f "$record" ] && { grep '/$' "$record" >>"$list" || true; }
# note_folder DIR: made by us (recorded, removed on uninstall when empty) unless it existed.
note_folder() {
  [ -d "$1" ] && return 0
  note_folder "$(dirname "$1")"
  mkdir "$1"
  printf '%s/\n' "$1" >>"$list"
}
note_folder "$(dirname "$record")"
# put SOURCE TARGET: copies a file or a whole folder, recording every file and folder it makes.
put() {
  note_folder "$(dirname "$2")"
  if [ -d "$1" ]; then
    rm -rf -- "$2"
    cp -R -- "$1" "$2"
    find "$2" -type d | sed 's|$|/|' >>"$list"
    find "$2" ! -type d >>"$list"
  else
    cp -- "$1" "$2"
    printf '%s\n' "$2" >>"$list"
  fi
}

put "$here/lib/vst/KV30.so" "$vst/KV30.so"
put "$here/lib/vst/KV30 Refined.so" "$vst/KV30 Refined.so"
put "$here/lib/lv2/KV30.lv2" "$lv2/KV30.lv2"
put "$here/lib/clap/KV30.clap" "$clap/KV30.clap"
[ -d "$here/lib/vst3/KV30.vst3" ] && put "$here/lib/vst3/KV30.vst3" "$vst3/KV30.vst3"
# The tools find the VST module in ../lib/vst beside their bin folder.
for tool in kv30-play kv30-render kv30-host; do put "$here/bin/$tool" "$prefix/bin/$tool"; done
put "$here/lib/vst/KV30.so" "$prefix/lib/vst/KV30.so"
put "$here/lib/vst/KV30 Refined.so" "$prefix/lib/vst/KV30 Refined.so"
for page in "$here"/share/man/man1/*.1.gz; do put "$page" "$prefix/share/man/man1/$(basename "$page")"; done
put "$here/share/doc/kv30" "$prefix/share/doc/kv30"
sort -u "$list" >"$record"
printf '%s\n' "$record" >>"$record"

echo "KV30 installed:"
echo "  VST2  $vst"
echo "  LV2   $lv2/KV30.lv2"
echo "  CLAP  $clap/KV30.clap"
[ -d "$vst3/KV30.vst3" ] && echo "  VST3  $vst3/KV30.vst3"
echo "  tools $prefix/bin (kv30-play, kv30-render, kv30-host)"
echo "Remove it again with: $here/uninstall.sh$([ "$scope" = system ] && echo ' --system')"
