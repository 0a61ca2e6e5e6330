"""When the library does not load, the import says why: each path tried with the system's own
reason, and which architecture this interpreter needs."""
import ctypes
import os
import struct
import subprocess
import sys

import pytest

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "orvane")


def failed_import(library, pretend_windows=False):
    """The text of the error that `import orvane` raises in a fresh interpreter."""
    # asyncio is imported first: on a real Windows its import needs modules that this system's
    # Python lacks once it believes it runs there.
    code = "import asyncio, sys\n"
    if pretend_windows:
        code += "sys.platform = 'win32'\n"
    # An ImportError, as for any module that cannot be imported, and the package's own Error.
    code += ("try:\n    import orvane\nexcept ImportError as error:\n"
             "    assert 'orvane.Error' in [c.__module__ + '.' + c.__name__\n"
             "                              for c in type(error).__mro__]\n"
             "    print(type(error).__name__, error)\nelse:\n    print('loaded')\n")
    environment = dict(os.environ, ORVANE_LIBRARY=library,
                       PYTHONPATH=os.path.dirname(PACKAGE), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, check=True).stdout


@pytest.fixture
def not_a_library(tmp_path):
    path = tmp_path / "OrvaneSDK.dll"
    path.write_bytes(b"MZ this is no library for this process")
    return str(path)


def test_a_library_that_does_not_load_is_named_with_the_systems_reason(not_a_library):
    with pytest.raises(OSError) as loader:
        ctypes.CDLL(not_a_library)
    text = failed_import(not_a_library)
    bits = 8 * struct.calcsize("P")
    assert text.startswith("LibraryNotLoadedError OrvaneSDK library not loaded into this %d-bit "
                           "Python" % bits)
    # The path that is there but does not load comes first, with the loader's words.
    first = text.split("tried:\n", 1)[1].splitlines()[0].strip()
    assert not_a_library in first
    assert str(loader.value) in first


def test_windows_looks_first_in_the_folder_of_its_own_architecture(not_a_library):
    tried = failed_import(not_a_library, pretend_windows=True).split("tried:\n", 1)[1]
    tried = [line.strip() for line in tried.splitlines()]
    own = "win64" if struct.calcsize("P") == 8 else "win32"
    other = "win32" if own == "win64" else "win64"
    own_path = os.path.join(os.path.abspath(PACKAGE), own, "OrvaneSDK.dll")
    plain_path = os.path.join(os.path.abspath(PACKAGE), "OrvaneSDK.dll")
    paths = [line.split(": ", 1)[0] for line in tried]
    assert own_path in paths and plain_path in paths
    assert paths.index(own_path) < paths.index(plain_path)
    assert not any(os.sep + other + os.sep in path for path in paths)
