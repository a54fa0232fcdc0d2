"""740x_ca's command line: its answers and refusals come before anything is
opened, and --list prints the PVs of the table without opening a port."""

import os
import subprocess
import tempfile
import unittest

from ca_server import PROGRAM, SCRATCH


class CommandLine(unittest.TestCase):
    def run_program(self, *args, com1="sim"):
        scratch = tempfile.mkdtemp(prefix="m7401_ca_cli_", dir=SCRATCH)
        env = dict(os.environ)
        for n in range(1, 9):
            env["M7401_COM%d" % n] = os.path.join(scratch, "no-such-port-%d" % n)
        env["M7401_COM1"] = com1
        env["M7401_SIM_TRACE"] = os.path.join(scratch, "trace.txt")
        p = subprocess.run([PROGRAM] + list(args), env=env, capture_output=True, text=True,
                           timeout=60)
        return p, os.path.exists(env["M7401_SIM_TRACE"])

    def test_answers_and_refusals_open_nothing(self):
        cases = [
            (["--help"], 0, "Usage: 740x_ca"),
            (["--version"], 0, "740x_ca 1.0.0"),
            (["--bogus"], 2, "unknown option --bogus"),
            ([], 2, "no supply given"),
            (["HV=sim", "HV=COM2"], 2, "prefix HV is given twice"),
            (["HV X=sim"], 2, "the prefix must be printable"),
            (["HV=sim,colour=red"], 2, "unknown setting \"colour\""),
            (["--access", "/nonexistent/rules", "HV=sim"], 2, "/nonexistent/rules: cannot be read"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                p, traced = self.run_program(*args)
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                self.assertIn(words, p.stdout + p.stderr)
                self.assertFalse(traced, "a port was opened")

    def test_list_prints_every_pv_of_the_table_and_opens_no_port(self):
        p, traced = self.run_program("--list", "LAB:HV=COM1", com1="sim:7403")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(traced)
        names = [line.split("`")[1] for line in p.stdout.splitlines() if line.startswith("| `")]
        self.assertIn("LAB:HV:AcceleratorSetpoint", names)
        self.assertIn("LAB:HV:WriteError", names)
        self.assertNotIn("LAB:HV:LensVoltage", names)  # a 7403 has no Lens
        self.assertEqual(len(names), len(set(names)))


if __name__ == "__main__":
    unittest.main()
