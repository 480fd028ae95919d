#!/usr/bin/env python3
"""The layer check: every edge between top-level folders points down the order of layers.txt.

Edges are read from the sources and the build:
  - C and C++ includes ("..." resolved as the build resolves them: the including file's folder,
    the source root, include/, platform/include/);
  - JavaScript require() and import of files of the tree;
  - the build's targets (the file BUILD/layer-edges.txt that CMake writes): sources a target
    compiles, targets it links and targets it depends on.
A folder may use itself and the folders on earlier lines of layers.txt, nothing else, and no
other folder's src/ (private). Every top-level folder of the tree has a line; an include that
resolves to no file is an error too.

Usage: layers_test.py SOURCE [BUILD]   (without BUILD only the sources are read)
Exit status 0 when every edge points down, 1 otherwise (each offending edge printed), 2 usage.
"""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# require('x'), require("x"), import ... from 'x', import('x'), and require(path.join(BASE, 'x')).
JS_LITERAL = re.compile(r"""(?:require\(|import\(|\bfrom\s+)\s*['"]([^'"]+)['"]""")
JS_JOINED = re.compile(r"""require\(\s*path\.(?:join|resolve)\(\s*(\w+)\s*,\s*['"]([^'"]+)['"]""")
C_SOURCES = ('.c', '.cpp', '.h', '.hpp', '.rc')
JS_SOURCES = ('.js', '.mjs', '.cjs')


def read_layers(source):
    """Folder -> rank (its line's number among the layer lines)."""
    rank = {}
    with open(os.path.join(source, 'layers.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if not line:
                continue
            for folder in line:
                if folder in rank:
                    raise SystemExit(f'layers.txt: {folder} is listed twice')
                rank[folder] = len(set(rank.values()))
    return rank


def tracked_files(source):
    out = subprocess.run(['git', '-C', source, 'ls-files', '-z', '--cached', '--others',
                          '--exclude-standard'], capture_output=True, check=True)
    return [f for f in out.stdout.decode().split('\0') if f]


def top(path):
    return path.split('/', 1)[0] if '/' in path else ''


def include_edges(source, files):
    """(from file, line, target path or None, text) for every quoted include."""
    for name in files:
        if not name.endswith(C_SOURCES) or '/node_modules/' in name:
            continue
        folder = os.path.dirname(name)
        with open(os.path.join(source, name), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                text = match.group(1)
                target = None
                for base in (folder, '', 'include', 'platform/include'):
                    candidate = os.path.normpath(os.path.join(base, text))
                    if os.path.isfile(os.path.join(source, candidate)):
                        target = candidate
                        break
                yield name, number, target, text


def js_edges(source, files):
    """(from file, line, target path) for every require/import of a file of the tree."""
    for name in files:
        if not name.endswith(JS_SOURCES) or '/node_modules/' in name:
            continue
        folder = os.path.dirname(name)
        with open(os.path.join(source, name), encoding='utf-8', errors='replace') as f:
            text = f.read()
        # A base a path is joined to: the file's folder, or the root of the tree.
        roots = {'__dirname': folder}
        for var, args in re.findall(
                r"""(?:const|let|var)\s+(\w+)\s*=\s*path\.(?:resolve|join)\(\s*__dirname\s*,"""
                r"""((?:\s*['"][./]+['"]\s*,?)+)\)""", text):
            rel = re.findall(r"""['"]([./]+)['"]""", args)
            roots[var] = os.path.normpath(os.path.join(folder, *rel))
        for number, line in enumerate(text.split('\n'), 1):
            for spec in JS_LITERAL.findall(line):
                if spec.startswith('.'):
                    yield name, number, os.path.normpath(os.path.join(folder, spec))
            for var, spec in JS_JOINED.findall(line):
                if var in roots:
                    yield name, number, os.path.normpath(os.path.join(roots[var], spec))


def build_edges(source, build):
    """(from target's folder, description, to path, whether code is used) from the build's
    target list: a target that only depends on another (a program a test runs) uses no code."""
    path = os.path.join(build, 'layer-edges.txt')
    with open(path, encoding='utf-8') as f:
        rows = [line.rstrip('\n').split('\t') for line in f if line.strip()]
    folder_of = {}
    for row in rows:
        if row[0] == 'target':
            folder_of[row[1]] = os.path.relpath(row[2], source) + '/'
    names = re.compile(r'[A-Za-z0-9_.+-]+(?:::[A-Za-z0-9_.+-]+)*')
    for kind, target, value in ((r[0], r[1], r[2]) for r in rows if r[0] != 'target'):
        home = folder_of[target]
        if kind == 'source':
            if value.startswith('$<'):
                for used in re.findall(r'\$<TARGET_OBJECTS:([^>]+)>', value):
                    if used in folder_of:
                        yield home, f'{target} compiles the objects of {used}', folder_of[used], True
                continue
            full = value if os.path.isabs(value) else os.path.join(source, home, value)
            full = os.path.normpath(full)
            if full.startswith(os.path.normpath(build) + os.sep):
                continue  # generated
            rel = os.path.relpath(full, source)
            if not rel.startswith('..'):
                yield home, f'{target} compiles {rel}', rel, True
        else:
            for used in names.findall(value):
                if used in folder_of and used != target:
                    verb = 'links' if kind == 'link' else 'depends on'
                    yield home, f'{target} {verb} {used}', folder_of[used], kind == 'link'


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ('-h', '--help'):
        print('Usage: layers_test.py SOURCE [BUILD]', file=sys.stderr)
        return 2
    source = os.path.abspath(argv[1])
    build = os.path.abspath(argv[2]) if len(argv) == 3 else None
    rank = read_layers(source)
    files = tracked_files(source)
    problems = []

    for folder in sorted({top(f) for f in files if top(f) and not top(f).startswith('.')}):
        if folder not in rank:
            problems.append(f'{folder}/: no line in layers.txt')
    for folder in sorted(rank):
        if not os.path.isdir(os.path.join(source, folder)):
            problems.append(f'layers.txt names {folder}, which is no folder')

    def level(path):
        """The layer a path counts in: its top folder, or X for tests/X/ when X is a layer."""
        parts = path.split('/')
        if parts[0] == 'tests' and len(parts) > 2 and parts[1] in rank:
            return parts[1], True
        return parts[0], False

    def check(home, used, where, code=True):
        """home, used: paths of the tree (a folder ends with /); code: home uses used's code (a
        test that runs a program of a higher layer uses none)."""
        (home_layer, home_is_test), (used_layer, used_is_test) = level(home), level(used)
        if home_is_test and code:
            # tests/X/ tests X: it uses X, the layers below X, their tests/ folders and testing/.
            if used_layer == 'testing' or (home_layer in rank and used_layer in rank and
                                           rank[used_layer] <= rank[home_layer] and
                                           (used_is_test or used_layer != 'tests')):
                return
            if not used_is_test and used_layer == 'tests':
                problems.append(f'{where}: {home_layer}\'s tests use {used} (tests of no layer)')
                return
            problems.append(f'{where}: {home_layer}\'s tests use {used_layer}/ (up)')
            return
        home, used = top(home), top(used)
        if not home or not used or home == used:
            return
        if home not in rank or used not in rank:
            return  # reported above
        if rank[used] >= rank[home]:
            way = 'up' if rank[used] > rank[home] else 'sideways'
            problems.append(f'{where}: {home}/ uses {used}/ ({way})')

    def private(home, used):
        return top(home) != top(used) and used.split('/')[1:2] == ['src']

    edges = 0
    for name, number, target, text in include_edges(source, files):
        if target is None:
            problems.append(f'{name}:{number}: "{text}" is no file of the tree')
            continue
        edges += 1
        check(name, target, f'{name}:{number}: #include "{text}"')
        if private(name, target):
            problems.append(f'{name}:{number}: #include "{text}": {top(target)}/src/ is private')
    for name, number, target in js_edges(source, files):
        if target.startswith('..'):
            continue  # outside the tree
        edges += 1
        check(name, target, f'{name}:{number}: requires {target}')
    if build:
        for home, what, used, code in build_edges(source, build):
            edges += 1
            check(home, used, f'build: {what}', code)
            if private(home, used):
                problems.append(f'build: {what}: {top(used)}/src/ is private')

    problems = list(dict.fromkeys(problems))
    for problem in problems:
        print(f'layers: {problem}')
    if problems:
        print(f'layers: {len(problems)} edge(s) against layers.txt', file=sys.stderr)
        return 1
    print(f'layers: {edges} edges read, every one points down layers.txt')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
