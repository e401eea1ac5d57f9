// SPDX-License-Identifier: MIT
// Platform: the one door to the operating system and the terminal.
//
// Every part of the program receives a Platform& and reaches files,
// directories, the environment, child programs and the console only through
// it, under the names of the DOS services it stands for. The product uses
// PosixPlatform (posix_platform.h) over a TerminalConsole; tests use the same
// PosixPlatform over an in-memory screen, wrapped where they need faults.
//
// Two kinds of operation. A checked operation gives a DosError and its caller
// decides what a failure means. A fatal operation gives nothing: if it fails,
// it ends the program at once through EndImmediately, which writes a one-line
// report naming the operation and the code and exits with the code as status.
// That is the program's only way to end other than ExitProgram.
#ifndef VELTRASK_PLATFORM_PLATFORM_H_
#define VELTRASK_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "base/dos_error.h"
#include "console/console.h"

// A file opened for fixed-size records. The platform keeps the byte position
// and the buffers in a slot of its own; handle names that slot.
struct RecordFile {
  int handle = -1;  // -1 while not open
  uint16_t record_size = 0;

  bool is_open() const { return handle >= 0; }
};

// Where the program was started, to return there at the end. The path is
// whole, not cut; the platform may also hold the directory open so that the
// return works however long the path or wherever the run went.
struct DirectoryMark {
  static constexpr std::size_t kMaxPath = 4096;
  char path[kMaxPath] = {};
  int handle = -1;
};

// The value of an environment entry: at most 255 characters.
struct EnvironmentValue {
  static constexpr std::size_t kMaxLength = 255;
  char text[kMaxLength + 1] = {};
  std::size_t length = 0;

  std::string_view view() const { return {text, length}; }
};

// What became of a child program beyond its start error: for the line that
// says in plain words why it did not run as it should, and for a program
// stopped at the time limit.
struct ProgramRun {
  enum class End : uint8_t {
    kEnded,              // it ran and ended; its own status is not examined
    kStopped,            // it was still running at the time limit and was stopped
    kInterrupted,        // it ended by a signal that the run did not send (Ctrl-C)
    kNotStarted,         // the program itself could not be started (the start error)
    kDosWithoutCommand,  // a DOS program, and VELTRASK_DOS names no command for it
    kCommandNotStarted,  // the command VELTRASK_DOS names could not be started
    kCommandRefused,     // that command ran and said it did not start the program
  };
  static constexpr std::size_t kMaxCommand = 255;

  End end = End::kEnded;
  int status = 0;                      // kCommandRefused: the command's exit status
  uint32_t limit_seconds = 0;          // kStopped: the limit it ran into
  int signal = 0;                      // kInterrupted: the signal it ended by
  char command[kMaxCommand + 1] = {};  // the command's first word, as VELTRASK_DOS has it

  std::string_view command_view() const { return command; }
};

// How RunProgram would start a program, as LookAtProgram sees it.
struct ProgramStart {
  // The program is a symbolic link, which a look does not follow (that
  // would move the link's access time on): how it would start, and whether
  // it would, is not known.
  bool link_not_followed = false;
  bool dos_program = false;      // a DOS program (dos_program.h)
  bool through_command = false;  // started through the command VELTRASK_DOS names
  // The file that would be started: the program as found, or the command
  // for DOS programs as found on PATH.
  char file[DirectoryMark::kMaxPath] = {};

  std::string_view file_view() const { return file; }
};

// What answers to a name in a directory, as FindEntry sees it.
enum class EntryKind : uint8_t {
  kMissing,    // no entry
  kFile,       // one regular file
  kLink,       // one symbolic link, whatever it points to, or nothing
  kOther,      // one directory, device, FIFO or socket
  kAmbiguous,  // two or more entries whose names differ only in case: to DOS
               // they are one name, so which one is meant cannot be told
};

// What answers to a name, and what the operations on it would give now, as
// LookAtName sees it without changing anything. The codes are those the
// operation would give if it were made at this moment; only the operation
// itself can be sure of them.
struct NameLook {
  DosError looked;                       // FindEntry's code
  EntryKind kind = EntryKind::kMissing;  // as FindEntry gives it
  uint64_t size = 0;                     // a file's bytes
  uint64_t disk_bytes = 0;               // what a file's blocks take on the disk
  uint32_t links = 0;                    // a file's names, this one included
  bool read_only = false;                // a file without any write permission bit
  DosError open;                         // what OpenRecordFile would give; 5 for a
                                         // symbolic link, which it does not follow
  DosError create;                       // what CreateRecordFile would give (room aside)
  DosError remove;                       // what DeleteFile would give
  DosError link;                         // what LinkFile would give towards a free name
  // False where only a link made would tell whether the file system gives
  // a file a second name (FUSE, network file systems): link then says 1,
  // as the more careful guess.
  bool link_certain = true;
};

// What a path names, as LookAtPath sees it, its symbolic links followed.
enum class PathKind : uint8_t {
  kUnknown,       // it could not be looked at
  kMissing,       // nothing answers to it
  kDirectory,     // a directory
  kFile,          // a regular file
  kOther,         // a device, a FIFO or a socket
  kThroughAFile,  // one of the directories it names on its way is a file
};

// Another process that has a file open or mapped, as FindFileHolder sees it.
struct FileHolder {
  // What the system keeps of a program's name.
  static constexpr std::size_t kMaxProgram = 15;

  int32_t pid = 0;  // the first holder found; 0 when none was
  char program[kMaxProgram + 1] = {};
  std::size_t name_index = 0;  // which of the names looked for it holds
  // The processes whose open files and mappings could not be looked at (a
  // process of another user, to one without the right): they may hold it.
  uint32_t not_looked_at = 0;
  // False when the system's list of processes could not be read at all.
  bool listed = true;

  bool found() const { return pid != 0; }
  std::string_view program_view() const { return program; }
};

// The file system of the current directory as LookAtDisk sees it: the room
// a run may still fill.
struct DiskLook {
  static constexpr uint64_t kUncounted = UINT64_MAX;

  bool known = false;         // false when the file system could not be asked
  uint64_t unit = 0;          // bytes of one allocation unit
  uint64_t free_units = 0;    // the units this process may still fill
  uint64_t free_entries = 0;  // the files it may still make, or kUncounted
  DosError create_new;        // what CreateRecordFile would give for a name
                              // that no entry answers to (room aside)
};

// Whom the run acts as in the BBS directory, as ActAsDirectoryOwner left it.
struct DirectoryOwner {
  static constexpr std::size_t kMaxName = 32;
  static constexpr std::size_t kMaxWriter = 80;

  enum class Outcome : uint8_t {
    kOwnUser,           // not started as root: the run keeps the rights of its own user
    kSwitched,          // now the owner, or the user named, for real, effective and saved
    kRootAlone,         // the directory is root's and no one else can write there: as root
    kUnknownUser,       // the user named is not in the password database: nothing changed
    kWritableByOthers,  // the directory is root's, and entry can be written by writer
    kNotSwitched,       // a step of the change failed (error), or root could be had back
  };

  Outcome outcome = Outcome::kOwnUser;
  uint32_t uid = 0;
  uint32_t gid = 0;
  bool named = false;                // the user was named, not found as the owner
  char user[kMaxName + 1] = {};      // the user's name; its number where it has none
  char entry[kMaxName + 1] = {};     // kWritableByOthers: the entry, "." for the directory
  char writer[kMaxWriter + 1] = {};  // kWritableByOthers: who can write it, in words
  DosError error;                    // kNotSwitched: the code of the step that failed

  std::string_view user_view() const { return user; }
  std::string_view entry_view() const { return entry; }
  std::string_view writer_view() const { return writer; }
  // The run has given up root for the owner's identity.
  bool switched() const { return outcome == Outcome::kSwitched; }
  // The run may go on in the directory.
  bool goes_on() const {
    return outcome == Outcome::kOwnUser || outcome == Outcome::kSwitched ||
           outcome == Outcome::kRootAlone;
  }
};

// The name of one generation of an earlier backup in its subdirectory.
struct GenerationName {
  static constexpr std::size_t kMaxLength = 63;
  char text[kMaxLength + 1] = {};

  std::string_view view() const { return text; }
};

// Who holds the run lock file of a BBS directory, as TakeRunLockFile or
// LookAtRunLockFile found it: the run that made it, by its host and pid.
struct RunLockHolder {
  enum class State : uint8_t {
    kNone,      // no lock file: the run makes its own
    kLive,      // a run that still works there holds it
    kStale,     // its run is gone (this host, no such process; or too old):
                // taken over
    kNotALock,  // something under the name that is no lock file of a run (a
                // link, a directory, a file of several names, one that
                // cannot be read): held, until the sysop removes it
  };
  static constexpr std::size_t kMaxHost = 64;

  State state = State::kNone;
  char host[kMaxHost + 1] = {};  // the holder's host name, as its lock file has it
  uint32_t pid = 0;              // its process on that host
  bool this_host = false;        // the holder's host is this one (its name and boot)

  std::string_view host_view() const { return host; }
};

// The operations by name, for fault injection and for the one-line report.
enum class PlatformOp : uint8_t {
  kOpenRecordFile,
  kCreateRecordFile,
  kReadRecord,
  kWriteRecord,
  kSeekRecord,
  kAtEndOfRecords,
  kCloseRecordFile,
  kDeleteFile,
  kRenameFile,
  kLinkFile,
  kReplaceFile,
  kSyncDirectory,
  kLockDirectory,
  kTakeRunLockFile,
  kFindEntry,
  kAreOneFile,
  kCheckFileUnlocked,
  kFindFileHolder,
  kChangeDirectory,
  kRunProgram,
  // The looks of a dry run: they change nothing.
  kOpenRecordFileToRead,
  kLookAtName,
  kLookAtDisk,
  kLookAtFileLocks,
  kLookAtDirectoryLock,
  kLookAtRunLockFile,
  kLookAtProgram,
  // The generations of the earlier backups.
  kMakeGenerationDirectory,
  kMoveToGenerations,
  kFindGeneration,
  kRemoveGeneration,
  kLookAtPath,
  // The console operations come last, from kSetTextColor on.
  kSetTextColor,
  kSetBackgroundColor,
  kClearScreen,
  kMoveCursor,
  kWriteText,
  kWriteLine,
  kReadLine,
  kWaitForKey,
  kGetCursorShape,
  kSetCursorShape,
  kReportLine,
  kPauseForKey,
  kCount,
};

// "OpenRecordFile", "WriteText", ...
const char* PlatformOpName(PlatformOp op);

// The one-line report of the immediate end, without a line end, such as
// "veltrask: CloseRecordFile failed: DOS error 101 (disk full)". Writes at most
// size - 1 bytes and a terminating zero; gives the length.
std::size_t FormatImmediateEndReport(PlatformOp op, DosError code, char* buffer, std::size_t size);

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // ---- Record files. Names are DOS names in the current directory: looked up
  // without regard to case, a backslash is a separator.

  // Opens an existing file for reading and writing at position 0. No
  // symbolic link is followed, and the file opened must be the entry looked
  // at just before (device and inode), a regular file.
  // 2 missing, 3 path missing, 5 read-only (no write permission bit, for root
  // too), a directory, a symbolic link, an entry swapped between the look
  // and the open, or no permission; 4 no handle left.
  virtual DosError OpenRecordFile(RecordFile& file, std::string_view name,
                                  uint16_t record_size) = 0;
  // Creates the file anew, empty, open for reading and writing at position 0.
  // An entry of the name (in any case) that is a file or a symbolic link is
  // first removed as an entry, as DeleteFile would, and the file is then
  // created exclusively: a file of several names keeps its other names and
  // its bytes, a link's target is not touched, so nothing but the new file is
  // ever written. 5 when that entry is read-only or neither a file nor a
  // link, or when another entry keeps taking the name; 3 path missing. The
  // new file has the default permissions (KeepPermissionsFrom gives it others).
  virtual DosError CreateRecordFile(RecordFile& file, std::string_view name,
                                    uint16_t record_size) = 0;
  // One record at the position into buffer, then past it. 100 when less than a
  // whole record remains, nothing at all included; 103 when not open.
  virtual DosError ReadRecord(RecordFile& file, uint8_t* buffer) = 0;
  // One record from buffer at the position, then past it. 101 when the record
  // cannot be placed whole (disk full); 103 when not open. A full disk is
  // reported here, never first by a later close.
  virtual DosError WriteRecord(RecordFile& file, const uint8_t* buffer) = 0;
  // Fatal. Position = index x record size.
  virtual void SeekRecord(RecordFile& file, uint32_t index) = 0;
  // Fatal. True when the byte position is at or past the size in bytes.
  virtual bool AtEndOfRecords(RecordFile& file) = 0;
  // Fatal. A file that was written is on stable storage when this returns.
  virtual void CloseRecordFile(RecordFile& file) = 0;
  // Opens an existing file for reading only, at position 0, changing nothing
  // about it: not its bytes, its times (the access time is kept where the
  // process may keep it) or its locks. ReadRecord, SeekRecord,
  // AtEndOfRecords and CloseRecordFile work on it; WriteRecord gives 6.
  // 2 missing, 3 path missing, 5 not a file (a symbolic link, which is not
  // followed, included) or not readable, 4 no handle.
  virtual DosError OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                        uint16_t record_size) = 0;
  // Gives the open file the permission bits, and where the process may the
  // owner and group, of original, a file open here, so that a list written
  // anew stays usable for the BBS whoever ran the program. What original has
  // was learnt at its open, so nothing is looked up again, and nothing is
  // changed that the file has already. Best effort: never an error, nothing
  // when either is not open.
  virtual void KeepPermissionsFrom(const RecordFile& original, RecordFile& file) = 0;

  // ---- Names, directories, environment, programs.

  // Removes the entry. A symbolic link is removed as an entry: the link goes,
  // whatever it points to stays. 2 missing, 5 a read-only file or neither a
  // file nor a link, 3 path missing.
  virtual DosError DeleteFile(std::string_view name) = 0;
  // Never replaces: 5 when the new name exists (in any case), atomically.
  // 2 when the old name is missing.
  virtual DosError RenameFile(std::string_view old_name, std::string_view new_name) = 0;
  // Gives the file existing a second name, new_name, which must be free (a
  // hard link: both names are then one file, and the old one stays). Never
  // replaces: 5 when new_name exists (in any case); 2 existing missing; 5
  // existing not a file. 1 (invalid function) when this file cannot have a
  // second name here: a file system without hard links such as FAT, or a
  // system that refuses links to files of another user (Linux with
  // fs.protected_hardlinks, for a file the process may not both read and
  // write, or one with a set-id bit); the caller then has to do without.
  virtual DosError LinkFile(std::string_view existing, std::string_view new_name) = 0;
  // Gives the file old_name the name new_name in one atomic step, replacing
  // the file of that name (found in any case) if there is one: whoever looks
  // finds new_name as it was or as old_name was, never missing. 2 old_name
  // missing; 5 old_name not a file, or the file to be replaced read-only, not
  // a file, or another name of old_name itself. Not durable until
  // SyncDirectory.
  virtual DosError ReplaceFile(std::string_view old_name, std::string_view new_name) = 0;
  // What the directory holds under name, looked up without regard to case
  // and without following a symbolic link: kind says what answers to it, or
  // kAmbiguous when more than one entry does. 0, else the code of a directory
  // that cannot be searched (3 missing, 5 no permission).
  virtual DosError FindEntry(std::string_view name, EntryKind& kind) = 0;
  // True when the names a and b (looked up without regard to case, without
  // following a symbolic link) are two names of one regular file, as a hard
  // link makes them. False when they are two files, when either is missing
  // or not a file, or when either cannot be looked at. Never an error.
  virtual bool AreOneFile(std::string_view a, std::string_view b) = 0;
  // Whether another program is using the file, as DOS file sharing would
  // tell: 0 when no other process holds a lock of any kind on it (flock,
  // POSIX record lock or open-file-description lock, shared or exclusive, on
  // any part); 32 (sharing violation) when one does. Takes nothing and
  // changes nothing. 2 missing, 5 not a file (a symbolic link included) or
  // not readable; on a file system that keeps no locks, 0.
  virtual DosError CheckFileUnlocked(std::string_view name) = 0;
  // Whether a process other than this one and its children has one of the
  // files names (in one look at the processes) open (a descriptor on it) or
  // mapped, as a program under an emulator that turns DOS file sharing into
  // nothing on the host file still has it open: 32 (sharing violation) when
  // one has, holder naming the first found and the name; 0 when none that
  // could be looked at has. A file is the same device and inode, whatever
  // name it was opened under. Takes nothing and changes nothing; holder
  // counts the processes that could not be looked at. A name that is missing
  // or no file is not looked for; when no name is a file, the first one's
  // code: 2 missing, 3 path missing, 5 not a file (a symbolic link included).
  virtual DosError FindFileHolder(std::initializer_list<std::string_view> names,
                                  FileHolder& holder) = 0;
  // What answers to name and what OpenRecordFile, CreateRecordFile,
  // DeleteFile and LinkFile would give for it now (NameLook), found by
  // looking only: nothing is opened for writing, made or removed. Never
  // fails; a look that fails is in the codes.
  virtual void LookAtName(std::string_view name, NameLook& look) = 0;
  // The room left on the current directory's file system, for this process
  // (DiskLook). Never fails; known says whether the file system answered.
  virtual void LookAtDisk(DiskLook& look) = 0;
  // CheckFileUnlocked's answer, with its codes, taking no lock that another
  // program could notice: record locks are asked for, whole-file locks are
  // read from the system's list of locks, and where that list cannot be
  // read a shared lock is taken for an instant and given back.
  virtual DosError LookAtFileLocks(std::string_view name) = 0;
  // LockDirectory's answer, with its codes, holding nothing: a shared lock
  // on the directory is taken for an instant and given back, which another
  // run's lock refuses. Changes nothing.
  virtual DosError LookAtDirectoryLock() = 0;
  // Makes the file system's directories reach stable storage for what the
  // current directory holds now (renames, links and deletions). Fatal.
  virtual void SyncDirectory() = 0;
  // Takes the current directory for this process alone, until the process
  // ends, however it ends (a kill included): a second process, or a second
  // platform of this one, that asks while it is held gets 32 (sharing
  // violation) and takes nothing; 32 means that and nothing else. No child
  // program inherits what holds it, so a program that the run starts, and
  // whatever that program leaves running, holds nothing once the run has
  // ended. On a file system that keeps no locks there is nothing to take,
  // and it gives 0. Else the reason it cannot be taken: 5 when the
  // directory cannot be opened for reading, the code of the lock's failure
  // otherwise.
  virtual DosError LockDirectory() = 0;
  // Takes the run lock file of the current directory (VELTRASK.BSY) for
  // this run, for runs on other machines that share the directory, where a
  // directory lock may not reach: made with an exclusive create, never
  // through a link, it names this host, this process, the boot and the
  // start. It goes when the program ends by its own end (ExitProgram,
  // EndImmediately) or the platform goes; a kill leaves it. One found is
  // judged (RunLockHolder): a live run's gives 32 (sharing violation) and
  // holder names it; a stale one is taken over, atomically against a
  // second taker, and gives 0 with holder naming the run that left it;
  // without one, 0 and kNone. Else the code of a lock file that cannot be
  // made (a read-only file system, no permission): nothing is held, and
  // the run goes on without.
  virtual DosError TakeRunLockFile(RunLockHolder& holder) = 0;
  // What TakeRunLockFile would find, and its code, changing nothing: a
  // lock file that cannot be made is not foreseen (0).
  virtual DosError LookAtRunLockFile(RunLockHolder& holder) = 0;
  // The whole current directory. Never fails.
  virtual void GetCurrentDirectory(DirectoryMark& mark) = 0;
  // 3 missing or not a directory; 15 a drive (second character a colon), and
  // nothing changes; 5 no permission. Empty text does nothing.
  virtual DosError ChangeDirectory(std::string_view path) = 0;
  // Fatal: back to a directory taken by GetCurrentDirectory.
  virtual void ChangeDirectory(const DirectoryMark& mark) = 0;
  // NAME= (cut to 31 characters, a-z to capitals) compared byte for byte with
  // the start of each entry in turn; the first match gives the rest of that
  // entry, at most 255 characters; no match gives the empty text.
  virtual void GetEnvironmentValue(std::string_view name, EnvironmentValue& value) = 0;
  // Starts the program file named by path, relative to the current
  // directory, with no search path and no shell; arguments split at blanks;
  // the program's environment; waits for it. A DOS program is started
  // through the command that VELTRASK_DOS names, with the program and the
  // arguments after its words (with none named, it is started itself). 0
  // whatever the child's own exit status; else the start failure: 2 not
  // there (the program, or that command), 5 not executable, 8 no memory, 11
  // not a program; and the same codes when that command ends with one of
  // the statuses that say it did not start the program (dos_program.h).
  // The child runs in a process group of its own. SIGTERM and SIGHUP that
  // reach the program meanwhile are passed on to that group; a group still
  // there after a short grace is killed, and the signal then takes effect
  // at the next console operation. A child still running at the time limit
  // (SetProgramTimeLimit) is ended the same way and gives 0 with the end
  // kStopped. run, when given, says in more words what became of it.
  virtual DosError RunProgram(std::string_view path, std::string_view arguments,
                              ProgramRun* run = nullptr) = 0;
  // How RunProgram would start the program now, and the start error it
  // would give (its codes, 0 when the program would be started), with run's
  // end, command and status as RunProgram fills them for a failed start.
  // Nothing is started, with one exception: a command for DOS programs
  // that says it may be asked (dos_program.h, kCheckMarker) is asked with
  // --check whether it would start the program, and its answer is taken as
  // RunProgram takes its status. What a program, or any other command,
  // does once started is not known here.
  virtual DosError LookAtProgram(std::string_view path, std::string_view arguments,
                                 ProgramStart& start, ProgramRun& run) = 0;
  // Gives up root for the identity of the owner of the current directory,
  // the BBS directory just entered, before anything in it is looked at,
  // locked, opened, made, removed or started: supplementary groups (those
  // of the owner's name, none where the uid has no name), group (the
  // owner's primary group, the directory's where the uid has no name), then
  // user, each real, effective and saved, and a check that root cannot be
  // had back; HOME (a private directory, made here and removed at the end,
  // where the owner's home is not there), USER and LOGNAME become the
  // owner's for every program started later. user, when not empty, names
  // the user to act as in place of the owner. Where the user to act as is
  // root, the run goes on as root only when no one else can write the
  // directory or any of entries (names in it: the lists, their backups and
  // work files, the follow-up programs), by mode bits, ownership or an ACL;
  // otherwise nothing changes and owner says which entry and who. Started
  // as any other user, nothing changes: that user's rights are all the run
  // has. Nothing is touched in the directory either way.
  virtual void ActAsDirectoryOwner(std::string_view user, const std::string_view* entries,
                                   std::size_t entry_count, DirectoryOwner& owner) = 0;
  // ---- Generations: earlier backups kept in a subdirectory of the current
  // directory, each under a name of the program's own: the list's name, a
  // dot and the time (UTC) the file took the backup name, such as
  // "MSGAREAS.PB.20270104T010203.123456789Z", so that ls lists them oldest
  // first. The subdirectory is opened without following a symbolic link,
  // and every name in it is reached relative to what was opened: nothing
  // outside it is touched through a name inside it. It is fit to hold
  // generations when it is a directory (not a link), has a write permission
  // bit (read-only is that, for root too) and belongs to the current
  // directory's owner or to this process; 5 when it is not.

  // Makes the subdirectory where no entry has its name, with the current
  // directory's mode and, where the process may, its owner and group; 0 when
  // it is there and fit. 5 when the name is taken by something unfit, else
  // the code of the failure (101 for a full disk).
  virtual DosError MakeGenerationDirectory(std::string_view directory) = 0;
  // Moves the file name (a DOS name here) into the subdirectory as a
  // generation of prefix, in one step: the name goes as DeleteFile would
  // take it, and the file itself, not a copy, is the generation, whose name
  // is in made. The new entry is on stable storage when this returns. 1 when
  // the file has other names, so that it is not a file of its own (its
  // bytes stay under them) and nothing is moved; 2 missing; 5 a read-only
  // file, not a file, an unfit subdirectory or a generation of that name
  // there already; else the code of the failure. Nothing changes on a
  // failure.
  virtual DosError MoveToGenerations(std::string_view name, std::string_view directory,
                                     std::string_view prefix, GenerationName& made) = 0;
  // How many generations of prefix the subdirectory holds (names of the
  // program's form only: any other name is left alone), and, where there
  // are more than index, the index-th oldest (0-based) in name. A missing
  // subdirectory holds none. Changes nothing. 5 an unfit subdirectory, else
  // the code of a listing that failed.
  virtual DosError FindGeneration(std::string_view directory, std::string_view prefix,
                                  uint32_t index, uint32_t& count, GenerationName& name) = 0;
  // Removes the generation name (a name of the program's form, a file)
  // from the subdirectory. 2 missing; 5 read-only, not a file or not a
  // generation's name, or an unfit subdirectory.
  virtual DosError RemoveGeneration(std::string_view directory, std::string_view name) = 0;

  // Whether the program, as RunProgram would start it now, will have no
  // screen of its own: a DOS program run by DOSBox (the command VELTRASK_DOS
  // names is a DOSBox or its runner) with no display to open a window on.
  // Nothing is started; false where that cannot be told.
  virtual bool RunsWithoutScreen(std::string_view path) {
    static_cast<void>(path);
    return false;
  }
  // What the path (as ChangeDirectory takes it) names now; changes nothing.
  // For the line that says why a directory could not be entered.
  virtual PathKind LookAtPath(std::string_view path) = 0;
  // Ends the process with status; the screen stays as it is.
  [[noreturn]] void ExitProgram(uint8_t status) {
    EndProcess(status);
    std::abort();  // not reached: EndProcess does not return
  }
  // The immediate end of a fatal operation that failed: a one-line report
  // naming the operation and the code, exit status equal to the code.
  [[noreturn]] void EndImmediately(PlatformOp op, DosError code) {
    EndAfterFailure(op, code);
    std::abort();  // not reached: EndAfterFailure does not return
  }

  // ---- Console (column, row 1-based; code page 437). Fatal: a failure,
  // Ctrl-Break or a held signal ends the program.

  virtual void SetTextColor(uint8_t color) = 0;
  virtual void SetBackgroundColor(uint8_t color) = 0;
  virtual void ClearScreen() = 0;
  virtual void MoveCursor(int column, int row) = 0;
  virtual void WriteText(std::string_view text) = 0;
  // A signed 32-bit number in decimal, without leading blanks or zeros.
  virtual void WriteText(int32_t number) = 0;
  virtual void WriteLine() = 0;
  virtual void ReadLine() = 0;
  virtual void WaitForKey() = 0;
  virtual CursorShape GetCursorShape() = 0;
  virtual void SetCursorShape(CursorShape shape) = 0;
  // One line of the run's report (console.h): written by the console of a
  // run with nobody at the screen, nothing on a screen. Fatal like the rest.
  virtual void ReportLine(ReportStream stream, std::string_view text) = 0;
  // Waits up to milliseconds, or until a key is pressed at the screen (true,
  // the key taken); it may end sooner without one. With nobody at the screen
  // no key comes. A held signal ends the program here at once, as at any
  // console operation.
  virtual bool PauseForKey(uint32_t milliseconds) = 0;
  // The milliseconds of a monotonic clock, for a wait that is to end at a
  // time; a test may give its own.
  virtual int64_t ReadClock() = 0;

 protected:
  // The two ends of the program, behind ExitProgram and EndImmediately. They
  // must not return: they end the process (a test platform throws instead).
  virtual void EndProcess(uint8_t status) = 0;
  virtual void EndAfterFailure(PlatformOp op, DosError code) = 0;
};

// Forwards every operation to a target Platform; a test platform derives from
// it and overrides only what it changes.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override {
    return target_.OpenRecordFile(file, name, record_size);
  }
  DosError CreateRecordFile(RecordFile& file, std::string_view name,
                            uint16_t record_size) override {
    return target_.CreateRecordFile(file, name, record_size);
  }
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override {
    return target_.ReadRecord(file, buffer);
  }
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override {
    return target_.WriteRecord(file, buffer);
  }
  void SeekRecord(RecordFile& file, uint32_t index) override { target_.SeekRecord(file, index); }
  bool AtEndOfRecords(RecordFile& file) override { return target_.AtEndOfRecords(file); }
  void CloseRecordFile(RecordFile& file) override { target_.CloseRecordFile(file); }
  DosError OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                uint16_t record_size) override {
    return target_.OpenRecordFileToRead(file, name, record_size);
  }
  void KeepPermissionsFrom(const RecordFile& original, RecordFile& file) override {
    target_.KeepPermissionsFrom(original, file);
  }
  DosError DeleteFile(std::string_view name) override { return target_.DeleteFile(name); }
  DosError RenameFile(std::string_view old_name, std::string_view new_name) override {
    return target_.RenameFile(old_name, new_name);
  }
  DosError LinkFile(std::string_view existing, std::string_view new_name) override {
    return target_.LinkFile(existing, new_name);
  }
  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override {
    return target_.ReplaceFile(old_name, new_name);
  }
  DosError FindEntry(std::string_view name, EntryKind& kind) override {
    return target_.FindEntry(name, kind);
  }
  bool AreOneFile(std::string_view a, std::string_view b) override {
    return target_.AreOneFile(a, b);
  }
  DosError CheckFileUnlocked(std::string_view name) override {
    return target_.CheckFileUnlocked(name);
  }
  DosError FindFileHolder(std::initializer_list<std::string_view> names,
                          FileHolder& holder) override {
    return target_.FindFileHolder(names, holder);
  }
  void LookAtName(std::string_view name, NameLook& look) override {
    target_.LookAtName(name, look);
  }
  void LookAtDisk(DiskLook& look) override { target_.LookAtDisk(look); }
  DosError LookAtFileLocks(std::string_view name) override { return target_.LookAtFileLocks(name); }
  DosError LookAtDirectoryLock() override { return target_.LookAtDirectoryLock(); }
  void SyncDirectory() override { target_.SyncDirectory(); }
  DosError LockDirectory() override { return target_.LockDirectory(); }
  DosError TakeRunLockFile(RunLockHolder& holder) override {
    return target_.TakeRunLockFile(holder);
  }
  DosError LookAtRunLockFile(RunLockHolder& holder) override {
    return target_.LookAtRunLockFile(holder);
  }
  void GetCurrentDirectory(DirectoryMark& mark) override { target_.GetCurrentDirectory(mark); }
  DosError ChangeDirectory(std::string_view path) override { return target_.ChangeDirectory(path); }
  void ChangeDirectory(const DirectoryMark& mark) override { target_.ChangeDirectory(mark); }
  void GetEnvironmentValue(std::string_view name, EnvironmentValue& value) override {
    target_.GetEnvironmentValue(name, value);
  }
  DosError RunProgram(std::string_view path, std::string_view arguments,
                      ProgramRun* run = nullptr) override {
    return target_.RunProgram(path, arguments, run);
  }
  DosError LookAtProgram(std::string_view path, std::string_view arguments, ProgramStart& start,
                         ProgramRun& run) override {
    return target_.LookAtProgram(path, arguments, start, run);
  }
  void ActAsDirectoryOwner(std::string_view user, const std::string_view* entries,
                           std::size_t entry_count, DirectoryOwner& owner) override {
    target_.ActAsDirectoryOwner(user, entries, entry_count, owner);
  }
  DosError MakeGenerationDirectory(std::string_view directory) override {
    return target_.MakeGenerationDirectory(directory);
  }
  DosError MoveToGenerations(std::string_view name, std::string_view directory,
                             std::string_view prefix, GenerationName& made) override {
    return target_.MoveToGenerations(name, directory, prefix, made);
  }
  DosError FindGeneration(std::string_view directory, std::string_view prefix, uint32_t index,
                          uint32_t& count, GenerationName& name) override {
    return target_.FindGeneration(directory, prefix, index, count, name);
  }
  DosError RemoveGeneration(std::string_view directory, std::string_view name) override {
    return target_.RemoveGeneration(directory, name);
  }
  bool RunsWithoutScreen(std::string_view path) override { return target_.RunsWithoutScreen(path); }
  PathKind LookAtPath(std::string_view path) override { return target_.LookAtPath(path); }
  void SetTextColor(uint8_t color) override { target_.SetTextColor(color); }
  void SetBackgroundColor(uint8_t color) override { target_.SetBackgroundColor(color); }
  void ClearScreen() override { target_.ClearScreen(); }
  void MoveCursor(int column, int row) override { target_.MoveCursor(column, row); }
  void WriteText(std::string_view text) override { target_.WriteText(text); }
  void WriteText(int32_t number) override { target_.WriteText(number); }
  void WriteLine() override { target_.WriteLine(); }
  void ReadLine() override { target_.ReadLine(); }
  void WaitForKey() override { target_.WaitForKey(); }
  CursorShape GetCursorShape() override { return target_.GetCursorShape(); }
  void SetCursorShape(CursorShape shape) override { target_.SetCursorShape(shape); }
  void ReportLine(ReportStream stream, std::string_view text) override {
    target_.ReportLine(stream, text);
  }
  bool PauseForKey(uint32_t milliseconds) override { return target_.PauseForKey(milliseconds); }
  int64_t ReadClock() override { return target_.ReadClock(); }

 protected:
  void EndProcess(uint8_t status) override { target_.ExitProgram(status); }
  void EndAfterFailure(PlatformOp op, DosError code) override { target_.EndImmediately(op, code); }

 private:
  Platform& target_;
};

#endif  // VELTRASK_PLATFORM_PLATFORM_H_
