#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: modules_info
short_description: The I/O modules behind CPMs, and how they stand against a firmware catalog
version_added: 1.0.3
description:
  - Reads the identification of every module behind the CPMs given with the
    C(zentor-tool) installed on the host, and returns the modules as data.
  - With I(catalog) the rows are those of C(zentor-tool outdated) - each
    module with its family, version, the catalog's target and a state
    (C(outdated), C(current), C(newer), C(no-firmware), C(unknown-version),
    C(unreadable)); a CPM that cannot be read is a row of state
    C(unreachable) with the reason.
  - Without I(catalog) the rows come from C(zentor-tool scan), one CPM after
    another up to I(jobs) at a time - each module's slot and identification text.
  - Never writes anything to a module, so it runs the same in check mode.
  - The task fails when a CPM could not be read; the rows of the others are
    returned all the same.
options:
  catalog:
    description:
      - Folders of C(.zpk) firmware files (subfolders included) on the host.
        Given, each module is compared with the newest file of its family.
    type: list
    elements: path
  approved:
    description:
      - With I(catalog) - a list of the SHA-256 of the files that may be
        written (the format C(sha256sum) writes) on the host; a file not on
        it is never a target.
    type: path
  racks:
    description:
      - The racks to read, C(A-B) with 0 <= A <= B <= 4 (zentor-tool's
        default is C(0-4)). Fewer racks take less time.
    type: str
  jobs:
    description:
      - CPMs read at the same time. Without I(catalog) every CPM at once
        when not given; with it, zentor-tool's default.
    type: int
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
requirements:
  - zentor-tool on the host that runs the task, on the network of its CPMs
notes:
  - Reading a module is what C(zentor-tool scan) does - it sends the
    identification prepare and read, nothing else.
seealso:
  - module: zentor.plc.firmware
extends_documentation_fragment:
  - zentor.plc.zentor_tool
author:
  - Zentor developers
'''

EXAMPLES = r'''
- name: Read the modules of the site's CPMs
  zentor.plc.modules_info:
    cpms:
      - 192.0.2.10
      - 192.0.2.11:61682
    racks: 0-1
  register: site

- name: What is out of date against the site's catalog
  zentor.plc.modules_info:
    cpms: "{{ zentor_cpms }}"
    catalog:
      - /srv/firmware
  register: standing

- name: Show the modules that an update would write
  ansible.builtin.debug:
    msg: "{{ standing.modules | selectattr('state', 'equalto', 'outdated') | list }}"
'''

RETURN = r'''
modules:
  description:
    - One row per module, CPM by CPM in the order given; empty slots are no rows.
    - With I(catalog) exactly the rows of C(zentor-tool outdated --json).
  returned: always
  type: list
  elements: dict
  contains:
    cpm:
      description: The CPM as zentor-tool names it (C(127.0.0.1), C(COM1:9600:5), C(U:5)).
      type: str
      sample: 192.0.2.10
    port:
      description: The UDP port for Ethernet, null otherwise.
      type: int
      sample: 61682
    rack:
      description: The module's rack; null for an unreachable CPM.
      type: int
      sample: 0
    pos:
      description: The module's position in the rack; null for an unreachable CPM.
      type: int
      sample: 3
    ident:
      description: The module's identification text.
      type: str
      sample: IO16 DIGITAL V2.00
    state:
      description:
        - With I(catalog) - C(outdated), C(current), C(newer), C(no-firmware),
          C(unknown-version), C(unreadable) or C(unreachable).
        - Without it - C(module), C(unreadable) (an answer that is no
          identification) or C(unreachable).
      type: str
      sample: outdated
    family:
      description: The module's family (with I(catalog)).
      type: str
      sample: IO16 DIGITAL
    version:
      description: The module's version (with I(catalog)).
      type: str
      sample: '2.00'
    target_version:
      description: The version of the catalog's target for the family (with I(catalog)).
      type: str
      sample: '2.03'
    firmware:
      description: The target's file on the host (with I(catalog)).
      type: str
      sample: /srv/firmware/io16-2.03.zpk
    reason:
      description: Why a CPM or module could not be read.
      type: str
      sample: ''
    slot:
      description: The slot number (without I(catalog)).
      type: int
      sample: 3
    layout:
      description: The layout code of the identification record (without I(catalog)).
      type: int
      sample: 1
'''

from concurrent.futures import ThreadPoolExecutor

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zentor.plc.plugins.module_utils.zentor_tool import (
    COMMON_OPTIONS, EXIT_CPM_NOT_REACHABLE, EXIT_CPM_NOT_READY, EXIT_SUCCESS, EXIT_USAGE,
    common_args, cpm_text, find_tool, json_lines, tool_words)

# Slot states of the scan that hold a module; the others are empty slots.
SCAN_MODULE_STATES = ('module', 'unreadable')


def outdated_rows(module, tool):
    args = [tool, 'outdated'] + common_args(module) + ['--catalog'] + module.params['catalog']
    if module.params['approved']:
        args += ['--approved', module.params['approved']]
    args.append('--json')
    rc, out, err = module.run_command(args)
    try:
        rows = json_lines(out)
    except ValueError as e:
        module.fail_json(msg=str(e), rc=rc, stderr=err)
    if rc == EXIT_USAGE:
        module.fail_json(msg=tool_words(rc, err),
                         rc=rc, stderr=err, cmd=args)
    if rc != EXIT_SUCCESS and not any(row.get('state') == 'unreachable' for row in rows):
        module.fail_json(msg=tool_words(rc, err),
                         rc=rc, stderr=err, modules=rows, cmd=args)
    return rc, rows


def scan_one(module, tool, cpm):
    args = [tool, 'scan', cpm, '--json']
    if module.params['racks']:
        args += ['--racks', module.params['racks']]
    rc, out, err = module.run_command(args)
    return cpm, args, rc, out, err


def scan_rows(module, tool):
    common_args(module)  # checks cpms
    cpms = module.params['cpms']
    jobs = module.params['jobs'] or len(cpms)
    if jobs < 1:
        module.fail_json(msg='jobs must be at least 1')
    with ThreadPoolExecutor(max_workers=min(jobs, len(cpms))) as pool:
        runs = list(pool.map(lambda cpm: scan_one(module, tool, cpm), cpms))
    rows = []
    worst = EXIT_SUCCESS
    for cpm, args, rc, out, err in runs:
        if rc not in (EXIT_SUCCESS, EXIT_CPM_NOT_READY, EXIT_CPM_NOT_REACHABLE):
            module.fail_json(msg=tool_words(rc, err), rc=rc, stderr=err, cmd=args)
        if rc != EXIT_SUCCESS:
            # The scan names the CPM in its one line on standard error.
            reason = tool_words(rc, err)
            prefix = 'zentor-tool scan: '
            if reason.startswith(prefix):
                reason = reason[len(prefix):]
            rows.append(dict(cpm=cpm, port=None, rack=None, pos=None, ident=None,
                             state='unreachable', reason=reason))
            worst = worst or rc
            continue
        try:
            scans = json_lines(out)
        except ValueError as e:
            module.fail_json(msg=str(e), rc=rc, stderr=err, cmd=args)
        for scan in scans:
            for slot in scan.get('slots', []):
                if slot.get('state') not in SCAN_MODULE_STATES:
                    continue
                row = dict(cpm=scan.get('cpm'), port=scan.get('port'))
                row.update(slot)
                row.setdefault('ident', None)
                row.setdefault('reason', '')
                rows.append(row)
    return worst, rows


def main():
    argument_spec = dict(COMMON_OPTIONS)
    argument_spec['catalog'] = dict(type='list', elements='path')
    argument_spec['approved'] = dict(type='path')
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    tool = find_tool(module)

    if module.params['approved'] and not module.params['catalog']:
        module.fail_json(msg='approved goes with catalog')
    if module.params['catalog']:
        rc, rows = outdated_rows(module, tool)
    else:
        rc, rows = scan_rows(module, tool)

    unread = [row for row in rows if row.get('state') == 'unreachable']
    if rc != EXIT_SUCCESS or unread:
        module.fail_json(
            msg='not every CPM could be read: ' + '; '.join(
                '%s: %s' % (cpm_text(row), row.get('reason') or 'no reason given')
                for row in unread),
            rc=rc, modules=rows, changed=False)
    module.exit_json(changed=False, modules=rows)


if __name__ == '__main__':
    main()
