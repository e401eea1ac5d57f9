// SPDX-License-Identifier: MIT
// Case tables of the parameterised tests, named in words.
//
// Every case struct begins with its name, one CamelCase word that says what
// the case is about, and prints itself by it:
//
//   struct ErrnoCase {
//     const char* name;
//     int err = 0;
//     uint16_t dos = 0;
//     friend void PrintTo(const ErrnoCase& c, std::ostream* os) { PrintCaseName(c, os); }
//   };
//   const ErrnoCase kErrnoCases[] = {{.name = "ENOENT", .err = ENOENT, .dos = 2}, ...};
//   INSTANTIATE_TEST_SUITE_P(Table, DosErrorFromErrnoTest, testing::ValuesIn(kErrnoCases),
//                            CaseName());
//
// The test is then called "Table/DosErrorFromErrnoTest.MapsToItsDosNumber/ENOENT"
// and listed with "GetParam() = ENOENT"; without the printer gtest lists the
// struct's bytes, pointers included. The printer has to be a friend of the
// struct: gtest finds it only in the struct's own namespace, and the case
// structs live in each test's unnamed namespace. The test
// CaseNames.EveryParameterisedCaseIsListedByItsName (listing/) keeps it so.
#ifndef VELTRASK_TESTS_SUPPORT_CASE_TABLE_H_
#define VELTRASK_TESTS_SUPPORT_CASE_TABLE_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Prints a case as its name.
template <typename Case>
void PrintCaseName(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The test name suffix of a case: its name.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

#endif  // VELTRASK_TESTS_SUPPORT_CASE_TABLE_H_
