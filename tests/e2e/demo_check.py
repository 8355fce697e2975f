#!/usr/bin/python3
"""Runs scripts/demo as a newcomer would on a machine without a desktop
session (no display, no sound server, no session bus, an empty runtime
directory and home) and checks what it gives.

  demo_check.py DEMO_SCRIPT BUILD_DIR

A call of `scripts/demo --seconds 5` (on what BUILD_DIR holds, --no-build):
exit status 0; the default codecs named (voice sent as payload type 85);
a report line per direction whose figures are present and
within the end-to-end tests' own floors (at least 2 frames a second shown,
the e2e's 20 frames in its 10 s window; median PSNR >= 30 dB; speech
envelope correlation >= 0.8; latency p50 <= p95); every WAV opens in soxi
and every PNG in ffprobe; no process whose id it recorded is left; its
scratch folder is gone; nothing appeared in the runtime directory or home.
Like the voice call test, a run whose figures miss a floor gets one more
try (both printed). Then a second run is interrupted (SIGINT to the demo
alone) during its call: it says so, exits non-zero and leaves no process
and no scratch folder.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPORT = re.compile(r'^  (A->B|B->A): ([\d.]+) frames/s shown, capture-to-page latency '
                    r'p50 (\d+) ms p95 (\d+) ms, picture PSNR ([\d.]+) dB, '
                    r'speech envelope correlation (-?[\d.]+)$', re.M)
SCRATCH = re.compile(r'scratch folder (/\S+)')
# What the demo starts and records in OUT/pids.
STARTED = ['loopback service', 'sound server A', 'sound server B', 'agent A', 'agent B',
           'recorder A', 'recorder B', 'player A', 'player B']


def fail(message):
    print(f'FAIL: {message}')
    sys.exit(1)


def bare_env(root):
    """The environment of a machine without a desktop session."""
    env = {k: v for k, v in os.environ.items()
           if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'PULSE_SERVER', 'DBUS_SESSION_BUS_ADDRESS',
                        'XDG_SESSION_TYPE', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME')}
    for name in ('run', 'home'):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    env['XDG_RUNTIME_DIR'] = os.path.join(root, 'run')
    env['HOME'] = os.path.join(root, 'home')
    return env


def started(out):
    """[(pid, name)] from the demo's pids file."""
    with open(os.path.join(out, 'pids')) as f:
        rows = [line.rstrip('\n').split(' ', 1) for line in f if line.strip()]
    return [(int(pid), name) for pid, name in rows]


def left_running(rows):
    """The recorded processes that still run: a live id whose command is
    still the program recorded (an id taken again by another is not ours)."""
    programs = {'loopback service': 'kovra_loopback', 'sound server': 'pulseaudio', 'agent': 'kovrant',
                'recorder': 'parec', 'player': 'paplay'}
    left = []
    for pid, name in rows:
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                command = f.read().split(b'\0')[0].decode(errors='replace')
            with open(f'/proc/{pid}/stat') as f:
                state = f.read().rsplit(')', 1)[1].split()[0]
        except OSError:
            continue
        program = next(p for key, p in programs.items() if name.startswith(key))
        if program in os.path.basename(command) and state != 'Z':
            left.append(f'{name} ({pid})')
    return left


def check_files(output):
    saved = output.split('saved in', 1)
    if len(saved) < 2:
        fail(f'no list of saved files:\n{output}')
    files = re.findall(r'^  [^:\n]+: (/\S+\.(?:wav|png))$', saved[1], re.M)
    wavs = [f for f in files if f.endswith('.wav')]
    pngs = [f for f in files if f.endswith('.png')]
    if len(wavs) != 4 or len(pngs) != 2:
        fail(f'expected 4 WAV and 2 PNG files, got {files}')
    for wav in wavs:
        run = subprocess.run(['soxi', '-D', wav], capture_output=True, text=True)
        if run.returncode != 0 or float(run.stdout or 0) <= 1:
            fail(f'soxi cannot read {wav} (or it is under 1 s): {run.stdout} {run.stderr}')
    for png in pngs:
        run = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                              'stream=codec_name,width,height', '-of', 'csv=p=0', png],
                             capture_output=True, text=True)
        if run.returncode != 0 or run.stdout.strip() != 'png,640,480':
            fail(f'ffprobe on {png}: {run.stdout.strip()} {run.stderr}')
    return files


def misses(figures):
    """The floors a report misses."""
    missed = []
    for direction, fps, p50, p95, psnr, corr in figures:
        if float(fps) < 2:
            missed.append(f'{direction}: {fps} frames/s')
        if float(psnr) < 30:
            missed.append(f'{direction}: PSNR {psnr} dB')
        if float(corr) < 0.8:
            missed.append(f'{direction}: speech correlation {corr}')
        if int(p50) > int(p95):
            missed.append(f'{direction}: latency p50 {p50} > p95 {p95}')
    return missed


def run_demo(demo, build, root, attempt):
    out = os.path.join(root, f'out-{attempt}')
    env = bare_env(root)
    env['KOVRA_BUILD_DIR'] = build
    began = time.monotonic()
    run = subprocess.run([demo, '--no-build', '--seconds', '5', '--out', out], env=env,
                         capture_output=True, text=True, timeout=240)
    print(f'# demo run {attempt}: exit {run.returncode} after {time.monotonic() - began:.1f} s')
    print(run.stdout, end='')
    print(run.stderr, end='')
    if run.returncode != 0:
        fail(f'scripts/demo exited {run.returncode}')
    # No codec chosen: the engine's default, QERD, as the voice call test finds it on lo.
    if 'video "evp", voice "QERD" (sent as payload type 85)' not in run.stdout:
        fail('the report does not name the default codecs (evp, QERD as payload type 85)')
    figures = REPORT.findall(run.stdout)
    if sorted(f[0] for f in figures) != ['A->B', 'B->A']:
        fail('the report has no line for each direction')
    check_files(run.stdout)
    rows = started(out)
    names = [name for _, name in rows]
    if sorted(names) != sorted(STARTED):
        fail(f'recorded processes {names}, expected {STARTED}')
    left = left_running(rows)
    if left:
        fail(f'left running: {left}')
    scratch = SCRATCH.search(run.stdout)
    if not scratch or os.path.exists(scratch.group(1)):
        fail(f'the scratch folder is still there: {scratch and scratch.group(1)}')
    for name in ('run', 'home'):
        inside = os.listdir(os.path.join(root, name))
        if inside:
            fail(f'the demo wrote into the session\'s {name} folder: {inside}')
    return misses(figures)


def interrupted_run(demo, build, root):
    out = os.path.join(root, 'out-interrupted')
    env = bare_env(root)
    env['KOVRA_BUILD_DIR'] = build
    proc = subprocess.Popen([demo, '--no-build', '--seconds', '5', '--out', out], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    output = ''
    for line in proc.stdout:
        output += line
        if line.startswith('demo: the call:'):
            time.sleep(1)
            # The demo alone, not its group: it must stop what it started itself.
            proc.send_signal(signal.SIGINT)
            break
    output += proc.stdout.read()
    code = proc.wait(timeout=60)
    print(f'# interrupted run: exit {code}')
    print(output, end='')
    if code == 0 or 'interrupted (SIGINT) during "the call:' not in output:
        fail(f'the interrupted demo exited {code} without saying so')
    rows = started(out)
    if len(rows) < 7:
        fail(f'the interrupted demo recorded only {rows}')
    left = left_running(rows)
    if left:
        fail(f'left running after SIGINT: {left}')
    scratch = SCRATCH.search(output)
    if not scratch or os.path.exists(scratch.group(1)):
        fail(f'the scratch folder is still there after SIGINT: {scratch and scratch.group(1)}')


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    demo, build = sys.argv[1:]
    root = tempfile.mkdtemp(prefix='kovrant-demo-check-')
    try:
        missed = run_demo(demo, build, root, 1)
        if missed:
            print(f'# missed {missed}: one more try')
            missed = run_demo(demo, build, root, 2)
            if missed:
                fail(f'the report misses the floors: {missed}')
        interrupted_run(demo, build, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print('# pass')


if __name__ == '__main__':
    main()
