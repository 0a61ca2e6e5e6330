"""The bill of materials' check finds each way an artefact can disagree with its list, and the
licence expression names every licence once."""
import json
import os
import shutil
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bindings"))
sys.dont_write_bytecode = True
import native_files  # noqa: E402
bom = native_files.bom

BUILDS = os.path.dirname(os.environ.get("ORVANE_BINARY_DIR", os.path.join(ROOT, "build", "linux")))


@pytest.fixture(scope="module")
def layout(tmp_path_factory):
    """The Linux library and what it bundles, as a package lays them out (made once)."""
    tree = tmp_path_factory.mktemp("layout")
    if native_files.stage_linux(BUILDS, str(tree / "lib"), str(tree / "licenses")) is None:
        pytest.skip("no Linux library built under " + BUILDS)
    return tree


@pytest.fixture
def staged(layout, tmp_path):
    """A copy of the layout of the test's own."""
    shutil.copytree(layout, tmp_path / "package", symlinks=True)
    return tmp_path / "package"


def edit_bom(tree, change):
    path = tree / "licenses" / bom.NAME
    body = json.loads(path.read_text())
    change(body["components"])
    bom.write(str(path), body["components"], body["metadata"]["component"]["version"])


def drop(name):
    return lambda components: components.remove(
        next(c for c in components if name in bom.prop(c, "orvane:file")))


def misdate(name):
    def change(components):
        c = next(c for c in components if name in bom.prop(c, "orvane:file"))
        for p in c["properties"]:
            if p["name"] == "debian:version":
                p["value"] = "0.0-0"
    return change


def test_an_intact_package_passes(staged):
    assert bom.check(str(staged), []) == []


@pytest.mark.parametrize("change, removed, expected", [
    (drop("libssl.so.3"), None, "libssl.so.3 (linux-x64) is bundled but not listed"),
    (misdate("libmosquitto.so.1"), None, "is listed as 0.0-0, but"),
    (None, "libjsoncpp.so.25", "loads libjsoncpp.so.25, which is not bundled"),
    (None, "libjsoncpp.so.25", "lists libjsoncpp.so.25 (linux-x64), which is not inside"),
])
def test_each_disagreement_is_found(staged, change, removed, expected):
    if change:
        edit_bom(staged, change)
    if removed:
        os.remove(staged / "lib" / removed)
    problems = bom.check(str(staged), [])
    assert any(expected in p for p in problems), problems


def test_licence_metadata_must_name_everything_inside(staged):
    problems = bom.check(str(staged), [], expected_license="MIT")
    assert any("the licence metadata says 'MIT'" in p for p in problems), problems
    listed = bom.license_of(str(staged / "licenses" / bom.NAME))
    assert bom.check(str(staged), [], expected_license=listed) == []


def test_an_archive_packs_what_a_folder_holds(staged, tmp_path_factory):
    archive = shutil.make_archive(str(tmp_path_factory.mktemp("zip") / "package"), "zip", staged)
    assert bom.check(archive, []) == []


@pytest.mark.parametrize("licences, expected", [
    ([], "MIT"),
    (["Apache-2.0"], "MIT AND Apache-2.0"),
    (["EPL-2.0 OR BSD-3-Clause"], "MIT AND (EPL-2.0 OR BSD-3-Clause)"),
    (["MIT AND BSD-3-Clause", "GPL-3.0-or-later WITH GCC-exception-3.1", "MIT"],
     "MIT AND BSD-3-Clause AND GPL-3.0-or-later WITH GCC-exception-3.1"),
])
def test_the_licence_expression(licences, expected):
    components = [{"licenses": [{"expression": text}]} for text in licences]
    assert bom.license_expression(components) == expected
