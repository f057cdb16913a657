#!/usr/bin/env bash
# Checks that the Windows programs run on a stock Windows with nothing
# installed: the program is a GUI program and the checker a console program,
# both importing only system DLLs, and the modules import only system DLLs and
# export load, unload and request under exactly those names. Both programs
# keep ASLR (high-entropy on 64-bit) and DEP, and carry no debug information
# and no build time; and both programs import nothing that Windows 7 lacks.
#
# usage: check_binaries.sh OBJDUMP ARCH PROGRAM.exe CHECKER.exe MODULE.dll...
set -u
objdump=$1
arch=$2
program=$3
checker=$4
shift 4
modules=("$@")
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

imports() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

exports() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p'
}

system_dlls='^(kernel32|user32|gdi32|msvcrt|advapi32|shell32|ole32|comctl32|ntdll)\.dll$'

check_imports() {
  local file=$1
  local list
  list=$(imports "$file")
  [ -n "$list" ] || fail "$file: no import table found"
  while IFS= read -r dll; do
    [ -z "$dll" ] && continue
    if ! printf '%s\n' "$dll" | grep -qiE "$system_dlls"; then
      fail "$file imports $dll, which a stock Windows does not have"
    fi
  done <<<"$list"
  echo "$file imports: $(echo $list)"
}

for f in "$program" "$checker" "${modules[@]}"; do
  [ -f "$f" ] || { fail "$f was not built"; continue; }
  check_imports "$f"
done

# Both programs start on Windows 7: every function they import from the
# system's own DLLs is one that Windows 7 has.
windows7=$(dirname "$0")/windows7_imports.txt
functions() {
  "$objdump" -p "$1" | awk '/DLL Name:/ { dll = tolower($3) }
    /^\t[ 0-9a-f]+\t? *[0-9]+ +[A-Za-z_]/ { print dll ":" $NF }'
}
for f in "$program" "$checker"; do
  [ -f "$f" ] || continue
  while IFS= read -r function; do
    case $function in
      kernel32.dll:* | user32.dll:* | gdi32.dll:*)
        grep -qxF "$function" "$windows7" ||
          fail "$f imports $function, which is not known to be on Windows 7 (find it at run time, or check it and add it to $windows7)"
        ;;
    esac
  done < <(functions "$f")
done

if [ -f "$program" ]; then
  "$objdump" -p "$program" | grep -qE '^Subsystem[[:space:]]+00000002' ||
    fail "$program is not a GUI-subsystem program"
  for dll in KERNEL32.dll USER32.dll GDI32.dll; do
    imports "$program" | grep -qix "$dll" || fail "$program does not import $dll"
  done
fi

if [ -f "$checker" ]; then
  "$objdump" -p "$checker" | grep -qE '^Subsystem[[:space:]]+00000003' ||
    fail "$checker is not a console program"
fi

hardening=(DYNAMIC_BASE NX_COMPAT)
[ "$arch" = x86_64 ] && hardening+=(HIGH_ENTROPY_VA)
for f in "$program" "$checker"; do
  [ -f "$f" ] || continue
  headers=$("$objdump" -p "$f")
  for flag in "${hardening[@]}"; do
    grep -qE "^[[:space:]]+$flag\$" <<<"$headers" || fail "$f lacks $flag"
  done
  grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
    fail "$f carries a build time: $(grep '^Time/Date' <<<"$headers")"
  "$objdump" -h "$f" | grep -q '\.debug' && fail "$f carries debug information"
  "$objdump" -t "$f" | grep -qE '^\[ *[0-9]+\]' && fail "$f carries a symbol table"
done

for module in "${modules[@]}"; do
  [ -f "$module" ] || continue
  names=$(exports "$module" | sort | tr '\n' ' ')
  [ "$names" = "load request unload " ] ||
    fail "$module exports '$names' instead of exactly 'load request unload'"
done

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "Windows binaries: ok"
