"""The package's namespace: its version, the public names dir() shows, and
the type stub, which must describe the same names and parameters."""

import ast
import inspect
import re
from pathlib import Path

import vorn
from conftest import ROOT


def test_version_is_the_projects():
    project = re.search(r"project\(vorn VERSION ([0-9.]+)",
                        (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert vorn.__version__ == project


def test_public_names_are_all_and_only_all():
    public = {name for name in dir(vorn) if not name.startswith("_")}
    assert public == set(vorn.__all__)
    assert len(vorn.__all__) == len(set(vorn.__all__))
    for name in vorn.__all__:
        getattr(vorn, name)
    namespace = {}
    exec("from vorn import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(vorn.__all__)


def _stub() -> ast.Module:
    return ast.parse((Path(vorn.__file__).parent / "__init__.pyi").read_text())


def test_the_stub_names_the_public_names():
    named = set()
    for node in _stub().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            named.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            named.add(node.target.id)
    assert {n for n in named if not n.startswith("_")} == set(vorn.__all__)
    assert "__version__" in named


def _parameters(arguments: ast.arguments):
    """(name, kind, has a default) of each parameter a stub declares."""
    positional = arguments.posonlyargs + arguments.args
    defaults = [False] * (len(positional) - len(arguments.defaults)) + \
        [True] * len(arguments.defaults)
    kinds = [inspect.Parameter.POSITIONAL_ONLY] * len(arguments.posonlyargs) + \
        [inspect.Parameter.POSITIONAL_OR_KEYWORD] * len(arguments.args)
    out = [(a.arg, k, d) for a, k, d in zip(positional, kinds, defaults)]
    out += [(a.arg, inspect.Parameter.KEYWORD_ONLY, d is not None)
            for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return out


def test_the_stub_declares_the_functions_parameters():
    functions = {node.name: node for node in _stub().body
                 if isinstance(node, ast.FunctionDef)}
    checked = 0
    for name in vorn.__all__:
        runtime = getattr(vorn, name)
        if not inspect.isfunction(runtime):
            continue  # classes and the extension's functions
        expected = [(p.name, p.kind, p.default is not p.empty)
                    for p in inspect.signature(runtime).parameters.values()]
        assert _parameters(functions[name].args) == expected, name
        checked += 1
    assert checked >= 16  # new, digest, ... and one constructor per algorithm
