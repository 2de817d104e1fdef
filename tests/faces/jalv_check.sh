#!/bin/bash
# jalv, a real LV2 host, runs the KV30 bundle against a JACK dummy server of its own: a MIDI
# sequencer client plays a note into the plug-in, jack_rec records both outputs, and the
# recording must sound. Then, where jalv.gtk3 and Xvfb are installed, jalv.gtk3 shows the UI on
# a virtual display and the editor's 520 x 320 window must sit inside jalv's own window, and a
# restored state's options must reach the UI as messages from the notify port. Exits
# 77 (skipped) when the JACK tools or jalv are missing.
#   jalv_check.sh LV2-FOLDER WORK-FOLDER
set -u
lv2_folder=$1
work=$2
for tool in jackd jack_wait jalv jack_midiseq jack_rec jack_connect jack_lsp sox; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
mkdir -p "$work"
# JACK keeps at most eight servers in its shared registry and frees an entry left by a server
# that died only when a server of the same name starts: one fixed name for every test run.
# No client may start a server of its own: one that connects before ours is up would otherwise
# start one under the same name (with the default driver) and ours would find it "already active".
export JACK_DEFAULT_SERVER="kv30-test-jack" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 LV2_PATH="$lv2_folder"
pids=()
jackd_pid=
# The clients go first: a server stopped while clients are still attached may exit without
# leaving the registry.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
}
trap cleanup EXIT

# Another test run on the machine may hold the name: our server then gives up at once ("already
# active") and is started again until the name is free (up to 2.5 minutes), so that the check
# never plays on, or stops, another run's server. Ready once a client connects and ours still runs
# (up to 30 s: the machine may be busy building).
for _ in $(seq 300); do
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  answered=false
  jack_wait -w -t 30 >/dev/null 2>&1 && answered=true && sleep 0.2 # another's answered: ours is gone by now
  if kill -0 "$jackd_pid" 2>/dev/null && ! grep -q "already active" "$work/jackd.log"; then
    $answered && break
    echo "the JACK server did not start"; cat "$work/jackd.log"; exit 1
  fi
  wait "$jackd_pid" 2>/dev/null
  jackd_pid=
  grep -q "already active" "$work/jackd.log" || { echo "the JACK server did not start"; cat "$work/jackd.log"; exit 1; }
  sleep 0.5
done
[ -n "$jackd_pid" ] || { echo "another run held the JACK server's name for 2.5 minutes"; exit 1; }
wait_for_port() {
  for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -qx "$1" && return 0; sleep 0.1; done
  echo "no JACK port $1"; cat "$work"/*.log; exit 1
}
# jalv keeps running while its standard input stays open: a FIFO whose writing end this script
# holds until it exits.
rm -f "$work/jalv.in" && mkfifo "$work/jalv.in"
jalv -x -n kv30 -c reverb_level=0.6 urn:korvel:kv30 <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/jalv.in"
wait_for_port kv30:out_right
jack_midiseq seq 48000 0 60 24000 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for_port seq:out
jack_connect seq:out kv30:midi_in || exit 1
rm -f "$work/jalv.wav"
jack_rec -f "$work/jalv.wav" -d 2 kv30:out_left kv30:out_right >"$work/rec.log" 2>&1 || { cat "$work/rec.log"; exit 1; }
peak=$(sox "$work/jalv.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
echo "jalv through JACK (dummy): peak $peak"
awk -v p="$peak" 'BEGIN { exit !(p > 0.005 && p < 1.0) }' || { echo "no sound from jalv"; cat "$work/jalv.log"; exit 1; }

# The X11 UI embedded by a real host.
for tool in jalv.gtk3 xvfb-run xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: UI not checked"; exit 0; }
done
xvfb-run -a sh -c 'jalv.gtk3 -x -n kv30ui -s urn:korvel:kv30 >"$0/jalv-ui.log" 2>&1 & ui=$!
  for _ in $(seq 600); do
    xwininfo -root -tree >"$0/windows.txt"
    grep -A2 "\"jalv.gtk3\": (\"jalv.gtk3\" \"Jalv.gtk3\")  520x320" "$0/windows.txt" | grep -q "(has no name): ()  520x320" && break
    sleep 0.1
  done; kill $ui' "$work"
grep -q "UI: *urn:korvel:kv30#ui" "$work/jalv-ui.log" || { echo "jalv.gtk3 did not pick the UI"; cat "$work/jalv-ui.log"; exit 1; }
# The editor's window: a 520 x 320 child of jalv's 520 x 320 embedding window (its "jalv.gtk3"
# child), within the next two lines of the tree. The wait above is for that whole picture: the
# editor's window is mapped before jalv.gtk3 grows its embedding window to fit it.
grep -A2 '"jalv.gtk3": ("jalv.gtk3" "Jalv.gtk3")  520x320' "$work/windows.txt" | grep -q "(has no name): ()  520x320" ||
  { echo "no editor window inside jalv.gtk3"; cat "$work/windows.txt" "$work/jalv-ui.log"; exit 1; }
echo "jalv.gtk3 embeds the editor"

# The UI's message channel through jalv.gtk3 (-d prints every message between plug-in and UI):
# a saved state whose options differ from the defaults is loaded, the UI asks with patch:Get and
# the plug-in reports the restored options as patch:Set on its notify port. A copy of the bundle
# keeps the options file the restore writes away from the build's.
rm -rf "$work/bundle" "$work/state" && mkdir -p "$work/bundle" "$work/state" && cp -r "$lv2_folder/KV30.lv2" "$work/bundle/"
rm -f "$work/bundle/KV30.lv2/"*.dat
cat >"$work/state/state.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <urn:korvel:kv30> ;
  state:state [ <urn:korvel:kv30#state> "TremoloMode=2\nPedalLevel=5\n" ] .
TTL
# jalv's output is line-buffered so that the messages can be watched while it runs.
LV2_PATH="$work/bundle" xvfb-run -a sh -c 'stdbuf -oL jalv.gtk3 -d -x -n kv30msg -l "$0/state" -s urn:korvel:kv30 \
    >"$0/jalv-messages.log" 2>&1 & ui=$!
  for _ in $(seq 300); do tr -d "\n\t " <"$0/jalv-messages.log" | grep -q "kv30#PedalLevel>;patch:value\"5\"" && break; sleep 0.1; done
  kill $ui; wait $ui' "$work"
messages=$(tr -d '\n\t ' <"$work/jalv-messages.log")
for expected in 'UI=>Plugin(8bytes)##[]apatch:Get.' \
  'Plugin=>UI(56bytes)##[]apatch:Set;patch:property<urn:korvel:kv30#TremoloMode>;patch:value"2"' \
  'Plugin=>UI(56bytes)##[]apatch:Set;patch:property<urn:korvel:kv30#PedalLevel>;patch:value"5"'; do
  case "$messages" in
    *"$expected"*) ;;
    *) echo "jalv.gtk3 did not carry $expected"; cat "$work/jalv-messages.log"; exit 1 ;;
  esac
done
echo "jalv.gtk3 carries the UI's patch:Get and the restored options' patch:Set reports"
