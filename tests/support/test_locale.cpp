// SPDX-License-Identifier: MIT
#include "support/test_locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/temp_dir.h"

namespace {

constexpr char kName[] = "de_DE.ISO-8859-1";

// The directory goes with the process that made it, not with a forked child
// that happens to run static destructors.
struct LocaleDirectory {
  pid_t owner = getpid();
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  ~LocaleDirectory() {
    if (getpid() != owner)
      static_cast<void>(dir.release());
  }
};

// Whether the system has the locale itself (scripts/setup.sh makes it).
bool Installed() {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = before != nullptr ? before : "C";
  const bool installed = std::setlocale(LC_CTYPE, kName) != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  return installed;
}

TestLocale Find(const LocaleDirectory& where) {
  TestLocale locale;
  locale.name = kName;
  if (Installed())
    return locale;
  locale.locpath = where.dir->path();
  const std::string log = *where.dir / "localedef.log";
  const std::string command =
      "localedef -i de_DE -f ISO-8859-1 '" + (*where.dir / kName) + "' > '" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  // localedef names what it could not find; its data comes with the locales
  // package that scripts/setup.sh installs.
  if (status != 0 || !PathExists(*where.dir / kName + "/LC_CTYPE")) {
    locale.error = "localedef could not make " + std::string(kName) + " (status " +
                   std::to_string(status) + "): " + ReadFileBytes(log);
    const char* no_setup = std::getenv("VELTRASK_NO_SETUP");
    locale.may_skip = no_setup != nullptr && std::strcmp(no_setup, "1") == 0;
  }
  return locale;
}

}  // namespace

const TestLocale& Latin1TestLocale() {
  static const LocaleDirectory where;
  static const TestLocale locale = Find(where);
  return locale;
}
