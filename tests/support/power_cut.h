// SPDX-License-Identifier: MIT
// PowerCutDirectory: what a power cut may leave of one directory, for the
// POSIX platform working in it, in the manner of a crash test.
//
// While it exists it watches the platform's system calls (posix_io.h) and
// keeps what the weakest file system a power cut may meet would keep:
// - a file's bytes as its last sync (fsync of the file) left them; bytes
//   written since are lost, and a file never synced is empty;
// - the directory's entries, which name which file, as its last sync (fsync
//   of the directory) left them, and after that every change to them that
//   the run made (a file created, removed, renamed, given a second name), in
//   the order made: any number of the first of those changes may have
//   reached the disk, and none after one that did not.
// The files of its subdirectories (the generations' VELTRASK.BAK) count as
// its own, under "SUBDIRECTORY/NAME", and a sync of a subdirectory as one
// of the directory: on the journalling file systems a power cut is
// promised for, a directory's sync commits every change to names made
// before it, a move between the two included.
// Everything in the directory when it is made counts as synced. States()
// says how many directories a cut could leave; Cut(k) puts the directory
// into the k-th of them: the entries as the last directory sync left them
// and the first k changes since, the bytes as synced.
//
// A file is told apart from a later one that the file system gives the same
// inode number: one that has lost its last name is forgotten.
//
// A fault can be planted, so that a test can show that it would find it.
#ifndef VELTRASK_TESTS_SUPPORT_POWER_CUT_H_
#define VELTRASK_TESTS_SUPPORT_POWER_CUT_H_

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/system_calls.h"

class PowerCutDirectory : public ScopedSystemCalls {
 public:
  enum class Planted {
    kNothing,
    kNoSyncOfAWrittenFile,  // fsync of a file does nothing
    kNoDirectorySync,       // fsync of the directory does nothing: it is
                            // never synced after a replacement
    kFileSyncAtNextRename,  // fsync of a file takes effect only as the next
                            // rename begins: whatever names are given after
                            // the close of a written file and before the
                            // rename that follows (a backup's) come before
                            // its bytes are safe
  };

  // dir: the directory whose entries are watched. One at a time.
  explicit PowerCutDirectory(std::string dir, Planted planted = Planted::kNothing);
  ~PowerCutDirectory();

  // How many states a cut now could leave: 1 + the changes to the entries
  // since the directory was last synced.
  int States() const { return static_cast<int>(changes_.size()) + 1; }
  // Puts every entry of the directory and every file in it into the state
  // after the first k of those changes (0 <= k < States()), with every
  // file's bytes as last synced. The watching stays, and from then on that
  // state is the synced one.
  void Cut(int k);

 private:
  using FileKey = std::pair<dev_t, ino_t>;
  using Entries = std::map<std::string, int>;  // name -> identity
  struct DurableFile {
    std::string bytes;
    mode_t mode = 0644;
  };

  // Everything in the directory now, entries and bytes, is durable.
  void TakeAllAsDurable();
  // The identity of the file that has this inode now.
  int IdOf(const FileKey& key);
  // The entries now, by identity; identities of files without a name here
  // any more are forgotten.
  Entries EntriesNow();
  // The entries changed: the new state is the next one a cut may leave.
  void EntriesChanged();
  void SyncFile(int fd);

  static int Open(const char* path, int flags, mode_t mode);
  static int Fsync(int fd);
  static int Unlink(const char* path);
  static int Rename(const char* from, const char* to);
  static int Renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  static int Link(const char* from, const char* to);
  static int Linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
  static int Unlinkat(int dir, const char* path, int flags);

  static PowerCutDirectory* active_;

  std::string dir_;
  FileKey dir_key_{};
  Planted planted_;
  SystemCalls inner_;  // the calls as they were, which these pass on to
  std::map<FileKey, int> ids_;
  std::set<FileKey> subdirectories_;  // as the last look at the entries found them
  int next_id_ = 0;
  std::map<int, DurableFile> durable_files_;  // by identity
  Entries durable_entries_;                   // as the last directory sync left them
  std::vector<Entries> changes_;              // the entries after each change since
  // Planted::kFileSyncAtNextRename: syncs made, not yet taken effect.
  std::vector<std::pair<int, DurableFile>> deferred_;
};

#endif  // VELTRASK_TESTS_SUPPORT_POWER_CUT_H_
