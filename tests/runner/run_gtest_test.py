#!/usr/bin/env python3
"""The verdict of scripts/run-gtest.py against stand-in programs that behave as GoogleTest
programs do (they list their cases and write a results file as told), one fault each."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "scripts", "run-gtest.py")

# A stand-in program: lists Suite.One and Suite.Two; a run prints GoogleTest's lines, then
# does what BODY says.
PROGRAM = '''
import sys, time
args = sys.argv[1:]
if "--gtest_list_tests" in args:
    print("Suite.\\n  One\\n  Two")
    sys.exit(0)
out = [a.split("=xml:", 1)[1] for a in args if a.startswith("--gtest_output=")][0]
def results(*cases, skipped=()):
    body = "".join(
        f'<testcase name="{c}" classname="Suite">' +
        ('<skipped message="x.cpp:1"><![CDATA[x.cpp:1\\nSkipped\\nno tool here]]></skipped>'
         if c in skipped else "") +
        "</testcase>" for c in cases)
    open(out, "w").write(f'<testsuites><testsuite name="Suite">{body}</testsuite></testsuites>')
print("[ RUN      ] Suite.One", flush=True)
'''


class Verdict(unittest.TestCase):
    def run_program(self, body, *extra):
        with tempfile.TemporaryDirectory() as work:
            program = os.path.join(work, "program.py")
            with open(program, "w") as f:
                f.write(PROGRAM + textwrap.dedent(body))
            skips = os.path.join(work, "skips.txt")
            r = subprocess.run([sys.executable, RUNNER, "--work", work, "--name", "stand-in", "--skips", skips,
                                *extra, "--", sys.executable, program],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            listed = ""
            if os.path.exists(skips):
                with open(skips) as f:
                    listed = f.read()
            return r.returncode, r.stdout, listed

    def test_a_complete_run_passes(self):
        rc, out, _ = self.run_program('''
            print("[       OK ] Suite.One")
            results("One", "Two")
        ''')
        self.assertEqual(rc, 0, out)
        self.assertNotIn("FAILED", out)

    def test_a_run_that_ends_before_its_results_fails_naming_the_case(self):
        rc, out, _ = self.run_program("sys.exit(0)\n")
        self.assertNotEqual(rc, 0)
        self.assertIn("the case running: Suite.One", out)
        self.assertIn("no results file", out)

    def test_results_short_of_a_listed_case_fail(self):
        rc, out, _ = self.run_program('''
            print("[       OK ] Suite.One")
            results("One")
        ''')
        self.assertNotEqual(rc, 0)
        self.assertIn("holds 1 of the 2 cases listed; missing: Suite.Two", out)

    def test_an_unreadable_results_file_fails(self):
        rc, out, _ = self.run_program('''
            open(out, "w").write("<testsuites><testcase")
        ''')
        self.assertNotEqual(rc, 0)
        self.assertIn("the results file cannot be read", out)

    def test_a_crash_mark_fails_whatever_the_exit_code(self):
        rc, out, _ = self.run_program('''
            print("wine: Unhandled page fault on write access to 00000000 at address 00401000")
            print("[       OK ] Suite.One")
            results("One", "Two")
        ''')
        self.assertNotEqual(rc, 0)
        self.assertIn("crash marks in the output (1 lines)", out)
        self.assertIn("Unhandled page fault on write access", out)

    def test_an_abort_fails_with_its_message(self):
        rc, out, _ = self.run_program('''
            print("terminate called after throwing an instance of 'std::runtime_error'")
            print("  what():  no way out")
            sys.exit(3)
        ''')
        self.assertEqual(rc, 3)
        self.assertIn("exit code 3: abort or std::terminate", out)
        self.assertIn("what():  no way out", out)

    def test_a_program_past_its_limit_is_ended_and_fails(self):
        rc, out, _ = self.run_program("time.sleep(30)\n", "--limit", "2")
        self.assertNotEqual(rc, 0)
        self.assertIn("no end after 2 s: ended", out)
        self.assertIn("the case running: Suite.One", out)

    def test_skips_reach_the_summary(self):
        rc, out, listed = self.run_program('''
            print("[  SKIPPED ] Suite.One")
            results("One", "Two", skipped=("One",))
        ''')
        self.assertEqual(rc, 0, out)
        self.assertEqual(listed, "stand-in Suite.One: no tool here\n")


if __name__ == "__main__":
    unittest.main()
