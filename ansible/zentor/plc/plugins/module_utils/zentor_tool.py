# -*- coding: utf-8 -*-
# What the collection's modules share: finding zentor-tool, running it, and
# reading its JSON Lines output. The modules decide nothing that zentor-tool
# decides (which file fits a module, whether it is newer, whether a write
# worked); they pass its words on.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# zentor-tool's exit codes that the modules tell apart.
EXIT_SUCCESS = 0
EXIT_CPM_NOT_READY = 2
EXIT_CPM_NOT_REACHABLE = 3
EXIT_USAGE = 64

# The options every module of the collection has.
COMMON_OPTIONS = dict(
    cpms=dict(type='list', elements='str', required=True),
    racks=dict(type='str'),
    jobs=dict(type='int'),
    zentor_tool=dict(type='path', default='zentor-tool'),
)


def find_tool(module):
    """The zentor-tool to run: a path as given, a bare name from PATH."""
    given = module.params['zentor_tool']
    if '/' in given:
        return given
    return module.get_bin_path(given, required=True)


def common_args(module):
    """The CPMs first, then --racks and --jobs where given."""
    params = module.params
    if not params['cpms']:
        module.fail_json(msg='cpms names no CPM')
    args = list(params['cpms'])
    if params['racks']:
        args += ['--racks', params['racks']]
    if params['jobs'] is not None:
        args += ['--jobs', str(params['jobs'])]
    return args


def json_lines(text):
    """The objects of JSON Lines output; raises ValueError on any other line."""
    objects = []
    for number, line in enumerate(text.splitlines(), start=1):
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except ValueError:
            raise ValueError('line %d of zentor-tool\'s output is no JSON: %s' % (number, line))
        if not isinstance(value, dict):
            raise ValueError('line %d of zentor-tool\'s output is no JSON object: %s' % (number, line))
        objects.append(value)
    return objects


def cpm_text(row):
    """The CPM as a user writes it: ADDR:PORT for Ethernet, the name otherwise."""
    if row.get('port') is not None:
        return '%s:%s' % (row.get('cpm'), row['port'])
    return str(row.get('cpm'))


def slot_text(row):
    return '%s:%s' % (row.get('rack'), row.get('pos'))


def tool_words(rc, stderr):
    """What zentor-tool said on standard error about how it ended: the first
    line of a usage error (the next one only points to --help), else the last;
    or the signal that ended it."""
    if rc < 0:
        return 'zentor-tool was ended by signal %d' % -rc
    lines = [line for line in (stderr or '').splitlines() if line.strip()]
    if not lines:
        return 'zentor-tool ended with %d' % rc
    return lines[0] if rc == EXIT_USAGE else lines[-1]
