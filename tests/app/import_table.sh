#!/bin/sh
# import_table.sh <objdump> <program.exe>: fails unless every library in the program's import table
# is one of Windows' KnownDLLs, which are never looked for in the program's folder, or comctl32, which
# the Common Controls 6 manifest binds to its side-by-side assembly. Any other library would be taken
# from beside the program, if one of that name lies there, before the program's first line runs.
set -u
objdump=$1
program=$2
known="kernel32 user32 gdi32 advapi32 shell32 msvcrt ole32 oleaut32 shlwapi comdlg32 imm32"
allowed=" $(for name in $known comctl32; do printf '%s.dll ' "$name"; done)"

# Delay-load tables name their libraries the same way.
names=$("$objdump" -p "$program" | awk '/DLL Name:/ {print $3}') || {
    echo "cannot read the import table of $program"
    exit 1
}
status=0
for name in $names; do
    lower=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')
    case "$allowed" in
    *" $lower "*) echo "imports $name" ;;
    *)
        echo "imports $name: not allowed"
        status=1
        ;;
    esac
done
# An unreadable table must not pass for a clean one.
case " $(printf '%s ' $names | tr '[:upper:]' '[:lower:]')" in
*" kernel32.dll "*) ;;
*)
    echo "no kernel32.dll among the imports of $program: the table was not read"
    status=1
    ;;
esac
exit $status
