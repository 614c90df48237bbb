#!/usr/bin/env python3
"""clang-tidy (Debian's clang-tidy-16) with the checks of .clang-tidy on every
C++ source under src/, against a build's compile database; any finding fails.

    tools/check-tidy.py [BUILD_DIR]      (default: build-tests)

Most of clang-tidy's time goes into parsing the standard and toolkit headers
and matching over them, some nine seconds a file. A file that passed is
remembered (in $XDG_CACHE_HOME/quarnel-tidy) under a digest of everything its
result depends on: clang-tidy's version, the checks, the compile command with
the checkout's path taken out, and the bytes of the file and of every header
the build recorded for it. So a clone at another path, or a second run, checks
only what changed; a file without recorded headers is always checked.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TIDY = 'clang-tidy-16'
# The database holds GCC's flags. clang 16 spells the standard c++2b, and
# libstdc++ 12 offers std::expected only when told that clang's concepts are
# complete (as the clang build does, see CMakeLists.txt).
EXTRA = ['--extra-arg=-std=c++2b', '--extra-arg=-Wno-builtin-macro-redefined',
         '--extra-arg=-U__cpp_concepts', '--extra-arg=-D__cpp_concepts=202002L']
# Longer than any file has taken; a run past it is reported, not waited for.
TIMEOUT_SECONDS = 600
# A mark not used for this long is removed.
FORGET_AFTER_SECONDS = 30 * 24 * 3600
# clang-tidy counts the warnings it suppressed in system headers on stderr.
NOISE = re.compile(r'^\d+ warnings? generated\.$')
BATCH_INCLUDE = re.compile(r'^#include "([^"]+)"$', re.MULTILINE)


def header_lists(build):
    """Object file -> the headers the compiler recorded for it (ninja's log)."""
    out = subprocess.run(['ninja', '-C', str(build), '-t', 'deps'], capture_output=True, text=True,
                         check=False).stdout
    lists, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            current = line.split(':', 1)[0] if '(VALID)' in line else None
            if current is not None:
                lists[current] = []
        elif current is not None and line.strip():
            lists[current].append(line.strip())
    return lists


def unbatched(entry):
    """(source, compile entry) for each file a database entry compiles: a batch
    (cmake/Batches.cmake) stands for the files it includes, each compiled with
    the batch's command; the batch's object keeps the headers of them all."""
    batch = Path(entry['directory'], entry['file'])
    if batch.parent.name != 'batches':
        return [(str(batch), entry)]
    result = []
    for included in BATCH_INCLUDE.findall(batch.read_text()):
        source = os.path.normpath(batch.parent / included)
        result.append((source, dict(entry, file=source, command=entry['command'].replace(entry['file'], source))))
    return result


def file_digest(path, memo):
    if path not in memo:
        try:
            memo[path] = hashlib.sha256(Path(path).read_bytes()).hexdigest()
        except OSError:
            memo[path] = 'missing'
    return memo[path]


def main():
    root = Path(__file__).resolve().parent.parent
    os.chdir(root)
    build = Path(sys.argv[1] if len(sys.argv) > 1 else 'build-tests')
    database = build / 'compile_commands.json'
    if not database.is_file():
        sys.exit(f'check-tidy: no compile database in {build}')

    sources = subprocess.run(['git', 'ls-files', 'src/*.cpp'], capture_output=True, text=True,
                             check=True).stdout.split()
    commands = {}
    for entry in json.loads(database.read_text()):
        for source, command in unbatched(entry):
            commands.setdefault(os.path.relpath(source, root), command)
    # clang-tidy reads the commands of single files from a database of its own.
    scratch = tempfile.TemporaryDirectory(prefix='check-tidy-')
    (Path(scratch.name) / 'compile_commands.json').write_text(json.dumps(list(commands.values())))

    version = subprocess.run([TIDY, '--version'], capture_output=True, text=True, check=True).stdout
    common = hashlib.sha256()
    for part in (version, Path('.clang-tidy').read_text(), ' '.join(EXTRA)):
        common.update(part.encode() + b'\0')
    headers = header_lists(build)
    cache = Path(os.environ.get('XDG_CACHE_HOME') or Path.home() / '.cache') / 'quarnel-tidy'
    cache.mkdir(parents=True, exist_ok=True)

    memo, todo, known = {}, [], 0
    prefix = f'{root}/'
    for source in sources:
        entry = commands.get(source)
        if entry is None:
            todo.append((source, None))
            continue
        args = shlex.split(entry['command'])
        obj = args[args.index('-o') + 1] if '-o' in args else None
        deps = headers.get(obj)
        if not deps:
            todo.append((source, None))
            continue
        key = common.copy()
        key.update(entry['command'].replace(prefix, '').encode() + b'\0')
        # The build records its headers relative to the build folder.
        paths = {os.path.normpath(build.resolve() / dep) for dep in deps} | {str(root / source)}
        for path in sorted(paths):
            key.update(f'{path.replace(prefix, "")}\0{file_digest(path, memo)}\0'.encode())
        stamp = cache / key.hexdigest()
        if stamp.exists():
            stamp.touch()
            known += 1
        else:
            todo.append((source, stamp))
    # Marks of sources long since changed are of no further use.
    for old in cache.iterdir():
        if time.time() - old.stat().st_mtime > FORGET_AFTER_SECONDS:
            old.unlink(missing_ok=True)

    def check(job):
        source, stamp = job
        try:
            run = subprocess.run([TIDY, source, '-p', scratch.name, '--quiet', *EXTRA], capture_output=True,
                                 text=True, timeout=TIMEOUT_SECONDS, check=False)
        except subprocess.TimeoutExpired:
            return source, False, f'check-tidy: clang-tidy ran past {TIMEOUT_SECONDS} s on {source}\n'
        said = run.stdout + ''.join(f'{line}\n' for line in run.stderr.splitlines() if not NOISE.match(line))
        if run.returncode == 0 and stamp is not None:
            stamp.touch()
        return source, run.returncode == 0, said

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for source, passed, said in pool.map(check, todo):
            sys.stdout.write(said)
            if not passed:
                failed.append(source)
    print(f'check-tidy: {len(todo)} checked, {known} unchanged since they passed, {len(failed)} failed')
    if failed:
        sys.exit('check-tidy: clang-tidy found the faults above in ' + ', '.join(failed))


if __name__ == '__main__':
    main()
