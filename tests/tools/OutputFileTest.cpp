// The tool's output file on its own, made either way: unnamed until it is complete, or under a
// temporary name (where a file system cannot make unnamed files).

#include "OutputFile.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using namespace tooltest;

class TOutputFileTest : public ::testing::TestWithParam<TOutputFile::TMaking> {
protected:
  // What the folder holds while the file is written: OUT as it was, and the file's temporary
  // name when it is made named.
  void ExpectNamesWhileWriting(const TOutputFile& file, bool outBefore) const {
    std::vector<std::string> names = NamesIn(dir_.Path());
    const bool unnamed = GetParam() == TOutputFile::TMaking::Unnamed;
    EXPECT_EQ(file.Unnamed(), unnamed);
    if (!unnamed) {
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front().rfind(".vindral-decode-", 0), 0u) << names.front();
      EXPECT_EQ(names.front().size(), 22u);
      names.erase(names.begin());
    }
    EXPECT_EQ(names, outBefore ? std::vector<std::string>{"out.bmp"} : std::vector<std::string>{});
  }

  ScratchDir dir_;
  std::string out_ = (dir_.Path() / "out.bmp").string();
};

TEST_P(TOutputFileTest, TakesOutsPlaceOnlyWhenCommitted) {
  for (const bool outBefore : {true, false}) {
    SCOPED_TRACE(outBefore);
    if (outBefore) std::ofstream(out_) << "earlier";
    {
      TOutputFile file(out_, GetParam());
      file.SetSize(6);
      file.SetPosition(3);
      file.Write("def", 3);
      file.SetPosition(0);
      file.Write("abc", 3);
      ExpectNamesWhileWriting(file, outBefore);
      if (outBefore) {
        EXPECT_EQ(ReadWholeFile(out_), "earlier");
      }
      file.Commit();
    }
    EXPECT_EQ(ReadWholeFile(out_), "abcdef");
    EXPECT_EQ(NamesIn(dir_.Path()), std::vector<std::string>{"out.bmp"});
    fs::remove(out_);
  }
}

TEST_P(TOutputFileTest, LeavesNothingWithoutCommit) {
  for (const bool outBefore : {true, false}) {
    SCOPED_TRACE(outBefore);
    if (outBefore) std::ofstream(out_) << "earlier";
    {
      TOutputFile file(out_, GetParam());
      file.SetSize(1000);
      file.Write("abc", 3);
      ExpectNamesWhileWriting(file, outBefore);
    }
    if (outBefore) {
      EXPECT_EQ(ReadWholeFile(out_), "earlier");
      EXPECT_EQ(NamesIn(dir_.Path()), std::vector<std::string>{"out.bmp"});
    } else {
      EXPECT_TRUE(NamesIn(dir_.Path()).empty());
    }
    fs::remove(out_);
  }
}

INSTANTIATE_TEST_SUITE_P(Makings, TOutputFileTest,
                         ::testing::Values(TOutputFile::TMaking::Unnamed,
                                           TOutputFile::TMaking::Named),
                         [](const auto& p) {
                           return p.param == TOutputFile::TMaking::Unnamed ? "Unnamed" : "Named";
                         });

} // namespace

} // namespace vindral
