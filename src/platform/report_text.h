// ReportText: one line of the run's report (Platform::ReportLine), put
// together from texts and numbers in a fixed buffer.
#ifndef VELTRASK_PLATFORM_REPORT_TEXT_H_
#define VELTRASK_PLATFORM_REPORT_TEXT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class ReportText {
 public:
  // The longest line the run reports (the wrong-path line with a value of 79
  // characters) is 144; what does not fit is cut.
  static constexpr std::size_t kCapacity = 256;

  ReportText& Add(std::string_view text) {
    const std::size_t room = kCapacity - size_;
    const std::size_t n = text.size() < room ? text.size() : room;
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

  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[kCapacity];
  std::size_t size_ = 0;
};

#endif  // VELTRASK_PLATFORM_REPORT_TEXT_H_
