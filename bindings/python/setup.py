"""The build's two adjustments to setuptools (the rest is in pyproject.toml):

- It builds in a temporary folder, never beside the sources: `pip install` of an installed,
  read-only copy works, and leaves no build/ or *.egg-info behind.
- With ORVANE_WHEEL_PLATFORM set (make-wheels sets it when it has put the native library
  beside the module), the wheel is a platform wheel with that tag; without it, a pure one for
  systems whose library comes from a package.
"""
import atexit
import os
import shutil
import tempfile

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

PLATFORM = os.environ.get("ORVANE_WHEEL_PLATFORM", "")


class PlatformDistribution(Distribution):
    def has_ext_modules(self):
        # The native libraries beside the module make it platform-specific (platlib).
        return bool(PLATFORM)


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        if PLATFORM:
            # ctypes only: any Python 3 and any ABI on that platform.
            return "py3", "none", PLATFORM
        return super().get_tag()


scratch = tempfile.mkdtemp(prefix="orvane-python-build-")
atexit.register(shutil.rmtree, scratch, True)

setup(
    distclass=PlatformDistribution,
    cmdclass={"bdist_wheel": PlatformWheel},
    options={"build": {"build_base": os.path.join(scratch, "build")},
             "egg_info": {"egg_base": scratch}},
)
