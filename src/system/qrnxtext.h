// The program's texts: title, help, and the message tables every module
// prints from. Each entry is named by its number and what it says
// (err08StoppedAtUserRequest, warn01ContinueQuestion, mesg46Done). The
// tables are constants here so that the compiler checks every printf of a
// message, and every error() of an entry, against its arguments.
#pragma once

#include <span>

namespace quirn {

// One entry of the error table: the exit level and the message format.
struct ErrorInfo {
    // Linux passes on only the low 8 bits of an exit status, so a level has to stay below 256: 300
    // would arrive as 44. Several entries may share one level, so it names a class of failure
    // rather than one entry.
    int exitLevel;
    // A printf format without the leading "Error: " and without a final newline. The conversions
    // in it fix the number, order and types of the arguments that must come with the entry.
    const char *message;
};

// Error table. The 16-bit deliverable leaves out the entries that no code
// raises (err25UnknownDirectoryOption, err40LongArgumentsUnsupported);
// their exit levels stay reserved. err00InternalError is a fault of the
// program itself.
inline constexpr ErrorInfo err00InternalError = {1, "Internal error"};
// hostLimit returns a pointer to an entry such as this one. Being inline, the constant is a single
// object in the whole program, so its address is the same in every source file.
inline constexpr ErrorInfo err01OutOfMemory = {2, "Out of memory"};
inline constexpr ErrorInfo err02OutOfDiskSpace = {3, "Out of disk space"};
inline constexpr ErrorInfo err03CannotOpenArchive = {4, "Cannot open archive file %s"};
inline constexpr ErrorInfo err04CannotOpenTempFile = {5, "Cannot open temp file"};
inline constexpr ErrorInfo err05PathNotFound = {6, "Path %s not found"};
inline constexpr ErrorInfo err06CannotAccessBaseDirectory = {7, "Cannot access base directory"};
inline constexpr ErrorInfo err07CannotCreateDirectory = {8, "Cannot create directory %s"};
inline constexpr ErrorInfo err08StoppedAtUserRequest = {9, "Stopped at user request"};
inline constexpr ErrorInfo err09FileError = {10, "File error"};
// Up to this entry the exit level is the table number plus one, 10 giving 11 here. From err11 on
// that link ends, and a level has to be looked up in its entry.
inline constexpr ErrorInfo err10ArchiveDirectoryCorrupted = {11, "Archive directory corrupted"};
// The five forms of this error share level 100 and differ in their arguments: err11 and err12 take
// one string, err13 to err15 take two. The forms with "..." suit a path of which only the
// beginning is shown.
inline constexpr ErrorInfo err11PathTooLong = {100, "Path %s too long"};
inline constexpr ErrorInfo err12PathStartTooLong = {100, "Path %s... too long"};
inline constexpr ErrorInfo err13JoinedPathTooLong = {100, "Path %s%s too long"};
inline constexpr ErrorInfo err14JoinedPathStartTooLong = {100, "Path %s%s... too long"};
// This form puts the slash in itself, while err13 joins its two strings as they are: "a" and "b"
// give "a/b" here but "ab" there. A first string that already ends in a slash belongs with err13.
inline constexpr ErrorInfo err15PathInDirectoryTooLong = {100, "Path %s/%s too long"};
inline constexpr ErrorInfo err16CannotOverrideBasePath = {101, "Cannot override base path"};
inline constexpr ErrorInfo err17TooManyNestingLevels = {102, "Too many levels of directory nesting"};
// The string comes before the count with nothing between them, so it has to bring its own spacing
// or line end. An empty string and 3 give "3 errors detected in script file".
inline constexpr ErrorInfo err18ScriptFileErrors = {103, "%s%d errors detected in script file"};
inline constexpr ErrorInfo err19NotAnArchive = {104, "Not an QUIRN archive"};
// Level 106 covers all three "no matching" entries: a calling script learns that nothing matched,
// but only the message tells whether files on disk, files in the archive or archives were meant.
inline constexpr ErrorInfo err20NoMatchingFilesOnDisk = {106, "No matching files on disk"};
inline constexpr ErrorInfo err21NoMatchingFilesInArchive = {106, "No matching files in archive"};
inline constexpr ErrorInfo err22NoMatchingArchives = {106, "No matching archives found"};
inline constexpr ErrorInfo err23BadKeyFile = {105, "Bad keyfile"};
// A command is shown as a string, whereas the option entries below take a single character;
// passing one kind where the other is expected breaks the format.
inline constexpr ErrorInfo err24UnknownCommand = {107, "Unknown command '%s'"};
#ifndef QUIRN16
// With QUIRN16 defined the name does not exist at all, so code that uses this entry has to stand
// under the same condition or that build fails to compile.
inline constexpr ErrorInfo err25UnknownDirectoryOption = {108, "Unknown directory option '%c'"};
#endif
inline constexpr ErrorInfo err26UnknownOverwriteOption = {108, "Unknown overwrite option '%c'"};
inline constexpr ErrorInfo err27UnknownViewOption = {108, "Unknown view option '%c'"};
inline constexpr ErrorInfo err28UnknownOption = {108, "Unknown option '%c'"};
// Level 200 gathers the failures of keys, passwords and the random seed file. err46 and err48
// belong to it as well, although they stand further down under later numbers.
inline constexpr ErrorInfo err29MissingUserId = {200, "Missing userID for encryption/authentication"};
inline constexpr ErrorInfo err30NoSecretKeyForUser = {200, "Cannot find secret key for userID '%s'"};
inline constexpr ErrorInfo err31NoSecretKeyToDecrypt = {200, "Cannot find secret key - cannot decrypt data"};
inline constexpr ErrorInfo err32NoPublicKeyForUser = {200, "Cannot find public key for userID '%s'"};
inline constexpr ErrorInfo err33CannotReadRandomSeed = {200, "Cannot read random seed file"};
inline constexpr ErrorInfo err34PasswordsDiffer = {200, "Passwords not the same"};
// err35 to err39 share level 201: the archive is of a kind that cannot be changed, and the text
// alone says which kind.
inline constexpr ErrorInfo err35CannotChangeDeletedArchive = {201, "Cannot change deleted archive"};
inline constexpr ErrorInfo err36CannotChangeMultipartArchive = {201, "Cannot change multipart archive"};
inline constexpr ErrorInfo err37CannotChangeEncryptedArchive = {201, "Cannot change encrypted archive"};
inline constexpr ErrorInfo err38CannotChangeUnencryptedArchive = {201, "Cannot change unencrypted archive"};
inline constexpr ErrorInfo err39CannotChangeUnitCompressedArchive = {201, "Cannot change unit-compressed archive"};
#ifndef QUIRN16
inline constexpr ErrorInfo err40LongArgumentsUnsupported = {202, "Long argument format not supported in this version"};
#endif
inline constexpr ErrorInfo err41BadWildcardFormat = {203, "Bad wildcard format in %s"};
inline constexpr ErrorInfo err42WildcardTooComplex = {203, "Wildcard expression too complex"};
inline constexpr ErrorInfo err43WildcardInExternalPath = {203, "Cannot use wildcards in external pathname %s"};
inline constexpr ErrorInfo err44ConventionalAndPublicKey = {204, "Cannot use both conventional and public-key encryption"};
inline constexpr ErrorInfo err45CannotProcessEncryptedArchive = {205, "Cannot process encrypted archive"};
inline constexpr ErrorInfo err46PublicKeyTooLarge = {200, "Public key for userID '%s' is too large for encryption"};
// Shares level 204 with err44: both refuse a combination of features, not a single wrong option.
inline constexpr ErrorInfo err47CannotSignMultipart = {204, "Cannot sign multipart archive"};
inline constexpr ErrorInfo err48SecretKeyTooLarge = {200, "Secret key for userID '%s' is too large for signing"};
inline constexpr ErrorInfo err49ArchiveInUse = {12, "Archive %s is in use by another run"};
// Uses the same level as err09, so the exit status alone does not separate a full handle table
// from another file error. hostLimit tells the two apart for a caller, as long as it is asked
// right after the failed call.
inline constexpr ErrorInfo err50TooManyOpenFiles = {10, "Too many open files"};
// The format's limits: 65,535 file headers, 65,535 directories, 4 GiB of
// archive, 32,767 as the number of the last part.
inline constexpr ErrorInfo err51TooManyFiles = {13, "Too many files for one archive (the format holds 65,535)"};
// The limit is spelled out in the text here and in err51, 65,535 being the largest value of 16
// bits. These numbers do not follow a constant in the code and have to be kept in step by hand.
inline constexpr ErrorInfo err52TooManyDirectories = {13, "Too many directories for one archive (the format holds 65,535)"};
inline constexpr ErrorInfo err53ArchivePast4GiB = {13, "Archive would grow past 4 GiB, the format's limit"};
// Unlike its neighbours this entry takes its limit as an int argument, so the number shown is the
// one the caller passes: 32767 prints as "at most 32767", without a comma.
inline constexpr ErrorInfo err54TooManyParts = {13, "Too many parts for one archive (at most %d)"};
// Carries level 108 of the option errors despite its late number. The size goes in as a string, so
// that a text that is no number can be shown too; the permitted range is fixed text.
inline constexpr ErrorInfo err55BadVolumeSize = {108, "Bad volume size '%s' (64k to 4G)"};
inline constexpr ErrorInfo err56StandardOutputUnwritable = {14, "Cannot write to standard output"};
// "-" as the archive, with what needs an archive file.
inline constexpr ErrorInfo err60StandardStreamRefused = {206, "Cannot use - (standard input or output) as the archive with %s"};
inline constexpr ErrorInfo err61StandardInputMultipart = {206, "Cannot read a multipart archive from - (standard input)"};
inline constexpr ErrorInfo err62StandardOutputTerminal = {206, "Cannot write an archive to a terminal (- is standard output)"};

// Warning and message tables.
inline constexpr char warn00TruncatedPadding[] = "Warning: Truncated %u bytes of EOF padding\n";
// The argument is a clause without a full stop, which the format adds. With mesg03 it reads
// "Warning: Authentication information will be destroyed. Continue [y/n] ", and with no newline
// the answer is typed on the same line.
inline constexpr char warn01ContinueQuestion[] = "Warning: %s. Continue [y/n] ";
// Starts a new line instead of ending one, so it can follow a progress line still open; whatever
// comes next has to begin with its own newline. warn05 is built the same way.
inline constexpr char warn02FileMayBeCorrupt[] = "\nWarning: File may be corrupt";
inline constexpr char warn03NoPublicKeyForCheck[] = "Warning: Cannot find public key - cannot perform authentication check\n";
inline constexpr char warn04AuthenticationDataCorrupted[] = "Warning: Authentication data corrupted - cannot perform authentication check\n";
inline constexpr char warn05SectionTooShort[] = "\nWarning: Archive section too short, skipping...";
inline constexpr char warn06UnknownScriptCommand[] = "Warning: Unknown script command '%s'\n";
inline constexpr char warn07CannotOpenDataFile[] = "Warning: Cannot open data file %s - skipping\n";
inline constexpr char warn08CannotOpenScriptFile[] = "Warning: Cannot open script file %s - skipping\n";
inline constexpr char warn09DirectoryConflictsWithFile[] = "Warning: Directory %s conflicts with\n\t existing file - skipping\n";
inline constexpr char warn10ThroughSymbolicLink[] = "Warning: %s leads through a symbolic link - skipping\n";
inline constexpr char warn11FileTooLarge[] = "Warning: %s is too large for the archive format (4 GiB)\n";
// Goes with the clampedTimes bits of FILEINFO: unsigned 32-bit seconds from 1970 end at
// 4,294,967,295, which falls in February 2106.
inline constexpr char warn12TimeClamped[] = "Warning: the time of %s lies outside 1970 to 2106 and was clamped\n";
inline constexpr char warn13DirectoryLoop[] = "Warning: directory loop at %s, skipped\n";
inline constexpr char warn14CannotMake[] = "Warning: Cannot make %s - skipping\n";
inline constexpr char warn15AttributesRefused[] = "Warning: The file system refuses extended attributes of %s; they are dropped\n";
// The numbers jump from 15 to 18 and later from 19 to 24. Each entry is a constant of its own and
// no array is indexed by number, so gaps do no harm and entries need no renumbering.
inline constexpr char warn18NoFilesMatching[] = "Warning: No files matching %s\n";
inline constexpr char warn19CannotReadDirectory[] = "Warning: Cannot read directory %s - skipping\n";
inline constexpr char warn24DamagedRecords[] = "Warning: Damaged extended attributes of %s - not restored\n";
inline constexpr char mesg00VerifyMultipartAuthenticity[] = "Verify multipart archive authenticity";
inline constexpr char mesg01ArchiveFailsAuthenticity[] = "Archive fails authenticity check";
inline constexpr char mesg02VerifyingAuthenticity[] = "Verifying archive authenticity - please wait\n";
inline constexpr char mesg03AuthenticationDestroyed[] = "Authentication information will be destroyed";
// The same words as err10, but as a bare string without an exit level. A change of the wording has
// to be made in both places.
inline constexpr char mesg04ArchiveDirectoryCorrupted[] = "Archive directory corrupted";
inline constexpr char mesg05DirectoryCorruptedPassword[] = "Archive directory corrupted, probably due to\n\t incorrect password";
inline constexpr char mesg06ProcessingDirectory[] = "Processing archive directory...";
inline constexpr char mesg07YesNo[] = "%s [y/n] ";
// The first argument is an action and the second what it applies to: mesg22 with a.txt gives
// "Extract a.txt [y/n/a] ". With the name first and mesg21 second it reads "a.txt already exists -
// overwrite [y/n/a] ".
inline constexpr char mesg08YesNoAll[] = "%s %s [y/n/a] ";
inline constexpr char mesg09Skipping[] = "Skipping %s\n";
inline constexpr char mesg10DataEncrypted[] = "Data is encrypted";
inline constexpr char mesg11CannotProcessEncryption[] = "Cannot process encryption information";
inline constexpr char mesg12CannotOpenDataFile[] = "Cannot open data file";
inline constexpr char mesg13Extracting[] = "Extracting";
// A piece of a longer line: it brings its leading space and leaves the end open, so the pieces can
// be printed one after another. mesg13 followed by this one gives "Extracting a.txt as".
inline constexpr char mesg14NameAs[] = " %s as";
inline constexpr char mesg15AsName[] = " as %s";
inline constexpr char mesg16UnknownMethod[] = "Unknown archiving method";
// Meant to follow a reason on the same line: after mesg16 it reads "Unknown archiving method -
// skipping a.txt". It ends no line, unlike mesg09, which stands alone.
inline constexpr char mesg17SkippingName[] = " - skipping %s";
inline constexpr char mesg18WontOverwrite[] = "Won't overwrite existing file %s\n";
inline constexpr char mesg19EnterNewName[] = "%s already exists: Enter new filename ";
inline constexpr char mesg20PathStartTooLong[] = "Path %s... too long\n";
inline constexpr char mesg21AlreadyExistsOverwrite[] = "already exists - overwrite";
inline constexpr char mesg22Extract[] = "Extract";
inline constexpr char mesg23Display[] = "Display";
inline constexpr char mesg24Test[] = "Test";
inline constexpr char mesg25TestedOk[] = "\n\tFile tested OK";
inline constexpr char mesg26HitAKey[] = "\nHit a key...";
inline constexpr char mesg27Adding[] = "Adding";
// Supplies the prefix that the entries of the error table lack. The newline in front separates the
// error from a progress line that may still be open.
inline constexpr char mesg28Error[] = "\nError: ";
inline constexpr char mesg29Panic[] = "Panic: Error during error recovery";
inline constexpr char mesg30CreatingDirectory[] = "Creating directory %s";
inline constexpr char mesg31ProcessingScript[] = "\nProcessing script file %s\n";
inline constexpr char mesg32ScriptPathTooLong[] = "Path %s... too long in line %d\n";
inline constexpr char mesg33ScriptBadCharacter[] = "^ Bad character in filename in line %d\n";
// The caret is the first character, so it points at the column where output stands when this is
// printed. To mark the tenth character of a line shown above, nine columns have to be filled
// first.
inline constexpr char mesg34MaximumLevel[] = "Maximum level of ";
inline constexpr char mesg35AddingDirectory[] = "Adding directory %s\n";
inline constexpr char mesg36CheckingDirectory[] = "Checking directory %s\n";
inline constexpr char mesg37LeavingDirectory[] = "Leaving directory %s\n";
inline constexpr char mesg38AlreadyInArchive[] = "File %s already in archive - skipping\n";
inline constexpr char mesg39Add[] = "Add";
inline constexpr char mesg40Delete[] = "Delete";
inline constexpr char mesg41Deleting[] = "Deleting %s from archive\n";
inline constexpr char mesg42Freshen[] = "Freshen";
inline constexpr char mesg43Replace[] = "Replace";
inline constexpr char mesg44ArchiveIs[] = "\nArchive is '%s'\n\n";
inline constexpr char mesg45ArchiveUpToDate[] = "Archive is uptodate";
inline constexpr char mesg46Done[] = "\nDone";
inline constexpr char mesg47Directory[] = "\nDirectory: ";
inline constexpr char mesg48Created[] = "\n\tCreated %02d/%02d/%02d, %02d:%02d:%02d\n";
// The six ints fit the results of splitTimeStamp in its own order, and the date order is settled
// there, not here. With dateFormat 2, 1 September 1992 at 08:05:00 prints as 92/09/01, 08:05:00.
inline constexpr char mesg49File[] = "file";
inline constexpr char mesg50Files[] = "files";
// The carriage return goes back to the start of the current line and erases nothing; the 49
// characters then overwrite what stood there, enough to cover the 42 of mesg52.
inline constexpr char mesg51PasswordLength[] = "\rPassword must be between 8 and 80 characters long";
// The bounds 8 and 80 are plain text here and in mesg51, mesg53 and mesg55, so a change of the
// permitted length has to touch all four.
inline constexpr char mesg52EnterPassword[] = "Please enter password (8..80 characters): ";
inline constexpr char mesg53EnterSecondaryPassword[] = "Please enter secondary password (8..80 characters): ";
inline constexpr char mesg54ReenterPassword[] = "Reenter password to confirm: ";
inline constexpr char mesg55SecretKeyPassword[] = "Please enter password for secret key (8..80 characters): ";
inline constexpr char mesg56PasswordIncorrect[] = "Password is incorrect.";
// Ends in "Bad" with no space because mesg59 continues the sentence with one. mesg58 is the other
// beginning, so the line reads either "Bad signature from: ..." or "Good signature from: ...".
inline constexpr char mesg57BadSignature[] = "Warning: Data fails authenticity check!\nBad";
inline constexpr char mesg58Good[] = "Good";
inline constexpr char mesg59SignatureFrom[] = " signature from: %s.\n\tSignature made on %02d/%02d/%02d, %02d:%02d:%02d\n";
// The journal of an addition that was cut short was applied.
inline constexpr char journalRestored[] = "Archive %s put back as it was before an addition that was cut short\n";
// An interrupt came once the change of the archive was on the disk.
inline constexpr char changeKept[] = "The interrupt came after archive %s was changed: the change is kept\n";
inline constexpr char mesg60OneMoment[] = " - One moment...";
inline constexpr char mesg61PartOfMultipart[] = "This is part %u of a multipart archive\n";
// Beginning of a prompt put together from mesg62 to mesg69. Spaces belong to the fixed pieces:
// this one and mesg65 end in one, mesg68 and mesg69 start with one, and the choices between them
// have none.
inline constexpr char mesg62PleaseInsert[] = "Please insert the ";
inline constexpr char mesg63NextDisk[] = "next disk";
inline constexpr char mesg64PreviousDisk[] = "previous disk";
inline constexpr char mesg65DiskContaining[] = "disk containing ";
// Needs mesg66 or mesg67 after it, whereas mesg63 and mesg64 are complete by themselves. With part
// 3 the whole prompt reads "Please insert the disk containing part 3 of this archive and press a
// key".
inline constexpr char mesg66PartNumber[] = "part %u";
inline constexpr char mesg67LastPart[] = "the last part";
inline constexpr char mesg68OfThisArchive[] = " of this archive";
inline constexpr char mesg69PressAKey[] = " and press a key";
inline constexpr char mesg70Continuing[] = "Continuing... ";
// Has no "Warning: " in front, unlike the skipping messages of the warn group.
inline constexpr char mesg71PassingOverSocket[] = "Passing over socket %s\n";

// The three title lines every run shows first, and the lines of the help
// text.
std::span<const char *const> titleLines();
// Take the number of lines from the span; unlike the title's, it is not promised here. The lines
// are plain text, not formats, and are best printed through "%s" so that a percent sign added
// later stays harmless.
std::span<const char *const> helpLines();

}  // namespace quirn
