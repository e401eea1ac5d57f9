// System calls of the POSIX platform that retry what may be retried: an
// interrupted call (EINTR) and a short read or write. Internal to the
// platform folder.
#ifndef VELTRASK_PLATFORM_POSIX_IO_H_
#define VELTRASK_PLATFORM_POSIX_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// open(2), again after EINTR.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Writes all of data at offset. A write that places nothing counts as a full
// disk (errno ENOSPC). False with errno set on failure.
bool WriteAllAt(int fd, const uint8_t* data, std::size_t length, int64_t offset);

// Reads up to length bytes at offset, fewer only at the end of the file; the
// count, or -1 with errno.
ssize_t ReadUpTo(int fd, uint8_t* data, std::size_t length, int64_t offset);

#endif  // VELTRASK_PLATFORM_POSIX_IO_H_
