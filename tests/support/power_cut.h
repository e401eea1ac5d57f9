// PowerCutDirectory: what a power cut would leave of one directory, for the
// POSIX platform working in it.
//
// While it exists it watches the platform's system calls (posix_io.h) and
// records what has been made durable: the bytes of a file when it is synced
// (fsync of the file), and the directory's entries, which name which file,
// when the directory is synced (fsync of the directory). Everything in the
// directory when it is made counts as durable. Cut() then puts the directory
// back to that state, the way the weakest file system a power cut may meet
// would: every entry as the last directory sync left it, every file's bytes
// as its last sync left them (empty when it was never synced); what was
// written, renamed, linked or deleted since is gone.
//
// A file is told apart from a later one that the file system gives the same
// inode number: one that has lost its last name is forgotten.
//
// Two faults can be planted, so that a test can show that it would find
// them: a close of a written file that does not sync it, and a directory
// sync that comes just before each rename over a name instead of after it.
#ifndef VELTRASK_TESTS_SUPPORT_POWER_CUT_H_
#define VELTRASK_TESTS_SUPPORT_POWER_CUT_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

#include "support/system_calls.h"

class PowerCutDirectory : public ScopedSystemCalls {
 public:
  enum class Planted {
    kNothing,
    kNoSyncOfAWrittenFile,      // fsync of a file does nothing
    kDirectorySyncBeforeRename  // the directory is synced as a rename over a name begins,
                                // and its own syncs do nothing
  };

  // dir: the directory whose entries are watched. One at a time.
  explicit PowerCutDirectory(std::string dir, Planted planted = Planted::kNothing);
  ~PowerCutDirectory();

  // Puts every entry of the directory and every file in it back to its last
  // durable state. The watching stays.
  void Cut();

 private:
  using FileKey = std::pair<dev_t, ino_t>;
  struct DurableFile {
    std::string bytes;
    mode_t mode = 0644;
  };

  // Everything in the directory now, entries and bytes, is durable.
  void TakeAllAsDurable();
  // The identity of the file that has this inode now.
  int IdOf(const FileKey& key);
  // The file of key has lost its last name: a new one may get its number.
  void Forget(const FileKey& key);
  // path names a file with one name only: forgets it after the call that
  // removes that name succeeds.
  bool IsLastName(const char* path, FileKey& key);
  void SyncFile(int fd);
  void SyncEntries();

  static int Fsync(int fd);
  static int Unlink(const char* path);
  static int Rename(const char* from, const char* to);

  static PowerCutDirectory* active_;

  std::string dir_;
  FileKey dir_key_{};
  Planted planted_;
  SystemCalls inner_;  // the calls as they were, which these pass on to
  std::map<FileKey, int> ids_;
  int next_id_ = 0;
  std::map<int, DurableFile> durable_files_;    // by identity
  std::map<std::string, int> durable_entries_;  // name -> identity
};

#endif  // VELTRASK_TESTS_SUPPORT_POWER_CUT_H_
