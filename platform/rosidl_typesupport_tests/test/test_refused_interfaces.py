#!/usr/bin/env python3
"""Runs a type-support generator on an interface it must refuse.

Passes when the generator exits non-zero, names the interface file and the offending
field in its error output, and writes no source file.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

from rosidl_adapter.action import convert_action_to_idl
from rosidl_adapter.msg import convert_msg_to_idl
from rosidl_adapter.srv import convert_srv_to_idl

CONVERTERS = {'.msg': convert_msg_to_idl, '.srv': convert_srv_to_idl,
              '.action': convert_action_to_idl}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--generator', required=True)
    parser.add_argument('--template-dir', required=True)
    parser.add_argument('--interface', required=True, type=pathlib.Path)
    parser.add_argument('--expect', required=True, help='text the error output must contain')
    parser.add_argument('--package', default='test_interfaces')
    parser.add_argument(
        '--typesupports', nargs='*', default=None,
        help='passed on to the dispatch generators, which need the list of kinds')
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        kind = args.interface.parent.name
        idl_dir = work / 'idl' / kind
        idl_dir.mkdir(parents=True)
        convert = CONVERTERS[args.interface.suffix]
        idl_file = convert(
            args.interface.parent.parent, args.package,
            pathlib.Path(kind) / args.interface.name, idl_dir)
        output_dir = work / 'out'
        arguments = {
            'package_name': args.package,
            'output_dir': str(output_dir),
            'template_dir': args.template_dir,
            'idl_tuples': [f'{work / "idl"}:{kind}/{idl_file.name}'],
            'ros_interface_dependencies': [],
            'target_dependencies': [str(idl_file)],
        }
        arguments_file = work / 'arguments.json'
        arguments_file.write_text(json.dumps(arguments))

        command = [sys.executable, args.generator,
                   '--generator-arguments-file', str(arguments_file)]
        if args.typesupports:
            command += ['--typesupports', *args.typesupports]
        result = subprocess.run(command, capture_output=True, text=True, check=False)

        failures = []
        if result.returncode == 0:
            failures.append('the generator accepted the interface')
        if args.expect not in result.stderr:
            failures.append(f'the error output lacks "{args.expect}"')
        if str(idl_file) not in result.stderr:
            failures.append(f'the error output does not name {idl_file}')
        if 'Traceback' in result.stderr:
            failures.append('the generator crashed instead of reporting')
        written = [p for p in output_dir.rglob('*') if p.is_file()] if output_dir.exists() else []
        if written:
            failures.append(f'files were written: {written}')
        print(f'exit code {result.returncode}; error output:\n{result.stderr}')
        for failure in failures:
            print(f'FAIL: {failure}')
        return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
