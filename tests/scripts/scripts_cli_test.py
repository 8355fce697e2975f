#!/usr/bin/python3
"""The scripts' command lines: `--help` prints what the script does and its
options and does nothing else, and a bad option is refused before anything
runs.

  scripts_cli_test.py

Each script runs with a PATH whose first folder holds stand-ins of every
program the scripts would start (package tools, cmake, ninja, npm, the
sound server, openssl, certutil...); a stand-in that is called writes its
name to a file and fails. The build folder named in KOVRA_BUILD_DIR must
not appear.
"""
import fcntl
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAND_INS = ['apt-get', 'sudo', 'dpkg-query', 'cmake', 'ninja', 'ctest', 'npm', 'node',
             'pulseaudio', 'pactl', 'openssl', 'certutil', 'nproc', 'ccache']


class ScriptsCommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='kovra-scripts-')
        self.bin = os.path.join(self.tmp.name, 'bin')
        self.calls = os.path.join(self.tmp.name, 'calls')
        os.mkdir(self.bin)
        for name in STAND_INS:
            path = os.path.join(self.bin, name)
            with open(path, 'w') as f:
                f.write(f'#!/bin/sh\necho {name} >>"{self.calls}"\nexit 1\n')
            os.chmod(path, 0o755)
        self.build = os.path.join(self.tmp.name, 'build')
        self.env = dict(os.environ, PATH=f'{self.bin}:/usr/bin:/bin', KOVRA_BUILD_DIR=self.build,
                        HOME=os.path.join(self.tmp.name, 'home'))

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, *args):
        return subprocess.run([os.path.join(ROOT, 'scripts', args[0]), *args[1:]], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().split()

    def test_help_prints_usage_and_does_nothing_else(self):
        # script: a word its help must name
        cases = {
            'test': 'KOVRA_SKIP_SANITIZE',
            'run': '--no-sound-server',
            'demo': '--video-codec',
            'build': 'TARGET',
            'trust-cert': '--remove',
            'gen-cert': 'RESOURCES_DIR',
            'test-beside': '--netns',
            'windows-deps': 'mingw-w64',
            'fuzz': '--replay',
        }
        for script, word in cases.items():
            for flag in ('--help', '-h'):
                with self.subTest(script=script, flag=flag):
                    done = self.run_script(script, flag)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertTrue(done.stdout.startswith('usage: '), done.stdout[:200])
                    self.assertIn(word, done.stdout)
                    self.assertEqual(self.called(), [])
                    self.assertFalse(os.path.exists(self.build))
        # Help wins wherever it stands, before the other arguments act.
        done = self.run_script('test', '-R', 'e2e_agent', '--help')
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.called(), [])

    def test_bad_options_are_refused_before_anything_runs(self):
        # (arguments, what the refusal names)
        cases = [
            (['run', '--control-port', '0'], '--control-port takes a port'),
            (['run', '--edge-port', 'x'], '--edge-port takes a port'),
            (['run', '--control-port', '9000', '--edge-port', '9000'], 'must differ'),
            (['run', '--instance', '../up'], '--instance takes a name'),
            (['run', '--instance'], '--instance needs a value'),
            # The agent's options too, before the install and the build.
            (['run', '--bogus'], 'unknown option "--bogus"'),
            (['run', '--tls-port'], '--tls-port needs a value'),
            (['run', '--plain-port', 'x'], '--plain-port takes a port'),
            (['run', '--tls-port', '70000'], '--tls-port takes a port'),
            (['run', '--allow-origin'], '--allow-origin needs a value'),
            (['run', '--cert-dir'], '--cert-dir needs a value'),
            (['test-beside', '--frobnicate'], 'unknown option'),
            (['build', '--frobnicate'], 'unknown option'),
            (['trust-cert', '--frobnicate'], 'unknown option'),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                done = self.run_script(*args)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(self.called(), [])
                self.assertFalse(os.path.exists(self.build))

    def test_demo_refuses_an_unknown_voice_codec_with_the_names(self):
        # The demo checks its options with node (the real one here) before it
        # installs or builds; the engine would take an unknown name silently.
        self.env['PATH'] = f'/usr/bin:/bin'
        for codec in ('NOPE', 'opus', ''):
            with self.subTest(codec=codec):
                done = self.run_script('demo', '--codec', codec)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn(f'--codec takes one of QERD, RUVA, OPUS', done.stderr)
                self.assertIn(f'not "{codec}"', done.stderr)
                self.assertFalse(os.path.exists(self.build))
        # The names are the codec table's, but comfort noise and RED.
        with open(os.path.join(ROOT, 'media/audio_coding/acm2/acm_codec_database.cc')) as f:
            table = {m for m in re.findall(r'\{-?\d+, "([^"]+)", ', f.read())} - {'CN', 'red', 'Null'}
        listed = subprocess.run(['node', '-e', 'console.log(require(process.argv[1]).VOICE_CODECS.join(" "))',
                                 os.path.join(ROOT, 'tests/e2e/demo_options.js')],
                                capture_output=True, text=True, timeout=30).stdout.split()
        self.assertEqual(set(listed), table)
        done = self.run_script('demo', '--video-codec', 'vp9')
        self.assertEqual(done.returncode, 2)
        self.assertIn('--video-codec takes one of evp, e264, vp8, h264', done.stderr)


class BuildLock(unittest.TestCase):
    """Two builds of one folder (a second scripts/run started while the
    first one still builds) take turns instead of running two ninjas on
    the same files."""

    def test_two_builds_of_one_folder_take_turns(self):
        with tempfile.TemporaryDirectory(prefix='kovra-build-lock-') as tmp:
            bin_dir = os.path.join(tmp, 'bin')
            os.mkdir(bin_dir)
            steps = os.path.join(tmp, 'steps')
            # cmake's stand-in: a build that takes a moment, so that two
            # builds not kept apart would overlap.
            with open(os.path.join(bin_dir, 'cmake'), 'w') as f:
                f.write(f'#!/bin/sh\necho start >>"{steps}"\nsleep 0.5\necho end >>"{steps}"\n')
            os.chmod(os.path.join(bin_dir, 'cmake'), 0o755)
            build = os.path.join(tmp, 'build')
            os.mkdir(build)
            open(os.path.join(build, 'build.ninja'), 'w').close()
            env = dict(os.environ, PATH=f'{bin_dir}:/usr/bin:/bin', KOVRA_BUILD_DIR=build)
            # The test holds the folder's lock as a running build would, so
            # both builds find it taken whenever they start.
            with open(os.path.join(build, '.kovra-build.lock'), 'w') as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                builds = [subprocess.Popen([os.path.join(ROOT, 'scripts', 'build'), 'kovrant'], env=env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True) for _ in range(2)]
                try:
                    # Each says it waits (then blocks on the lock) before it builds.
                    waiting = [b.stderr.readline() for b in builds]
                    self.assertEqual(['waiting for another build' in line for line in waiting],
                                     [True, True], waiting)
                    self.assertFalse(os.path.exists(steps), 'a build ran while the folder was locked')
                finally:
                    fcntl.flock(lock, fcntl.LOCK_UN)
                outputs = [b.communicate(timeout=30) for b in builds]
            self.assertEqual([b.returncode for b in builds], [0, 0], outputs)
            with open(steps) as f:
                self.assertEqual(f.read().split(), ['start', 'end', 'start', 'end'])


class Stages(unittest.TestCase):
    """scripts/lib/stages.sh: one line per stage, the output in its log, the
    log printed when the stage fails."""

    def stage(self, command):
        with tempfile.TemporaryDirectory(prefix='kovra-stage-') as tmp:
            log = os.path.join(tmp, 'setup.log')
            script = (f'. {ROOT}/scripts/lib/stages.sh\n'
                      f'stage_run demo 2 3 "building things" {log} bash -c \'{command}\'\n')
            done = subprocess.run(['bash', '-c', script], capture_output=True, text=True, timeout=30,
                                  stdin=subprocess.DEVNULL)
            with open(log) as f:
                return done, f.read()

    def test_a_stage_that_works_prints_one_line_and_keeps_its_output_in_the_log(self):
        done, log = self.stage('for i in 1 2 3; do echo step $i; done')
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r'^demo: \[2/3\] building things \.\.\. done \(\d+ s\)\n$')
        self.assertEqual(log, 'step 1\nstep 2\nstep 3\n')

    def test_a_stage_leaves_the_callers_signal_handling_as_it_found_it(self):
        # A script started in the background of another (`scripts/run &`)
        # begins with SIGINT ignored; once a stage had reset it to the
        # default, SIGINT ended scripts/run before its trap could stop the
        # agent, which stayed behind holding its ports. A trap of the caller's
        # own is kept too.
        # (caller's set-up, signal sent after the stage, what must be printed)
        cases = [
            ('', 'INT', 'ignored at entry'),
            ("trap 'echo caller trap' TERM", 'TERM', 'caller trap'),
            ("trap 'echo caller trap' HUP", 'HUP', 'caller trap'),
        ]
        for setup, sig, expected in cases:
            with self.subTest(signal=sig):
                with tempfile.TemporaryDirectory(prefix='kovra-stage-') as tmp:
                    script = (f'{setup}\n. {ROOT}/scripts/lib/stages.sh\n'
                              f'stage_run demo 1 1 "a stage" {tmp}/setup.log true\n'
                              f'kill -{sig} $$\n'
                              f'echo ignored at entry\n')
                    done = subprocess.run(['bash', '-c', script], capture_output=True, text=True,
                                          timeout=30, stdin=subprocess.DEVNULL,
                                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
                    self.assertIn(expected, done.stdout, f'exit {done.returncode}: {done.stdout}')

    def test_a_stage_that_fails_prints_its_log_and_returns_its_status(self):
        done, log = self.stage('echo compiling; echo "error: it broke" >&2; exit 3')
        self.assertEqual(done.returncode, 3)
        self.assertIn('demo: [2/3] building things ... FAILED (exit 3', done.stdout)
        self.assertIn('compiling\nerror: it broke\n', done.stdout)
        self.assertIn('compiling', log)


class TestRunStages(unittest.TestCase):
    """scripts/test: a test stage that fails lets the later stages run, and
    the run fails at the end naming every stage that failed. Stand-ins: the
    packages count as installed, cmake builds nothing and works, ctest fails
    in the main build's folder only; the sanitizer and ThreadSanitizer runs
    then fail for want of their suites."""

    STAND_INS = {
        'dpkg-query': "echo 'install ok installed'",
        'cmake': 'exit 0',
        'npm': 'exit 0',
        'ccache': 'exit 0',
        'ctest': 'case "$PWD" in */build) exit 8 ;; esac; exit 0',
    }

    def test_every_stage_runs_after_a_failed_one_and_each_failure_is_named(self):
        with tempfile.TemporaryDirectory(prefix='kovra-test-stages-') as tmp:
            bin_dir = os.path.join(tmp, 'bin')
            calls = os.path.join(tmp, 'calls')
            os.mkdir(bin_dir)
            for name, body in self.STAND_INS.items():
                path = os.path.join(bin_dir, name)
                with open(path, 'w') as f:
                    f.write(f'#!/bin/sh\necho "{name} $PWD" >>"{calls}"\n{body}\n')
                os.chmod(path, 0o755)
            # The trees' folders, which cmake would have made.
            for tree in ('build', 'build-sanitize', 'build-tsan'):
                os.mkdir(os.path.join(tmp, tree))
            env = dict(os.environ, PATH=f'{bin_dir}:/usr/bin:/bin',
                       KOVRA_BUILD_DIR=os.path.join(tmp, 'build'), KOVRA_JOBS='2',
                       KOVRA_SKIP_WINDOWS='1', KOVRA_SKIP_FUZZ='1', HOME=os.path.join(tmp, 'home'))
            done = subprocess.run([os.path.join(ROOT, 'scripts', 'test')], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
            output = done.stdout + done.stderr
            self.assertEqual(done.returncode, 1, output)
            with open(calls) as f:
                ctest_folders = [line.split()[1] for line in f if line.startswith('ctest ')]
            # The main build's tests failed, the sanitizer tree's still ran.
            self.assertEqual([os.path.basename(d) for d in ctest_folders],
                             ['build', 'build-sanitize'], output)
            self.assertIn('test: 3 stage(s) failed:\n'
                          'test:   ctest: unit and end-to-end tests\n'
                          'test:   sanitizers: tests\n'
                          'test:   ThreadSanitizer: tests\n', done.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
