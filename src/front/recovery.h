// What a failed run leaves half done, undone through the objects that own
// it: key material wiped, an archive that members were being added to put
// back as it was, the archive closed and the temporary files deleted.
#pragma once

#include "arcdir/archivestate.h"
#include "arcdir/arcdirio.h"
#include "crypt/crypt.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/entry.h"
#include "system/error.h"

namespace quirn {

class Recovery {
public:
    Recovery(ArchiveState &archive, DirStream &dirData, DirIO &dirIO, Security &security, Destination &destination,
             Console &console)
        : archive_(archive), dirData_(dirData), dirIO_(dirIO), security_(security), destination_(destination),
          console_(console)
    {
    }

    // Closes the archive (keeping it) and closes and deletes the open
    // temporary files, in that order; an extraction's destination is let
    // go last.
    void closeFiles();

    // Shows the message of exit, undoes what the run left half done after
    // exit was thrown, and returns the exit level. Interrupts are held back meanwhile; a fatal condition
    // met while recovering is a panic (exit level 1).
    int recover(const ProgramExit &exit);

private:
    void undo(const ProgramExit &exit);
    void closeDirDataFile();

    ArchiveState &archive_;
    DirStream &dirData_;
    DirIO &dirIO_;
    Security &security_;
    Destination &destination_;
    Console &console_;
};

}  // namespace quirn
