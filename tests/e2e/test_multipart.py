"""Multipart archives on simulated disks: the program runs under a file-size
limit that stands for the room on the disk, and at every "Please insert"
prompt the driver exchanges the disk: it takes the part just written away
into a store (writing), or puts the part asked for in place (reading)."""

import os
import random
import re
import resource
import select
import shutil
import stat
import struct
import subprocess
import time
import zlib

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

    def write_volumes(self, args, size, typed=b"", env=None, where="."):
        """Writes arc with -Zvolume=size, no disk asked for (standard input
        ends after typed); returns exit level, output and the volumes, which
        are taken away."""
        process = subprocess.run([quirntest.QUIRN, "a", "-Zvolume=%s" % size, *args], cwd=self.dir, input=typed,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=120)
        folder = os.path.join(self.dir, where)
        parts = []
        for name in volume_names(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                parts.append(f.read())
            os.remove(os.path.join(folder, name))
        return process.returncode, process.stdout.decode("latin-1"), parts

    def put_volumes(self, parts, where="."):
        """Writes the parts as the volumes of arc into the folder where."""
        folder = os.path.join(self.dir, where)
        os.makedirs(folder, exist_ok=True)
        names = ["arc.q%02d" % (number + 1) for number in range(len(parts) - 1)] + ["arc.qrn"]
        for name, part in zip(names, parts):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(part)
        return names

    def remove_volumes(self):
        for name in volume_names(os.listdir(self.dir)):
            os.remove(os.path.join(self.dir, name))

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


SIGNER = b"-LIcarol"
SIGNER_PASSWORD = b"carol password 3\n"
GOOD = "Good signature from: Carol Crypto <carol@example.org>."
BAD = "Warning: Data fails authenticity check!\nBad signature from: Carol Crypto"
# A member stored (with -0) across parts: its bytes are unique in the
# archive, and its CRC-16 can be mended after a change.
CROSSING = noise(150000, 11)


def with_contents(parts, logical):
    """The parts with their contents replaced by logical, of the same
    length."""
    tail = Tail(parts[-1])
    out = []
    at = 0
    for number, part in enumerate(parts):
        if number > tail.parts:
            out.append(part)
            continue
        end = tail.table[number] if number < tail.parts else tail.end
        out.append(part[:4] + logical[at:end] + part[4 + end - at:])
        at = end
    return out


def own_disk_size(contents, sizes):
    """The first of sizes whose parts leave room for the padding behind the
    last contents but not for the part table: the table goes onto a part of
    its own. Each full part keeps size - 11 bytes of the contents."""
    for size in sizes:
        rest, full = contents, 0
        while 4 + rest > size:
            rest -= size - 11
            full += 1
        if full > 0 and 4 + rest + 7 <= size < 4 + rest + 22 + 4 * full:
            return size
    return None


def shimmed(**variables):
    """The environment of a run with the preloaded host shims (a fixed time
    or fixed random bytes) and the variables given."""
    env = dict(os.environ, LD_PRELOAD=os.environ["QUIRN_TEST_HOST_SHIMS"], **variables)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def volume_names(listing):
    """The volumes of arc in a directory listing, in part order: arc.q01,
    arc.q02, ... and the last part arc.qrn."""
    numbered = sorted((int(name[5:]), name) for name in listing if re.fullmatch(r"arc\.q\d{2,}", name))
    return [name for _, name in numbered] + (["arc.qrn"] if "arc.qrn" in listing else [])


class SignedMembers(MultipartTestCase):
    """Members signed with -LI in multipart archives: each signature is
    made as the member's bytes are written and checked as they are read,
    across the part boundaries the member spans."""

    def setUp(self):
        super().setUp()
        self.make_files(dict(FILES, **{"crossing.bin": CROSSING}))
        self.env = dict(os.environ, PGPPATH=os.path.join(KEYS, "all"))

    def spoil_across(self, parts):
        """The parts with a byte of the crossing member changed behind the
        first part boundary it spans, its CRC mended: only its signature
        tells the change."""
        logical, tail = self.contents(parts)
        start = logical.index(CROSSING)
        boundary = next(end for end in tail.table if end > start)
        self.assertLess(boundary + 10, start + len(CROSSING))
        spoiled = bytearray(logical)
        spoiled[boundary + 10] ^= 0x01
        end = start + len(CROSSING)
        spoiled[end:end + 2] = struct.pack(">H", crc16(spoiled[start:end]))
        return with_contents(parts, bytes(spoiled))

    def assert_checked(self, output, bad=0):
        self.assertEqual(output.count("File tested OK\n" + GOOD), len(FILES) + 1 - bad, output)
        self.assertEqual(output.count("File tested OK\n" + BAD), bad, output)

    def test_signed_members_on_disks(self):
        level, output, parts = self.write_on_disks(["-0", SIGNER.decode(), "arc.qrn", "src/*"], [20000],
                                                   typed=SIGNER_PASSWORD, env=self.env)
        self.assertEqual(level, 0, output)
        self.assertGreater(len(parts), 3)
        level, output, _ = self.read_from_disks(["t", "arc.qrn"], parts, len(parts) - 1, env=self.env)
        self.assertEqual(level, 0, output)
        self.assert_checked(output)
        level, output, _ = self.read_from_disks(["t", "arc.qrn"], self.spoil_across(parts), len(parts) - 1,
                                                env=self.env)
        self.assertEqual(level, 1, output)
        self.assert_checked(output, bad=1)
        self.assert_extracts(parts, 0, dict(FILES, **{"crossing.bin": CROSSING}), env=self.env)

    def test_signed_members_in_volumes(self):
        level, output, volumes = self.write_volumes(["-0", SIGNER.decode(), "arc.qrn", "src/*"], "64k",
                                                    typed=SIGNER_PASSWORD, env=self.env)
        self.assertEqual(level, 0, output)
        self.assertGreater(len(volumes), 2)
        for parts, bad in ((volumes, 0), (self.spoil_across(volumes), 1)):
            with self.subTest(bad=bad):
                self.put_volumes(parts)
                result = self.run_quirn("t", "arc", env=self.env)
                self.assertEqual(result.exit_level, bad, result)
                self.assertNotIn("Please insert", result.output)
                self.assert_checked(result.output, bad)


# A member that packs to more than the smallest volume holds: its code
# bytes are read across part boundaries.
MIXED = b"".join(pattern(1500, i) + noise(500, i) for i in range(1, 201))


def signature_packet(data, start):
    """The first signature packet in data from start on: its frame (CTB,
    length, version), its body and its CRC."""
    at = start
    while True:
        at = data.index(b"\xa1", at)
        length = data[at + 1]
        if data[at + 2] == 1 and length > 10:
            packet = data[at:at + length + 4]
            if crc16(packet[:-2]) == struct.unpack(">H", packet[-2:])[0]:
                return at, packet
        at += 1


class PackedSignedMembers(MultipartTestCase):
    """Packed members signed with -LI: the signature covers the stored code
    bytes, which the decoder takes in blocks from the input's buffer. They
    are checked as they arrive, across the parts of disks and volumes and in
    one archive file, plain and encrypted."""

    FILES = dict(FILES, **{"mixed.bin": MIXED, "crossing.bin": CROSSING})

    def setUp(self):
        super().setUp()
        self.make_files(self.FILES)
        keys = os.path.join(self.dir, "keys")
        shutil.copytree(os.path.join(KEYS, "all"), keys)
        self.write("keys/qrnxseed.bin", bytes(range(16)))
        # A fixed time: the packets are the same from run to run.
        self.env = shimmed(PGPPATH=keys, QUIRN_FIXED_TIME="1700000000")

    def write_layout(self, layout, options, typed, files=("src/*",)):
        args = ["-LIcarol", *options, "arc.qrn", *files]
        if layout == "disks":
            level, output, parts = self.write_on_disks(args, [20000], typed=typed, env=self.env)
        elif layout == "volumes":
            level, output, parts = self.write_volumes(args, "64k", typed=typed, env=self.env)
        else:
            result = self.run_quirn("a", *args, stdin=typed, env=self.env)
            level, output = result.exit_level, result.output
            with open(self.archive_file(), "rb") as f:
                parts = [f.read()]
            os.remove(self.archive_file())
        self.assertEqual(level, 0, output)
        self.assertEqual(len(parts) > 2, layout != "single", output)
        return parts

    def read_layout(self, layout, parts, args, typed):
        if layout == "disks":
            # A password for the members is asked for after the first disk.
            answers = [(b"Please enter password", typed)] if "-ci" in args else []
            level, output, asked = self.read_from_disks([*args, "arc.qrn"], parts, len(parts) - 1,
                                                        typed=b"" if answers else typed, answers=answers,
                                                        env=self.env)
            # Each disk once, in order: no member's records send the reader
            # back to the disk before.
            self.assertEqual(asked, sorted(set(asked)), output)
            return level, output
        if layout == "volumes":
            self.put_volumes(parts)
        else:
            self.write("arc.qrn", parts[0])
        result = self.run_quirn(*args, "arc", stdin=typed, env=self.env)
        if layout == "volumes":
            self.assertNotIn("Please insert", result.output)
            self.remove_volumes()
        else:
            os.remove(self.archive_file())
        return result.exit_level, result.output

    def test_packed_members_are_checked_good_in_every_layout(self):
        password = b"packed signed secret\n"
        # The options of adding and those of reading.
        kinds = (((), ()), (("-ca",), ()), (("-ci",), ("-ci",)))
        for layout in ("single", "disks", "volumes"):
            for options, reading in kinds:
                with self.subTest(layout=layout, options=options):
                    typed = password * 2 + SIGNER_PASSWORD if options else SIGNER_PASSWORD
                    parts = self.write_layout(layout, options, typed)
                    typed = password if options else b""
                    level, output = self.read_layout(layout, parts, ["t", "-r", *reading], typed)
                    self.assertEqual(level, 0, output)
                    self.assertEqual(output.count("File tested OK\n" + GOOD), len(self.FILES), output)
                    if layout != "volumes":
                        continue
                    root = "out" + "".join(options)
                    os.makedirs(os.path.join(self.dir, root))
                    level, output = self.read_layout(layout, parts, ["x", "-r", *reading, "-b%s/" % root], typed)
                    self.assertEqual(level, 0, output)
                    self.assertEqual(output.count(GOOD), len(self.FILES), output)
                    for name, data in self.FILES.items():
                        with open(os.path.join(self.dir, root, name), "rb") as f:
                            self.assertEqual(f.read(), data, name)

    def test_a_packed_member_under_another_members_signature_is_bad(self):
        # The packet of the same member signed over other bytes of the same
        # length, as long as its own: the member decodes whole, only its
        # signature tells.
        own_length = len(signature_packet(self.write_layout("single", (), SIGNER_PASSWORD,
                                                            files=("src/mixed.bin",))[0], 4)[1])
        for variant in range(1, 9):
            self.make_files({"mixed.bin": bytes([variant]) + MIXED[1:]}, root="other")
            result = self.run_quirn("a", "-LIcarol", "other.qrn", "other/mixed.bin", stdin=SIGNER_PASSWORD,
                                    env=self.env)
            self.assertEqual(result.exit_level, 0, result)
            with open(self.archive_file("other.qrn"), "rb") as f:
                _, foreign = signature_packet(f.read(), 4)
            os.remove(self.archive_file("other.qrn"))
            if len(foreign) == own_length:
                break
        for layout in ("single", "disks", "volumes"):
            with self.subTest(layout=layout):
                # The packed member first, the first packet behind its data.
                parts = self.write_layout(layout, (), SIGNER_PASSWORD, files=("src/mixed.bin", "src/one.txt"))
                logical = self.contents(parts)[0] if layout != "single" else parts[0][4:]
                at, own = signature_packet(logical, 0)
                self.assertEqual(len(own), len(foreign))
                logical = logical[:at] + foreign + logical[at + len(own):]
                spoiled = with_contents(parts, logical) if layout != "single" else [parts[0][:4] + logical]
                level, output = self.read_layout(layout, spoiled, ["t"], b"")
                self.assertEqual(level, 1, output)
                self.assertIn("File tested OK\n" + BAD, output)
                self.assertIn("File tested OK\n" + GOOD, output)


class RecordsAcrossParts(MultipartTestCase):
    """A member's records behind its data (its signature, the member check
    of -E) read across the boundary of two volumes, wherever it falls in
    them: the check is taken, and a changed check value behind the boundary
    is damage."""

    def setUp(self):
        super().setUp()
        self.make_files({"mixed.bin": MIXED, "one.txt": FILES["one.txt"]})
        self.env = shimmed(PGPPATH=os.path.join(KEYS, "all"), QUIRN_FIXED_TIME="1700000000")

    def one_file(self, args, typed):
        result = self.run_quirn("a", *args, stdin=typed, env=self.env)
        self.assertEqual(result.exit_level, 0, result)
        with open(self.archive_file(), "rb") as f:
            whole = f.read()
        os.remove(self.archive_file())
        return whole

    def test_the_member_check_and_the_signature_are_read_across_a_boundary(self):
        check = struct.pack(">I", zlib.crc32(MIXED))
        for options, typed in ((["-e"], b""), (["-e", "-LIcarol"], SIGNER_PASSWORD)):
            args = [*options, "arc.qrn", "src/mixed.bin", "src/one.txt"]
            whole = self.one_file(args, typed)
            logical = whole[4:-5]
            value = logical.index(check)
            # Boundaries inside the records: the tag of the signature, its
            # packet, the tag of the check, its value.
            boundaries = [value - 3, value + 2]
            if typed:
                packet = signature_packet(logical, 0)[0]
                boundaries += [packet - 2, packet + 5]
            for boundary in boundaries:
                with self.subTest(options=options, boundary=boundary - value):
                    level, output, volumes = self.write_volumes(args, str(boundary + 11), typed=typed, env=self.env)
                    self.assertEqual(level, 0, output)
                    contents, tail = self.contents(volumes)
                    self.assertEqual(tail.table[0], boundary)
                    self.assertEqual(contents, logical)
                    self.put_volumes(volumes)
                    result = self.run_quirn("t", "arc", env=self.env)
                    self.assertEqual(result.exit_level, 0, result)
                    self.assertEqual(result.output.count("File tested OK"), 2, result)
                    self.assertEqual(result.output.count(GOOD), 2 if typed else 0, result)
                    spoiled = bytearray(contents)
                    spoiled[value + 3] ^= 0x01
                    self.put_volumes(with_contents(volumes, bytes(spoiled)))
                    result = self.run_quirn("t", "arc", env=self.env)
                    self.assertEqual(result.exit_level, 1, result)
                    self.assertIn("Warning: File may be corrupt", result.output)
                    self.assertEqual(result.output.count("File tested OK"), 1, result)
                    self.remove_volumes()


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
            # Members with records behind their data: the reader goes back
            # from the records within the deciphered buffer, its position
            # counted across the parts.
            (["-ca", "-e"], password * 2, password, (), keys),
            (["-c", "-a"], password * 2, password, (), keys),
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
                    self.assert_extracts(parts, len(parts) - 1, FILES, root="out%s%d" % ("".join(options), len(parts)),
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


# A tree over several volumes of the smallest size.
VOLUME_TREE = dict(TREE, **{
    "sub/big.bin": noise(150000, 5),
    "sub/deeper/text.txt": pattern(90000, 4),
    "other/middle.bin": noise(40000, 6),
})


class Volumes(MultipartTestCase):
    """-Zvolume=SIZE: the parts of a multipart archive as files of at most
    SIZE bytes beside each other, written without a question, read back
    from the last one, each part asked for as a disk only when it is not
    there."""

    def setUp(self):
        super().setUp()
        self.make_files(VOLUME_TREE)
        self.args = ["-r", "-d", "arc.qrn", "src/*"]

    def assert_tree(self, root):
        for name, data in VOLUME_TREE.items():
            with open(os.path.join(self.dir, root, "src", name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def extract_without_input(self, archive="arc", root="out", extra=()):
        os.makedirs(os.path.join(self.dir, root), exist_ok=True)
        result = self.run_quirn("x", "-r", "-d", *extra, "-b%s/" % root, archive)
        self.assertEqual(result.exit_level, 0, result)
        self.assertNotIn("Please insert", result.output)
        self.assert_tree(root)

    def test_volumes_are_the_parts_of_disks_of_their_size(self):
        level, output, whole = self.write_volumes(self.args, "1G")
        self.assertEqual((level, len(whole)), (0, 1), output)
        # The largest volume, as large as the largest archive.
        for size in ("4G", "4294967296"):
            self.assertEqual(self.write_volumes(self.args, size)[::2], (0, whole))
        own = own_disk_size(len(whole[0]) - 9, range(65536, 140000))
        self.assertIsNotNone(own)
        for size in ("64k", own, "100000", "1M"):
            with self.subTest(size=size):
                level, output, volumes = self.write_volumes(self.args, size)
                self.assertEqual(level, 0, output)
                self.assertNotIn("Please insert", output)
                bytes_size = 65536 if size == "64k" else 1 << 20 if size == "1M" else int(size)
                level, output, disks = self.write_on_disks(self.args, [bytes_size])
                self.assertEqual(level, 0, output)
                self.assertEqual(volumes, disks)
                for volume in volumes:
                    self.assertLessEqual(len(volume), bytes_size)
                if size == "1M":
                    self.assertEqual(volumes, whole)
                    continue
                logical, tail = self.contents(volumes)
                self.assertEqual(logical, whole[0][4:-5])
                self.assertEqual(tail.separate, size == own)
                self.assertGreater(len(volumes), 2)
                self.put_volumes(volumes)
                self.extract_without_input(root="out%s" % size)
                self.remove_volumes()

    def test_reading_finds_the_volumes_beside_the_archive(self):
        level, output, volumes = self.write_volumes(self.args, "64k")
        self.assertEqual(level, 0, output)
        self.put_volumes(volumes)
        # Another volume set and other archives beside it change nothing,
        # with -M or without: the archive named is the one read.
        self.make_files({"a.txt": pattern(70000, 8), "b.bin": noise(70000, 9)}, root="more")
        result = self.run_quirn("a", "-Zvolume=64k", "another", "more/*")
        self.assertEqual(result.exit_level, 0, result)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "another.q01")))
        for name in ("aaa", "bbb", "ccc", "zzz"):
            self.assertEqual(self.run_quirn("a", name, "more/a.txt").exit_level, 0)
        self.extract_without_input()
        self.extract_without_input(root="out-m", extra=["-m"])
        # The sixteen-bit program reads them too.
        for args, program in ((["t", "-r", "arc"], None), (["v", "-r", "arc"], None), (["t", "-r", "-m", "arc"], None),
                              (["t", "-r", "arc"], quirntest.QUIRN16)):
            with self.subTest(args=args, program=program):
                result = self.run_quirn(*args, program=program)
                self.assertEqual(result.exit_level, 0, result)
                self.assertNotIn("Please insert", result.output)
        shown = self.run_quirn("p", "-r", "arc", "top.txt", stdin=b"k")
        self.assertEqual(shown.exit_level, 0, shown)
        self.assertIn(TREE["top.txt"][:100].decode(), shown.output)
        # A copy elsewhere with its second volume missing: that part alone
        # is asked for, and put beside the others at the prompt.
        names = self.put_volumes(volumes, "copy")
        missing = os.path.join(self.dir, "copy", names[1])
        os.remove(missing)
        prompts = []

        def supply(output, process):
            prompts.append(output[output.rfind(b"Please insert"):].decode("latin-1"))
            with open(missing, "wb") as f:
                f.write(volumes[1])

        os.makedirs(os.path.join(self.dir, "out-copy"))
        level, output = self.converse(["x", "-r", "-d", "-bout-copy/", "copy/arc"], supply)
        self.assertEqual(level, 0, output)
        self.assertEqual(len(prompts), 1, output)
        self.assertIn("disk containing part 2 of this archive", prompts[0])
        self.assert_tree("out-copy")
        # With no input, the missing part stops the run.
        os.remove(missing)
        result = self.run_quirn("t", "-r", "copy/arc")
        self.assertEqual(result.exit_level, 9, result)

    def test_every_option_writes_the_parts_of_disks(self):
        # Fixed random bytes and a fixed time: two runs write the same
        # bytes, encrypted and signed alike.
        keys = os.path.join(self.dir, "keys")
        shutil.copytree(os.path.join(KEYS, "all"), keys)
        env = shimmed(QUIRN_FIXED_RANDOM="1", QUIRN_FIXED_TIME="1700000000", PGPPATH=keys)
        password = b"volume password\n"
        # The options, what is typed when writing, the options and what is
        # typed when reading.
        cases = [
            (["-u"], b"", [], b""),
            (["-a", "-e"], b"", [], b""),
            (["-c"], password * 2, [], password),
            (["-ci"], password * 2, ["-ci"], password),
            (["-LIcarol"], SIGNER_PASSWORD, [], b""),
            (["-LIcarol", "-ca", "-u"], password * 2 + SIGNER_PASSWORD, [], password),
            (["-cpabob"], b"", [], b""),
            (["-cpbob", "-LIcarol"], SIGNER_PASSWORD, ["-ci"], b""),
        ]
        seed = os.path.join(keys, "qrnxseed.bin")
        for options, typed, read_options, typed_read in cases:
            with self.subTest(options=options):
                args = [*options, *self.args]
                # Each run draws its random numbers from the same seed file.
                self.write(seed, bytes(range(16)))
                level, output, volumes = self.write_volumes(args, "64k", typed=typed, env=env)
                self.assertEqual(level, 0, output)
                self.write(seed, bytes(range(16)))
                level, output, disks = self.write_on_disks(args, [65536], typed=typed, env=env)
                self.assertEqual(level, 0, output)
                self.assertEqual(volumes, disks)
                self.put_volumes(volumes)
                root = "out" + "".join(options)
                os.makedirs(os.path.join(self.dir, root))
                result = self.run_quirn("x", "-r", "-d", *read_options, "-b%s/" % root, "arc", stdin=typed_read,
                                        env=env)
                self.assertEqual(result.exit_level, 0, result)
                self.assert_tree(root)
                if "-LIcarol" in options:
                    self.assertEqual(result.output.count(GOOD), len(VOLUME_TREE), result)
                self.remove_volumes()

    def test_every_kind_of_file_comes_back_from_volumes(self):
        src = os.path.join(self.dir, "src")
        os.symlink("sub/big.bin", os.path.join(src, "to-big"))
        os.symlink("nowhere/at/all", os.path.join(src, "dangling"))
        os.mkfifo(os.path.join(src, "fifo"))
        os.link(os.path.join(src, "sub", "big.bin"), os.path.join(src, "big-too"))
        level, output, volumes = self.write_volumes(["-a", *self.args], "64k")
        self.assertEqual(level, 0, output)
        self.assertGreater(len(volumes), 2)
        self.put_volumes(volumes)
        self.extract_without_input(extra=["-a"])
        out = os.path.join(self.dir, "out", "src")
        self.assertEqual(os.readlink(os.path.join(out, "to-big")), "sub/big.bin")
        self.assertEqual(os.readlink(os.path.join(out, "dangling")), "nowhere/at/all")
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(out, "fifo")).st_mode))
        self.assertTrue(os.path.samefile(os.path.join(out, "big-too"), os.path.join(out, "sub", "big.bin")))

    def test_a_link_where_a_volume_goes_is_replaced_never_written_through(self):
        victim = self.write("victim.txt", b"not the archive's")
        for name in ("arc.q01", "arc.q02"):
            with self.subTest(name=name):
                os.symlink("victim.txt", os.path.join(self.dir, name))
                result = self.run_quirn("a", "-Zvolume=64k", *self.args)
                self.assertEqual(result.exit_level, 4, result)
                self.assertIn("Cannot open archive file %s" % name, result.output)
                self.assertTrue(os.path.islink(os.path.join(self.dir, name)))
                self.assertEqual(volume_names(os.listdir(self.dir)), [name])
                result = self.run_quirn("a", "-Zvolume=64k", "-k", *self.args)
                self.assertEqual(result.exit_level, 0, result)
                self.assertFalse(os.path.islink(os.path.join(self.dir, name)))
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"not the archive's")
                self.extract_without_input(root="out" + name)
                self.remove_volumes()

    def test_large_members_are_packed_alike_on_one_thread_or_two(self):
        # Members of megabytes: a worker with a thread to spare packs each on
        # two; a multipart archive packs the one that does not compress
        # whole, never stopping at its length to store it.
        large = {"text.txt": pattern(3 << 20, 6), "random.bin": random.Random(9).randbytes(2 << 20)}
        self.make_files(large, root="large")
        args = ["-r", "-d", "arc.qrn", "large/*"]
        written = []
        for threads in ([], ["-Zthreads=1"]):
            level, output, volumes = self.write_volumes([*threads, *args], "1M")
            self.assertEqual(level, 0, output)
            written.append(volumes)
        level, output, disks = self.write_on_disks(args, [1 << 20])
        self.assertEqual(level, 0, output)
        self.assertEqual(written[0], written[1])
        self.assertEqual(written[0], disks)
        logical, _ = self.contents(disks)
        self.assertGreater(len(logical), len(large["random.bin"]) + 2)
        self.put_volumes(disks)
        os.makedirs(os.path.join(self.dir, "big-out"))
        result = self.run_quirn("x", "-r", "-d", "-bbig-out/", "arc")
        self.assertEqual(result.exit_level, 0, result)
        for name, data in large.items():
            with open(os.path.join(self.dir, "big-out", "large", name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_a_size_out_of_range_or_a_change_is_refused_before_anything_is_written(self):
        for size in ("65535", "63k", "0", "", "64q", "k", "5G", "4294967297", "99999999999999999999"):
            with self.subTest(size=size):
                result = self.run_quirn("a", "-Zvolume=" + size, *self.args)
                self.assertEqual(result.exit_level, 108, result)
                self.assertIn("Bad volume size '%s'" % size, result.output)
                self.assertEqual(volume_names(os.listdir(self.dir)), [])
        for args, level, message in ((["d", "-Zvolume=64k", "arc"], 201, "Cannot change multipart archive"),
                                     (["u", "-Zvolume=64k", "arc", "src/*"], 201, "Cannot change multipart archive"),
                                     (["a", "-Zvolume=64k", "-Lcarol", *self.args], 204,
                                      "Cannot sign multipart archive")):
            with self.subTest(args=args):
                result = self.run_quirn(*args)
                self.assertEqual(result.exit_level, level, result)
                self.assertIn(message, result.output)
                self.assertEqual(volume_names(os.listdir(self.dir)), [])
        # A first volume there already: refused unless -K replaces it.
        self.write("arc.q01", b"not ours")
        result = self.run_quirn("a", "-Zvolume=64k", *self.args)
        self.assertEqual(result.exit_level, 4, result)
        self.assertIn("Cannot open archive file arc.q01", result.output)
        self.assertEqual(volume_names(os.listdir(self.dir)), ["arc.q01"])
        result = self.run_quirn("a", "-Zvolume=64k", "-k", *self.args)
        self.assertEqual(result.exit_level, 0, result)
        self.extract_without_input()

    def test_a_run_cut_short_leaves_no_volumes(self):
        # A later volume there already ends the run when it is reached: the
        # volumes written go, the one found stays.
        self.write("arc.q02", b"not ours")
        result = self.run_quirn("a", "-Zvolume=64k", *self.args)
        self.assertEqual(result.exit_level, 4, result)
        self.assertIn("Cannot open archive file arc.q02", result.output)
        self.assertEqual(volume_names(os.listdir(self.dir)), ["arc.q02"])
        os.remove(os.path.join(self.dir, "arc.q02"))
        # A file system that fills before a volume does: no further volume
        # can help, the run ends with "Out of disk space".

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))

        completed = subprocess.run([quirntest.QUIRN, "a", "-Zvolume=200k", *self.args], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   preexec_fn=limit, timeout=60)
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertIn(b"Out of disk space", completed.stdout)
        self.assertEqual(volume_names(os.listdir(self.dir)), [])


if __name__ == "__main__":
    quirntest.main()
