#!/usr/bin/env python3
"""Writes and checks Tessor.Net.VERSION.nupkg without a .NET SDK.

A .nupkg is an Open Packaging Conventions ZIP: the .nuspec at its root,
[Content_Types].xml, _rels/.rels pointing at the manifest and the core
properties (package/services/metadata/core-properties/*.psmdcp), and the
package's files.

  nupkg.py pack --out DIR --version V --assembly-dir D --targets F --license F
                --x64 DLL [--x86 DLL]
  nupkg.py check NUPKG [--version V] [--allow-missing-x86]
"""
import argparse
import os
import re
import struct
import sys
import time
import uuid
import zipfile
import xml.etree.ElementTree as ET

PACKAGE_ID = "Tessor.Net"
NUSPEC_NS = "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"
MSBUILD_NS = "http://schemas.microsoft.com/developer/msbuild/2003"
MANIFEST_REL = "http://schemas.microsoft.com/packaging/2010/07/manifest"
CORE_REL = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
FRAMEWORK = "net472"
# The machine field of a PE file's COFF header.
MACHINES = {"win-x86": 0x14C, "win-x64": 0x8664}
DESCRIPTION = ("Tessor.Net: the .NET wrapper over tessor.dll, the agent-seat client for call recording, "
               "for .NET Framework 4.7.2 and later, with tessor.dll for x86 and x64.")


def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def nuspec(version):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="{NUSPEC_NS}">
  <metadata minClientVersion="4.9">
    <id>{PACKAGE_ID}</id>
    <version>{version}</version>
    <title>Tessor.Net</title>
    <authors>Tessor</authors>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <license type="file">copyright.txt</license>
    <description>{xml_escape(DESCRIPTION)}</description>
    <tags>tessor recording agent winforms wpf native</tags>
    <dependencies>
      <group targetFramework=".NETFramework4.7.2" />
    </dependencies>
  </metadata>
</package>
"""


def content_types(names):
    exts = sorted({n.rsplit(".", 1)[1].lower() for n in names if "." in n.rsplit("/", 1)[-1]})
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
             '  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />',
             '  <Default Extension="psmdcp" '
             'ContentType="application/vnd.openxmlformats-package.core-properties+xml" />']
    for ext in exts:
        if ext not in ("rels", "psmdcp"):
            lines.append(f'  <Default Extension="{ext}" ContentType="application/octet" />')
    lines.append("</Types>")
    return "\n".join(lines) + "\n"


def rels(core_name):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="{MANIFEST_REL}" Target="/{PACKAGE_ID}.nuspec" Id="R{uuid.uuid4().hex[:16].upper()}" />
  <Relationship Type="{CORE_REL}" Target="/{core_name}" Id="R{uuid.uuid4().hex[:16].upper()}" />
</Relationships>
"""


def core_properties(version):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<coreProperties xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" \
xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties">
  <dc:creator>Tessor</dc:creator>
  <dc:description>{xml_escape(DESCRIPTION)}</dc:description>
  <dc:identifier>{PACKAGE_ID}</dc:identifier>
  <version>{version}</version>
  <keywords>tessor recording agent winforms wpf native</keywords>
  <lastModifiedBy>packaging/build-nuget</lastModifiedBy>
</coreProperties>
"""


def pack(args):
    files = {}  # entry name -> bytes
    asm = os.path.join(args.assembly_dir, "Tessor.Net.dll")
    files[f"lib/{FRAMEWORK}/Tessor.Net.dll"] = open(asm, "rb").read()
    pdb = os.path.join(args.assembly_dir, "Tessor.Net.pdb")
    if os.path.exists(pdb):
        files[f"lib/{FRAMEWORK}/Tessor.Net.pdb"] = open(pdb, "rb").read()
    files["runtimes/win-x64/native/tessor.dll"] = open(args.x64, "rb").read()
    if args.x86:
        files["runtimes/win-x86/native/tessor.dll"] = open(args.x86, "rb").read()
    files[f"build/{PACKAGE_ID}.targets"] = open(args.targets, "rb").read()
    files["copyright.txt"] = open(args.license, "rb").read()
    core = f"package/services/metadata/core-properties/{uuid.uuid4().hex}.psmdcp"
    entries = [(f"{PACKAGE_ID}.nuspec", nuspec(args.version).encode())]
    entries += sorted(files.items())
    entries.append(("_rels/.rels", rels(core).encode()))
    entries.append((core, core_properties(args.version).encode()))
    entries.append(("[Content_Types].xml", content_types([n for n, _ in entries]).encode()))
    # SOURCE_DATE_EPOCH makes the package the same byte for byte.
    when = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", time.time())))[:6]
    when = max(when, (1980, 1, 1, 0, 0, 0))
    out = os.path.join(args.out, f"{PACKAGE_ID}.{args.version}.nupkg")
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(tmp, out)
    print(out)


def pe_machine(data):
    """The COFF machine of a PE image, or None when it is not one."""
    if len(data) < 64 or data[:2] != b"MZ":
        return None
    (lfanew,) = struct.unpack_from("<I", data, 0x3C)
    if lfanew + 6 > len(data) or data[lfanew:lfanew + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, lfanew + 4)[0]


def check(args):
    errors = []
    try:
        z = zipfile.ZipFile(args.nupkg)
    except (OSError, zipfile.BadZipFile) as e:
        print(f"check-nuget: {args.nupkg}: {e}", file=sys.stderr)
        return 1
    names = z.namelist()
    m = re.match(rf"^{re.escape(PACKAGE_ID)}\.(\d+(\.\d+){{2,3}})\.nupkg$", os.path.basename(args.nupkg))
    if not m:
        errors.append(f"the file name is not {PACKAGE_ID}.VERSION.nupkg")
    file_version = m.group(1) if m else None

    def parse(name):
        try:
            return ET.fromstring(z.read(name))
        except (KeyError, ET.ParseError) as e:
            errors.append(f"{name}: {e}")
            return None

    bad = [n for n in names if n.endswith("/") or "\\" in n or n.startswith("/")]
    if bad:
        errors.append(f"entries that are folders or not relative with '/': {bad}")
    if len(set(n.lower() for n in names)) != len(names):
        errors.append("two entries differ only in case")
    required = [f"{PACKAGE_ID}.nuspec", "[Content_Types].xml", "_rels/.rels", f"lib/{FRAMEWORK}/Tessor.Net.dll",
                "runtimes/win-x64/native/tessor.dll", f"build/{PACKAGE_ID}.targets"]
    if not args.allow_missing_x86:
        required.append("runtimes/win-x86/native/tessor.dll")
    for n in required:
        if n not in names:
            errors.append(f"{n} is missing")
    # No netstandard2.0 build exists: a lib/ folder other than net472 would be a stale or foreign file.
    for n in names:
        if n.startswith("lib/") and not n.startswith(f"lib/{FRAMEWORK}/"):
            errors.append(f"{n}: the package has only a {FRAMEWORK} assembly")
        if n.startswith("runtimes/") and not re.match(r"^runtimes/win-x(86|64)/native/tessor\.dll$", n):
            errors.append(f"{n}: unexpected under runtimes/")

    manifest = parse(f"{PACKAGE_ID}.nuspec") if f"{PACKAGE_ID}.nuspec" in names else None
    if manifest is not None:
        ns = {"n": NUSPEC_NS}
        if manifest.tag != f"{{{NUSPEC_NS}}}package":
            errors.append(f"the nuspec's root is {manifest.tag}")
        def text(path):
            e = manifest.find(f"n:metadata/n:{path}", ns)
            return e.text.strip() if e is not None and e.text else ""
        if text("id") != PACKAGE_ID:
            errors.append(f"the nuspec's id is {text('id')!r}")
        version = text("version")
        if not re.match(r"^\d+\.\d+\.\d+(\.\d+)?$", version):
            errors.append(f"the nuspec's version {version!r} is not a NuGet version")
        if args.version and version != args.version:
            errors.append(f"the nuspec's version is {version}, the library's {args.version}")
        if file_version and version != file_version:
            errors.append(f"the file name says {file_version}, the nuspec {version}")
        for field in ("authors", "description"):
            if not text(field):
                errors.append(f"the nuspec has no {field}")
        lic = manifest.find("n:metadata/n:license", ns)
        if lic is None or lic.get("type") != "file" or lic.text not in names:
            errors.append("the nuspec's license does not name a file in the package")
        groups = [g.get("targetFramework") for g in manifest.findall("n:metadata/n:dependencies/n:group", ns)]
        if groups != [".NETFramework4.7.2"]:
            errors.append(f"the nuspec's dependency groups are {groups}")

    types = parse("[Content_Types].xml") if "[Content_Types].xml" in names else None
    if types is not None:
        known = {d.get("Extension").lower() for d in types
                 if d.tag.endswith("Default") and d.get("ContentType")}
        for n in names:
            base = n.rsplit("/", 1)[-1]
            if n != "[Content_Types].xml" and "." in base and base.rsplit(".", 1)[1].lower() not in known:
                errors.append(f"{n}: [Content_Types].xml has no type for its extension")

    rel = parse("_rels/.rels") if "_rels/.rels" in names else None
    if rel is not None:
        targets = {r.get("Type"): r.get("Target", "").lstrip("/") for r in rel}
        if targets.get(MANIFEST_REL) != f"{PACKAGE_ID}.nuspec":
            errors.append("_rels/.rels does not point at the nuspec")
        core = targets.get(CORE_REL)
        if not core or core not in names or not core.endswith(".psmdcp"):
            errors.append("_rels/.rels does not point at the core properties")
        else:
            props = parse(core)
            if props is not None:
                ident = [e.text for e in props if e.tag.endswith("}identifier")]
                ver = [e.text for e in props if e.tag.endswith("}version")]
                if ident != [PACKAGE_ID] or (manifest is not None and ver != [text("version")]):
                    errors.append(f"the core properties say {ident} {ver}")

    for rid, machine in MACHINES.items():
        n = f"runtimes/{rid}/native/tessor.dll"
        if n in names:
            got = pe_machine(z.read(n))
            if got is None:
                errors.append(f"{n} is not a PE image")
            elif got != machine:
                errors.append(f"{n} is for machine {got:#x}, not {machine:#x}")
    asm = f"lib/{FRAMEWORK}/Tessor.Net.dll"
    if asm in names and pe_machine(z.read(asm)) != 0x14C:
        errors.append(f"{asm} is not a .NET assembly (an AnyCPU image)")

    t = f"build/{PACKAGE_ID}.targets"
    if t in names:
        proj = parse(t)
        if proj is not None:
            if proj.tag != f"{{{MSBUILD_NS}}}Project":
                errors.append(f"{t}: the root is {proj.tag}, not an MSBuild Project")
            includes = [e.get("Include", "") for e in proj.iter(f"{{{MSBUILD_NS}}}None")]
            for rid in MACHINES:
                if not any(i.replace("\\", "/").endswith(f"../runtimes/{rid}/native/tessor.dll") for i in includes):
                    errors.append(f"{t} does not copy runtimes/{rid}/native/tessor.dll")

    for e in errors:
        print(f"check-nuget: {e}", file=sys.stderr)
    if errors:
        return 1
    print(f"check-nuget: {os.path.basename(args.nupkg)}: {len(names)} entries, all parts as expected")
    return 0


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("pack")
    a.add_argument("--out", required=True)
    a.add_argument("--version", required=True)
    a.add_argument("--assembly-dir", required=True)
    a.add_argument("--targets", required=True)
    a.add_argument("--license", required=True)
    a.add_argument("--x64", required=True)
    a.add_argument("--x86")
    c = sub.add_parser("check")
    c.add_argument("nupkg")
    c.add_argument("--version")
    c.add_argument("--allow-missing-x86", action="store_true")
    args = p.parse_args()
    if args.cmd == "pack":
        pack(args)
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
