#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Every I/O module behind the CPMs runs its firmware catalog's target
version_added: 1.0.3
description:
  - Brings every module behind the CPMs given to the newest firmware of its
    family in the catalog, with C(zentor-tool update) installed on the host -
    the same matching, plan, verification, module locks, log and history of
    writes as a run of that command.
  - Which modules are written is zentor-tool's decision - every C(outdated)
    module; I(allow_reinstall) adds the C(current) ones, I(allow_older) the
    C(newer) ones; modules that name no version, cannot be read, or whose
    family has no file are left, and the result says why.
  - In check mode it runs C(zentor-tool update --dry-run) - it reads every
    module and converts every file, writes nothing, and reports what would
    be written.
  - C(changed) is true exactly when a module was written (in check mode - when
    one would be).
  - With C(--diff) it shows each module's version before and after, CPM by CPM.
  - A target that failed, or a CPM that could not be read, fails the task
    with zentor-tool's reasons; the targets that were written stay recorded
    in the result (I(records)), in the report and in the history of writes.
  - The report (I(report)), zentor-tool's log and its history of writes stay
    on the host; the module returns the records.
options:
  catalog:
    description:
      - Folders of C(.zpk) firmware files on the host (subfolders included).
        The newest good file of a family is its target.
    type: list
    elements: path
    required: true
  only:
    description:
      - Write only modules of these families (the others are left as C(not in --only)).
    type: list
    elements: str
  allow_older:
    description:
      - Also write modules that run a newer version than the catalog's
        target, bringing them back to it.
    type: bool
    default: false
  allow_reinstall:
    description:
      - Also write modules that already run the target's version.
    type: bool
    default: false
  jobs:
    description:
      - CPMs worked at the same time (zentor-tool's default when not given).
        Modules behind one CPM are always written one after the other.
    type: int
  approved:
    description:
      - A list of the SHA-256 of the files that may be written (the format
        C(sha256sum) writes) on the host; a file not on it is never a target.
    type: path
  racks:
    description:
      - The racks to read, C(A-B) with 0 <= A <= B <= 4 (zentor-tool's
        default is C(0-4)).
    type: str
  report:
    description:
      - A file on the host to which zentor-tool appends one JSON line per
        target as it ends (the records of C(zentor-tool flash --plan)); its
        folder is made when missing. It is not written in check mode.
    type: path
  log:
    description:
      - The log file on the host instead of the one C(zentor-tool --help)
        names; each run appends its block.
    type: path
  history:
    description:
      - The history of writes on the host instead of C(zentor-history.jsonl)
        beside the log; every write attempt appends one JSON line
        (C(zentor-tool history) shows them).
    type: path
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
requirements:
  - zentor-tool with its C(update) command on the host that runs the task,
    on the network of its CPMs
notes:
  - A module is written with the verification on - after the write its
    identification is read again and must name the file's family and version.
  - Run against many sites with C(forks) (or C(serial)) to bound how many
    sites update at the same time; see the collection's example playbook.
seealso:
  - module: zentor.plc.modules_info
extends_documentation_fragment:
  - zentor.plc.zentor_tool
author:
  - Zentor developers
'''

EXAMPLES = r'''
- name: Every module of the site runs the catalog's target
  zentor.plc.firmware:
    cpms:
      - 192.0.2.10
      - 192.0.2.11
    catalog:
      - /srv/firmware
    report: /var/lib/zentor/update-report.jsonl
  register: update

- name: Only the digital modules, also those already current
  zentor.plc.firmware:
    cpms: "{{ zentor_cpms }}"
    catalog: [/srv/firmware]
    only: [IO16]
    allow_reinstall: true
    approved: /etc/zentor/approved.sha256

- name: What an update would write (nothing is written)
  zentor.plc.firmware:
    cpms: "{{ zentor_cpms }}"
    catalog: [/srv/firmware]
  check_mode: true
  diff: true
'''

RETURN = r'''
modules:
  description:
    - One line per module as zentor-tool matched it - the rows of
      C(zentor-tool outdated) with what the update does with each.
    - A CPM that could not be read is a line of state C(unreachable) with
      the reason.
  returned: always
  type: list
  elements: dict
  contains:
    cpm:
      description: The CPM as zentor-tool names it.
      type: str
      sample: 192.0.2.10
    port:
      description: The UDP port for Ethernet, null otherwise.
      type: int
      sample: 61682
    rack:
      description: The module's rack.
      type: int
      sample: 0
    pos:
      description: The module's position.
      type: int
      sample: 3
    ident:
      description: The module's identification text before the update.
      type: str
      sample: IO16 DIGITAL V2.00
    family:
      description: The module's family.
      type: str
      sample: IO16 DIGITAL
    version:
      description: The module's version before the update.
      type: str
      sample: '2.00'
    target_version:
      description: The version of the catalog's target.
      type: str
      sample: '2.03'
    firmware:
      description: The target's file on the host.
      type: str
      sample: /srv/firmware/io16-2.03.zpk
    state:
      description: C(outdated), C(current), C(newer), C(no-firmware),
        C(unknown-version), C(unreadable) or C(unreachable).
      type: str
      sample: outdated
    action:
      description: C(write) or C(leave).
      type: str
      sample: write
    why:
      description: Why the module is left (empty for C(write)).
      type: str
      sample: current
records:
  description:
    - The report's records, one per target as it ended (the same as the
      lines I(report) gets); none in check mode.
  returned: always
  type: list
  elements: dict
  contains:
    cpm:
      description: The CPM.
      type: str
    port:
      description: The UDP port for Ethernet, null otherwise.
      type: int
    rack:
      description: The module's rack.
      type: int
    pos:
      description: The module's position.
      type: int
    firmware:
      description: The file written.
      type: str
    ident_before:
      description: The identification before the write.
      type: str
    ident_after:
      description: The identification read after the write.
      type: str
    result:
      description: C(written), C(current), C(failed) or C(cancelled).
      type: str
      sample: written
    reason:
      description: Why a target failed.
      type: str
    exit_code:
      description: The target's exit code (0 when written).
      type: int
    start:
      description: When the target began (ISO 8601).
      type: str
    seconds:
      description: How long the target took.
      type: float
    file_sha256:
      description: SHA-256 of the file.
      type: str
    image_sha256:
      description: SHA-256 of the image written.
      type: str
    allowed:
      description: The checks the run let by.
      type: list
      elements: str
written:
  description: How many modules were written (in check mode - would be).
  returned: always
  type: int
  sample: 2
report:
  description: The report file on the host, when I(report) was given.
  returned: when I(report) was given
  type: str
  sample: /var/lib/zentor/update-report.jsonl
rc:
  description: zentor-tool's exit code.
  returned: always
  type: int
  sample: 0
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zentor.plc.plugins.module_utils.zentor_tool import (
    COMMON_OPTIONS, EXIT_SUCCESS, common_args, cpm_text, find_tool, json_lines,
    tool_words, slot_text)


def update_args(module, tool):
    params = module.params
    args = [tool, 'update'] + common_args(module) + ['--catalog'] + params['catalog']
    if params['only']:
        args += ['--only', ','.join(params['only'])]
    if params['allow_older']:
        args.append('--allow-older')
    if params['allow_reinstall']:
        args.append('--allow-reinstall')
    if params['approved']:
        args += ['--approved', params['approved']]
    if params['log']:
        args += ['--log', params['log']]
    if params['history']:
        args += ['--history', params['history']]
    if module.check_mode:
        args.append('--dry-run')
    else:
        args.append('--yes')
        if params['report']:
            args += ['--report', params['report']]
    args.append('--json')
    return args


def without_kind(line):
    return dict((key, value) for key, value in line.items() if key != 'kind')


def module_key(row):
    return (row.get('cpm'), row.get('port'), row.get('rack'), row.get('pos'))


def diff_of(modules, records, check_mode):
    """Per CPM, each module's version before and after the run."""
    ended = dict((module_key(record), record) for record in records)
    per_cpm = {}
    order = []
    for row in modules:
        if row.get('state') == 'unreachable':
            continue
        name = cpm_text(row)
        if name not in per_cpm:
            per_cpm[name] = ([], [])
            order.append(name)
        before, after = per_cpm[name]
        label = '%s %s' % (slot_text(row), row.get('family') or row.get('ident') or '')
        version_before = row.get('version') or '(no version)'
        version_after = version_before
        record = ended.get(module_key(row))
        if check_mode and row.get('action') == 'write':
            version_after = row.get('target_version')
        elif record is not None and record.get('result') == 'written':
            version_after = row.get('target_version')
        elif record is not None and record.get('result') in ('failed', 'cancelled'):
            # Only the module's own word is known after a failed write.
            version_after = '%s (%s: %s)' % (record.get('ident_after') or 'identification not read',
                                             record.get('result'), record.get('reason'))
        before.append('%s %s\n' % (label, version_before))
        after.append('%s %s\n' % (label, version_after))
    return [dict(before_header=name, after_header=name,
                 before=''.join(per_cpm[name][0]), after=''.join(per_cpm[name][1]))
            for name in order]


def main():
    argument_spec = dict(COMMON_OPTIONS)
    argument_spec.update(
        catalog=dict(type='list', elements='path', required=True),
        only=dict(type='list', elements='str'),
        allow_older=dict(type='bool', default=False),
        allow_reinstall=dict(type='bool', default=False),
        approved=dict(type='path'),
        report=dict(type='path'),
        log=dict(type='path'),
        history=dict(type='path'),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    tool = find_tool(module)
    report = module.params['report']
    if report and not module.check_mode and not os.path.isdir(os.path.dirname(report) or '.'):
        try:
            os.makedirs(os.path.dirname(report))
        except OSError as e:
            module.fail_json(msg='the folder of the report %s cannot be made: %s' % (report, e))
    args = update_args(module, tool)
    rc, out, err = module.run_command(args)
    try:
        lines = json_lines(out)
    except ValueError as e:
        module.fail_json(msg=str(e), rc=rc, stderr=err, cmd=args)

    modules = [without_kind(line) for line in lines if line.get('kind') == 'module']
    records = [without_kind(line) for line in lines if line.get('kind') == 'target']
    if module.check_mode:
        written = len([row for row in modules if row.get('action') == 'write'])
    else:
        written = len([record for record in records if record.get('result') == 'written'])

    result = dict(changed=written > 0, written=written, modules=modules, records=records, rc=rc)
    if module.params['report'] and not module.check_mode:
        result['report'] = module.params['report']
    if module._diff:
        result['diff'] = diff_of(modules, records, module.check_mode)

    failed = [record for record in records if record.get('result') in ('failed', 'cancelled')]
    unread = [row for row in modules if row.get('state') == 'unreachable']
    if rc != EXIT_SUCCESS or failed or unread:
        reasons = ['%s %s: %s' % (cpm_text(record), slot_text(record), record.get('reason'))
                   for record in failed]
        reasons += ['%s: %s' % (cpm_text(row), row.get('reason') or 'not reachable')
                    for row in unread]
        if rc < 0 or not reasons:
            reasons.append(tool_words(rc, err))
        result['stderr'] = err
        result['cmd'] = args
        module.fail_json(msg='; '.join(reasons), **result)

    if module.check_mode:
        result['msg'] = '%d module(s) would be written' % written
    else:
        result['msg'] = '%d module(s) written' % written
    module.exit_json(**result)


if __name__ == '__main__':
    main()
