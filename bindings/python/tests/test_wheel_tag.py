"""The manylinux level a symbol version of the C and C++ runtimes asks for, as make-wheels tags
the Linux wheel with it and check-wheel-tag checks it (bindings/native_files.py)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import native_files  # noqa: E402


@pytest.mark.parametrize("version, level", [
    ("GLIBC_2.2.5", 17), ("GLIBC_2.14", 17), ("GLIBC_2.34", 34), ("GLIBC_2.36", 36),
    ("GLIBC_ABI_DT_RELR", 36),
    # Numbered, not spelled: 3.4.9 is older than 3.4.30.
    ("GLIBCXX_3.4.9", 17), ("GLIBCXX_3.4.19", 17), ("GLIBCXX_3.4.20", 24),
    ("GLIBCXX_3.4.29", 34), ("GLIBCXX_3.4.30", 35),
    ("CXXABI_1.3", 17), ("CXXABI_1.3.11", 28), ("CXXABI_1.3.13", 34), ("CXXABI_TM_1", 17),
    ("GCC_3.0", 17), ("GCC_7.0.0", 28), ("GCC_12.0.0", 36),
])
def test_each_runtime_version_has_the_level_whose_systems_have_it(version, level):
    assert native_files.runtime_level(version) == level


@pytest.mark.parametrize("version", ["GLIBCXX_3.4.31", "CXXABI_1.3.14", "GLIBC_PRIVATE",
                                     "GCC_13.0.0"])
def test_a_version_beyond_what_is_known_is_refused_not_guessed(version):
    with pytest.raises(SystemExit, match=version):
        native_files.runtime_level(version)
