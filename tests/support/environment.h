// SPDX-License-Identifier: MIT
// Environment: "NAME=value" entries as the NULL-terminated array that a
// platform is started with and execve takes; the strings stay owned here.
#ifndef VELTRASK_TESTS_SUPPORT_ENVIRONMENT_H_
#define VELTRASK_TESTS_SUPPORT_ENVIRONMENT_H_

#include <string>
#include <utility>
#include <vector>

class Environment {
 public:
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_)
      pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

#endif  // VELTRASK_TESTS_SUPPORT_ENVIRONMENT_H_
