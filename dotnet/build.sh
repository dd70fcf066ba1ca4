#!/usr/bin/env bash
# Builds Tessor.Net.dll with mono's compiler and checks that it uses only
# what .NET Framework 4.7.2 has (check-api.sh).
#   dotnet/build.sh OUTDIR
# With mono's 4.7.2 reference assemblies installed (/usr/lib/mono/4.7.2-api)
# it compiles against them; Debian's mono lacks them, and then the build
# compiles against mono's own class library, which has APIs .NET Framework
# lacks, and check-api.sh alone keeps them out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUTDIR}
mkdir -p "$out"
sdk=()
[ -d /usr/lib/mono/4.7.2-api ] && sdk=(-sdk:4.7.2)
mcs -target:library "${sdk[@]}" -define:TRACE -warnaserror -nowarn:1591 -optimize+ -debug:portable \
  -out:"$out/Tessor.Net.dll" "$here"/Tessor.Net/*.cs
cp "$here/Tessor.Net/Tessor.Net.dll.config" "$out/"
bash "$here/check-api.sh" "$out/Tessor.Net.dll" "$here"/Tessor.Net/*.cs
