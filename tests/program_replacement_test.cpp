// Putting a new program file in place of the old one on a real disk.
#include "update/program_replacement.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "support/file_size_limit.h"
#include "support/test_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The two programs differ only in their echoed text, so reading the file back shows which one is
// in place.
const std::string old_program = "#!/bin/sh\necho old program\n";
const std::string new_program = "#!/bin/sh\necho new program\n";

// The set holds the bare names of the folder's direct entries. Comparing it whole shows that no
// temporary or extra file was left beside the program.
std::set<std::string> folder_listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a regular file at 0100755 gives 0755. A failed stat is recorded as a test failure and
// returns 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class ProgramReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the old program at 0755 in a fresh temporary folder.
    executable_ = dir_.path() / "velmora";
    write_file(executable_, old_program);
    fs::permissions(executable_, fs::perms(0755));
  }

  testing::TempDir dir_;
  fs::path executable_;
};

TEST_F(ProgramReplacement, PutsTheNewProgramInPlaceAndKeepsTheOldOneAside) {
  // A leftover at the moved-aside name must be overwritten, as the later read of velmora.delete
  // shows.
  write_file(moved_aside_path(executable_), "an earlier update's leftover");
  ReplacementResult result = replace_program_file(executable_, new_program);
  ASSERT_EQ(result.failed_step, ReplacementStep::none) << result.error.message();
  EXPECT_EQ(read_file(executable_), new_program);
  EXPECT_EQ(mode_of(executable_), 0755u);
  EXPECT_EQ(read_file(dir_.path() / "velmora.delete"), old_program);
  EXPECT_EQ(folder_listing(dir_.path()), (std::set<std::string>{"velmora", "velmora.delete"}));
}

TEST_F(ProgramReplacement, NewProgramTakesTheOldPermissionsAndIsAlwaysRunnableByItsOwner) {
  struct Case {
    mode_t old_mode;
    mode_t new_mode;
  };
  // The owner always ends with read, write and execute while group and other bits are kept: 0644
  // becomes 0744 and 0555 becomes 0755. The setuid bit of 04755 is not carried over.
  for (Case c : {Case{0700, 0700}, Case{0750, 0750}, Case{0644, 0744}, Case{04755, 0755}, Case{0555, 0755}}) {
    SCOPED_TRACE(c.old_mode);
    // Each case rewrites the old program, because the previous case replaced it.
    write_file(executable_, old_program);
    ASSERT_EQ(::chmod(executable_.c_str(), c.old_mode), 0);
    ASSERT_EQ(replace_program_file(executable_, new_program).failed_step, ReplacementStep::none);
    EXPECT_EQ(mode_of(executable_), c.new_mode);
  }
}

TEST_F(ProgramReplacement, AFailedWriteLeavesTheOldProgramAndNoTemporaryFile) {
  // A file-size limit stands in for a full disk: the write stops part-way.
  ReplacementResult result;
  {
    // A 16-byte limit is far below the 4096 extra bytes, so the write fails with EFBIG. The limit
    // ends with this scope, before the checks read any files.
    const testing::FileSizeLimit full_disk(16);
    ASSERT_TRUE(full_disk.set());
    result = replace_program_file(executable_, new_program + std::string(4096, '#'));
  }

  EXPECT_EQ(result.failed_step, ReplacementStep::write_new);
  EXPECT_EQ(result.error.value(), EFBIG);
  EXPECT_TRUE(result.old_program_in_place);
  EXPECT_EQ(read_file(executable_), old_program);
  EXPECT_EQ(folder_listing(dir_.path()), (std::set<std::string>{"velmora"}));
}

TEST_F(ProgramReplacement, AnOldProgramThatCannotBeMovedAsideStaysAndTheNewOneIsDropped) {
  // The ".delete" name is taken by a folder that is not empty.
  fs::create_directory(moved_aside_path(executable_));
  write_file(moved_aside_path(executable_) / "keep", "x");
  ReplacementResult result = replace_program_file(executable_, new_program);
  EXPECT_EQ(result.failed_step, ReplacementStep::move_old_aside);
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(result.old_program_in_place);
  EXPECT_EQ(read_file(executable_), old_program);
  EXPECT_EQ(folder_listing(dir_.path()), (std::set<std::string>{"velmora", "velmora.delete"}));
  EXPECT_EQ(read_file(moved_aside_path(executable_) / "keep"), "x");
}

TEST_F(ProgramReplacement, AMissingOrUnnamedProgramIsNotReplaced) {
  // The empty path and the path to a file that does not exist must both fail without creating
  // anything.
  for (const fs::path& executable : {fs::path(), dir_.path() / "gone"}) {
    SCOPED_TRACE(executable);
    ReplacementResult result = replace_program_file(executable, new_program);
    EXPECT_NE(result.failed_step, ReplacementStep::none);
    EXPECT_EQ(folder_listing(dir_.path()), (std::set<std::string>{"velmora"}));
  }
}

TEST_F(ProgramReplacement, PuttingTheOldProgramBackUndoesTheReplacement) {
  ASSERT_EQ(replace_program_file(executable_, new_program).failed_step, ReplacementStep::none);
  std::error_code error;
  EXPECT_TRUE(put_old_program_back(executable_, error)) << error.message();
  EXPECT_EQ(read_file(executable_), old_program);
  EXPECT_EQ(folder_listing(dir_.path()), (std::set<std::string>{"velmora"}));
  // The first call used up velmora.delete, so a second call finds nothing to move back and reports
  // ENOENT.
  EXPECT_FALSE(put_old_program_back(executable_, error));
  EXPECT_EQ(error.value(), ENOENT);
  EXPECT_EQ(read_file(executable_), old_program);
}

}  // namespace
}  // namespace velmora
