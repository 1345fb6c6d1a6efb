#include "system/qrnxtext.h"

#include <cstdio>

#include "system/error.h"

namespace quirn {

const ErrorInfo err00InternalError = {1, "Internal error"};
const ErrorInfo err01OutOfMemory = {2, "Out of memory"};
const ErrorInfo err02OutOfDiskSpace = {3, "Out of disk space"};
const ErrorInfo err03CannotOpenArchive = {4, "Cannot open archive file %s"};
const ErrorInfo err04CannotOpenTempFile = {5, "Cannot open temp file"};
const ErrorInfo err05PathNotFound = {6, "Path %s not found"};
const ErrorInfo err06CannotAccessBaseDirectory = {7, "Cannot access base directory"};
const ErrorInfo err07CannotCreateDirectory = {8, "Cannot create directory %s"};
const ErrorInfo err08StoppedAtUserRequest = {9, "Stopped at user request"};
const ErrorInfo err09FileError = {10, "File error"};
const ErrorInfo err10ArchiveDirectoryCorrupted = {11, "Archive directory corrupted"};
const ErrorInfo err11PathTooLong = {100, "Path %s too long"};
const ErrorInfo err12PathStartTooLong = {100, "Path %s... too long"};
const ErrorInfo err13JoinedPathTooLong = {100, "Path %s%s too long"};
const ErrorInfo err14JoinedPathStartTooLong = {100, "Path %s%s... too long"};
const ErrorInfo err15PathInDirectoryTooLong = {100, "Path %s/%s too long"};
const ErrorInfo err16CannotOverrideBasePath = {101, "Cannot override base path"};
const ErrorInfo err17TooManyNestingLevels = {102, "Too many levels of directory nesting"};
const ErrorInfo err18ScriptFileErrors = {103, "%s%d errors detected in script file"};
const ErrorInfo err19NotAnArchive = {104, "Not an QUIRN archive"};
const ErrorInfo err20NoMatchingFilesOnDisk = {106, "No matching files on disk"};
const ErrorInfo err21NoMatchingFilesInArchive = {106, "No matching files in archive"};
const ErrorInfo err22NoMatchingArchives = {106, "No matching archives found"};
const ErrorInfo err23BadKeyFile = {105, "Bad keyfile"};
const ErrorInfo err24UnknownCommand = {107, "Unknown command '%s'"};
#ifndef QUIRN16
const ErrorInfo err25UnknownDirectoryOption = {108, "Unknown directory option '%c'"};
#endif
const ErrorInfo err26UnknownOverwriteOption = {108, "Unknown overwrite option '%c'"};
const ErrorInfo err27UnknownViewOption = {108, "Unknown view option '%c'"};
const ErrorInfo err28UnknownOption = {108, "Unknown option '%c'"};
const ErrorInfo err29MissingUserId = {200, "Missing userID for encryption/authentication"};
const ErrorInfo err30NoSecretKeyForUser = {200, "Cannot find secret key for userID '%s'"};
const ErrorInfo err31NoSecretKeyToDecrypt = {200, "Cannot find secret key - cannot decrypt data"};
const ErrorInfo err32NoPublicKeyForUser = {200, "Cannot find public key for userID '%s'"};
const ErrorInfo err33CannotReadRandomSeed = {200, "Cannot read random seed file"};
const ErrorInfo err34PasswordsDiffer = {200, "Passwords not the same"};
const ErrorInfo err35CannotChangeDeletedArchive = {201, "Cannot change deleted archive"};
const ErrorInfo err36CannotChangeMultipartArchive = {201, "Cannot change multipart archive"};
const ErrorInfo err37CannotChangeEncryptedArchive = {201, "Cannot change encrypted archive"};
const ErrorInfo err38CannotChangeUnencryptedArchive = {201, "Cannot change unencrypted archive"};
const ErrorInfo err39CannotChangeUnitCompressedArchive = {201, "Cannot change unit-compressed archive"};
#ifndef QUIRN16
const ErrorInfo err40LongArgumentsUnsupported = {202, "Long argument format not supported in this version"};
#endif
const ErrorInfo err41BadWildcardFormat = {203, "Bad wildcard format in %s"};
const ErrorInfo err42WildcardTooComplex = {203, "Wildcard expression too complex"};
const ErrorInfo err43WildcardInExternalPath = {203, "Cannot use wildcards in external pathname %s"};
const ErrorInfo err44ConventionalAndPublicKey = {204, "Cannot use both conventional and public-key encryption"};
const ErrorInfo err45CannotProcessEncryptedArchive = {205, "Cannot process encrypted archive"};
const ErrorInfo err46PublicKeyTooLarge = {200, "Public key for userID '%s' is too large for encryption"};
const ErrorInfo err47CannotSignMultipart = {204, "Cannot sign multipart archive"};
const ErrorInfo err48SecretKeyTooLarge = {200, "Secret key for userID '%s' is too large for signing"};
const ErrorInfo err49ArchiveInUse = {12, "Archive %s is in use by another run"};
const ErrorInfo err50TooManyOpenFiles = {10, "Too many open files"};
const ErrorInfo err51TooManyFiles = {13, "Too many files for one archive (the format holds 65,535)"};
const ErrorInfo err52TooManyDirectories = {13, "Too many directories for one archive (the format holds 65,535)"};
const ErrorInfo err53ArchivePast4GiB = {13, "Archive would grow past 4 GiB, the format's limit"};
const ErrorInfo err54TooManyParts = {13, "Too many parts for one archive (at most %d)"};
const ErrorInfo err55BadVolumeSize = {108, "Bad volume size '%s' (64k to 4G)"};

const char warn00TruncatedPadding[] = "Warning: Truncated %u bytes of EOF padding\n";
const char warn01ContinueQuestion[] = "Warning: %s. Continue [y/n] ";
const char warn02FileMayBeCorrupt[] = "\nWarning: File may be corrupt";
const char warn03NoPublicKeyForCheck[] = "Warning: Cannot find public key - cannot perform authentication check\n";
const char warn04AuthenticationDataCorrupted[] = "Warning: Authentication data corrupted - cannot perform authentication check\n";
const char warn05SectionTooShort[] = "\nWarning: Archive section too short, skipping...";
const char warn06UnknownScriptCommand[] = "Warning: Unknown script command '%s'\n";
const char warn07CannotOpenDataFile[] = "Warning: Cannot open data file %s - skipping\n";
const char warn08CannotOpenScriptFile[] = "Warning: Cannot open script file %s - skipping\n";
const char warn09DirectoryConflictsWithFile[] = "Warning: Directory %s conflicts with\n\t existing file - skipping\n";
const char warn10ThroughSymbolicLink[] = "Warning: %s leads through a symbolic link - skipping\n";
const char warn11FileTooLarge[] = "Warning: %s is too large for the archive format (4 GiB)\n";
const char warn12TimeClamped[] = "Warning: the time of %s lies outside 1970 to 2106 and was clamped\n";
const char warn13DirectoryLoop[] = "Warning: directory loop at %s, skipped\n";
const char warn14CannotMake[] = "Warning: Cannot make %s - skipping\n";
const char warn15AttributesRefused[] = "Warning: The file system refuses extended attributes of %s; they are dropped\n";
const char mesg00VerifyMultipartAuthenticity[] = "Verify multipart archive authenticity";
const char mesg01ArchiveFailsAuthenticity[] = "Archive fails authenticity check";
const char mesg02VerifyingAuthenticity[] = "Verifying archive authenticity - please wait\n";
const char mesg03AuthenticationDestroyed[] = "Authentication information will be destroyed";
const char mesg04ArchiveDirectoryCorrupted[] = "Archive directory corrupted";
const char mesg05DirectoryCorruptedPassword[] = "Archive directory corrupted, probably due to\n\t incorrect password";
const char mesg06ProcessingDirectory[] = "Processing archive directory...";
const char mesg07YesNo[] = "%s [y/n] ";
const char mesg08YesNoAll[] = "%s %s [y/n/a] ";
const char mesg09Skipping[] = "Skipping %s\n";
const char mesg10DataEncrypted[] = "Data is encrypted";
const char mesg11CannotProcessEncryption[] = "Cannot process encryption information";
const char mesg12CannotOpenDataFile[] = "Cannot open data file";
const char mesg13Extracting[] = "Extracting";
const char mesg14NameAs[] = " %s as";
const char mesg15AsName[] = " as %s";
const char mesg16UnknownMethod[] = "Unknown archiving method";
const char mesg17SkippingName[] = " - skipping %s";
const char mesg18WontOverwrite[] = "Won't overwrite existing file %s\n";
const char mesg19EnterNewName[] = "%s already exists: Enter new filename ";
const char mesg20PathStartTooLong[] = "Path %s... too long\n";
const char mesg21AlreadyExistsOverwrite[] = "already exists - overwrite";
const char mesg22Extract[] = "Extract";
const char mesg23Display[] = "Display";
const char mesg24Test[] = "Test";
const char mesg25TestedOk[] = "\n\tFile tested OK";
const char mesg26HitAKey[] = "\nHit a key...";
const char mesg27Adding[] = "Adding";
const char mesg28Error[] = "\nError: ";
const char mesg29Panic[] = "Panic: Error during error recovery";
const char mesg30CreatingDirectory[] = "Creating directory %s";
const char mesg31ProcessingScript[] = "\nProcessing script file %s\n";
const char mesg32ScriptPathTooLong[] = "Path %s... too long in line %d\n";
const char mesg33ScriptBadCharacter[] = "^ Bad character in filename in line %d\n";
const char mesg34MaximumLevel[] = "Maximum level of ";
const char mesg35AddingDirectory[] = "Adding directory %s\n";
const char mesg36CheckingDirectory[] = "Checking directory %s\n";
const char mesg37LeavingDirectory[] = "Leaving directory %s\n";
const char mesg38AlreadyInArchive[] = "File %s already in archive - skipping\n";
const char mesg39Add[] = "Add";
const char mesg40Delete[] = "Delete";
const char mesg41Deleting[] = "Deleting %s from archive\n";
const char mesg42Freshen[] = "Freshen";
const char mesg43Replace[] = "Replace";
const char mesg44ArchiveIs[] = "\nArchive is '%s'\n\n";
const char mesg45ArchiveUpToDate[] = "Archive is uptodate";
const char mesg46Done[] = "\nDone";
const char mesg47Directory[] = "\nDirectory: ";
const char mesg48Created[] = "\n\tCreated %02d/%02d/%02d, %02d:%02d:%02d\n";
const char mesg49File[] = "file";
const char mesg50Files[] = "files";
const char mesg51PasswordLength[] = "\rPassword must be between 8 and 80 characters long";
const char mesg52EnterPassword[] = "Please enter password (8..80 characters): ";
const char mesg53EnterSecondaryPassword[] = "Please enter secondary password (8..80 characters): ";
const char mesg54ReenterPassword[] = "Reenter password to confirm: ";
const char mesg55SecretKeyPassword[] = "Please enter password for secret key (8..80 characters): ";
const char mesg56PasswordIncorrect[] = "Password is incorrect.";
const char mesg57BadSignature[] = "Warning: Data fails authenticity check!\nBad";
const char mesg58Good[] = "Good";
const char mesg59SignatureFrom[] = " signature from: %s.\n\tSignature made on %02d/%02d/%02d, %02d:%02d:%02d\n";
const char journalRestored[] = "Archive %s put back as it was before an addition that was cut short\n";
const char changeKept[] = "The interrupt came after archive %s was changed: the change is kept\n";
const char mesg60OneMoment[] = " - One moment...";
const char mesg61PartOfMultipart[] = "This is part %u of a multipart archive\n";
const char mesg62PleaseInsert[] = "Please insert the ";
const char mesg63NextDisk[] = "next disk";
const char mesg64PreviousDisk[] = "previous disk";
const char mesg65DiskContaining[] = "disk containing ";
const char mesg66PartNumber[] = "part %u";
const char mesg67LastPart[] = "the last part";
const char mesg68OfThisArchive[] = " of this archive";
const char mesg69PressAKey[] = " and press a key";
const char mesg70Continuing[] = "Continuing... ";
const char mesg71PassingOverSocket[] = "Passing over socket %s\n";

void showTitle()
{
    std::puts("QUIRN - The multi-system archiver Version 0.78a0.  Release date: 1 Sept 1992");
    std::puts("For Amiga, Archimedes, Atari, Macintosh, MSDOS, OS/2, and UNIX");
    std::puts("Linux edition: archives are read and written byte for byte as on every other system");
}

static const char *const HELP_TEXT[] = {
    "\nUsage: QUIRN command [options] archive [data files...][@scriptfiles... ]",
    "\nValid QUIRN commands are:",
    " A - Add files          X - Extract files       V - Directory of files",
    " P - View files         D - Delete files        F - Freshen files in archive",
    " R - Replace files      U - Update files        T - Test archive integrity",
    "\nValid QUIRN options are:",
    " -K - Overwrite existing archive       -T - Touch files on extraction",
    " -R - Recurse through subdirectories   -D - Store directories recursed into",
    " -S - Stealth mode                     -A - Store/restore file attributes",
    " -I - Interactive mode                 -L - Add authentication information",
    " -W - Add archive comment              -E - Add error recovery information",
    " -U - Unit compression mode            -C<*> - Encryption opts: see QUIRN.DOC",
    " -B<path>  - Specify base path         -D<*> - Directory options: see QUIRN.DOC",
    " -V<F,D,S> - View opt(Files,Dirs,Sort) -Z<*> - Sys-specific opts: see QUIRN.DOC",
    " -M - Multipart archive on disks       -Zvolume=<size>[k,M,G] - as volumes",
    " -O<N,A,S,P>       - Overwrite options (None, All, Smart, Prompt)",
    " -X<R,Xxx,L,E,P,A> - Xlate opts (smart, CR, Hex lit, LF, EBCDIC, Prime, ASCII)",
    "\n\"archive\" is the QUIRN archive, with a default extension of .QRN",
    "\"data files\" are the files to archive, defaulting to all files if none are",
    "             given.  Wildcards *, ?, [], ^/!, \\ can be used.",
};

void showHelp()
{
    for (const char *line : HELP_TEXT)
        std::puts(line);
    exitProgram(0);
}

}  // namespace quirn
