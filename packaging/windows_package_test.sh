#!/usr/bin/env bash
# The Windows zip: the seven programs, static, importing only the system's own DLLs;
# a manual page and the README as text with Windows line ends.
set -euo pipefail
build="$1"
zip="$(ls "$build"/pic18kit-*-windows-x64.zip)"
fail() { echo "windows package: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
root="$(echo "$work"/pic18kit-*)"
system_dlls='^(advapi32|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|setupapi|shell32|user32|version|winmm|ws2_32|cfgmgr32|bcrypt)\.dll$'
for tool in steptab2 steptab3 branchscan unlister dumpflip capsheet pwmscope; do
  [ -f "$root/$tool.exe" ] || fail "$tool.exe is missing"
  while read -r dll; do
    echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" || fail "$tool.exe imports $dll"
  done < <(x86_64-w64-mingw32-objdump -p "$root/$tool.exe" | sed -n 's/.*DLL Name: //p')
  page="$root/doc/$tool.txt"
  [ -s "$page" ] || fail "doc/$tool.txt is missing or empty"
  grep -q "$tool" "$page" || fail "doc/$tool.txt does not name $tool"
  grep -qv $'\r$' "$page" && fail "doc/$tool.txt has a line without CR LF"
done
grep -q 'c:\\s2.inc' "$root/README.txt" || fail "README.txt lacks the note on names"
echo "windows package: $(basename "$zip") as expected"
