#!/usr/bin/env bash
# Checks that the kit's layers only point down: every file of the kit and of its test
# helpers has a layer, and includes no kit header of a layer above its own. A new file
# must be given its layer here.
#
#   layers_test.sh KIT_DIR
set -uo pipefail
kit_dir=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The layers from the bottom up, each with its files: the kit's, then the tests' helpers
# on it. Tests, fuzz targets and the fuzz support stand above every layer and may include
# any of them.
layers=(
  'platform|platform.h platform_windows.h platform_posix.cc platform_windows.cc platform_exit.cc'
  'text|text.h text.cc'
  'items|items.h'
  'files|files.h files_internal.h files.cc'
  'console|console.h console_internal.h print.cc line_editor.cc input.cc preamble.cc'
  'test files|test_files.h test_files.cc test_launcher_windows.cc'
  'test process|test_process.h test_process_internal.h test_process.cc'
  'test terminal, tracing, support|test_terminal.h test_terminal.cc test_tracing.h test_tracing.cc test_support.h test_support.cc'
  'test faults|test_faults.h test_faults.cc'
)

declare -A layer_of rank_of
for ((rank = 0; rank < ${#layers[@]}; ++rank)); do
  IFS='|' read -r name files <<<"${layers[rank]}"
  rank_of[$name]=$rank
  for file in $files; do layer_of[$file]=$name; done
done

for path in "$kit_dir"/*.h "$kit_dir"/*.cc; do
  file=$(basename "$path")
  case $file in
    *_test.cc | fuzz_*) continue ;;
  esac
  if [ -z "${layer_of[$file]:-}" ]; then
    fail "$file has no layer in $(basename "$0")"
    continue
  fi
  own=${rank_of[${layer_of[$file]}]}
  while read -r included; do
    if [ -z "${layer_of[$included]:-}" ]; then
      fail "$file includes kit/$included, which has no layer"
    elif ((${rank_of[${layer_of[$included]}]} > own)); then
      fail "$file (${layer_of[$file]}) includes kit/$included (${layer_of[$included]}), a layer above it"
    fi
  done < <(sed -n 's|^#include "kit/\([^"]*\)".*|\1|p' "$path")
done

((failures == 0)) && echo "every include of the kit points down"
exit $((failures > 0))
