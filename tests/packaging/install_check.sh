#!/usr/bin/env bash
# The archive's install script into a throw-away root, as a user and for the whole system: every
# format lands where its hosts look (lv2info finds both instruments), the installed tools find
# the plug-in and play, running it again changes nothing, a bad argument is refused, and the
# uninstall leaves the root as it found it.
# usage: install_check.sh SRC BUILD
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

# The unpacked archive, laid out as packaging/files.txt places the build's files.
archive=$scratch/kv30
while IFS='|' read -r platform _target built installed; do
  platform=$(echo "$platform" | xargs); built=$(echo "$built" | xargs); installed=$(echo "$installed" | xargs)
  case "$platform" in linux | linux\?) ;; *) continue ;; esac
  [ -e "$build/$built" ] || { [[ $platform == *\? ]] && continue; fail "$build/$built was not built"; }
  mkdir -p "$(dirname "$archive/$installed")"
  cp -R "$build/$built" "$archive/$installed"
done < <(grep -v '^#' "$src/packaging/files.txt")
find "$archive" -name '*.dat' -delete
mkdir -p "$archive/share/man/man1" "$archive/share/doc/kv30"
for tool in kv30-render kv30-play kv30-host; do "$archive/bin/$tool" --manpage | gzip -9n >"$archive/share/man/man1/$tool.1.gz"; done
cp "$src/README.md" "$src/LICENSE" "$archive/share/doc/kv30/"
cp "$src/packaging/install.sh" "$src/packaging/uninstall.sh" "$archive/"

root=$scratch/root
mkdir -p "$root/home/tester/.vst" "$root/usr/lib"
echo keep >"$root/home/tester/.vst/Other.so"  # someone else's plug-in stays
before=$(cd "$root" && find . | sort)

check_scope() {  # check_scope LABEL VST LV2 CLAP VST3 BIN [install.sh arguments...]
  local label=$1 vst=$2 lv2=$3 clap=$4 vst3=$5 bin=$6; shift 6
  HOME=/home/tester "$archive/install.sh" --root "$root" "$@" >"$scratch/out.txt" || fail "$label: install failed: $(cat "$scratch/out.txt")"
  for path in "$vst/KV30.so" "$vst/KV30 Refined.so" "$lv2/KV30.lv2/manifest.ttl" "$clap/KV30.clap" \
    "$vst3/KV30.vst3" "$bin/kv30-play" "$bin/kv30-render" "$bin/kv30-host"; do
    [ -e "$root$path" ] || fail "$label: $path was not installed"
  done
  for uri in urn:korvel:kv30 urn:korvel:kv30-refined; do
    LV2_PATH=$root$lv2 lv2info "$uri" >/dev/null 2>&1 || fail "$label: lv2info does not find $uri in $lv2"
  done
  "$root$bin/kv30-render" --list-params | grep -q "Reverb Tone" || fail "$label: the installed kv30-render finds no plug-in"
  local listed
  listed=$(cd "$root" && find . | sort)
  HOME=/home/tester "$archive/install.sh" --root "$root" "$@" >/dev/null || fail "$label: a second install failed"
  [ "$listed" = "$(cd "$root" && find . | sort)" ] || fail "$label: a second install changed what is installed"
  HOME=/home/tester "$archive/uninstall.sh" --root "$root" "$@" >/dev/null || fail "$label: uninstall failed"
  [ "$before" = "$(cd "$root" && find . | sort)" ] ||
    fail "$label: the uninstall left: $(diff <(echo "$before") <(cd "$root" && find . | sort) | grep '^>' | head)"
}
check_scope user /home/tester/.vst /home/tester/.lv2 /home/tester/.clap /home/tester/.vst3 /home/tester/.local/bin
check_scope system /usr/lib/vst /usr/lib/lv2 /usr/lib/clap /usr/lib/vst3 /usr/local/bin --system
[ "$(cat "$root/home/tester/.vst/Other.so")" = keep ] || fail "another plug-in was touched"

if "$archive/install.sh" --root "$root" --frobnicate 2>"$scratch/err.txt"; then fail "an unknown argument was taken"; fi
grep -q "unknown argument '--frobnicate'" "$scratch/err.txt" || fail "no clear error for an unknown argument"
if HOME=/home/tester "$archive/uninstall.sh" --root "$root" 2>"$scratch/err.txt"; then fail "an uninstall of nothing succeeded"; fi
grep -q "nothing to remove" "$scratch/err.txt" || fail "no clear error for an uninstall of nothing"
echo "install_check: user and system installs and uninstalls are clean"
