"""Multipart archives on simulated disks: the program runs under a file-size
limit that stands for the room on the disk, and at every "Please insert"
prompt the driver exchanges the disk: it takes the part just written away
into a store (writing), or puts the part asked for in place (reading)."""

import os
import re
import resource
import select
import shutil
import struct
import subprocess
import time

import quirntest
from quirntest import QuirnTestCase, crc16, noise, pattern
from test_crypt import KEYS

STAMP = time.mktime((2021, 6, 15, 13, 45, 30, 0, 0, -1))
MAGIC = b"QRNX"
PROMPT = b"press a key"


FILES = {
    "one.txt": pattern(6000),
    "two.bin": noise(2500),
    "three.txt": pattern(3000, 5),
}

TREE = {
    "top.txt": pattern(1500, 2),
    "sub/mid.txt": pattern(2500, 3),
    "sub/deeper/low.txt": pattern(1200, 9),
    "other/empty.txt": b"",
}


class Tail:
    """The end of the last part: the part table and what follows it."""

    def __init__(self, last):
        zero, parts, end, crc, flags = struct.unpack(">HHIHB", last[-15:-4])
        self.flags = flags
        self.separate = bool(parts & 0x8000)
        self.parts = parts & 0x7FFF
        self.end = end
        table_start = len(last) - 15 - 4 * self.parts
        self.table = list(struct.unpack(">%dI" % self.parts, last[table_start:-15]))
        self.table_start = table_start
        self.crc_ok = zero == 0 and crc == crc16(last[table_start:-7])


class MultipartTestCase(QuirnTestCase):
    def make_files(self, files, root="src"):
        for name, data in files.items():
            path = self.write(os.path.join(root, name), data)
            os.utime(path, (STAMP, STAMP))

    def archive_file(self, wanted="arc.qrn"):
        for name in os.listdir(self.dir):
            if name.lower() == wanted:
                return os.path.join(self.dir, name)
        return None

    def converse(self, args, at_prompt, first_limit=None, keys=None, program=None, typed=b"", answers=(),
                 env=None):
        """Runs the program with typed as its first input (passwords asked
        before any disk) and calls at_prompt(output so far, process) at
        each disk prompt before a key is pressed; after keys prompts (if
        given) standard input is closed instead. answers are pairs of a
        question and what is typed each time it is asked."""

        def limit():
            if first_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (first_limit, resource.RLIM_INFINITY))

        process = subprocess.Popen(
            [program or quirntest.QUIRN, *args], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, preexec_fn=limit, env=env)
        process.stdin.write(typed)
        process.stdin.flush()
        output = b""
        prompts = 0
        pauses = 0
        asked = [0] * len(answers)
        deadline = time.monotonic() + 60
        while True:
            ready, _, _ = select.select([process.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                process.kill()
                process.wait()
                process.stdout.close()
                process.stdin.close()
                self.fail("no answer from the program:\n" + output.decode("latin-1"))
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            output += chunk
            while output.count(PROMPT) > prompts:
                prompts += 1
                if keys is not None and prompts > keys:
                    process.stdin.close()
                    continue
                at_prompt(output, process)
                process.stdin.write(b"k")
                process.stdin.flush()
            for number, (question, answer) in enumerate(answers):
                while output.count(question) > asked[number]:
                    asked[number] += 1
                    process.stdin.write(answer)
                    process.stdin.flush()
            # The pause at the end of P.
            while output.count(b"Hit a key") > pauses:
                pauses += 1
                process.stdin.write(b"k")
                process.stdin.flush()
        process.wait()
        process.stdout.close()
        if not process.stdin.closed:
            process.stdin.close()
        return process.returncode, output.decode("latin-1")

    def write_on_disks(self, args, sizes, keys=None, typed=b"", env=None):
        """Writes with -M onto disks of the given sizes (the last size for
        every further disk); returns exit level, output and the parts."""
        parts = []
        disk = [0]

        def next_disk(output, process):
            name = self.archive_file()
            if name is not None:
                with open(name, "rb") as f:
                    parts.append(f.read())
                os.remove(name)
            disk[0] += 1
            size = sizes[min(disk[0], len(sizes) - 1)]
            resource.prlimit(process.pid, resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))

        level, output = self.converse(["a", "-M", *args], next_disk, first_limit=sizes[0], keys=keys, typed=typed,
                                      env=env)
        name = self.archive_file()
        if name is not None:
            with open(name, "rb") as f:
                parts.append(f.read())
            os.remove(name)
        return level, output, parts

    def offer(self, part):
        name = self.archive_file()
        if name is not None:
            os.remove(name)
        with open(os.path.join(self.dir, "arc.qrn"), "wb") as f:
            f.write(part)

    def read_from_disks(self, args, parts, first, choose=None, program=None, typed=b"", answers=(), env=None):
        """Runs a reading command with disk first in place and at each
        prompt offers the part asked for (or the one choose(asked, count)
        names); returns exit level, output and the parts asked for."""
        asked = []

        def wanted(output, process):
            text = output[output.rfind(b"Please insert"):].decode("latin-1")
            found = re.search(r"part (\d+) of", text)
            number = int(found.group(1)) - 1 if found else len(parts) - 1
            asked.append(number)
            self.offer(parts[choose(number, len(asked)) if choose else number])

        self.offer(parts[first])
        level, output = self.converse(args, wanted, program=program, typed=typed, answers=answers, env=env)
        os.remove(self.archive_file())
        return level, output, asked

    def contents(self, parts):
        """The logical contents of a multipart archive, checking each part's
        frame: the magic in front, a part trailer behind every part but the
        last, the tail at the end of the last."""
        tail = Tail(parts[-1])
        self.assertEqual(tail.flags & 0x03, 0x02)
        self.assertTrue(tail.crc_ok)
        data_parts = tail.parts + 1
        self.assertEqual(len(parts), data_parts + (1 if tail.separate else 0))
        if tail.separate:
            self.assertEqual(parts[-1][:4] + parts[-1][4:tail.table_start], MAGIC)
        logical = b""
        for number, part in enumerate(parts[:data_parts]):
            self.assertEqual(part[:4], MAGIC, number)
            if number < tail.parts or tail.separate:
                self.assertEqual(part[-7:], struct.pack(">HB", number, 1) + MAGIC, number)
            if number < tail.parts:
                logical += part[4:-7]
                self.assertEqual(len(logical), tail.table[number], number)
            else:
                logical += part[4:4 + tail.end - len(logical)]
        self.assertEqual(len(logical), tail.end)
        return logical, tail

    def single(self, files_args):
        """The same archive written as one file."""
        level = self.run_quirn("a", "single.qrn", *files_args).exit_level
        self.assertEqual(level, 0)
        name = self.archive_file("single.qrn")
        with open(name, "rb") as f:
            data = f.read()
        os.remove(name)
        return data

    def assert_extracts(self, parts, first, files, extra=(), root="out", found="", program=None, typed=b"",
                        answers=(), env=None):
        """Extracts into root, starting with disk first; the files are found
        in root/found."""
        os.makedirs(os.path.join(self.dir, root), exist_ok=True)
        level, output, asked = self.read_from_disks(["x", *extra, "-b%s/" % root, "arc.qrn"], parts, first,
                                                    program=program, typed=typed, answers=answers, env=env)
        self.assertEqual(level, 0, output)
        for name, data in files.items():
            with open(os.path.join(self.dir, root, found, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        return asked


class Writing(MultipartTestCase):
    def one_disk(self, args):
        """The archive -M writes onto a disk that takes it whole: an
        ordinary archive whose members keep their packed form."""
        level, output, parts = self.write_on_disks(args, [1 << 24])
        self.assertEqual(level, 0, output)
        self.assertEqual(len(parts), 1)
        return parts[0]

    def test_parts_frame_the_contents_of_the_one_disk_archive(self):
        self.make_files(dict(FILES, **{"big.bin": noise(20000, 3)}))
        args = ["arc.qrn", "src/*"]
        single = self.one_disk(args)
        self.assertEqual(single[-5] & 0x03, 0)
        # A disk that fills 3 bytes into the second buffer written, one that
        # fills 10 bytes into it, and small disks down to the smallest.
        for sizes in ([16384 + 3], [16384 + 10], [1000], [600], [512]):
            with self.subTest(sizes=sizes):
                level, output, parts = self.write_on_disks(args, sizes)
                self.assertEqual(level, 0, output)
                self.assertNotIn("too short", output)
                logical, tail = self.contents(parts)
                self.assertEqual(logical, single[4:-5])
                for part in parts:
                    self.assertLessEqual(len(part), sizes[0])
                self.assertEqual(tail.flags, single[-5] | 0x02)
        self.assert_extracts(parts, len(parts) - 1, FILES)

    def test_a_first_disk_with_room_for_500_bytes_or_fewer_is_skipped(self):
        self.make_files(FILES)
        args = ["arc.qrn", "src/*"]
        single = self.one_disk(args)
        # Everything fits on the second disk: an ordinary archive with its
        # own magic only; or the archive goes on on a third. A disk of 511
        # bytes would keep 500 bytes of contents behind the magic and before
        # the part trailer: too few. One of 512 keeps 501.
        for sizes, count, skipped in (([411, 1 << 24], 1, 1), ([411, 1000], 5, 1), ([511, 1 << 24], 1, 1),
                                      ([512, 1 << 24], 2, 0)):
            with self.subTest(sizes=sizes):
                level, output, parts = self.write_on_disks(args, sizes)
                self.assertEqual(level, 0, output)
                self.assertEqual(output.count("Warning: Archive section too short, skipping..."), skipped)
                self.assertEqual(len(parts), count)
                if count == 1:
                    self.assertEqual(parts, [single])
                else:
                    self.assertEqual(self.contents(parts)[0], single[4:-5])
                if skipped == 0:
                    self.assertEqual(len(parts[0]), 512)

    def test_the_tail_on_the_last_disk_or_on_its_own(self):
        self.make_files(FILES)
        single = self.one_disk(["arc.qrn", "src/*"])
        contents = len(single) - 9
        # Disks of size s keep s - 11 bytes of contents each; the last part
        # then holds the rest r. The tail and its padding fit behind r when
        # 4 + r + 22 + 4P <= s; only the padding fits when 4 + r + 7 <= s.
        found = {}
        for size in range(900, 3000):
            rest, full = contents, 0
            while 4 + rest > size:
                rest -= size - 11
                full += 1
            if full == 0:
                continue
            if 4 + rest + 22 + 4 * full <= min(size, 510) and "small last" not in found:
                found["small last"] = size
            elif 4 + rest + 7 <= size < 4 + rest + 22 + 4 * full and "own disk" not in found:
                found["own disk"] = size
        self.assertEqual(sorted(found), ["own disk", "small last"])
        for case, size in found.items():
            with self.subTest(case=case, size=size):
                level, output, parts = self.write_on_disks(["arc.qrn", "src/*"], [size])
                self.assertEqual(level, 0, output)
                _, tail = self.contents(parts)
                if case == "own disk":
                    self.assertTrue(tail.separate)
                    self.assertEqual(len(parts[-1]), 4 + 4 * tail.parts + 15)
                else:
                    self.assertFalse(tail.separate)
                    self.assertLess(len(parts[-1]), 511)
                    # Archive information, 7 zero bytes, the tail.
                    self.assertEqual(parts[-1][tail.table_start - 7:tail.table_start], bytes(7))
                for first in range(len(parts)):
                    self.assert_extracts(parts, first, FILES, root="%s%d" % (case.split()[0], first))

    def test_an_archive_that_fits_on_one_disk_is_an_ordinary_archive(self):
        self.make_files(TREE)
        level, output, parts = self.write_on_disks(["-r", "-d", "arc.qrn", "src/*"], [100000])
        self.assertEqual(level, 0, output)
        self.assertNotIn("Please insert", output)
        self.assertEqual(len(parts), 1)
        single = parts[0]
        self.assertEqual(single[-5] & 0x03, 0)
        # Read by every command as any archive is, without -M.
        self.offer(single)
        os.makedirs(os.path.join(self.dir, "plain"))
        self.assertEqual(self.run_quirn("x", "-r", "-d", "-bplain/", "arc.qrn").exit_level, 0)
        for name, data in TREE.items():
            with open(os.path.join(self.dir, "plain", "src", name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        result = self.run_quirn("d", "-r", "arc.qrn", "top.txt")
        self.assertEqual(result.exit_level, 0, result)
        os.remove(self.archive_file())
        # Where the contents fit and the trailer does not, the archive goes
        # on on a second disk.
        level, output, parts = self.write_on_disks(["-r", "-d", "arc.qrn", "src/*"], [len(single) - 3, 600])
        self.assertEqual(level, 0, output)
        logical, _ = self.contents(parts)
        self.assertEqual(logical, single[4:-5])
        self.assert_extracts(parts, 0, TREE, extra=["-r", "-d"], found="src")

    def test_whole_archive_encryption_is_marked_in_every_ending(self):
        # The flags byte of the tail behind the part table, and that of the
        # trailer of an archive that fitted on its first disk, say that the
        # archive is encrypted as a whole (0x08); the archive reads back.
        self.make_files(FILES)
        keys = os.path.join(self.dir, "keys")
        shutil.copytree(os.path.join(KEYS, "all"), keys)
        self.write("keys/qrnxseed.bin", bytes(range(16)))
        password = b"multipart secret\n"
        second = b"second multipart secret\n"
        # The secondary password of -CS keys the data: a reader asks for it
        # when it meets the data, after disks were asked for.
        later = [(b"Please enter secondary password", second)]
        kinds = [
            (["-c"], password * 2, password, (), keys),
            (["-ca"], password * 2, password, (), keys),
            (["-cs"], password * 2 + second * 2, password, later, keys),
            (["-cpabob"], b"", b"", (), os.path.join(KEYS, "bob-only")),
        ]
        for options, typed_add, typed_read, answers, ring in kinds:
            for sizes in ([1200], [1 << 24]):
                with self.subTest(options=options, sizes=sizes):
                    level, output, parts = self.write_on_disks([*options, "arc.qrn", "src/*"], sizes,
                                                               typed=typed_add, env=dict(os.environ, PGPPATH=keys))
                    self.assertEqual(level, 0, output)
                    if sizes == [1200]:
                        self.assertGreater(len(parts), 2)
                        self.assertEqual(Tail(parts[-1]).flags, 0x6A)
                    else:
                        self.assertEqual(len(parts), 1)
                        self.assertEqual(parts[0][-5], 0x68)
                    self.assert_extracts(parts, len(parts) - 1, FILES, root="out%s%d" % (options[0], len(parts)),
                                         typed=typed_read, answers=answers, env=dict(os.environ, PGPPATH=ring))

    def test_a_disk_that_exists_already_is_not_overwritten_without_k(self):
        self.make_files(FILES)

        def keep_part(output, process):
            resource.prlimit(process.pid, resource.RLIMIT_FSIZE, (1500, resource.RLIM_INFINITY))

        level, output = self.converse(["a", "-M", "arc.qrn", "src/*"], keep_part, first_limit=1500)
        self.assertEqual(level, 4, output)
        self.assertIn("Cannot open archive file", output)
        # -K lets the part on the disk be overwritten.
        os.remove(self.archive_file())
        level, output = self.converse(["a", "-M", "-K", "arc.qrn", "src/*"], keep_part, first_limit=1500)
        self.assertEqual(level, 0, output)

    def test_disks_too_small_for_any_part_are_asked_for_until_input_ends(self):
        self.make_files(FILES)
        level, output, _ = self.write_on_disks(["arc.qrn", "src/*"], [2000, 300], keys=4)
        self.assertEqual(level, 9, output)
        self.assertGreaterEqual(output.count("Archive section too short"), 3)


class Reading(MultipartTestCase):
    def setUp(self):
        super().setUp()
        self.make_files(FILES)
        level, output, self.parts = self.write_on_disks(["arc.qrn", "src/*"], [1000])
        self.assertEqual(level, 0, output)
        self.assertGreaterEqual(len(self.parts), 4)

    def test_extracting_from_each_disk_asks_for_the_last_part_first(self):
        last = len(self.parts) - 1
        for first in range(len(self.parts)):
            with self.subTest(first=first):
                asked = self.assert_extracts(self.parts, first, FILES, root="out%d" % first)
                if first != last:
                    self.assertEqual(asked[0], last)
                self.assertEqual(asked[-(last + 1):], list(range(last + 1)))
        # The sixteen-bit program reads the same disks.
        self.assert_extracts(self.parts, 1, FILES, root="sixteen", program=quirntest.QUIRN16)

    def test_the_prompt_names_the_part_offered(self):
        level, output, _ = self.read_from_disks(["v", "arc.qrn"], self.parts, 1)
        self.assertEqual(level, 0, output)
        self.assertIn("This is part 2 of a multipart archive\n"
                      "Please insert the disk containing the last part of this archive and press a key", output)
        for name in FILES:
            self.assertIn(name, output)

    def test_a_wrong_disk_is_refused_and_asked_for_again(self):
        # Part 3 is offered when part 2 is asked for the first time, the last
        # part when part 1 is.
        last = len(self.parts) - 1
        wrongs = {}

        def choose(number, count):
            if number in (0, 1) and number not in wrongs:
                wrongs[number] = count
                return last if number == 0 else 2
            return number

        level, output, asked = self.read_from_disks(["t", "arc.qrn"], self.parts, last, choose)
        self.assertEqual(level, 0, output)
        self.assertEqual(asked[:4], [0, 0, 1, 1])
        self.assertEqual(output.count("File tested OK"), len(FILES))

    def test_show_and_stored_and_unit_compressed_members(self):
        level, output, _ = self.read_from_disks(["p", "arc.qrn", "three.txt"], self.parts, 0)
        self.assertEqual(level, 0, output)
        self.assertIn(FILES["three.txt"][:200].decode(), output.replace("\r", ""))
        for option, flag in (("-u", 0x10), ("-0", 0)):
            with self.subTest(option=option):
                level, output, parts = self.write_on_disks([option, "arc.qrn", "src/*"], [1200])
                self.assertEqual(level, 0, output)
                self.assertEqual(Tail(parts[-1]).flags & 0x10, flag)
                self.assert_extracts(parts, 1, FILES, root="out" + option)

    def test_changing_commands_leave_the_archive_alone(self):
        last = self.parts[-1]
        self.make_files({"one.txt": b"changed"})
        for args in (["d", "arc.qrn", "one.txt"], ["f", "arc.qrn"], ["r", "arc.qrn", "src/one.txt"],
                     ["u", "arc.qrn", "src/*"], ["a", "arc.qrn", "src/one.txt"],
                     ["x", "-f", "arc.qrn"]):
            with self.subTest(args=args):
                self.offer(last)
                result = self.run_quirn(*args)
                self.assertEqual(result.exit_level, 201, result)
                self.assertIn("Cannot change multipart archive", result.output)
                with open(self.archive_file(), "rb") as f:
                    self.assertEqual(f.read(), last)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "src", "two.bin")))
        # Nor is an archive continued over disks.
        result = self.run_quirn("a", "-M", "arc.qrn", "src/two.bin")
        self.assertEqual(result.exit_level, 201, result)


if __name__ == "__main__":
    quirntest.main()
