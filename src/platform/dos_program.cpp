// SPDX-License-Identifier: MIT
// DOS programs: the test on a file's name and first bytes, and the command
// that starts one.
#include "platform/dos_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"

namespace {

bool StartsWith(const uint8_t* head, std::size_t length, std::string_view prefix) {
  return length >= prefix.size() && std::memcmp(head, prefix.data(), prefix.size()) == 0;
}

// The name ends in a dot and the three letters of extension, in any case.
bool HasExtension(std::string_view path, std::string_view extension) {
  if (path.size() < extension.size() + 1)
    return false;
  const std::string_view tail = path.substr(path.size() - extension.size());
  if (path[path.size() - extension.size() - 1] != '.')
    return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    if (UpperAscii(tail[i]) != extension[i])
      return false;
  }
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The first regular file called word with an execute bit in the directories
// of search_path, into path.
bool FindOnSearchPath(const char* word, std::string_view search_path, char* path) {
  path[0] = '\0';
  // No PATH at all searches nothing, not the current directory.
  if (search_path.empty())
    return false;
  const std::size_t word_length = std::strlen(word);
  std::size_t at = 0;
  while (at <= search_path.size()) {
    std::size_t end = search_path.find(':', at);
    if (end == std::string_view::npos)
      end = search_path.size();
    const std::string_view directory = search_path.substr(at, end - at);
    at = end + 1;
    if (directory.size() + 1 + word_length + 1 > kPathCapacity)
      continue;
    std::size_t n = 0;
    if (!directory.empty()) {
      std::memcpy(path, directory.data(), directory.size());
      n = directory.size();
      path[n++] = '/';
    }
    std::memcpy(path + n, word, word_length + 1);
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
      return true;
  }
  path[0] = '\0';
  return false;
}

}  // namespace

bool IsDosProgram(std::string_view path, const uint8_t* head, std::size_t length) {
  if (StartsWith(head, length, "MZ") || StartsWith(head, length, "ZM"))
    return true;
  if (!HasExtension(path, "EXE") && !HasExtension(path, "COM"))
    return false;
  return !StartsWith(head, length,
                     "\x7f"
                     "ELF") &&
         !StartsWith(head, length, "#!");
}

namespace {

// The first bytes of the regular file at path, up to size, into head: their
// number, or -1 when it is no regular file or cannot be read. Non-blocking,
// so that a FIFO put in the file's place cannot hold the look; the look
// leaves the file's access time as it was.
ssize_t ReadHead(const char* path, uint8_t* head, std::size_t size) {
  const int fd = OpenToLook(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  ssize_t length = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    length = ReadUpTo(fd, head, size, 0);
  close(fd);
  return length;
}

}  // namespace

bool IsDosProgramFile(const char* path) {
  uint8_t head[kProgramHeadLength];
  const ssize_t length = ReadHead(path, head, sizeof head);
  return length >= 0 && IsDosProgram(path, head, static_cast<std::size_t>(length));
}

bool AnswersCheck(const char* path) {
  uint8_t head[kCheckHeadLength];
  const ssize_t length = ReadHead(path, head, sizeof head);
  if (length <= 0)
    return false;
  const std::string_view text(reinterpret_cast<const char*>(head),
                              static_cast<std::size_t>(length));
  return text.find(kCheckMarker) != std::string_view::npos;
}

std::string_view FindEnvironmentEntry(char* const* environment, std::string_view name) {
  if (environment == nullptr)
    return {};
  for (char* const* entry = environment; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
        text[name.size()] == '=') {
      return text.substr(name.size() + 1);
    }
  }
  return {};
}

DosError NotStartedError(int status) {
  for (const NotStartedStatus& row : kNotStartedStatuses) {
    if (row.status == status)
      return row.error;
  }
  return kDosOk;
}

bool NamesACommand(std::string_view command) {
  for (const char c : command) {
    if (!IsBlank(c))
      return true;
  }
  return false;
}

DosError BuildDosCommand(std::string_view command, std::string_view search_path,
                         char* const* program_argv, DosCommand& out) {
  out.path[0] = '\0';
  out.argv[0] = nullptr;
  if (command.size() > EnvironmentValue::kMaxLength)
    command = command.substr(0, EnvironmentValue::kMaxLength);
  std::memcpy(out.words, command.data(), command.size());
  out.words[command.size()] = '\0';

  std::size_t argc = 0;
  for (std::size_t i = 0; i < command.size();) {
    if (IsBlank(out.words[i])) {
      out.words[i++] = '\0';
      continue;
    }
    out.argv[argc++] = out.words + i;
    while (i < command.size() && !IsBlank(out.words[i]))
      ++i;
  }
  if (argc == 0)
    return kDosBadFormat;

  std::size_t program_argc = 0;
  while (program_argv[program_argc] != nullptr) {
    if (program_argc == DosCommand::kMaxProgramArguments)
      return kDosNotEnoughMemory;
    out.argv[argc + program_argc] = program_argv[program_argc];
    ++program_argc;
  }
  out.argv[argc + program_argc] = nullptr;

  const char* first = out.argv[0];
  if (std::strchr(first, '/') != nullptr) {
    // The words are at most kMaxLength characters, far below a path's room.
    std::memcpy(out.path, first, std::strlen(first) + 1);
    return kDosOk;
  }
  return FindOnSearchPath(first, search_path, out.path) ? kDosOk : kDosFileNotFound;
}
