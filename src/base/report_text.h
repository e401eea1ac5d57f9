// SPDX-License-Identifier: MIT
// ReportText: a line put together from texts, numbers and the fields of a
// pattern in a fixed buffer: the lines of the run's report, the lines in
// plain words that say why a step failed, and what a dry run says.
#ifndef VELTRASK_BASE_REPORT_TEXT_H_
#define VELTRASK_BASE_REPORT_TEXT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/dos_error.h"

// One field of a pattern: {name} in it stands for value.
struct ReportField {
  std::string_view name;
  std::string_view value;
};

class ReportText {
 public:
  // The longest line the run reports (the refusal of a directory of root's
  // that another user can write, with a value of 79 characters) is about
  // 300; what does not fit is cut.
  static constexpr std::size_t kCapacity = 512;

  ReportText& Add(std::string_view text) {
    const std::size_t room = kCapacity - size_;
    const std::size_t n = text.size() < room ? text.size() : room;
    if (n > 0)  // an empty view may have no data at all
      std::memcpy(bytes_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }

  // In decimal, without leading blanks or zeros.
  ReportText& Add(uint32_t number) {
    char digits[10];  // "4294967295"
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    return Add(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
  }

  // The pattern with each {name} of fields replaced by its value; braces
  // around any other text stay as they are.
  ReportText& AddPattern(std::string_view pattern, std::initializer_list<ReportField> fields) {
    while (!pattern.empty()) {
      const std::size_t open = pattern.find('{');
      const std::size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
      if (close == std::string_view::npos) {
        Add(pattern);
        break;
      }
      Add(pattern.substr(0, open));
      const std::string_view name = pattern.substr(open + 1, close - open - 1);
      bool known = false;
      for (const ReportField& field : fields) {
        if (field.name == name) {
          Add(field.value);
          known = true;
          break;
        }
      }
      if (!known)
        Add(pattern.substr(open, close - open + 1));
      pattern.remove_prefix(close + 1);
    }
    return *this;
  }

  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[kCapacity];
  std::size_t size_ = 0;
};

// A DOS error in words for a line in plain words: its name and its number,
// such as "file not found (DOS error 2)".
inline ReportText ReasonText(DosError error) {
  ReportText text;
  text.Add(DosErrorName(error)).Add(" (DOS error ").Add(error.code()).Add(")");
  return text;
}

#endif  // VELTRASK_BASE_REPORT_TEXT_H_
