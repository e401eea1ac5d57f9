// SPDX-License-Identifier: MIT
// The fault-injecting platform of the tests: it fails exactly the armed call
// of the armed operation (or every call from then on), counts calls and
// faults, passes every other call through to the real files, and ends the
// program for a fatal operation as the real platform would.
#include "support/fault_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// Tests arm a fault or a hook on a FaultPlatform that wraps a TestPlatform, make file or screen
// calls through it, and then compare the codes given, the counters and what is left on disk or on
// the screen. The fixture makes the temporary directory current, so the bare names given to the
// platform and the full paths used for checking mean the same files. Records are four bytes long,
// so a four-letter literal is one record. The end of the program arrives as a thrown ProgramEnded,
// which the tests catch.
constexpr uint16_t kSize = 4;

class FaultPlatformTest : public ::testing::Test {
 protected:
  DosError Write(RecordFile& file, const char* four) {
    return faults_.WriteRecord(file, reinterpret_cast<const uint8_t*>(four));
  }

  // Members are made in this order and destroyed in reverse: the directory must exist before cwd_
  // enters it and outlive it, and the console and the real platform must exist before the objects
  // that refer to them.
  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform real_{console_};
  FaultPlatform faults_{real_};
};

TEST_F(FaultPlatformTest, FailsTheNthCallOnly) {
  RecordFile file;
  ASSERT_EQ(faults_.CreateRecordFile(file, "LIST", kSize), kDosOk);
  // Creating the file was another operation, so "aaaa" is write 1 and "bbbb" is write 2, the one
  // that fails.
  faults_.Arm(PlatformOp::kWriteRecord, 2, kDosDiskFull);
  EXPECT_EQ(Write(file, "aaaa"), kDosOk);
  EXPECT_EQ(Write(file, "bbbb"), kDosDiskFull);
  EXPECT_EQ(Write(file, "cccc"), kDosOk);
  EXPECT_EQ(Write(file, "dddd"), kDosOk);
  faults_.CloseRecordFile(file);
  EXPECT_EQ(faults_.faults_fired(), 1);
  // A failed call counts as a call too: four writes, one fault, three records on disk.
  EXPECT_EQ(faults_.calls(PlatformOp::kWriteRecord), 4);
  // The failed call never reached the file.
  EXPECT_EQ(ReadFileBytes(dir_ / "LIST"), "aaaaccccdddd");
}

TEST_F(FaultPlatformTest, PersistentFaultKeepsFailing) {
  WriteFileBytes(dir_ / "LIST", "aaaabbbbccccdddd");
  RecordFile file;
  ASSERT_EQ(faults_.OpenRecordFile(file, "LIST", kSize), kDosOk);
  faults_.Arm(PlatformOp::kReadRecord, 2, kDosGeneralFailure, true);
  uint8_t buffer[kSize];
  std::vector<uint16_t> codes;
  for (int i = 0; i < 4; ++i)
    codes.push_back(faults_.ReadRecord(file, buffer).code());
  EXPECT_EQ(codes, (std::vector<uint16_t>{0, 162, 162, 162}));
  EXPECT_EQ(faults_.faults_fired(), 3);
  // A persistent fault does not wear out, so the next read would fail as well without this.
  faults_.Disarm();
  // The failed reads did not move the position: the second record is next.
  ASSERT_EQ(faults_.ReadRecord(file, buffer), kDosOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), kSize), "bbbb");
  faults_.CloseRecordFile(file);
}

TEST_F(FaultPlatformTest, CallsAreCountedFromTheArming) {
  WriteFileBytes(dir_ / "A", "x");
  for (int i = 0; i < 3; ++i) {
    EntryKind kind = EntryKind::kMissing;
    EXPECT_EQ(faults_.FindEntry("A", kind), kDosOk);
    EXPECT_EQ(kind, EntryKind::kFile);
  }
  ASSERT_EQ(faults_.RenameFile("A", "B"), kDosOk);
  ASSERT_EQ(faults_.RenameFile("B", "C"), kDosOk);
  // The total of renames is already 2 here, so call 1 from now is the third in calls() terms.
  faults_.Arm(PlatformOp::kRenameFile, 1, kDosAccessDenied);
  EXPECT_EQ(faults_.RenameFile("C", "D"), kDosAccessDenied);
  // The failed rename left C in place and the fault is spent, so the same call now works.
  EXPECT_EQ(faults_.RenameFile("C", "D"), kDosOk);
  EXPECT_EQ(ListDirectory(dir_.path()), "D");
  EXPECT_EQ(faults_.calls(PlatformOp::kRenameFile), 4);
  // Only the operation armed is failed.
  EXPECT_EQ(faults_.calls(PlatformOp::kFindEntry), 3);
  EXPECT_EQ(faults_.calls(PlatformOp::kDeleteFile), 0);
}

TEST_F(FaultPlatformTest, FatalOperationEndsThroughTheImmediateEnd) {
  RecordFile file;
  ASSERT_EQ(faults_.CreateRecordFile(file, "LIST", kSize), kDosOk);
  faults_.Arm(PlatformOp::kCloseRecordFile, 1, kDosWriteProtected);
  try {
    faults_.CloseRecordFile(file);
    FAIL() << "the failed close did not end the program";
  } catch (const ProgramEnded& end) {
    // The armed code becomes the exit status, and the report names the operation with it.
    EXPECT_EQ(end.status, 150);
    EXPECT_EQ(end.report, "veltrask: CloseRecordFile failed: DOS error 150 (write-protected)");
  }
  EXPECT_EQ(faults_.faults_fired(), 1);
}

TEST_F(FaultPlatformTest, ConsoleFaultEndsBeforeTheScreenChanges) {
  // Both overloads of WriteText count as one operation: the text is call 1 and the number is call
  // 2.
  faults_.Arm(PlatformOp::kWriteText, 2, kDosGeneralFailure);
  faults_.WriteText("one");
  try {
    faults_.WriteText(int32_t{2});
    FAIL() << "the failed write did not end the program";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.status, 162);
    EXPECT_EQ(end.report, "veltrask: WriteText failed: DOS error 162 (general failure)");
  }
  // The blank after "one" shows that the digit was never drawn; otherwise the row would begin with
  // "one2".
  EXPECT_EQ(console_.screen().RowText(1).substr(0, 4), "one ");
}

TEST_F(FaultPlatformTest, HookRunsBeforeTheNthFileCallIgnoringTheConsole) {
  WriteFileBytes(dir_ / "A", "x");
  std::vector<std::string> seen;
  faults_.ArmHook(3, [&] { seen.push_back(ListDirectory(dir_.path())); });
  faults_.WriteText("not a file call");
  ASSERT_EQ(faults_.RenameFile("A", "B"), kDosOk);  // 1
  faults_.ClearScreen();
  ASSERT_EQ(faults_.RenameFile("B", "C"), kDosOk);  // 2
  ASSERT_EQ(faults_.RenameFile("C", "D"), kDosOk);  // 3: the hook sees C
  ASSERT_EQ(faults_.RenameFile("D", "E"), kDosOk);
  // One entry: the hook does not run again for the fourth rename.
  EXPECT_EQ(seen, (std::vector<std::string>{"C"}));
  EXPECT_EQ(faults_.file_calls(), 4);
}

TEST_F(FaultPlatformTest, ResetCountsForgetsEverything) {
  WriteFileBytes(dir_ / "A", "x");
  faults_.Arm(PlatformOp::kDeleteFile, 1, kDosAccessDenied, true);
  EXPECT_EQ(faults_.DeleteFile("A"), kDosAccessDenied);
  // The fault is persistent, so the delete below can succeed only if the reset drops the arming
  // along with the numbers.
  faults_.ResetCounts();
  EXPECT_EQ(faults_.calls(PlatformOp::kDeleteFile), 0);
  EXPECT_EQ(faults_.faults_fired(), 0);
  EXPECT_EQ(faults_.file_calls(), 0);
  EXPECT_EQ(faults_.DeleteFile("A"), kDosOk);
  EXPECT_EQ(ListDirectory(dir_.path()), "");
}

}  // namespace
