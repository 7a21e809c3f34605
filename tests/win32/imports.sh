#!/usr/bin/env bash
# The Windows launcher must import only DLLs that Windows protects from
# being planted beside it on the medium, and must be one file: no runtime
# DLL of the compiler (libstdc++, libgcc, winpthread).
# usage: imports.sh OBJDUMP EXE
set -euo pipefail
objdump=$1
exe=$2
allowed="kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll advapi32.dll msvcrt.dll comctl32.dll"

imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || { echo "no import table found in $exe"; exit 1; }
status=0
for dll in $imports; do
  case " $allowed " in
    *" $dll "*) echo "ok: $dll" ;;
    *) echo "not allowed: $dll"; status=1 ;;
  esac
done
# The application manifest is inside: run as the user, aware of each
# monitor's DPI and, where the system allows, of paths of any length.
for needed in 'level="asInvoker"' 'PerMonitorV2' 'Microsoft.Windows.Common-Controls' \
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'; do
  LC_ALL=C grep -q -a -F "$needed" "$exe" || { echo "manifest lacks $needed"; status=1; }
done
exit $status
