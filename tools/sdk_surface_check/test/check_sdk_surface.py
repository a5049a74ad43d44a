#!/usr/bin/env python3
"""Builds every consumer of the servo SDK against what the maker's releases provide.

For each release a prefix is laid out that holds only that release's public surface: its
headers (the check headers under surface/), its package config (classic variables, and the
imported target where the release exports one) and a library under the maker's file name.
Every package of the workspace that depends on dynamixel_sdk is then configured against that
prefix, tests included as colcon's defaults have them, and every translation unit that
reaches an SDK header is compiled with the package's own flags. Anything the release does not
declare, a member spelt differently, a header or a CMake name it does not provide, fails.

Exit status 0 when every consumer configures and compiles against every release, 1 otherwise.
"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from concurrent.futures import ThreadPoolExecutor

RELEASES = ('release-3.7', 'release-4.0')
SKIPPED_DIRECTORIES = {'build', 'install', 'log', 'build-asan', 'install-asan', '.git'}


def consumer_packages(workspace):
    """Source folders of the packages that depend on dynamixel_sdk, by package name."""
    found = {}
    for root, directories, files in os.walk(workspace):
        directories[:] = sorted(d for d in directories if d not in SKIPPED_DIRECTORIES)
        if 'package.xml' not in files:
            continue
        directories[:] = []
        tree = ElementTree.parse(os.path.join(root, 'package.xml'))
        name = tree.findtext('name')
        if name in ('dynamixel_sdk', 'sdk_surface_check'):
            continue
        depends = {element.text.strip() for tag in ('depend', 'build_depend')
                   for element in tree.iter(tag) if element.text}
        if 'dynamixel_sdk' in depends:
            found[name] = root
    return found


def lay_out_prefix(surface, release, prefix, library):
    if os.path.exists(prefix):
        shutil.rmtree(prefix)
    include = os.path.join(prefix, 'include', 'dynamixel_sdk')
    os.makedirs(include)
    for part in ('common', release):
        headers = os.path.join(surface, part, 'dynamixel_sdk')
        for header in sorted(os.listdir(headers)):
            shutil.copy(os.path.join(headers, header), include)
    config = os.path.join(prefix, 'share', 'dynamixel_sdk', 'cmake')
    os.makedirs(config)
    shutil.copy(os.path.join(surface, release, 'dynamixel_sdkConfig.cmake'), config)
    os.makedirs(os.path.join(prefix, 'lib'))
    os.symlink(library, os.path.join(prefix, 'lib', 'libdynamixel_sdk.so'))
    return os.path.join(prefix, 'include'), config


def tail(text, lines=25):
    return '\n'.join(text.strip().splitlines()[-lines:])


def configure(source, build, prefix, cxx):
    if os.path.exists(build):
        shutil.rmtree(build)
    searched = []
    for variable in ('CMAKE_PREFIX_PATH', 'AMENT_PREFIX_PATH'):
        searched += [p for p in os.environ.get(variable, '').split(os.pathsep) if p]
    prefix_path = ';'.join([prefix] + searched)
    command = ['cmake', '-S', source, '-B', build,
               '-DCMAKE_PREFIX_PATH=' + prefix_path,
               '-DCMAKE_CXX_COMPILER=' + cxx,
               '-DBUILD_TESTING=ON',
               '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON',
               '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
               '-DPython3_EXECUTABLE=/usr/bin/python3']
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True)


def cached_value(build, name):
    with open(os.path.join(build, 'CMakeCache.txt')) as cache:
        for line in cache:
            if line.startswith(name + ':'):
                return line.split('=', 1)[1].strip()
    return ''


def compile_arguments(entry):
    """The entry's compiler call without its output and without compiling."""
    arguments = entry.get('arguments') or shlex.split(entry['command'])
    kept = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument == '-o':
            skip = True
            continue
        if argument == '-c':
            continue
        kept.append(argument)
    return kept


def headers_reached(entry):
    run = subprocess.run(compile_arguments(entry) + ['-M', '-MF', '/dev/stdout'],
                         cwd=entry['directory'], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    if run.returncode != 0:
        return None, run.stderr
    headers = run.stdout.replace('\\\n', ' ').split()[1:]
    return [os.path.realpath(h) if os.path.isabs(h) else
            os.path.realpath(os.path.join(entry['directory'], h)) for h in headers], ''


def check_entry(entry, release, name, include, stand_in):
    """Problems of one translation unit, and whether it reaches the SDK."""
    source_file = entry['file']
    headers, error = headers_reached(entry)
    if headers is None:
        return ['%s, %s: %s does not preprocess:\n%s'
                % (release, name, source_file, tail(error))], False
    leaked = [h for h in headers if any(h.startswith(s) for s in stand_in)]
    if leaked:
        return ['%s, %s: %s reaches this workspace\'s own SDK headers: %s'
                % (release, name, source_file, ', '.join(sorted(set(leaked))))], False
    surface = os.path.realpath(include) + os.sep
    if not any(h.startswith(surface) for h in headers):
        return [], False
    run = subprocess.run(compile_arguments(entry) + ['-fsyntax-only'],
                         cwd=entry['directory'], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True)
    if run.returncode != 0:
        return ['%s, %s: %s does not compile:\n%s'
                % (release, name, source_file, tail(run.stdout, 40))], True
    return [], True


def check_package(name, source, release, work_dir, prefix, include, config, stand_in, cxx,
                  compilers):
    """Returns (problems, compiled files) of one package against one release; its files
    are compiled on the `compilers` pool."""
    build = os.path.join(work_dir, release, 'build', name)
    configured = configure(source, build, prefix, cxx)
    if configured.returncode != 0:
        return ['%s, %s: CMake configure or generate failed:\n%s'
                % (release, name, tail(configured.stdout))], []
    found_at = os.path.realpath(cached_value(build, 'dynamixel_sdk_DIR'))
    if found_at != os.path.realpath(config):
        return ['%s, %s: found dynamixel_sdk at %s, not at the check prefix'
                % (release, name, found_at)], []
    with open(os.path.join(build, 'compile_commands.json')) as database:
        entries = json.load(database)
    checks = [compilers.submit(check_entry, entry, release, name, include, stand_in)
              for entry in entries]
    problems = []
    compiled = []
    for entry, check in zip(entries, checks):
        found, reached = check.result()
        problems += found
        if reached:
            compiled.append(os.path.relpath(entry['file'], source))
    return problems, compiled


def usable_processors():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--skip-because', metavar='REASON',
                        help='check nothing, say why, and exit with 77 (skipped)')
    parser.add_argument('--workspace')
    parser.add_argument('--surface')
    parser.add_argument('--work-dir')
    parser.add_argument('--sdk-library')
    parser.add_argument('--cxx', default='c++')
    parser.add_argument('--release', action='append', choices=RELEASES,
                        help='check only this release (repeatable; default: all)')
    args = parser.parse_args()
    if args.skip_because:
        print('the SDK surface check is skipped: %s' % args.skip_because)
        return 77
    for required in ('workspace', 'surface', 'work_dir', 'sdk_library'):
        if getattr(args, required) is None:
            parser.error('--%s is required' % required.replace('_', '-'))

    packages = consumer_packages(args.workspace)
    if not packages:
        print('no package of %s depends on dynamixel_sdk: nothing was checked' % args.workspace)
        return 1
    stand_in = [os.path.realpath(os.path.join(args.workspace, 'platform', 'dynamixel_sdk')) + os.sep,
                os.path.realpath(os.path.dirname(os.path.dirname(args.sdk_library))) + os.sep]
    problems = []
    # Every package against every release is configured at once, and their files are
    # compiled side by side on as many processors as this process may use; the report
    # keeps the order of the releases and packages.
    pairs = []
    for release in args.release or RELEASES:
        prefix = os.path.join(args.work_dir, release, 'prefix')
        include, config = lay_out_prefix(args.surface, release, prefix,
                                         os.path.realpath(args.sdk_library))
        pairs += [(release, name, source, prefix, include, config)
                  for name, source in sorted(packages.items())]
    with ThreadPoolExecutor(max_workers=usable_processors()) as compilers, \
            ThreadPoolExecutor(max_workers=len(pairs)) as packages_pool:
        checks = [packages_pool.submit(check_package, name, source, release, args.work_dir,
                                       prefix, include, config, stand_in, args.cxx, compilers)
                  for release, name, source, prefix, include, config in pairs]
        for (release, name, *_), check in zip(pairs, checks):
            found, compiled = check.result()
            problems += found
            print('%s, %s: %s' % (release, name,
                                  ', '.join(compiled) if compiled else 'no file reaches the SDK'))
            if not compiled and not found:
                problems.append('%s, %s: depends on dynamixel_sdk, but no file reaches it'
                                % (release, name))
    for problem in problems:
        print('FAILED ' + problem)
    print('the SDK surface check %s' % ('failed' if problems else 'passed'))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
