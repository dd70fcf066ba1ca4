#!/usr/bin/env bash
# Fails when an assembly uses an API that is not in framework-api.txt, the
# reviewed list of .NET Framework 4.7.2 members the wrapper may use, or when
# its sources name one that .NET Framework is known to lack.
#   dotnet/check-api.sh ASSEMBLY [SOURCE...]
# Every external member the assembly references (monodis --memberref, with
# its signature, so a newer overload of a known method is caught too) must
# be on the list. Add a line only after checking the member, with that
# signature, in the .NET Framework 4.7.2 reference.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
asm=${1:?usage: check-api.sh ASSEMBLY [SOURCE...]}
shift
list=$here/framework-api.txt
command -v monodis >/dev/null || { echo "check-api: monodis (mono-utils) is missing" >&2; exit 2; }
status=0
# Marshalling that exists only in .NET Core and later: attributes and
# marshaller options leave no member reference, so look at the source.
# Comments may name them.
if [ $# -gt 0 ] && awk '{ line = $0; sub(/\/\/.*/, "", line) }
    line ~ /PtrToStringUTF8|StringToCoTaskMemUTF8|StringToHGlobalUTF8|LPUTF8Str|Span<|NativeLibrary|SuppressGCTransition|UnmanagedCallersOnly/ {
      print FILENAME ":" FNR ": " $0; found = 1 }
    END { exit !found }' "$@"; then
  echo "check-api: the lines above use what .NET Framework lacks (UTF-8 goes through Utf8.cs)" >&2
  status=1
fi
used=$(monodis --memberref "$asm" | awk '
  /^[ \t]*Resolved: / { sub(/^[ \t]*Resolved: /, ""); member = $0; next }
  /^[ \t]*Signature: / {
    sub(/^[ \t]*Signature: /, "")
    sub(/^(class|valuetype) /, "", member)
    while (member ~ /<[^<>]*>/) gsub(/<[^<>]*>/, "", member)  # a generic type'"'"'s arguments may be ours
    if (member ~ /^\[/) print member " " $0  # another assembly'"'"'s
  }' | sort -u)
unknown=$(comm -23 <(printf '%s\n' "$used") <(grep -v '^#' "$list" | sed '/^$/d' | sort -u))
if [ -n "$unknown" ]; then
  printf '%s\n' "$unknown" | sed 's/^/  /' >&2
  echo "check-api: $(basename "$asm") uses the members above, which are not on dotnet/framework-api.txt;" \
       "add one only once the .NET Framework 4.7.2 reference shows it with that signature" >&2
  status=1
fi
exit $status
