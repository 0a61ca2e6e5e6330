"""The native files a package of a binding carries (the wheels' make-wheels, the NuGet
package's make-nupkg): the library of a build tree with what it needs at run time, and the
licence texts of all of it, copied into a folder of the package.

- Linux (build/linux): libOrvaneSDK.so.1 and the libraries it links that are not part of every
  Linux system (JsonCpp, libmosquitto, OpenSSL), stripped of debug information, each with the
  run path $ORIGIN, so that each finds the others beside itself whatever the variables say.
- Windows (build/windows, build/windows-x64): the installed Runtime component, the stripped DLL
  with its MinGW runtime DLLs, checked to be of the platform's machine type.

The licence folder also holds the package's bill of materials (bom.cdx.json): each platform
staged adds what it bundles, and bom.license_of() gives the package's licence expression.
"""
import glob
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


def glibc_level(paths):
    """The highest GLIBC_2.N symbol version the libraries ask for (17 at least)."""
    levels = [17]
    for path in paths:
        levels += [int(n) for n in re.findall(r"GLIBC_2\.(\d+)", run("objdump", "-T", path))]
    return max(levels)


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


def stage_linux(builds, target, licenses):
    """Copies the Linux library and its libraries into target, the licence texts into licenses
    and adds them to its bill of materials; the libraries copied, or None when the tree has no
    library."""
    library = linux_library(builds)
    if not os.path.exists(library):
        return None
    libraries = linux_libraries(library)
    os.makedirs(target, exist_ok=True)
    os.makedirs(licenses, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "LICENSE"), os.path.join(licenses, "OrvaneSDK.txt"))
    for path in libraries:
        copy = os.path.join(target, os.path.basename(path))
        shutil.copyfile(path, copy)
        run("objcopy", "--strip-debug", copy)
        run("patchelf", "--set-rpath", "$ORIGIN", copy)
        if path != library:
            name, text = debian_copyright(path)
            if text:
                shutil.copy(text, os.path.join(licenses, name + ".txt"))
    bom.merge(os.path.join(licenses, bom.NAME), bom.copies("linux-x64", libraries),
              bom.sdk_version())
    return libraries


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
