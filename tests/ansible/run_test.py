#!/usr/bin/env python3
"""The Ansible collection against three simulated sites on this machine.

Each site is an inventory host with the local connection, its own zentor-sim
(several CPMs on 127.0.0.1, modules of several families and versions), its
own firmware catalog and its own copy of zentor-tool (portable, so its log
and history of writes lie beside it, as on a site's own engineering host).
The example playbook of ansible/examples runs against them:

  check mode    every site would change, the diff shows the versions, and no
                simulator records a write;
  first run     site C also lists a CPM that nobody answers: it fails alone
                with that CPM's reason, while its reachable CPM is written and
                sites A and B are brought up to date; the gathered reports hold
                exactly the targets, the simulators' records show writes to
                exactly those modules, each site's history holds its writes;
  second run    every site is current: changed=0 for every host, no write;
  modules_info  with the catalog every module stands current, newer or has no
                firmware; without it the scan shows the new identifications;
  a refusal     a module that refuses its write fails the task with the reason,
                and the one written beside it stays in the result and the report;
  ansible-doc   renders every module's documentation.

Exit 77 (skipped) when ansible-playbook is not installed.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

SKIP = 77
WRITE_BLOCK = 0xA6  # the module command of a write block in the simulator's record

# Every module of every site: (rack, pos, ident, ident after a write or None).
# A module with an ident after a write is one the update must write.
SITES = {
    'site-a': {
        'catalog': [('IO16 DIGITAL', 'V2.00'), ('IO16 DIGITAL', 'V2.03'), ('AI8 ANALOG', 'V1.10')],
        'cpms': [
            [(0, 0, 'IO16 DIGITAL V2.00', 'IO16 DIGITAL V2.03'),
             (0, 1, 'AI8 ANALOG V1.20', None),     # newer than the catalog
             (0, 2, 'DO8 RELAY V1.00', None)],     # no firmware of its family
            [(0, 0, 'AI8 ANALOG V1.00', 'AI8 ANALOG V1.10'),
             (0, 3, 'IO16 DIGITAL V2.03', None)],  # current
        ],
    },
    'site-b': {
        'catalog': [('IO16 DIGITAL', 'V2.01'), ('AI8 ANALOG', 'V1.20'), ('DO8 RELAY', 'V3.00')],
        'cpms': [
            [(0, 0, 'IO16 DIGITAL V2.00', 'IO16 DIGITAL V2.01'),
             (0, 5, 'DO8 RELAY V2.00', 'DO8 RELAY V3.00')],
            [(0, 1, 'AI8 ANALOG V1.20', None)],
        ],
    },
    'site-c': {
        'catalog': [('IO16 DIGITAL', 'V2.03')],
        'cpms': [
            [(0, 2, 'IO16 DIGITAL V1.00', 'IO16 DIGITAL V2.03'),
             (0, 4, 'AI8 ANALOG V1.00', None)],
            [(0, 0, 'IO16 DIGITAL V2.03', None)],
        ],
    },
}
FAILING_SITE = 'site-c'
# A one-block image keeps each write short.
TINY_HEX = ':10000000010141018101C101010241028102C102DC\n:00000001FF\n'


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(args, env=None, timeout=240):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=timeout)


def free_udp_port():
    """A port on 127.0.0.1 where nothing listens (bound once, then let go)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Site:
    def __init__(self, name, layout, work, tool, sim):
        self.name = name
        self.layout = layout
        self.root = os.path.join(work, name)
        self.catalog = os.path.join(self.root, 'firmware')
        self.bin = os.path.join(self.root, 'bin')
        self.tool = os.path.join(self.bin, 'zentor-tool')
        self.report = os.path.join(self.root, 'reports', 'update-report.jsonl')
        self.record = os.path.join(self.root, 'sim-record.jsonl')
        self.sim_path = sim
        self.ports = []
        self.sim = None
        os.makedirs(self.catalog)
        os.makedirs(self.bin)
        # A copy of its own: portable, its log and history beside it.
        shutil.copy2(tool, self.tool)
        hex_path = os.path.join(self.root, 'image.hex')
        with open(hex_path, 'w') as f:
            f.write(TINY_HEX)
        for family, version in layout['catalog']:
            out = os.path.join(self.catalog, '%s-%s.zpk' % (family.split()[0].lower(), version))
            made = run([self.tool, 'zpk', 'pack', '--hex', hex_path, '--name', family,
                        '--version', version, '--output', out])
            check(made.returncode == 0, 'zpk pack: ' + made.stdout)

    def start(self, extra=None):
        """extra: (rack, pos) -> more simulator options of that module."""
        args = [self.sim_path, '--port', '0', '--record', self.record]
        for modules in self.layout['cpms']:
            args.append('--cpm')
            for rack, pos, ident, after in modules:
                args += ['--module', '%d:%d' % (rack, pos), '--ident', ident]
                if after:
                    args += ['--ident-after', after]
                args += (extra or {}).get((rack, pos), [])
        self.sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    universal_newlines=True)
        for _ in self.layout['cpms']:
            line = self.sim.stdout.readline()
            match = re.match(r'zentor-sim ready on 127\.0\.0\.1:(\d+)$', line.strip())
            check(match, '%s: zentor-sim did not start: %r %s' % (self.name, line,
                                                                  self.sim.stderr.read()
                                                                  if self.sim.poll() is not None
                                                                  else ''))
            self.ports.append(int(match.group(1)))

    def stop(self):
        if self.sim and self.sim.poll() is None:
            self.sim.terminate()
            self.sim.wait(timeout=10)

    def cpms(self):
        return ['127.0.0.1:%d' % port for port in self.ports]

    def expected_writes(self):
        """(port, rack, pos, ident after) of every module the update must write."""
        return {(self.ports[k], rack, pos, after)
                for k, modules in enumerate(self.layout['cpms'])
                for rack, pos, _, after in modules if after}

    def written_slots(self):
        """(port, slot) of every module the simulator got a write block for."""
        slots = set()
        if not os.path.exists(self.record):
            return slots
        with open(self.record) as f:
            for line in f:
                request = json.loads(line)
                if request.get('command') == WRITE_BLOCK:
                    slots.add((self.ports[request['cpm'] - 1], request['slot']))
        return slots


def inventory(sites, path, dead_port=None):
    """The sites as inventory hosts; dead_port adds an unanswered CPM to the failing site."""
    lines = ['sites:', '  vars:', '    ansible_connection: local',
             '    ansible_python_interpreter: "{{ ansible_playbook_python }}"',
             '    zentor_racks: "0-0"', '  hosts:']
    for site in sites:
        cpms = site.cpms()
        if dead_port and site.name == FAILING_SITE:
            cpms.append('127.0.0.1:%d' % dead_port)
        lines += ['    %s:' % site.name,
                  '      zentor_cpms: %s' % json.dumps(cpms),
                  '      zentor_catalog: %s' % json.dumps([site.catalog]),
                  '      zentor_tool: %s' % json.dumps(site.tool),
                  '      zentor_report: %s' % json.dumps(site.report)]
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return path


def recap(output):
    """host -> {'ok': n, 'changed': n, 'failed': n, ...} from the PLAY RECAP."""
    hosts = {}
    for match in re.finditer(r'^(\S+)\s*:\s*((?:\w+=\d+\s*)+)$', output, re.M):
        hosts[match.group(1)] = dict((key, int(value)) for key, value in
                                     re.findall(r'(\w+)=(\d+)', match.group(2)))
    return hosts


UPDATE_TASK = "Every module runs the catalog's target"


def task_results(output, task):
    """host -> ok, changed, fatal or skipping, as the task's lines in the output say."""
    results = {}
    inside = False
    for line in output.splitlines():
        if line.startswith('TASK [') or line.startswith('PLAY RECAP'):
            inside = line.startswith('TASK [%s]' % task)
            continue
        match = re.match(r'^(ok|changed|fatal|skipping): \[([^\]]+)\]', line)
        if inside and match:
            results[match.group(2)] = match.group(1)
    return results


def json_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def test_docs(env):
    for name, options in (('firmware', ['cpms', 'catalog', 'only', 'allow_older',
                                        'allow_reinstall', 'jobs', 'approved', 'racks',
                                        'report', 'log', 'history', 'zentor_tool']),
                          ('modules_info', ['cpms', 'catalog', 'approved', 'racks', 'jobs',
                                            'zentor_tool'])):
        shown = run(['ansible-doc', 'zentor.plc.' + name], env=env)
        check(shown.returncode == 0 and 'OPTIONS' in shown.stdout and 'RETURN VALUES' in shown.stdout
              and 'EXAMPLES' in shown.stdout,
              'ansible-doc zentor.plc.%s does not render:\n%s' % (name, shown.stdout))
        doc = run(['ansible-doc', '--json', 'zentor.plc.' + name], env=env)
        check(doc.returncode == 0, doc.stdout)
        parsed = json.loads(doc.stdout)['zentor.plc.' + name]
        documented = set(parsed['doc']['options'])
        check(documented == set(options),
              '%s documents %s, has %s' % (name, sorted(documented), sorted(options)))
        check(parsed['return'] and parsed['examples'].strip(), name + ': no RETURN or EXAMPLES')


def test_failed_target(work, env, tool, sim):
    """A module that refuses its write fails the task with the reason; the
    module written beside it stays recorded in the result and the report."""
    site = Site('site-refusing', {
        'catalog': [('IO16 DIGITAL', 'V2.03')],
        'cpms': [[(0, 0, 'IO16 DIGITAL V2.00', 'IO16 DIGITAL V2.03'),
                  (0, 1, 'IO16 DIGITAL V2.00', 'IO16 DIGITAL V2.03')]],
    }, work, tool, sim)
    site.start(extra={(0, 0): ['--nak-block', '1']})
    try:
        tree = os.path.join(work, 'refusing-tree')
        args = ['ansible', 'all', '-i', 'localhost,', '-c', 'local', '-t', tree,
                '-e', 'ansible_python_interpreter=' + sys.executable,
                '-m', 'zentor.plc.firmware', '-a', json.dumps({
                    'cpms': site.cpms(), 'catalog': [site.catalog], 'racks': '0-0',
                    'report': site.report, 'zentor_tool': site.tool})]
        done = run(args, env=env, timeout=120)
        check(done.returncode != 0, 'a refused write did not fail the task:\n' + done.stdout)
        with open(os.path.join(tree, 'localhost')) as f:
            result = json.load(f)
        check('module 0:0 refused block 1 of 1' in result['msg']
              and result['changed'] is True and result['written'] == 1,
              'the failed task does not say why or what was written: %s' % result)
        results = sorted((r['pos'], r['result']) for r in result['records'])
        check(results == [(0, 'failed'), (1, 'written')], 'records: %s' % result['records'])
        check(sorted((r['pos'], r['result']) for r in json_lines(site.report)) == results,
              'the report on the host does not hold both targets')
    finally:
        site.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tool', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--work', required=True)
    options = parser.parse_args()

    if not shutil.which('ansible-playbook'):
        print('ansible-playbook is not installed (scripts/setup installs it): skipped')
        return SKIP

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    examples = os.path.join(options.source, 'ansible', 'examples')
    env = dict(os.environ)
    # Ansible refuses to start in a locale whose encoding is not UTF-8 (LC_ALL=C, say).
    env.update(LC_ALL='C.UTF-8')
    env.update(ANSIBLE_COLLECTIONS_PATH=os.path.join(work, 'collections'),
               ANSIBLE_CONFIG=os.path.join(examples, 'ansible.cfg'),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, 'tmp'),
               ANSIBLE_REMOTE_TMP=os.path.join(work, 'tmp'),
               ANSIBLE_NOCOLOR='1', ANSIBLE_RETRY_FILES_ENABLED='0')

    # The collection as a user installs it: built by ansible-galaxy, installed.
    built = run(['ansible-galaxy', 'collection', 'build',
                 os.path.join(options.source, 'ansible', 'zentor', 'plc'),
                 '--output-path', work], env=env)
    check(built.returncode == 0, 'collection build: ' + built.stdout)
    tarball = [name for name in os.listdir(work) if name.startswith('zentor-plc-')]
    check(len(tarball) == 1, 'no collection tarball in ' + work)
    installed = run(['ansible-galaxy', 'collection', 'install', os.path.join(work, tarball[0]),
                     '-p', env['ANSIBLE_COLLECTIONS_PATH']], env=env)
    check(installed.returncode == 0, 'collection install: ' + installed.stdout)

    test_docs(env)

    # The refusing module has a site of its own, so it runs beside the play.
    refusal = []

    def refusing():
        try:
            test_failed_target(work, env, options.tool, options.sim)
        except Exception as e:  # reported by the main thread
            refusal.append(e)
    beside = threading.Thread(target=refusing)
    beside.start()
    sites = [Site(name, SITES[name], work, options.tool, options.sim) for name in sorted(SITES)]
    try:
        for site in sites:
            site.start()
        play_and_check(sites, work, examples, env)
    finally:
        for site in sites:
            site.stop()
        beside.join()
    if refusal:
        raise refusal[0]
    print('the collection updated every site')
    return 0


def playbook(examples, inventory_path, env, gathered, *extra):
    args = ['ansible-playbook', os.path.join(examples, 'update-sites.yml'), '-i', inventory_path,
            '-e', 'zentor_reports_dir=' + gathered] + list(extra)
    started = time.monotonic()
    done = run(args, env=env)
    print('%s: exit %d after %.1f s' % (' '.join(['ansible-playbook'] + list(extra)),
                                        done.returncode, time.monotonic() - started))
    return done


def play_and_check(sites, work, examples, env):
    gathered = os.path.join(work, 'gathered')
    good = inventory(sites, os.path.join(work, 'inventory.yml'))
    dead_port = free_udp_port()
    failing = inventory(sites, os.path.join(work, 'inventory-dead-cpm.yml'), dead_port)
    names = [site.name for site in sites]

    # Check mode: every site would change, nothing is written.
    dry = playbook(examples, good, env, gathered, '--check', '--diff')
    hosts = recap(dry.stdout)
    check(dry.returncode == 0, 'check mode failed:\n' + dry.stdout)
    updates = task_results(dry.stdout, UPDATE_TASK)
    for name in names:
        check(hosts.get(name, {}).get('changed') == 1 and hosts[name].get('failed') == 0
              and updates.get(name) == 'changed',
              'check mode: %s is not reported as one that would change:\n%s' % (name, dry.stdout))
    for site in sites:
        check(not site.written_slots(), 'check mode wrote to %s: %s' % (site.name,
                                                                       site.written_slots()))
        check(not os.path.exists(site.report), 'check mode wrote the report of ' + site.name)
    check(re.search(r'^-0:0 IO16\b.*2\.00$', dry.stdout, re.M)
          and re.search(r'^\+0:0 IO16\b.*2\.03$', dry.stdout, re.M),
          'the diff does not show the version before and after:\n' + dry.stdout)
    check(not os.path.exists(gathered), 'check mode gathered reports')

    # First run, one CPM of the failing site unanswered.
    first = playbook(examples, failing, env, gathered, '--diff')
    hosts = recap(first.stdout)
    updates = task_results(first.stdout, UPDATE_TASK)
    check(first.returncode != 0, 'a site with an unreachable CPM did not fail the run')
    for name in names:
        want_failed = 1 if name == FAILING_SITE else 0
        check(hosts.get(name, {}).get('failed') == want_failed,
              '%s: failed=%s, expected %d:\n%s' % (name, hosts.get(name), want_failed, first.stdout))
        check(updates.get(name) == ('fatal' if name == FAILING_SITE else 'changed'),
              '%s: the update task ended %s:\n%s' % (name, updates.get(name), first.stdout))
    fatal = [line for line in first.stdout.splitlines() if line.startswith('fatal: [')]
    check(len(fatal) == 1 and FAILING_SITE in fatal[0] and '127.0.0.1:%d' % dead_port in fatal[0],
          'the failure does not name the unreachable CPM:\n' + first.stdout)
    failed_result = json.loads(fatal[0].split('=> ', 1)[1])
    check([r['result'] for r in failed_result['records']] == ['written'],
          'the failed task does not keep its written target: %s' % failed_result['records'])

    for site in sites:
        expected = site.expected_writes()
        check(site.written_slots() == {(port, rack * 16 + pos) for port, rack, pos, _ in expected},
              '%s: the simulator got writes for %s, expected %s' % (
                  site.name, sorted(site.written_slots()), sorted(expected)))
        report_path = os.path.join(gathered, site.name + '.jsonl')
        check(os.path.exists(report_path), 'no report gathered from ' + site.name)
        records = json_lines(report_path)
        got = {(r['port'], r['rack'], r['pos'], r['ident_after']) for r in records
               if r['result'] == 'written'}
        check(got == expected and len(records) == len(expected),
              '%s: the gathered report holds %s, expected %s' % (site.name, records, expected))
        history = run([site.tool, 'history', '--json'])
        check(history.returncode == 0, history.stdout)
        written = {(h['cpm'], h['rack'], h['pos'], h['ident_after'])
                   for h in map(json.loads, history.stdout.splitlines()) if h['result'] == 'written'}
        check(written == {('127.0.0.1:%d' % port, rack, pos, after)
                          for port, rack, pos, after in expected},
              '%s: the history beside its zentor-tool holds %s' % (site.name, written))

    # Second run: everything is current.
    second = playbook(examples, good, env, gathered)
    hosts = recap(second.stdout)
    check(second.returncode == 0, 'the second run failed:\n' + second.stdout)
    for name in names:
        check(hosts.get(name, {}).get('changed') == 0 and hosts[name].get('failed') == 0,
              'second run: %s is not changed=0:\n%s' % (name, second.stdout))
    for site in sites:
        expected = site.expected_writes()
        check(site.written_slots() == {(port, rack * 16 + pos) for port, rack, pos, _ in expected},
              site.name + ': the second run wrote')

    # modules_info: the standing and the scan after the update.
    for catalog in (True, False):
        # Each host's result lands as JSON in a file of the tree folder.
        tree = os.path.join(work, 'modules-info-%s' % ('catalog' if catalog else 'scan'))
        args = ['ansible', 'sites', '-i', good, '-t', tree, '-m', 'zentor.plc.modules_info', '-a',
                '{"cpms": "{{ zentor_cpms }}", "racks": "0-0", "zentor_tool": "{{ zentor_tool }}"'
                + (', "catalog": "{{ zentor_catalog }}"' if catalog else '') + '}']
        info = run(args, env=env, timeout=120)
        check(info.returncode == 0, 'modules_info failed:\n' + info.stdout)
        for site in sites:
            with open(os.path.join(tree, site.name)) as f:
                result = json.load(f)
            rows = result['modules']
            check(result['changed'] is False, 'modules_info changed something')
            after = {(site.ports[k], rack, pos): after or ident
                     for k, modules in enumerate(site.layout['cpms'])
                     for rack, pos, ident, after in modules}
            seen = {(row['port'], row['rack'], row['pos']): row for row in rows}
            check(set(seen) == set(after), '%s: modules_info rows %s' % (site.name, rows))
            for key, row in seen.items():
                check(row['ident'] == after[key], '%s: %s' % (site.name, row))
                if catalog:
                    check(row['state'] in ('current', 'newer', 'no-firmware'),
                          '%s: still %s' % (site.name, row))


if __name__ == '__main__':
    try:
        sys.exit(main())
    except Failure as failure:
        print('FAILED: %s' % failure)
        sys.exit(1)
