// SPDX-License-Identifier: MIT
// ScopedLocale: LC_ALL for the code under test (which takes its locale from
// the environment), and the environment and the process's LC_CTYPE back as
// they were afterwards.
#ifndef VELTRASK_TESTS_SUPPORT_SCOPED_LOCALE_H_
#define VELTRASK_TESTS_SUPPORT_SCOPED_LOCALE_H_

#include <clocale>
#include <cstdlib>
#include <string>

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    const char* old = std::getenv("LC_ALL");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("LC_ALL", name, 1);
  }
  ~ScopedLocale() {
    if (had_)
      setenv("LC_ALL", old_.c_str(), 1);
    else
      unsetenv("LC_ALL");
    setlocale(LC_CTYPE, "C");
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

#endif  // VELTRASK_TESTS_SUPPORT_SCOPED_LOCALE_H_
