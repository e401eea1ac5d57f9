// A single-byte locale for the tests that need one, whatever the machine
// has installed: ISO-8859-1 (Latin-1), compiled with localedef from the
// system's locale sources (the locales package) into a temporary directory of
// the test process's own, once per process. A process finds it through
// LOCPATH, which glibc reads at every setlocale.
#ifndef VELTRASK_TESTS_SUPPORT_TEST_LOCALE_H_
#define VELTRASK_TESTS_SUPPORT_TEST_LOCALE_H_

#include <string>

struct TestLocale {
  std::string name;     // for LC_ALL or setlocale
  std::string locpath;  // for LOCPATH
  std::string error;    // why it could not be made; empty when it was
  bool ok() const { return error.empty(); }
};

// German in ISO-8859-1: Ä is C4h, the box lines and shades are missing.
const TestLocale& Latin1TestLocale();

#endif  // VELTRASK_TESTS_SUPPORT_TEST_LOCALE_H_
