#!/usr/bin/python3
"""Bills of materials of what the SDK's artefacts bundle, as CycloneDX 1.5 JSON (bom.cdx.json
in the artefact's licenses/ folder), and the one licence expression that covers them.

A component is one library of one platform (win-x86, win-x64, linux-x64): its version, the
Debian revision it was built from, which of Debian's patches went in and which did not (with
why), its licence and the files of the artefact it lies in. The Windows libraries are linked
statically into the DLL from what scripts/build-win-deps cross-built (its record lies in the
prefix, share/bom/components.jsonl); the MinGW runtime DLLs and the Linux libraries are copies
of Debian's binary packages, with all of Debian's patches of their revision.

    bom.py windows PLATFORM DEPS_PREFIX LINK_MAP OUT RUNTIME_DLL...   the BOM of a Windows zip
    bom.py check ARTEFACT [--build PLATFORM=TREE]... [--license EXPRESSION]
        checks an artefact (a folder, zip, wheel, .nupkg or .tgz) against its BOM: every
        library a bundled binary loads is bundled and listed, each copy of a Debian library
        has the version of the file it was copied from, every library the link map of the
        Windows build TREE says went into the DLL is listed with the version its prefix
        recorded, nothing listed is missing, and the artefact's licence metadata (or
        EXPRESSION) is the BOM's.
"""
import functools
import glob
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import uuid
import zipfile

NAME = "bom.cdx.json"
SDK_LICENSE = "MIT"
# The licence of each Debian source package the artefacts take code from.
LICENSES = {
    "openssl": "Apache-2.0",
    # Eclipse's dual licence: the EPL-2.0 or the EDL-1.0, which is the BSD-3-Clause licence.
    "mosquitto": "EPL-2.0 OR BSD-3-Clause",
    "libjsoncpp": "MIT",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
    # The C runtime linked in is under the ZPL-2.1; winpthreads under the expat licence, with
    # a BSD-3-Clause header and helper.
    "mingw-w64": "ZPL-2.1 AND MIT AND BSD-3-Clause",
}
NAMES = {"openssl": "OpenSSL", "mosquitto": "libmosquitto", "libjsoncpp": "JsonCpp",
         "gcc-mingw-w64": "GCC runtime", "gcc-12": "GCC runtime", "mingw-w64": "mingw-w64 runtime"}
# What every system has: never bundled, never listed.
SYSTEM_ELF = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
              "ld-linux-x86-64.so.2", "libgcc_s.so.1", "libstdc++.so.6"}
PE_MACHINES = {0x14C: "win-x86", 0x8664: "win-x64"}
# The SDK's own binaries: its library, the program, and the .NET binding's assembly.
SDK_FILES = re.compile(r"^(OrvaneSDK\.dll|orvane\.exe|Orvane\.dll|libOrvaneSDK\.so(\.\d+)*)$")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def split_version(version):
    """(upstream, Debian revision) of a Debian version."""
    upstream, _, revision = version.split(":", 1)[-1].rpartition("-")
    return (upstream, revision) if upstream else (revision, "")


@functools.lru_cache(maxsize=None)
def debian_package_of(path):
    """(binary package with its architecture, source package, binary version) of the Debian
    package that holds path."""
    for name in (os.path.realpath(path), path):
        try:
            # "libssl3:amd64: /usr/lib/...": the architecture stays, since both may be in.
            package = run("dpkg-query", "-S", name).splitlines()[0].rsplit(": ", 1)[0].strip()
        except subprocess.CalledProcessError:
            continue
        source, version = run("dpkg-query", "-W", "-f=${source:Package} ${Version}",
                              package).split()
        return package, source, version
    raise SystemExit("bom: no Debian package holds %s" % path)


def component(name, source, version, platform, files, origin, applied=None, not_applied=(),
              copied_from=(), binary=None, archives=()):
    upstream, revision = split_version(version)
    properties = [("debian:source", source), ("debian:version", version),
                  ("debian:revision", revision), ("orvane:origin", origin),
                  ("orvane:platform", platform)]
    properties += [("orvane:file", f) for f in sorted(files)]
    properties += [("orvane:copied-from", f) for f in sorted(copied_from)]
    properties += [("orvane:archive", a) for a in sorted(archives)]
    properties += [("debian:patch-not-applied", "%s: %s" % (p["patch"], p["reason"]))
                   for p in not_applied]
    entry = {
        "type": "library", "bom-ref": "%s@%s" % ((binary or source).split(":")[0], platform),
        "name": name,
        "version": upstream, "licenses": [{"expression": LICENSES[source]}],
        "purl": "pkg:deb/debian/%s@%s?arch=%s" % (
            (source, version, "source") if binary is None else
            tuple(binary.split(":", 1)[:1]) + (version, (binary.split(":", 1) + ["all"])[1])),
        "properties": [{"name": k, "value": v} for k, v in properties],
    }
    if origin == "debian-binary-package":
        entry["pedigree"] = {"notes": "Debian's binary package of this revision: every patch "
                                      "of its series applied by Debian's build."}
    elif origin == "upstream-tarball-only":
        entry["pedigree"] = {"notes": "Built from the original tarball alone: the archive held "
                                      "no Debian source package, so none of Debian's patches "
                                      "(its security fixes) are inside."}
    else:
        notes = "Debian's source package of this revision with its patches applied"
        if not_applied:
            notes += ", but: " + "; ".join("%s, since %s" % (p["patch"], p["reason"])
                                           for p in not_applied)
        entry["pedigree"] = {"notes": notes + ".", "patches": [
            {"type": "unofficial", "diff": {"url": "debian/patches/" + p}} for p in applied or []]}
    return entry


def prop(entry, name):
    return [p["value"] for p in entry.get("properties", []) if p["name"] == name]


def windows_components(platform, prefix, link_map, runtime_dlls):
    """What the DLL links in, as its link map names it: the libraries the prefix built (with
    the prefix's record of them) and the toolchain's own static runtime; then the runtime
    DLLs that go beside it."""
    found = []
    prefix = os.path.realpath(prefix)
    with open(os.path.join(prefix, "share", "bom", "components.jsonl")) as f:
        for line in f:
            c = json.loads(line)
            found.append(component(c["name"], c["debianSource"], c["debianVersion"], platform,
                                   ["OrvaneSDK.dll"], c["origin"], c["patchesApplied"],
                                   c["patchesNotApplied"], archives=c["archives"]))
    toolchain = [a for a in linked_archives(link_map) if not a.startswith(prefix + os.sep)]
    return found + copies(platform, runtime_dlls, toolchain)


def copies(platform, paths, linked=()):
    """The libraries of Debian's binary packages copied into an artefact under their own
    names (the SDK's own library left out) and the static archives of such packages linked
    into the DLL, one component a binary package."""
    by_package = {}
    for path in paths:
        if not SDK_FILES.match(os.path.basename(path)):
            by_package.setdefault(debian_package_of(path), ([], []))[0].append(path)
    for path in linked:
        by_package.setdefault(debian_package_of(path), ([], []))[1].append(path)
    return [component(NAMES[source], source, version, platform,
                      [os.path.basename(p) for p in copied] + (["OrvaneSDK.dll"] if archives else []),
                      "debian-binary-package", copied_from=[os.path.realpath(p) for p in copied],
                      binary=package, archives=[os.path.basename(p) for p in archives])
            for (package, source, version), (copied, archives) in sorted(by_package.items())]


def rename(path, old, new):
    """Records in the BOM at path that the bundled file old is now called new."""
    with open(path) as f:
        body = json.load(f)
    for c in body["components"]:
        for p in c["properties"]:
            if p["name"] == "orvane:file" and p["value"] == old:
                p["value"] = new
    write(path, body["components"], body["metadata"]["component"]["version"])


def license_of(path):
    """The licence expression of the BOM at path."""
    with open(path) as f:
        return json.load(f)["metadata"]["component"]["licenses"][0]["expression"]


def license_expression(components):
    """One SPDX expression for the SDK and everything listed: the conjunction of every licence,
    each once (a choice such as "A OR B" stays whole)."""
    parts = [SDK_LICENSE]
    for c in components:
        for entry in c["licenses"]:
            expression = entry["expression"]
            for part in [expression] if " OR " in expression else expression.split(" AND "):
                if part not in parts:
                    parts.append(part)
    return " AND ".join("(%s)" % p if " OR " in p and len(parts) > 1 else p for p in parts)


def document(components, version):
    components = sorted(components, key=lambda c: c["bom-ref"])
    body = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "metadata": {"component": {
            "type": "library", "bom-ref": "OrvaneSDK", "name": "OrvaneSDK", "version": version,
            "licenses": [{"expression": license_expression(components)}]}},
        "components": components,
        "dependencies": [{"ref": "OrvaneSDK", "dependsOn": [c["bom-ref"] for c in components]}],
    }
    text = json.dumps(body, sort_keys=True)
    # The same contents give the same serial number, so that packages stay reproducible.
    body["serialNumber"] = "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL, "orvanesdk:" + text)
    return body


def write(path, components, version):
    with open(path, "w") as f:
        json.dump(document(components, version), f, indent=2, sort_keys=True)
        f.write("\n")


def merge(path, components, version):
    """Adds components to the BOM at path (made when missing): a package of several platforms
    has one BOM."""
    have = []
    if os.path.exists(path):
        with open(path) as f:
            have = json.load(f)["components"]
    refs = {c["bom-ref"] for c in components}
    write(path, [c for c in have if c["bom-ref"] not in refs] + components, version)


def sdk_version():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        return re.search(r"project\(OrvaneSDK\s+VERSION\s+([0-9.]+)", f.read()).group(1)


# --- checking an artefact ---------------------------------------------------------------------

def unpack(artefact, into):
    if os.path.isdir(artefact):
        return artefact
    if tarfile.is_tarfile(artefact):
        with tarfile.open(artefact) as t:
            # The data filter where this Python has it: no link or path out of the folder.
            if hasattr(tarfile, "data_filter"):
                t.extractall(into, filter="data")
            else:
                t.extractall(into)
    else:
        with zipfile.ZipFile(artefact) as z:
            z.extractall(into)
    return into


def binary_kind(path):
    """("pe", platform) or ("elf", "linux-x64") or None."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:4] == b"\x7fELF":
        return "elf", "linux-x64"
    if head[:2] == b"MZ" and len(head) > 0x40:
        offset = struct.unpack_from("<I", head, 0x3C)[0]
        if offset + 6 <= len(head) and head[offset:offset + 4] == b"PE\0\0":
            return "pe", PE_MACHINES.get(struct.unpack_from("<H", head, offset + 4)[0], "?")
    return None


def imports(path, kind):
    if kind == "elf":
        return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run("readelf", "-d", path))
    return re.findall(r"DLL Name: (\S+)", run("objdump", "-p", path))


def deps_prefix(tree_dir):
    """The Windows dependencies' prefix a build tree was configured with."""
    with open(os.path.join(tree_dir, "CMakeCache.txt")) as f:
        return re.search(r"^ORVANE_WIN_DEPS_PREFIX:PATH=(.*)$", f.read(), re.M).group(1)


def linked_archives(link_map):
    """The archives (real paths) a GNU ld map names as the source of members it linked in."""
    with open(link_map, errors="replace") as f:
        return sorted({os.path.realpath(m) for m in re.findall(r"^\s*(/\S+\.a)\(", f.read(), re.M)})


def licence_metadata(tree):
    """The licence expressions the artefact's own metadata declares."""
    found = []
    for path in glob.glob(os.path.join(tree, "**", "*.nuspec"), recursive=True):
        with open(path) as f:
            found += re.findall(r'<license type="expression">([^<]*)</license>', f.read())
    for path in glob.glob(os.path.join(tree, "**", "package.json"), recursive=True):
        if "node_modules" not in path:
            with open(path) as f:
                found.append(json.load(f).get("license"))
    for path in glob.glob(os.path.join(tree, "*.dist-info", "METADATA")):
        with open(path) as f:
            text = f.read()
        found += re.findall(r"^License-Expression: (.*)$", text, re.M) or \
            re.findall(r"^License: (.*)$", text, re.M)
    return found


def check(artefact, trees, expected_license=None):
    problems = []
    with tempfile.TemporaryDirectory(prefix="orvane-bom-") as work:
        tree = unpack(artefact, work)
        boms = glob.glob(os.path.join(tree, "**", NAME), recursive=True)
        if len(boms) != 1:
            return ["%d files %s, not one" % (len(boms), NAME)]
        with open(boms[0]) as f:
            bom = json.load(f)
        components = bom["components"]
        listed = {}  # (platform, file) -> component
        for c in components:
            for name in prop(c, "orvane:file"):
                listed[(prop(c, "orvane:platform")[0], name)] = c
        bundled = {}  # (platform, file) -> (path, "elf" or "pe")
        for path in glob.glob(os.path.join(tree, "**", "*"), recursive=True):
            kind = os.path.isfile(path) and not os.path.islink(path) and binary_kind(path)
            if kind:
                bundled[(kind[1], os.path.basename(path))] = (path, kind[0])
        if not any(SDK_FILES.match(name) for _, name in bundled):
            problems.append("no library of the SDK inside")
        # Every library a bundled binary loads, beyond the system's, is bundled and listed.
        for (platform, name), (path, kind) in sorted(bundled.items()):
            if not SDK_FILES.match(name) and (platform, name) not in listed:
                problems.append("%s (%s) is bundled but not listed" % (name, platform))
            for needed in imports(path, kind):
                if (platform, needed) in bundled:
                    if (platform, needed) not in listed and not SDK_FILES.match(needed):
                        problems.append("%s loads %s, which is not listed" % (name, needed))
                elif kind == "elf" and needed not in SYSTEM_ELF:
                    problems.append("%s loads %s, which is not bundled" % (name, needed))
                elif kind == "pe" and needed.lower().startswith(("lib", "orvane")):
                    problems.append("%s loads %s, which is not bundled" % (name, needed))
        for (platform, name), c in sorted(listed.items()):
            if (platform, name) not in bundled:
                problems.append("%s lists %s (%s), which is not inside" % (c["bom-ref"], name,
                                                                            platform))
        for c in components:
            # A copy of a Debian library: the version of the package that holds the file it was
            # copied from on this machine, where the artefact was made.
            for original in prop(c, "orvane:copied-from"):
                have = debian_package_of(original)[2] if os.path.exists(original) else "none"
                if prop(c, "debian:version") != [have]:
                    problems.append("%s is listed as %s, but %s is of %s" % (
                        c["bom-ref"], prop(c, "debian:version")[0], original, have))
        # Every archive the link map says went into the DLL is listed, with the version the
        # prefix recorded for what it built and the package's for the toolchain's own, and
        # nothing listed is missing from the DLL.
        for platform, tree_dir in trees:
            if not any(p == platform for p, _ in bundled):
                continue
            archives = {a: c for c in components if prop(c, "orvane:platform") == [platform]
                        for a in prop(c, "orvane:archive")}
            prefix = os.path.realpath(deps_prefix(tree_dir))
            record = {}
            with open(os.path.join(prefix, "share", "bom", "components.jsonl")) as f:
                for line in f:
                    r = json.loads(line)
                    record.update({a: r["debianVersion"] for a in r["archives"]})
            linked = set()
            for path in linked_archives(os.path.join(tree_dir, "OrvaneSDK.map")):
                archive = os.path.basename(path)
                linked.add(archive)
                built = path.startswith(prefix + os.sep)
                version = record.get(archive) if built else debian_package_of(path)[2]
                c = archives.get(archive)
                if c is None:
                    problems.append("%s is linked into the %s DLL but not listed" % (archive,
                                                                                    platform))
                elif prop(c, "debian:version") != [version]:
                    problems.append("%s is listed as %s, but %s was linked" % (
                        archive, prop(c, "debian:version")[0], version))
            for archive in sorted(set(archives) - linked):
                problems.append("%s is listed for %s but not linked in" % (archive, platform))
        expression = license_expression(components)
        if bom["metadata"]["component"]["licenses"] != [{"expression": expression}]:
            problems.append("the BOM's own licence is not %s" % expression)
        declared = [expected_license] if expected_license else licence_metadata(tree)
        for d in declared:
            if d != expression:
                problems.append("the licence metadata says %r, not %r" % (d, expression))
    return problems


def main(argv):
    if len(argv) >= 5 and argv[0] == "windows":
        platform, prefix, link_map, out = argv[1:5]
        write(out, windows_components(platform, prefix, link_map, argv[5:]), sdk_version())
        return 0
    if len(argv) >= 2 and argv[0] == "check":
        trees, expected, rest = [], None, argv[2:]
        while rest:
            if rest[0] == "--build" and len(rest) > 1:
                trees.append(tuple(rest[1].split("=", 1)))
            elif rest[0] == "--license" and len(rest) > 1:
                expected = rest[1]
            else:
                break
            rest = rest[2:]
        if not rest:
            problems = check(argv[1], trees, expected)
            for p in problems:
                print("bom: %s: %s" % (argv[1], p), file=sys.stderr)
            return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
