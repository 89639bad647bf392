#!/usr/bin/env bash
# The capture converters against their everyday peers, in one run on this machine:
#   dumpflip's dump against xxd -p -u and its restore against xxd -r -p, on random bytes;
#   capsheet against od -An -td2 -v, on a capture-shaped stream (records of two data bytes
#   and ";", CR LF after every 16 records, some values holding 0x0A, 0x0D or 0x3B, as a
#   firmware sending a sine sends them) and on random bytes.
# Each work also gets a floor: cat copying a file as large as the larger of its input and
# output, the least that reading and writing those bytes costs here. Every time is the
# best of three runs, each creating its output afresh. CAPTURE_BENCH_MB sets the size (32).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KIT_BIN_DIR:-$top/build/bin}
megabytes=${CAPTURE_BENCH_MB:-32}
for tool in "$bin/dumpflip" "$bin/capsheet"; do
  [ -x "$tool" ] || { echo "capture_bench: $tool is not built (make build)" >&2; exit 1; }
done
for peer in xxd od python3; do
  command -v "$peer" >/dev/null || { echo "capture_bench: $peer is missing (bash scripts/deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
bytes=$((megabytes << 20))
head -c "$bytes" /dev/urandom >data.bin
cp data.bin noise.bin
python3 - "$bytes" <<'EOF'
# A capture of a sine sent as two-byte values: each record is low byte, high byte, ";",
# and CR LF follows every 16 records. Amplitudes that put 0x0A, 0x0D or 0x3B into a byte
# come up now and then, as they do in real captures.
import math, sys
size = int(sys.argv[1])
period = [int(20000 * math.sin(2 * math.pi * i / 397)) & 0xFFFF for i in range(397)]
chunk = bytearray()
for i in range(397 * 16):
    value = period[i % 397]
    chunk += bytes((value & 0xFF, value >> 8, 0x3B))
    if i % 16 == 15:
        chunk += b"\r\n"
with open("capture.bin", "wb") as out:
    written = 0
    while written < size:
        piece = chunk[: size - written]
        out.write(piece)
        written += len(piece)
EOF

best_of_three() {  # best_of_three OUTPUT COMMAND...: the shortest wall time in seconds
  local output=$1 best= start end
  shift
  for _ in 1 2 3; do
    rm -f "$output"
    start=$EPOCHREALTIME
    "$@" </dev/null >/dev/null
    end=$EPOCHREALTIME
    best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  done
  printf '%.3f' "$best"
}
# The floor of one work: cat copying the larger of its input and output.
floor_of() {
  local input=$1 output=$2 larger=$1
  (($(stat -c %s "$output") > $(stat -c %s "$input"))) && larger=$output
  best_of_three floor.copy sh -c "cat '$larger' >floor.copy"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b / a }'; }

report() {  # report WHAT OURS PEER PEER_NAME FLOOR
  printf '%-34s %7.3f s   %-20s %7.3f s %7sx %7.3f s %8sx\n' "$1" "$2" "$4" "$3" \
    "$(ratio "$2" "$3")" "$5" "$(ratio "$5" "$2")"
}

xxd_dump() { xxd -p -u data.bin >xxd.hex; }
xxd_restore() { xxd -r -p data.bi_ >xxd.bin; }
od_sheet() { od -An -td2 -v "$1" >od.txt; }

echo "capture converters on $megabytes MB (best of three)"
printf '%-34s %9s   %-20s %9s %8s %9s %9s\n' work ours peer "peer's" faster floor "of floor"
ours=$(best_of_three data.bi_ "$bin/dumpflip" data.bin)
peer=$(best_of_three xxd.hex xxd_dump)
report "dumpflip dump, random bytes" "$ours" "$peer" "xxd -p -u" "$(floor_of data.bin data.bi_)"

ours=$(best_of_three data.bi1 "$bin/dumpflip" data.bi_)
peer=$(best_of_three xxd.bin xxd_restore)
report "dumpflip restore" "$ours" "$peer" "xxd -r -p" "$(floor_of data.bi_ data.bi1)"

ours=$(best_of_three capture.Txt "$bin/capsheet" capture.bin)
peer=$(best_of_three od.txt od_sheet capture.bin)
report "capsheet, capture-shaped stream" "$ours" "$peer" "od -An -td2 -v" "$(floor_of capture.bin capture.Txt)"

ours=$(best_of_three noise.Txt "$bin/capsheet" noise.bin)
peer=$(best_of_three od.txt od_sheet noise.bin)
report "capsheet, random bytes" "$ours" "$peer" "od -An -td2 -v" "$(floor_of noise.bin noise.Txt)"

# The figures count only when the outputs are right.
cmp -s data.bin data.bi1 || { echo "capture_bench: restore differs from the data" >&2; exit 1; }
cmp -s data.bin xxd.bin || { echo "capture_bench: xxd -r -p differs from the data" >&2; exit 1; }
tr -d '\n' <xxd.hex | cmp -s - data.bi_ || { echo "capture_bench: dump differs from xxd" >&2; exit 1; }
records=$(tr -cd ';' <capture.bin | wc -c)
lines=$(wc -l <capture.Txt)
((records == lines)) || { echo "capture_bench: $lines lines for $records records" >&2; exit 1; }
