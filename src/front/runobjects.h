// Everything a run works with, each object made once and given the others
// it needs. The program makes one per run; the tests and the fuzz harnesses
// make a fresh one where they need a clean run.
#pragma once

#include <functional>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "arcdir/archivestate.h"
#include "arcdir/disks.h"
#include "archive/archive.h"
#include "archive/ea.h"
#include "archive/kinds.h"
#include "archive/display.h"
#include "archive/packpool.h"
#include "archive/paths.h"
#include "archive/viewfile.h"
#include "compress/compressor.h"
#include "crypt/crypt.h"
#include "front/recovery.h"
#include "io/console.h"
#include "io/fastio.h"
#include "select/frontend.h"
#include "select/script.h"
#include "system/ea.h"
#include "system/entry.h"
#include "system/options.h"
#include "system/posix.h"

namespace quirn {

struct RunObjects {
    // Questions, name lines and the viewer use the console's width; progress
    // marks are drawn only on a terminal; the viewer pauses after each
    // screenful only when someone is at the console to press a key.
    RunObjects()
    {
        console.setWidth(screen.width);
        console.setProgress(isTerminalOutput());
        streams.out.setViewer(&viewer);
        // The archive's streams run encrypted stretches through the run's
        // cipher, keyed from their security packets.
        streams.in.setCipher(&security.cipher());
        streams.in.setEncryption(&security);
        streams.out.setCipher(&security.cipher());
        streams.out.setEncryption(&security);
        streams.in.setDisks(&disks);
        streams.out.setDisks(&disks);
    }
    RunObjects(const RunObjects &) = delete;
    RunObjects &operator=(const RunObjects &) = delete;

    // The state of the next archive of the run: the archive record with
    // what the options say of it, the directory tree and its pending
    // directory data.
    void resetForArchive()
    {
        archive.resetForArchive(options);
        dirIO.reset();
    }

    ScreenSize screen = getScreenSize();
    // Set while the command line is read; every object below holds them
    // read-only.
    Options options;
    ArchiveState archive;
    // The archive's streams, and the stream a file being added is read
    // through; all share the one check register.
    Streams streams;
    InStream fileIn{streams.crc};
    Console console{options};
    ConsoleText consoleText{console};
    TextViewer viewer{consoleText, screen.width, screen.height,
                      isConsole() ? std::function<void()>([this] { console.waitForKey(); }) : std::function<void()>()};
    Security security{options, console};
    ArcDir tree{options, streams.in};
    DirIO dirIO{tree, options, archive, streams.in, streams.out, streams.dir, streams.crc, console};
    // The disks of a multipart archive, for the archive's streams.
    Disks disks{options, archive, tree, console};
    HostEAs hostEAs;
    EaRecords ea{hostEAs, streams.in, streams.out, streams.dir, streams.crc, dirIO};
    KindRecords kinds{options, archive, ea, streams.in, streams.out, streams.dir, dirIO, console};
    // The destination tree of an extraction, reached through handles.
    Destination destination;
    Paths paths{options, archive, tree, dirIO, streams.in, kinds, destination, console};
    Compressor compressor;
    Archiver archiver{options, archive,
                      Archiver::Parts{tree, dirIO, paths, ea, kinds, destination, compressor, streams.in, streams.out,
                                      streams.crc, console}};
    // The workers that pack the members of a pass side by side.
    PackPool packPool{options, archive, tree, archiver, fileIn, console};
    Lister lister{options, archive, tree, streams.in, streams.out, console, archiver};
    DataFileList dataFiles{options, archive, console};
    ArchiveRun archiveRun{options, archive,
                          ArchiveRun::Parts{tree, dirIO, paths, hostEAs, ea, kinds, archiver, lister, streams.in,
                                            streams.out, streams.dir, fileIn, console, dataFiles, packPool}};
    Recovery recovery{archive, streams.dir, dirIO, security, destination, console};
};

}  // namespace quirn
