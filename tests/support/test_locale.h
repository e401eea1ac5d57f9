// SPDX-License-Identifier: MIT
// A single-byte locale for the tests that need one, whatever the machine
// has installed: German in ISO-8859-1 (Latin-1), the system's own where
// scripts/setup.sh has made it, else compiled with localedef from the
// system's locale sources (the locales package) into a temporary directory of
// the test process's own, once per process. A process finds that one through
// LOCPATH, which glibc reads at every setlocale.
#ifndef VELTRASK_TESTS_SUPPORT_TEST_LOCALE_H_
#define VELTRASK_TESTS_SUPPORT_TEST_LOCALE_H_

#include <string>

struct TestLocale {
  std::string name;     // for LC_ALL or setlocale
  std::string locpath;  // for LOCPATH; empty for the system's own
  std::string error;    // why it could not be made; empty when it was
  // It could not be made on a machine whose set-up was turned off
  // (VELTRASK_NO_SETUP=1), where scripts/setup.sh says these tests are
  // skipped; anywhere else a missing locale fails them.
  bool may_skip = false;
  bool ok() const { return error.empty(); }
};

// German in ISO-8859-1: Ä is C4h, the box lines and shades are missing.
const TestLocale& Latin1TestLocale();

#endif  // VELTRASK_TESTS_SUPPORT_TEST_LOCALE_H_
