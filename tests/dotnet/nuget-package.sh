#!/usr/bin/env bash
# The NuGet package (packaging/build-nuget) built from stand-in DLLs, so that
# it runs without the Windows build trees: a stand-in is a PE header with the
# machine field alone, which is all the package's check reads.
#   nuget-package.sh layout  SOURCE_ROOT WORK_DIR   the parts, and what the check refuses
#   nuget-package.sh targets SOURCE_ROOT WORK_DIR   which tessor.dll the targets file copies (xbuild)
#   nuget-package.sh sample  SOURCE_ROOT WORK_DIR   the WinForms sample compiles against the package's assembly
# Exit 77 (skipped) where a tool is missing.
set -euo pipefail
mode=$1 src=$2 work=$3
tools=(python3 mcs monodis)
[ "$mode" = targets ] && tools+=(xbuild)
for tool in "${tools[@]}"; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "skipped: $tool is missing (scripts/ensure-tools.sh installs mono-mcs, mono-utils, mono-xbuild)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
version=$(sed -n 's/^project(Tessor VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
nupkg=$src/packaging/nuget/nupkg.py

standin() { # FILE MACHINE
  python3 -c 'import struct, sys
pe = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + struct.pack("<H", int(sys.argv[2], 16)) + bytes(18))
open(sys.argv[1], "wb").write(pe)' "$1" "$2"
}
standin x86.dll 14c
standin x64.dll 8664
printf 'not a PE image\n' >text.dll

# build-nuget with stand-ins; its own check runs at its end.
pack() { # OUT_DIR [build-nuget options...]
  local out=$1
  shift
  bash "$src/packaging/build-nuget" --no-build --out "$out" "$@"
}
fail=0
expect_refusal() { # WHAT MESSAGE COMMAND...
  local what=$1 msg=$2
  shift 2
  if "$@" >out.txt 2>&1; then
    echo "FAIL: $what: accepted"; fail=1
  elif ! grep -qF -- "$msg" out.txt; then
    echo "FAIL: $what: refused without \"$msg\":"; cat out.txt; fail=1
  else
    echo "refused as expected: $what"
  fi
}

case $mode in
  layout)
    pack good --x64 x64.dll --x86 x86.dll >build.txt 2>&1 || { cat build.txt; exit 1; }
    pkg=good/Tessor.Net.$version.nupkg
    [ -f "$pkg" ] || { echo "FAIL: no $pkg"; cat build.txt; exit 1; }
    python3 - "$pkg" "$version" <<'PY'
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
want = {"Tessor.Net.nuspec", "[Content_Types].xml", "_rels/.rels", "lib/net472/Tessor.Net.dll",
        "runtimes/win-x86/native/tessor.dll", "runtimes/win-x64/native/tessor.dll", "build/Tessor.Net.targets",
        "copyright.txt"}
core = [n for n in names if n.startswith("package/services/metadata/core-properties/") and n.endswith(".psmdcp")]
extra = names - want - set(core) - {"lib/net472/Tessor.Net.pdb"}
assert want <= names, want - names
assert len(core) == 1 and not extra, (core, extra)
assert z.read("runtimes/win-x86/native/tessor.dll") == open("x86.dll", "rb").read()
ns = {"n": "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"}
meta = ET.fromstring(z.read("Tessor.Net.nuspec")).find("n:metadata", ns)
assert meta.find("n:id", ns).text == "Tessor.Net" and meta.find("n:version", ns).text == sys.argv[2]
z.extract("lib/net472/Tessor.Net.dll", "unpacked")
print("entries:", ", ".join(sorted(names)))
PY
    # The packed assembly is the wrapper, with the library's version.
    monodis --assembly unpacked/lib/net472/Tessor.Net.dll | grep -E "^Version: +$version\$" \
      || { echo "FAIL: the packed assembly's version is not $version"; exit 1; }
    python3 "$nupkg" check "$pkg" --version "$version"

    expect_refusal "the DLLs swapped" "runtimes/win-x86/native/tessor.dll is for machine 0x8664, not 0x14c" \
      pack swapped --x64 x86.dll --x86 x64.dll
    [ ! -e swapped/Tessor.Net.$version.nupkg ] || { echo "FAIL: the refused package was left behind"; fail=1; }
    expect_refusal "a DLL that is not a PE image" "runtimes/win-x64/native/tessor.dll is not a PE image" \
      pack text --x64 text.dll --x86 x86.dll
    expect_refusal "no x86 DLL" "x86-missing.dll is missing" pack nox86 --x64 x64.dll --x86 x86-missing.dll
    # Allowed for local use: packed without it, and only a check told so accepts the package.
    pack local --x64 x64.dll --x86 x86-missing.dll --allow-missing-x86 >build.txt 2>&1 || { cat build.txt; exit 1; }
    grep -q 'warning: no x86 tessor.dll' build.txt || { echo "FAIL: no warning for the missing x86 DLL"; fail=1; }
    expect_refusal "a package without x86, checked as a release" "runtimes/win-x86/native/tessor.dll is missing" \
      python3 "$nupkg" check local/Tessor.Net.$version.nupkg
    python3 "$nupkg" check local/Tessor.Net.$version.nupkg --allow-missing-x86
    expect_refusal "a version other than the library's" "the nuspec's version is $version, the library's 9.9.9.9" \
      python3 "$nupkg" check "$pkg" --version 9.9.9.9
    # A package damaged after the fact: a second lib/ folder and a broken targets file.
    python3 - "$pkg" damaged.nupkg <<'PY'
import sys, zipfile
src, dst = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2], "w")
for n in src.namelist():
    data = src.read(n)
    if n == "build/Tessor.Net.targets":
        data = data.replace(b"</Project>", b"")
    dst.writestr(n, data)
dst.writestr("lib/netstandard2.0/Tessor.Net.dll", src.read("lib/net472/Tessor.Net.dll"))
dst.close()
PY
    mv damaged.nupkg Tessor.Net.$version.nupkg
    python3 "$nupkg" check Tessor.Net.$version.nupkg >out.txt 2>&1 || true
    for msg in "lib/netstandard2.0/Tessor.Net.dll: the package has only a net472 assembly" \
               "build/Tessor.Net.targets: no element found"; do
      grep -qF "$msg" out.txt || { echo "FAIL: the damaged package's check did not say \"$msg\":"; cat out.txt; fail=1; }
    done
    ;;
  targets)
    # A project importing the packed targets file, as NuGet does, with the
    # platform settings of a .NET Framework project; xbuild evaluates it.
    pack pkg --x64 x64.dll --x86 x86.dll >build.txt 2>&1 || { cat build.txt; exit 1; }
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall("unpacked")' pkg/Tessor.Net.$version.nupkg
    cat >probe.proj <<'XML'
<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003" DefaultTargets="Show">
  <Import Project="unpacked/build/Tessor.Net.targets" />
  <Target Name="Show">
    <Message Importance="high" Text="copies: %(None.Identity) to %(None.Link) (%(None.CopyToOutputDirectory))" Condition="'@(None)' != ''" />
    <Message Importance="high" Text="copies: nothing" Condition="'@(None)' == ''" />
  </Target>
</Project>
XML
    fx=TargetFrameworkIdentifier=.NETFramework
    # properties                                                     copied
    while read -r props want; do
      args=()
      for p in ${props//;/ }; do args+=("/p:$p"); done
      xbuild /nologo /v:minimal probe.proj "${args[@]}" >out.txt 2>&1 || { cat out.txt; exit 1; }
      got=$(sed -n 's/.*copies: //p' out.txt | sed 's|.*/runtimes/\(win-x[0-9]*\)/native/tessor.dll to tessor.dll (PreserveNewest)|\1|')
      if [ "$got" = "$want" ]; then
        echo "ok: $props -> $got"
      else
        echo "FAIL: $props: copies $got, not $want"; cat out.txt; fail=1
      fi
    done <<EOF
$fx;PlatformTarget=x86                                 win-x86
$fx;PlatformTarget=x64                                 win-x64
$fx;Platform=x86                                       win-x86
$fx;Platform=x64                                       win-x64
$fx;Platform=Win32                                     win-x86
$fx;Platform=AnyCPU;PlatformTarget=AnyCPU;Prefer32Bit=true   win-x86
$fx;Platform=AnyCPU;PlatformTarget=AnyCPU;Prefer32Bit=false  win-x64
$fx;Platform=AnyCPU                                    win-x64
$fx;Platform=x64;PlatformTarget=x86                    win-x86
$fx;PlatformTarget=x64;Prefer32Bit=true                win-x64
$fx;Platform=AnyCPU;TessorNativeArch=x86               win-x86
$fx;PlatformTarget=x64;RuntimeIdentifier=win-x64       nothing
TargetFrameworkIdentifier=.NETCoreApp;PlatformTarget=x86  nothing
EOF
    ;;
  sample)
    pack pkg --x64 x64.dll --x86 x86.dll >build.txt 2>&1 || { cat build.txt; exit 1; }
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extract("lib/net472/Tessor.Net.dll", "unpacked")' \
      pkg/Tessor.Net.$version.nupkg
    [ -f /usr/lib/mono/4.5/System.Windows.Forms.dll ] || {
      echo "skipped: System.Windows.Forms is missing (libmono-system-windows-forms4.0-cil; scripts/ensure-tools.sh)"
      exit 77
    }
    mcs -target:winexe -warnaserror -r:System.Windows.Forms.dll -r:System.Drawing.dll \
      -r:unpacked/lib/net472/Tessor.Net.dll -out:DeskForm.exe "$src/examples/winforms-desk/DeskForm.cs"
    echo "compiled: DeskForm.exe against the package's Tessor.Net.dll"
    ;;
esac
exit $fail
