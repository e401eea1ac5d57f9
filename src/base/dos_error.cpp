// errno to DOS error numbers, in one table.
//
// The callers and messages of the program speak DOS; this table decides what
// each POSIX failure means to them. Where a call gives an errno whose meaning
// depends on what was being done (a symbolic link refused by O_NOFOLLOW is an
// access denial, not a missing path), the platform decides before it gets
// here.
#include "base/dos_error.h"

#include <cerrno>
#include <cstddef>

namespace {

struct ErrnoRow {
  int err;
  uint16_t dos;
};

constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, 2},    {ENOTDIR, 3},  {ENAMETOOLONG, 3},  // DOS cannot hold such a path at all
    {ELOOP, 3},                                        // the path cannot be followed to its end
    {EMFILE, 4},    {ENFILE, 4},   {EACCES, 5},
    {EPERM, 5},     {EISDIR, 5},                 // DOS refuses to open a directory as a file
    {EBUSY, 5},     {ETXTBSY, 5},  {EEXIST, 5},  // DOS gives 5 for a rename onto an existing name
    {ENOTEMPTY, 5}, {EBADF, 6},    {ENOMEM, 8},
    {ENOEXEC, 11},  {EXDEV, 17},   {EROFS, 150},  // the critical error "write-protected"
    {ENXIO, 152},                                 // "drive not ready": the device is not there
    {ENODEV, 152},  {EIO, 162},                   // the critical error "general failure"
    {ENOSPC, 101},  {EDQUOT, 101},                // a full quota is a full disk to the program
    {EFBIG, 101},                                 // as is a file that cannot grow
};

// Anything else is a failure the program has no better word for: the
// critical error "general failure" (150 + 12), as DOS reports a device that
// fails in a way it does not understand. errno 0 lands here too: a call that
// failed without saying why must not pass for success.
constexpr uint16_t kOtherErrno = 162;

struct NameRow {
  uint16_t dos;
  const char* name;
};

constexpr NameRow kNameTable[] = {
    {0, "no error"},          {2, "file not found"},
    {3, "path not found"},    {4, "too many open files"},
    {5, "access denied"},     {6, "invalid handle"},
    {8, "not enough memory"}, {11, "invalid format"},
    {15, "invalid drive"},    {17, "not same device"},
    {100, "read past end"},   {101, "disk full"},
    {103, "file not open"},   {150, "write-protected"},
    {152, "drive not ready"}, {162, "general failure"},
};

}  // namespace

DosError DosErrorFromErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err)
      return DosError(row.dos);
  }
  return DosError(kOtherErrno);
}

const char* DosErrorName(DosError error) {
  for (const NameRow& row : kNameTable) {
    if (row.dos == error.code())
      return row.name;
  }
  return "error";
}
