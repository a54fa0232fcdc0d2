#!/bin/sh
# m7401-diag through its command line on the simulated supply: help, bad
# command lines, exit statuses, the monitor's formats and its Ctrl+C, the
# EEPROM write's confirmation. Every port is set, so that no run opens a
# default /dev/ttyS* device.
# Usage: command_line.sh <program> <work dir>
set -u

program=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
for n in 1 2 3 4 5 6 7 8; do export "M7401_COM$n=$work/missing-com$n"; done
export M7401_COM1=sim M7401_COM2=sim:7403

failures=0
fail() { echo "command_line.sh: $*" >&2; failures=$((failures + 1)); }

# run EXPECTED-STATUS ARGS...: runs the program, output in $work/out, $work/err.
run() {
  expected=$1
  shift
  status=0
  "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq "$expected" ] || fail "'$*' ended with $status, not $expected: $(cat "$work/err")"
}
has() { grep -qF -- "$2" "$work/$1" || fail "$1 of the last run lacks '$2': $(cat "$work/$1")"; }
lines() { [ "$(wc -l <"$work/$1")" -eq "$2" ] || fail "$1 has $(wc -l <"$work/$1") lines, not $2"; }

run 0 --help
for word in ports probe monitor "eeprom COMn MODULE dump" "write ADDR VALUE" "reset COMn MODULE" "Exit status"; do
  has out "$word"
done
run 0 --version
has out "m7401-diag 1."

# Bad command lines: status 64, the mistake named.
while IFS='|' read -r args said; do
  # shellcheck disable=SC2086
  run 64 $args
  has err "$said"
done <<'EOF'
|no command
frobnicate|unknown command 'frobnicate'
probe|probe needs a port
probe COM9|'COM9' is no port
probe COM1 COM2|probe takes one port
probe COM1 --csv|--csv does not apply to probe
probe COM1 --type 7406|--type needs a device type from 7401 to 7405
probe COM1 --bogus|unknown option '--bogus'
monitor COM1 --period 5|--period needs milliseconds from 10
monitor COM1 --csv --json|--csv and --json exclude each other
monitor COM1 --count|--count needs a value
eeprom COM1 bias|eeprom needs 'dump' or 'write ADDR VALUE'
eeprom COM1 magnet dump|'magnet' is no module
eeprom COM1 19 dump|'19' is no module
eeprom COM1 bias write 128 1|ADDR needs an address from 0 to 127
eeprom COM1 bias write 0x10 256|VALUE needs a byte from 0 to 255
eeprom COM1 bias dump --yes|--yes applies to eeprom ... write
reset COM1|reset needs a module
ports COM1|ports takes no arguments
EOF

# The ports, all of them set: nothing at a default device.
run 0 ports
for n in 3 4 5 6 7 8; do has out "COM$n  $work/missing-com$n  (M7401_COM$n)"; done
has out "COM1  sim  (M7401_COM1)"
grep -q '/dev/ttyS' "$work/out" && fail "ports names a default device though every port is set"

run 0 probe COM1
has out "result: every module of a 7405 answers"
run 0 probe com2
has out "no answer (fitted on type 7405 only)"
run 1 probe COM2 --type=7405
has err "m7401-diag: COM2 (sim:7403) Lens: version request: no answer: -4 cannot read from the port (<recpacket> error 0xfffffffc in line"
run 2 probe COM3
has err "m7401-diag: COM3 ($work/missing-com3): no such device; M7401_OpenPort returned 2 No such file or directory"

# The monitor's formats.
run 0 monitor COM1 --count 3 --period 10 --csv
lines out 4
has out "time,coolant_alarm,Accelerator_V,Accelerator_V_status,"
[ "$(sed -n 2p "$work/out" | awk -F, '{print NF}')" -eq 26 ] || fail "a CSV line of a 7405 has not 26 fields: $(sed -n 2p "$work/out")"
run 0 monitor COM2 --count 2 --period 10 --json
lines out 2
has out '"coolant_alarm":false,"modules":{"Accelerator":{"V":'
grep -q '"Lens"' "$work/out" && fail "the monitor of a 7403 shows a Lens"
if command -v python3 >/dev/null; then
  python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$work/out" || fail "the JSON lines do not parse"
fi
run 0 monitor COM1 --count 1 --period 10
lines out 3
has out "A.V"

# Ctrl+C ends the monitor between lines, with status 0.
"$program" monitor COM1 --period 50 >"$work/out" 2>"$work/err" </dev/null &
pid=$!
sleep 1
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the monitor ended with $status after SIGINT: $(cat "$work/err")"
[ "$(wc -l <"$work/out")" -ge 4 ] || fail "the monitor wrote less than two lines in a second: $(cat "$work/out")"

run 0 eeprom COM1 bias dump
lines out 9
has out "00  1c ed 10"

# The write asks; no answer, or anything but y, writes nothing.
run 1 eeprom COM1 bias write 0x20 0x5a
has err "COM1 (sim) Bias EEPROM 0x20 holds 0xff; write 0x5a? [y/N]"
has out "not written"
status=0
echo n | "$program" eeprom COM1 b write 32 90 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "answer n: status $status"
has out "not written"
status=0
echo yes | "$program" eeprom COM1 b write 32 90 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "answer yes: status $status: $(cat "$work/err")"
has out "0xff -> 0x5a, read back"
run 0 eeprom COM1 bias write 0x20 0x5a --yes
has out "0xff -> 0x5a, read back"

run 0 reset COM1 filament --clear-faults
has out "COM1 (sim) Filament: output set to zero and off, reset 0xF5"
has out "answers again, firmware 1.03 (0x0103)"
run 1 reset COM2 lens
has err "m7401-diag: COM2 (sim:7403) Lens: version request after the reset: -4 cannot read from the port"

if [ "$failures" -ne 0 ]; then
  echo "command_line.sh: $failures failures" >&2
  exit 1
fi
rm -rf "$work"
echo "command_line.sh: the command line answers as expected"
