"""The native files a package of a binding carries (the wheels' make-wheels, the NuGet
package's make-nupkg, the npm package's make-npm-package): the library of a build tree with
what it needs at run time, and the licence texts of all of it, copied into a folder of the
package.

- Linux (build/linux): libOrvaneSDK.so.1 and the libraries it links that are not part of every
  Linux system (JsonCpp, libmosquitto, OpenSSL), stripped of debug information, each with the
  run path $ORIGIN, so that each finds the others beside itself whatever the variables say;
  in the wheels and the npm package the bundled ones renamed with a hash of their bytes, as
  auditwheel does, so that none is mistaken for a copy the process already has.
- Windows (build/windows, build/windows-x64): the installed Runtime component, the stripped DLL
  with its MinGW runtime DLLs, checked to be of the platform's machine type.

The licence folder also holds the package's bill of materials (bom.cdx.json): each platform
staged adds what it bundles, and bom.license_of() gives the package's licence expression.
"""
import glob
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "packaging"))
import bom  # noqa: E402  (packaging/bom.py)

# What every Linux system has (the manylinux policies' own list, less what this library never
# links): these stay out; everything else the library needs goes in.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                    "ld-linux-x86-64.so.2", "libgcc_s.so.1", "libstdc++.so.6"}
# Build tree and PE machine type of each Windows platform.
WINDOWS = {"x86": ("windows", 0x14C), "x64": ("windows-x64", 0x8664)}


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def linux_libraries(library):
    """The library and what it needs beyond SYSTEM_LIBRARIES, as ldd resolves them."""
    found = [library]
    for line in run("ldd", library).splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match and match.group(1) not in SYSTEM_LIBRARIES:
            found.append(match.group(2))
    return found


# The oldest manylinux level (glibc 2.N) whose systems have each version of the C++ runtime's
# symbols: the newest GLIBCXX, CXXABI and GCC (libgcc_s) versions that the compilers of each
# level's reference distributions (manylinux2014, Debian 9, RHEL 8, Ubuntu 20.04, RHEL 9,
# Ubuntu 22.04, Debian 12) provide, as the manylinux policies list them for x86-64. A wheel
# whose files need GLIBCXX_3.4.30 (GCC 12) installs only where the C++ runtime is that new,
# whatever its glibc says. A version beyond the newest row is refused, not guessed.
#
# libstdc++ stays a shared library, not linked into libOrvaneSDK: linked in, the stripped
# library grows from 0.58 MB to 1.71 MB (0.25 to 0.66 MB compressed) and needs a build of its
# own, yet gains one level at most (manylinux_2_35 to 2_34), since the bundled JsonCpp links the
# system's libstdc++ itself (needing GLIBCXX_3.4.29) and Debian has no static JsonCpp; and it
# would put two C++ runtimes in one process, with JsonCpp's strings crossing between them.
RUNTIME_LEVELS = [
    (17, {"GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7), "GCC": (4, 8, 0)}),
    (24, {"GLIBCXX": (3, 4, 22), "CXXABI": (1, 3, 10), "GCC": (4, 8, 0)}),
    (28, {"GLIBCXX": (3, 4, 24), "CXXABI": (1, 3, 11), "GCC": (7, 0, 0)}),
    (31, {"GLIBCXX": (3, 4, 28), "CXXABI": (1, 3, 12), "GCC": (7, 0, 0)}),
    (34, {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}),
    (35, {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}),
    (36, {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)}),
]
# Versions named rather than numbered, with the level that first has them.
NAMED_VERSIONS = {"GLIBC_ABI_DT_RELR": 36, "CXXABI_TM_1": 17, "CXXABI_FLOAT128": 24}
# The lowest level a wheel is tagged with (manylinux2014).
LOWEST_LEVEL = 17


def version_references(path):
    """{library: [symbol version, ...]} of what the ELF file needs (its version references)."""
    needs = {}
    library = None
    section = run("objdump", "-p", path).split("Version References:", 1)
    for line in section[1].splitlines() if len(section) > 1 else []:
        required = re.match(r"\s*required from (\S+):$", line)
        version = re.match(r"\s*0x[0-9a-f]+ 0x[0-9a-f]+ \d+ (\S+)$", line)
        if required:
            library = required.group(1)
            needs[library] = []
        elif version and library:
            needs[library].append(version.group(1))
        elif line.strip():
            break
    return needs


def needed_libraries(path):
    """The libraries the ELF file names as needed (DT_NEEDED), in order."""
    return re.findall(r"^\s*NEEDED\s+(\S+)$", run("objdump", "-p", path), re.M)


def runtime_level(version):
    """The manylinux level (N of manylinux_2_N) from which systems have the symbol version
    (GLIBC_2.N, GLIBCXX_x, CXXABI_x, GCC_x) of the C and C++ runtimes; SystemExit for one this
    module cannot place."""
    if version in NAMED_VERSIONS:
        return NAMED_VERSIONS[version]
    kind, _, number = version.partition("_")
    if re.fullmatch(r"\d+(\.\d+)*", number):
        wanted = tuple(int(n) for n in number.split("."))
        if kind == "GLIBC":
            return max(LOWEST_LEVEL, wanted[1] if len(wanted) > 1 else 0)
        for level, newest in RUNTIME_LEVELS:
            if kind in newest and wanted <= newest[kind]:
                return level
    raise SystemExit("no manylinux level is known to provide %s" % version)


def manylinux_level(paths):
    """The manylinux level the files need: the highest of every symbol version they ask of the
    system's libraries (SYSTEM_LIBRARIES), C and C++ runtimes alike."""
    levels = [LOWEST_LEVEL]
    for path in paths:
        for library, versions in version_references(path).items():
            if library in SYSTEM_LIBRARIES:
                levels += [runtime_level(version) for version in versions]
    return max(levels)


def bundled_name(path):
    """libjsoncpp.so.25 as libjsoncpp-<hash>.so.25, hashed from the file's bytes: the name a
    bundled copy takes so that it can never be taken for, or clash with, another copy of the
    library the process has loaded (the interpreter's own OpenSSL, say)."""
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:8]
    stem, dot, rest = os.path.basename(path).partition(".so")
    return "%s-%s%s%s" % (stem, digest, dot, rest)


def debian_copyright(path):
    """(package, its copyright file) of the Debian package that holds path, or (None, None)."""
    for name in (os.path.realpath(path), path):
        try:
            package = run("dpkg-query", "-S", name).split(":")[0]
        except subprocess.CalledProcessError:
            continue
        text = "/usr/share/doc/%s/copyright" % package
        if os.path.exists(text):
            return package, text
    return None, None


def linux_library(builds):
    return os.path.join(builds, "linux", "lib", "libOrvaneSDK.so.1")


def stage_linux(builds, target, licenses, rename=False):
    """Copies the Linux library and its libraries into target, the licence texts into licenses
    and adds them to its bill of materials; the copies made, or None when the tree has no
    library. With rename, the bundled libraries take their bundled_name() (the SDK's own keeps
    its name, by which the bindings look for it), and every copy asks for them, and only them,
    by that name."""
    library = linux_library(builds)
    if not os.path.exists(library):
        return None
    libraries = linux_libraries(library)
    os.makedirs(target, exist_ok=True)
    os.makedirs(licenses, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "LICENSE"), os.path.join(licenses, "OrvaneSDK.txt"))
    names = {os.path.basename(path): os.path.basename(path) for path in libraries}
    if rename:
        names.update({os.path.basename(path): bundled_name(path) for path in libraries[1:]})
    copies = []
    for path in libraries:
        copies.append(os.path.join(target, names[os.path.basename(path)]))
        shutil.copyfile(path, copies[-1])
        run("objcopy", "--strip-debug", copies[-1])
        # One change per patchelf run: this patchelf (0.14) loses or mixes up changes made
        # together (a replaced name lost beside a new run path, a soname taken from a needed one).
        patches = [["--set-rpath", "$ORIGIN"]]
        if path != library and rename:
            patches.append(["--set-soname", names[os.path.basename(path)]])
        for needed in needed_libraries(copies[-1]):
            if names.get(needed, needed) != needed:
                patches.append(["--replace-needed", needed, names[needed]])
        for patch in patches:
            run("patchelf", *patch, copies[-1])
        if path != library:
            name, text = debian_copyright(path)
            if text:
                shutil.copy(text, os.path.join(licenses, name + ".txt"))
    listed = os.path.join(licenses, bom.NAME)
    bom.merge(listed, bom.copies("linux-x64", libraries), bom.sdk_version())
    for old, new in sorted(names.items()):
        if old != new:
            bom.rename(listed, old, new)
    return copies


def pe_machine(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    return struct.unpack_from("<H", head, offset + 4)[0]


def stage_windows(builds, platform, target, licenses):
    """Copies the DLLs of the platform's tree (x86 or x64) into target, the licence texts into
    licenses and adds the zip's bill of materials to the package's; True, or False when the
    tree has no DLL."""
    tree, machine = WINDOWS[platform]
    tree = os.path.join(builds, tree)
    if not os.path.exists(os.path.join(tree, "dist", "OrvaneSDK.dll")):
        return False
    prefix = tempfile.mkdtemp(prefix="orvane-native-install-")
    try:
        for component in ("Runtime", "Documents"):
            run("cmake", "--install", tree, "--prefix", prefix, "--component", component)
        os.makedirs(target, exist_ok=True)
        for dll in glob.glob(os.path.join(prefix, "bin", "*.dll")):
            if pe_machine(dll) != machine:
                raise SystemExit("%s is not a Windows %s DLL" % (os.path.basename(dll), platform))
            shutil.copy(dll, target)
        shutil.copytree(os.path.join(prefix, "licenses"), licenses, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns(bom.NAME))
        with open(os.path.join(prefix, "licenses", bom.NAME)) as f:
            bom.merge(os.path.join(licenses, bom.NAME), json.load(f)["components"],
                      bom.sdk_version())
    finally:
        shutil.rmtree(prefix, True)
    return True
