#!/bin/bash
# Runs every fuzz target of a built fuzz preset for SECONDS each, side by side, starting from
# the seed corpus (and what earlier runs in the same build folder found). Prints each target's
# executions; fails when a target finds a crash, leaving the input in BUILD/crashes/. Keep such
# an input as a regression: copy it into fuzz/regressions/<corpus>/ (every later run starts
# from it; the test suite also reads the file readers' ones).
# usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS
set -u
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/crashes"
# The faces' targets free and allocate a plug-in's worth of memory per input: a smaller
# quarantine for freed memory keeps each near 100 MB instead of 350 (all of them run at once).
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
# Every target runs at once: on fewer cores they share the time, so the run's wall time stays
# SECONDS whatever their number.
targets=(midi_file options_file scala clap_state clap_events lv2_state lv2_messages)
declare -A corpus=([midi_file]=midi [options_file]=options [scala]=scala [clap_state]=clap_state
                   [clap_events]=clap_events [lv2_state]=lv2_state [lv2_messages]=lv2_messages)
pids=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  cp -n "$here/corpus/${corpus[$target]}"/* "$work"/
  [ -d "$here/regressions/${corpus[$target]}" ] && cp -n "$here/regressions/${corpus[$target]}"/* "$work"/ 2>/dev/null
  "$build/fuzz/kv30_fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" "$work" > "$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for target in "${targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    status=1
    echo "fuzz $target: FAILED, see $build/$target.log and $build/crashes/"
    grep -E "ERROR|SUMMARY|Test unit written" "$build/$target.log" | head -5
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  echo "fuzz $target: ${runs:-?} executions in $seconds s"
  i=$((i + 1))
done
exit $status
