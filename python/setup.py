"""pip's build of the package: the project's CMake build of the extension,
libvorn and the libraries it loads, gathered into the wheel as
vorn/ (the package) and vorn.libs/ (the libraries, which the extension finds
through its run path, $ORIGIN/../vorn.libs)."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
LIBS = "vorn.libs"


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vorn VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = Path(self.build_lib)
        with tempfile.TemporaryDirectory(prefix="vorn-pip-") as build:
            subprocess.run(["cmake", "-S", str(ROOT), "-B", build, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", "-DVORN_BUILD_TESTS=OFF",
                            f"-DPython3_EXECUTABLE={sys.executable}",
                            f"-DCMAKE_INSTALL_LIBDIR={LIBS}",
                            "-DVORN_PYTHON_INSTALL_DIR=."], check=True)
            subprocess.run(["cmake", "--build", build, "--target", "vorn_python_package"],
                           check=True)
            cache = (Path(build) / "CMakeCache.txt").read_text()
            site = re.search(r"^VORN_PYTHON_BUILD_DIR:INTERNAL=(.*)$", cache, re.M).group(1)
            package = Path(site) / "vorn"
            shutil.rmtree(out / "vorn", ignore_errors=True)
            shutil.copytree(package, out / "vorn")
            shutil.copy(ROOT / "LICENSE", out / "vorn")  # the wheel carries the licence
            (out / LIBS).mkdir(parents=True, exist_ok=True)
            for library in glob.glob(os.path.join(build, "lib", "lib*.so.[0-9]")):
                shutil.copy(library, out / LIBS)  # the file, not the link


setup(
    version=project_version(),
    packages=[],
    ext_modules=[Extension("vorn._vorn", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
