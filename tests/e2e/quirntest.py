"""Shared driver of the end-to-end tests: runs the real programs on real
files in a temporary directory."""

import argparse
import os
import pty
import subprocess
import sys
import termios
import tempfile
import unittest

QUIRN = None
QUIRN16 = None


def pattern(size, seed=1):
    """Bytes that compress, with some variety."""
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += b"line %d of the tree with value %d\n" % (len(out), x % 97)
    return bytes(out[:size])


def noise(size, seed=7):
    """Bytes that do not compress."""
    out = bytearray()
    x = seed
    for _ in range(size):
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out.append(x >> 56)
    return bytes(out)


def crc16(data):
    """CRC-16 (polynomial 0xA001, reflected) computed bit by bit."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


class Result:
    """A run's exit level and what it wrote. By default standard error was
    joined to standard output in the order written: output is the screen,
    and stdout and stderr are None. A run made with apart=True has stdout
    and stderr apart (stdout_bytes unchanged, for data), and output None."""

    def __init__(self, completed):
        self.exit_level = completed.returncode
        if completed.stderr is None:
            self.output = completed.stdout.decode("latin-1")
            self.stdout = self.stderr = self.stdout_bytes = None
        else:
            self.output = None
            self.stdout_bytes = completed.stdout
            self.stdout = completed.stdout.decode("latin-1")
            self.stderr = completed.stderr.decode("latin-1")

    def __repr__(self):
        if self.output is not None:
            return f"exit level {self.exit_level}, output:\n{self.output}"
        return f"exit level {self.exit_level}, stdout:\n{self.stdout}\nstderr:\n{self.stderr}"


class TerminalResult(Result):
    """Both streams on one terminal: output is the screen."""

    def __init__(self, exit_level, output):
        self.exit_level = exit_level
        self.output = output.decode("latin-1")
        self.stdout = self.stderr = self.stdout_bytes = None


class QuirnTestCase(unittest.TestCase):
    """Each test runs in a fresh temporary directory."""

    program = None
    # The environment ok() runs the program in unless it is given one.
    ok_env = None

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quirn-e2e-")
        self.dir = self._tmp.name

    def tearDown(self):
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                try:
                    os.chmod(os.path.join(root, name), 0o700)
                except OSError:
                    pass
        self._tmp.cleanup()

    def run_quirn(self, *args, stdin=b"", program=None, cwd=None, env=None, timeout=120, apart=False):
        """Runs the program; stdin is the bytes typed at its prompts (closed
        after them). Standard error is joined to standard output, unless
        apart is set (see Result)."""
        completed = subprocess.run(
            [program or self.program or QUIRN, *args],
            input=stdin,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if apart else subprocess.STDOUT,
            cwd=cwd or self.dir,
            env=env,
            timeout=timeout,
        )
        return Result(completed)

    def ok(self, *args, **kwargs):
        """Runs the program as run_quirn does and expects exit level 0."""
        kwargs.setdefault("env", self.ok_env)
        result = self.run_quirn(*args, **kwargs)
        self.assertEqual(result.exit_level, 0, result)
        return result

    def add_comment(self, name, text, option="-w"):
        """Makes arc of a data file, data.txt, and adds text as the comment
        file name with option (-w, -wa, -wg)."""
        self.write("data.txt", b"data" * 20)
        self.write(name, text)
        self.ok("a", "arc", "data.txt")
        self.ok("a", option, "arc", name)

    def run_on_terminal(self, *args, program=None, env=None, timeout=120, stdin=b""):
        """Runs the program with its output on a pseudo-terminal (no line
        translation) and its input the bytes stdin, closed after them."""
        process, master = self.start_on_terminal(*args, program=program, env=env, stdin=stdin)
        output = read_terminal(master)
        return TerminalResult(process.wait(timeout=timeout), output)

    def start_on_terminal(self, *args, program=None, env=None, stdin=b""):
        """Starts the program as run_on_terminal does; returns the process
        and the terminal's master end, for read_terminal."""
        master, slave = pty.openpty()
        tty_attributes = termios.tcgetattr(slave)
        tty_attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, tty_attributes)
        process = subprocess.Popen([program or self.program or QUIRN, *args], stdin=subprocess.PIPE,
                                   stdout=slave, stderr=slave, cwd=self.dir, env=env)
        os.close(slave)
        process.stdin.write(stdin)
        process.stdin.close()
        return process, master

    def write(self, name, data=b""):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def listing(self):
        return sorted(os.listdir(self.dir))


def read_terminal(master):
    """What a terminal's master end receives until the program closes it;
    the end is closed afterwards."""
    output = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    return output


def main():
    global QUIRN, QUIRN16
    parser = argparse.ArgumentParser()
    parser.add_argument("--quirn", required=True)
    parser.add_argument("--quirn16", required=True)
    options, rest = parser.parse_known_args()
    QUIRN = os.path.abspath(options.quirn)
    QUIRN16 = os.path.abspath(options.quirn16)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
