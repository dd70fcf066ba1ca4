#!/usr/bin/env bash
# The .NET wrapper under mono: builds Tessor.Net.dll (dotnet/build.sh, with
# its API check) and the tests, and runs them against libtessor.so and
# orv-sim. Exit 77 (skipped) where mono is not installed.
#   run-mono-tests.sh wrapper SOURCE_ROOT WORK_DIR LIBTESSOR ORV_SIM
#   run-mono-tests.sh api-check SOURCE_ROOT WORK_DIR
set -euo pipefail
mode=$1 src=$2 work=$3
for tool in mcs mono monodis; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "skipped: $tool is missing (mono-mcs, mono-runtime, mono-utils; scripts/ensure-tools.sh installs them)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
case $mode in
  wrapper)
    lib=$4 sim=$5
    bash "$src/dotnet/build.sh" "$work"
    mcs -target:exe -warnaserror -r:"$work/Tessor.Net.dll" -r:System.Core.dll -out:"$work/WrapperTests.exe" \
      "$src"/tests/dotnet/*.cs
    # The docs' C# samples: ```csharp blocks as console programs,
    # ```csharp-windows ones as WinForms programs (built only: they need a
    # display to run).
    awk -v dir="$work" '/^```csharp(-windows)?[[:space:]]*$/ { n++; kind = $0 ~ /windows/ ? "Win" : "";
        file = dir "/DocSample" kind n ".cs"; next }
      /^```/ { file = ""; next } file != "" { print > file }' "$src/README.md" "$src"/docs/*.md
    for kind in "" Win; do
      ls "$work"/DocSample$kind[0-9]*.cs >/dev/null 2>&1 ||
        { echo "no \`\`\`csharp${kind:+-windows} sample found in the docs"; exit 1; }
    done
    for sample in "$work"/DocSample*.cs; do
      case $(basename "$sample") in
        DocSampleWin*) mcs -target:winexe -warnaserror -r:"$work/Tessor.Net.dll" -r:System.Windows.Forms.dll \
                         -r:System.Drawing.dll -out:"${sample%.cs}.exe" "$sample" ;;
        *) mcs -target:exe -warnaserror -r:"$work/Tessor.Net.dll" -out:"${sample%.cs}.exe" "$sample" ;;
      esac || { echo "FAIL: the docs' C# sample $(basename "$sample") does not build:"; cat -n "$sample"; exit 1; }
    done
    mkdir -p "$work/log"
    cd "$work"
    TESSOR_LOG_DIR="$work/log" LD_LIBRARY_PATH="$(dirname "$lib")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      ORV_SIM="$sim" exec mono --debug WrapperTests.exe
    ;;
  api-check)
    # A use of Marshal.PtrToStringUTF8, which mono has and .NET Framework lacks.
    cat >"$work/Probe.cs" <<'CS'
using System;
using System.Runtime.InteropServices;
public static class Probe
{
    public static string Read(IntPtr p) { return Marshal.PtrToStringUTF8(p); }
}
CS
    mcs -target:library -out:"$work/Probe.dll" "$work/Probe.cs"
    if bash "$src/dotnet/check-api.sh" "$work/Probe.dll" >"$work/out.txt" 2>&1; then
      echo "FAIL: the check let Marshal.PtrToStringUTF8 through"; exit 1
    fi
    grep -q 'Marshal.PtrToStringUTF8 string(native int)' "$work/out.txt" || { cat "$work/out.txt"; exit 1; }
    # The source scan alone catches it too (a marshalling attribute leaves no reference).
    printf 'class C { [return: System.Runtime.InteropServices.MarshalAs(System.Runtime.InteropServices.UnmanagedType.LPUTF8Str)] string F() { return null; } }\n' >"$work/Attr.cs"
    bash "$src/dotnet/check-api.sh" "$work/Probe.dll" "$work/Attr.cs" >"$work/out.txt" 2>&1 || true
    if grep -q 'Attr.cs:1:' "$work/out.txt"; then
      echo "refused: Marshal.PtrToStringUTF8 in the assembly, LPUTF8Str in the source"
    else
      echo "FAIL: the source scan missed LPUTF8Str"; exit 1
    fi
    ;;
esac
