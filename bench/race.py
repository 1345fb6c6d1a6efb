#!/usr/bin/env python3
"""Two runs raced on one archive, round after round, with a random delay
between their starts (the driver of tests/e2e/racing.py): prints how many
rounds overlapped, the exit levels, and the faults found (a change lost, a
moved data file in neither place, an archive that no longer extracts).

    bench/race.py build/quirn [rounds] [seed]
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import racing  # noqa: E402


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    quirn = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with tempfile.TemporaryDirectory(prefix="quirn-race-") as workdir:
        race = racing.Race(quirn, workdir, seed)
        started = time.monotonic()
        faulty = [problem for problem in (race.round() for _ in range(rounds)) if problem]
        took = time.monotonic() - started
    print("%s: %d rounds (%d runs) in %.1f s, %d with both runs at once" %
          (quirn, race.rounds, 2 * race.rounds, took, race.overlapped))
    print("exit levels: %s" % ", ".join("%d x%d" % item for item in sorted(race.exit_levels.items())))
    print("faulty rounds: %d (changes lost %d, moved files in neither place %d, archives that do not extract %d)" %
          (len(faulty), race.lost_changes, race.lost_files, race.damaged))
    for problem in faulty[:10]:
        print("  " + problem)


if __name__ == "__main__":
    main()
