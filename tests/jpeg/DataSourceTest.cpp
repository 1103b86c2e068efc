// The stream data source and the byte and stream utilities.

#include "JDataSrc.h"
#include "JpegInternal.h"
#include "MemorySource.h"
#include "SuspendingSource.h"
#include "TestSupport.h"
#include "jinclude.h"

#include "JpegTestWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;
using testsupport::MemorySource;
using testsupport::TestDecoder;

// A byte pattern that differs at every offset of the first 251 and repeats no pair soon.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) % 251);
  return bytes;
}

class DataSourceTest : public ::testing::Test {
protected:
  // Attaches data and starts a datastream, as ConsumeInput does.
  void Start(const std::vector<uint8_t>& data) {
    bytes_ = std::make_unique<MemorySource>(data);
    bytes_->Attach(&dec_.info);
    Src()->InitSource(&dec_.info);
  }
  SourceManager* Src() { return dec_.info.Src; }
  bool Fill() { return Src()->FillInputBuffer(&dec_.info); }
  // The bytes of the current buffer.
  std::vector<uint8_t> Buffer() {
    return {Src()->NextInputByte, Src()->NextInputByte + Src()->BytesInBuffer};
  }
  std::vector<int> Codes() const { return dec_.errors.Codes(); }

  TestDecoder dec_;
  std::unique_ptr<MemorySource> bytes_;
};

TEST_F(DataSourceTest, AttachingSetsTheOperationsAndAnEmptyBufferAndReusesTheRecord) {
  TMemoryStream first;
  TMemoryStream second;
  StreamSource(&dec_.info, &first);
  SourceManager* record = dec_.info.Src;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->BytesInBuffer, 0);
  EXPECT_EQ(record->NextInputByte, nullptr);
  EXPECT_EQ(record->ResyncToRestart, &ResyncToRestart);
  EXPECT_NE(record->InitSource, nullptr);
  EXPECT_NE(record->FillInputBuffer, nullptr);
  EXPECT_NE(record->SkipInputData, nullptr);
  EXPECT_NE(record->TermSource, nullptr);
  const uint8_t* buffer = reinterpret_cast<StreamSourceManager*>(record)->ReadBuffer;

  StreamSource(&dec_.info, &second);
  EXPECT_EQ(dec_.info.Src, record);
  auto* again = reinterpret_cast<StreamSourceManager*>(dec_.info.Src);
  EXPECT_EQ(again->ReadBuffer, buffer);
  EXPECT_EQ(again->SourceStream, &second);
  EXPECT_EQ(again->pub.NextInputByte, nullptr);
}

TEST_F(DataSourceTest, RefillsReadTheStreamInBlocksOf4096Bytes) {
  const std::vector<uint8_t> data = Pattern(10000);
  Start(data);
  std::vector<uint8_t> seen;
  const std::vector<int32_t> expectedSizes = {4096, 4096, 1808};
  for (int32_t size : expectedSizes) {
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Src()->BytesInBuffer, size);
    const std::vector<uint8_t> part = Buffer();
    seen.insert(seen.end(), part.begin(), part.end());
  }
  EXPECT_EQ(seen, data);
  EXPECT_TRUE(Codes().empty());
}

TEST_F(DataSourceTest, ReadingStartsAtTheStreamsCurrentPosition) {
  const std::vector<uint8_t> data = Pattern(100);
  bytes_ = std::make_unique<MemorySource>(data);
  StreamSource(&dec_.info, &bytes_->Stream());
  bytes_->Stream().SetPosition(40);
  Src()->InitSource(&dec_.info);
  ASSERT_TRUE(Fill());
  EXPECT_EQ(Buffer(), std::vector<uint8_t>(data.begin() + 40, data.end()));
}

TEST_F(DataSourceTest, AnEmptyStreamIsFatal41) {
  Start({});
  EXPECT_EQ(ExpectFatal(ErrInputEmpty, [&] { Fill(); }), "Empty input file");
}

TEST_F(DataSourceTest, AStreamAtItsEndAfterANewStartIsEmptyAgain) {
  Start(Pattern(10));
  ASSERT_TRUE(Fill());
  Src()->InitSource(&dec_.info);
  ExpectFatal(ErrInputEmpty, [&] { Fill(); });
}

TEST_F(DataSourceTest, TheEndOfTheStreamGivesWarning116AndAnEndOfImageMarkerEveryTime) {
  Start(Pattern(5));
  dec_.errors.TraceLevel = 3; // every warning is shown from level 3 on, not only the first
  ASSERT_TRUE(Fill());
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Buffer(), (std::vector<uint8_t>{0xFF, 0xD9}));
  }
  EXPECT_EQ(Codes(), (std::vector<int>{WrnJpegEof, WrnJpegEof, WrnJpegEof}));
  EXPECT_EQ(dec_.errors.messages[0].text, "Premature end of JPEG file");
}

TEST_F(DataSourceTest, SkippingLandsOnTheRightByteWithinAndAcrossRefills) {
  const std::vector<uint8_t> data = Pattern(10000);
  Start(data);
  ASSERT_TRUE(Fill());
  Src()->SkipInputData(&dec_.info, 0);
  Src()->SkipInputData(&dec_.info, -5);
  EXPECT_EQ(*Src()->NextInputByte, data[0]);

  Src()->SkipInputData(&dec_.info, 100);
  EXPECT_EQ(*Src()->NextInputByte, data[100]);
  EXPECT_EQ(Src()->BytesInBuffer, 4096 - 100);

  // To the last byte of this buffer, then over two refills.
  Src()->SkipInputData(&dec_.info, 4096 - 100 - 1);
  EXPECT_EQ(*Src()->NextInputByte, data[4095]);
  Src()->SkipInputData(&dec_.info, 5000);
  EXPECT_EQ(*Src()->NextInputByte, data[9095]);
  EXPECT_EQ(Src()->BytesInBuffer, 10000 - 9095);
  EXPECT_TRUE(Codes().empty());

  // Exactly to the end of the data: the buffer is used up, nothing is read beyond it.
  Src()->SkipInputData(&dec_.info, 10000 - 9095);
  EXPECT_EQ(Src()->BytesInBuffer, 0);
  EXPECT_TRUE(Codes().empty());
}

TEST_F(DataSourceTest, SkippingPastTheEndReportsThePrematureEnd) {
  Start(Pattern(300));
  ASSERT_TRUE(Fill());
  Src()->SkipInputData(&dec_.info, 1000);
  ASSERT_FALSE(Codes().empty());
  for (int code : Codes()) EXPECT_EQ(code, WrnJpegEof);
  // What is left is part of the inserted end-of-image marker.
  ASSERT_GE(Src()->BytesInBuffer, 0);
  ASSERT_LE(Src()->BytesInBuffer, 2);
}

TEST_F(DataSourceTest, TheStandardHandlersEndATruncatedFileWithThePrematureEndText) {
  ErrorManager err{};
  DecompressInfo info{};
  info.Err = StdError(&err);
  CreateDecompress(&info);
  testjpeg::JpegBuilder b;
  b.Soi().Dqt({{0, 0, testjpeg::FlatQuant(3)}});
  MemorySource bytes(testjpeg::CutAt(b.Data(), b.Size() - 10));
  bytes.Attach(&info);
  try {
    ReadHeader(&info, true);
    ADD_FAILURE() << "expected an exception";
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Premature end of JPEG file");
  }
  EXPECT_EQ(info.GlobalState, 0);
  DestroyDecompress(&info);
}

TEST_F(DataSourceTest, AFileOfExactly4096BytesIsReadInOneRefillWithoutAPrematureEnd) {
  // SOI, DQT, a comment that pads the file, EOI: a file of tables only.
  testjpeg::JpegBuilder b;
  b.Soi().Dqt({{0, 0, testjpeg::FlatQuant(2)}});
  const size_t padding = 4096 - b.Size() - 4 - 2;
  b.Segment(testjpeg::marker::COM, std::vector<uint8_t>(padding, 'x')).Eoi();
  ASSERT_EQ(b.Size(), 4096u);
  Start(b.Data());
  EXPECT_EQ(ReadHeader(&dec_.info, false), HeaderTablesOnly);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(bytes_->Stream().Position(), 4096);
  EXPECT_EQ(dec_.info.Src->BytesInBuffer, 0);
}

// The test source other decoder tests drive their suspensions with.
class SuspendingSourceTest : public ::testing::Test {
protected:
  void Use(std::vector<uint8_t> data) {
    src_ = std::make_unique<testsupport::SuspendingSource>(std::move(data));
    src_->Attach(&dec_.info);
    src_->InitSource(&dec_.info);
  }
  bool Fill() { return src_->FillInputBuffer(&dec_.info); }
  size_t Offset() const { return static_cast<size_t>(src_->NextInputByte - src_->Data().data()); }
  // What a decoder does at a commit point: saves its position, offset bytes into the data.
  void CommitAt(size_t offset) {
    const size_t end = Offset() + static_cast<size_t>(src_->BytesInBuffer);
    src_->NextInputByte = src_->Data().data() + offset;
    src_->BytesInBuffer = static_cast<int32_t>(end - offset);
  }

  TestDecoder dec_;
  std::unique_ptr<testsupport::SuspendingSource> src_;
};

TEST_F(SuspendingSourceTest, ServesTheDataInChunksThenThePrematureEnd) {
  Use(Pattern(8));
  src_->SetChunkSize(3);
  for (int32_t size : {3, 3, 2}) {
    ASSERT_TRUE(Fill());
    EXPECT_EQ(src_->BytesInBuffer, size);
  }
  EXPECT_EQ(Offset(), 6u);
  ASSERT_TRUE(Fill());
  EXPECT_EQ(std::vector<uint8_t>(src_->NextInputByte, src_->NextInputByte + 2),
            (std::vector<uint8_t>{0xFF, 0xD9}));
  EXPECT_EQ(dec_.errors.Codes(), std::vector<int>{WrnJpegEof});
  EXPECT_EQ(src_->Position(), 8u);
}

TEST_F(SuspendingSourceTest, AnEmptySourceIsFatal41) {
  Use({});
  ExpectFatal(ErrInputEmpty, [&] { Fill(); });
}

TEST_F(SuspendingSourceTest, SuspendsOnceAtEachPositionAndBacksUpToTheLastCommit) {
  Use(Pattern(12));
  src_->SetChunkSize(2);
  src_->SuspendAt({7});
  ASSERT_TRUE(Fill()); // bytes 0, 1
  CommitAt(1);
  ASSERT_TRUE(Fill()); // 2, 3: the decoder read on without committing
  ASSERT_TRUE(Fill()); // 4, 5
  ASSERT_TRUE(Fill()); // 6 only: the buffer ends at the suspension position
  EXPECT_EQ(src_->BytesInBuffer, 1);
  EXPECT_FALSE(Fill());
  EXPECT_EQ(src_->Suspensions(), 1);
  // Back at the commit point, with every byte up to the suspension position still there.
  EXPECT_EQ(src_->Position(), 1u);
  EXPECT_EQ(src_->BytesInBuffer, 6);
  EXPECT_EQ(src_->PendingSuspensions(), 0u);
  // The resumed call reads the six bytes again, then gets the rest.
  ASSERT_TRUE(Fill());
  EXPECT_EQ(Offset(), 7u);
  EXPECT_EQ(*src_->NextInputByte, Pattern(12)[7]);
}

TEST_F(SuspendingSourceTest, SkippingPastTheBufferPassesOverPositionsOnTheWay) {
  Use(Pattern(20));
  src_->SuspendAt({5, 15});
  ASSERT_TRUE(Fill());
  EXPECT_EQ(src_->BytesInBuffer, 5);
  src_->SkipInputData(&dec_.info, 12); // to offset 12, past position 5
  EXPECT_EQ(src_->Position(), 12u);
  ASSERT_TRUE(Fill());
  EXPECT_EQ(Offset(), 12u);
  EXPECT_EQ(src_->BytesInBuffer, 3); // up to position 15
  src_->SkipInputData(&dec_.info, 3);
  EXPECT_FALSE(Fill());
  EXPECT_EQ(src_->Suspensions(), 1);
  EXPECT_TRUE(Fill());
  EXPECT_EQ(src_->BytesInBuffer, 5);
}

TEST(JincludeTest, CopyMemoryCopiesTheGivenBytes) {
  const std::vector<uint8_t> source = Pattern(64);
  std::vector<uint8_t> target(70, 0xEE);
  CopyMemory(target.data() + 3, source.data(), 64);
  EXPECT_EQ(std::vector<uint8_t>(target.begin() + 3, target.begin() + 67), source);
  EXPECT_EQ(target[2], 0xEE);
  EXPECT_EQ(target[67], 0xEE);
  CopyMemory(target.data(), nullptr, 0);
}

TEST(JincludeTest, StreamReadsAndWritesReturnTheCountsMoved) {
  TMemoryStream stream;
  const std::vector<uint8_t> data = Pattern(10);
  EXPECT_EQ(WriteToStream(&stream, data.data(), 10), 10);
  EXPECT_EQ(stream.Size(), 10);
  stream.SetPosition(4);
  EXPECT_EQ(WriteToStream(&stream, data.data(), 2), 2); // overwrites at the position
  EXPECT_EQ(stream.Size(), 10);

  stream.SetPosition(0);
  std::vector<uint8_t> read(16, 0);
  EXPECT_EQ(ReadFromStream(&stream, read.data(), 3), 3);
  EXPECT_EQ(ReadFromStream(&stream, read.data() + 3, 16), 7); // only what is left
  EXPECT_EQ(ReadFromStream(&stream, read.data(), 16), 0);     // at the end
  const std::vector<uint8_t> expected = {data[0], data[1], data[2], data[3], data[0],
                                         data[1], data[6], data[7], data[8], data[9]};
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 10), expected);
}

} // namespace

} // namespace vindral
