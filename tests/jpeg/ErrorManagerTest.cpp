// The error manager: the standard handlers, message formatting, the reporting operations and
// what a fatal error or a warning does to the decompression object.

#include "JAddonMessages.h"
#include "JpegInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vindral {

namespace {

// The marker must differ from 0, because some trace forms write 0 into unused slots and the tests
// have to tell a cleared slot from one left alone.
constexpr int32_t kUntouched = 0x5555; // marks a parameter slot no report wrote

// A decompression object without modules whose error manager has the standard handlers.
class MessageFormatTest : public ::testing::Test {
protected:
  ErrorManager err{};
  DecompressInfo info{};

  // StdError returns the manager it was given, so one call both fills err and links it to info. No
  // memory manager is created, so this fixture has nothing to release.
  void SetUp() override { info.Err = StdError(&err); }

  // The text of code with the integer parameters, through the manager's FormatMessage.
  std::string Format(int32_t code, std::vector<int32_t> params = {}) {
    err.MsgCode = code;
    // All eight slots are rewritten on each call, so no value survives from an earlier Format. A
    // text that reads more parameters than the case supplies shows 21845 (0x5555) and fails the
    // comparison.
    for (int i = 0; i < 8; i++) {
      err.MsgParams.I[i] = i < static_cast<int>(params.size()) ? params[i] : kUntouched;
    }
    // FormatMessage receives no length, so the buffer must have the full kMessageLengthMax
    // characters.
    char buffer[kMessageLengthMax];
    err.FormatMessage(&info, buffer);
    return buffer;
  }
};

TEST(StdErrorTest, FillsEveryFieldAndReturnsTheManager) {
  ErrorManager err;
  // Starting from a non-zero pattern means the checks for 0 and nullptr below can pass only if
  // StdError really writes those fields.
  std::memset(&err, 0xCD, sizeof err);
  EXPECT_EQ(StdError(&err), &err);
  EXPECT_NE(err.ErrorExit, nullptr);
  EXPECT_NE(err.EmitMessage, nullptr);
  EXPECT_NE(err.OutputMessage, nullptr);
  EXPECT_NE(err.FormatMessage, nullptr);
  EXPECT_NE(err.ResetErrorManager, nullptr);
  EXPECT_EQ(err.TraceLevel, 0);
  EXPECT_EQ(err.NumWarnings, 0);
  EXPECT_EQ(err.MsgCode, 0);
  // The standard table is served up to this code. Index 138 exists in the table too but is empty
  // and lies beyond the limit, which leaves that code free for an add-on table.
  EXPECT_EQ(err.LastMessage, 137);
  EXPECT_EQ(err.AddonMessageTable, nullptr);
  EXPECT_EQ(err.FirstAddonMessage, 0);
  EXPECT_EQ(err.LastAddonMessage, 0);
  ASSERT_NE(err.MessageTable, nullptr);
  // Entry 0 doubles as the fallback for any code without a text, so its wording shows up in many
  // of the expectations below.
  EXPECT_STREQ(err.MessageTable[0], "Bogus message code %d");
}

// Every text fits in 80 characters; codes 120 and 138 are the empty ones.
TEST(MessageTableTest, TextsAreShortAndTheReservedCodesEmpty) {
  for (int code = 0; code < kStandardMessageCount; code++) {
    ASSERT_NE(StandardMessageTable[code], nullptr) << code;
    EXPECT_LE(std::strlen(StandardMessageTable[code]), 80u) << code;
  }
  EXPECT_STREQ(StandardMessageTable[120], "");
  EXPECT_STREQ(StandardMessageTable[138], "");
  EXPECT_STRNE(StandardMessageTable[137], "");
}

// The examples and the width rules: upper-case hex without prefix, minimum widths padded with
// blanks even when the width is written with a leading 0.
TEST_F(MessageFormatTest, PlaceholdersAndWidths) {
  // The widths are minimums, never limits: 13 becomes "$ D" and 217 "$D9" in a two-digit field,
  // while 0x1C3 keeps its three digits. In the rows for codes 85 and 92 the fields are 3 and 4
  // wide with a blank between them, so 1000 and 55555 simply push the rest to the right. INT32_MIN
  // is included because its magnitude does not fit in an int32_t, so a formatter that just negates
  // the value would fail.
  const struct {
    int32_t code;
    std::vector<int32_t> params;
    const char* text;
  } cases[] = {
      {112, {3, 217}, "Corrupt JPEG data: 3 extraneous bytes before marker $D9"},
      {99, {192, 640, 480, 3}, "Start Of Frame $C0: width=640, height=480, components=3"},
      {52, {13, 217}, "Not a JPEG file: starts with $ D $D9"},
      {67, {1}, "Unsupported marker type $ 1"},
      {59, {0x1C3}, "Unsupported JPEG process: SOF type $1C3"},
      {88, {1, 5}, "Unknown JFIF minor revision number 1. 5"},
      {88, {1, 12}, "Unknown JFIF minor revision number 1.12"},
      {27, {0xabc}, "Bogus DAC value $ABC"},
      {75, {100, 0x8000, 0, 1}, "Adobe APP14 marker: version 100, flags $8000 $   0, transform 1"},
      {5, {-3}, "Invalid component ID -3 in SOS"},
      {5, {INT32_MIN}, "Invalid component ID -2147483648 in SOS"},
      {85,
       {1, -2, 100, 1000, 0, 0, 0, 7},
       "        "
       "  1  -2 100 1000   0   0   0   7"},
      {92,
       {1, 22, 333, 4444, -1, -22, -333, 55555},
       "        "
       "   1   22  333 4444   -1  -22 -333 55555"},
      {14, {0, 63, 1, 0}, "Invalid progressive parameters Ss=0 Se=63 Ah=1 Al=0"},
      {80, {2, 0}, "Define Quantization Table 2  precision 0"},
      // Parameters beyond those the text uses are ignored.
      {12, {5, 99, 7}, "Invalid memory pool code 5"},
      {84, {1, 2}, "End Of Image"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.code, c.params), c.text) << "code " << c.code;
}

// A few texts of the table, as they are raised.
TEST_F(MessageFormatTest, TableSpotChecks) {
  EXPECT_EQ(Format(1), "Sorry, there are legal restrictions on arithmetic coding");
  EXPECT_EQ(Format(18, {202}), "Improper call to JPEG library in state 202");
  EXPECT_EQ(Format(41), "Empty input file");
  EXPECT_EQ(Format(53, {4}), "Insufficient memory (case 4)");
  EXPECT_EQ(Format(116), "Premature end of JPEG file");
  EXPECT_EQ(Format(125), "BMP output must be grayscale or RGB");
  EXPECT_EQ(Format(134, {300}), "Output file format cannot handle 300 colormap entries");
  EXPECT_EQ(Format(137), "Unsupported output file format");
}

// Codes without a text are shown with the text of code 0 and their own number, which replaces
// the first parameter. Only the low 8 bits of the code count.
TEST_F(MessageFormatTest, CodesWithoutTextFallBackToCodeZero) {
  // For 256 + 200 = 456 the low 8 bits are 200, so the text reports 200 and not 456.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Bogus message code 0"},     {120, "Bogus message code 120"},
      {138, "Bogus message code 138"}, {200, "Bogus message code 200"},
      {255, "Bogus message code 255"}, {256 + 200, "Bogus message code 200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.code, {5}), c.text) << c.code;
    // The fallback writes the masked code into the manager's own slot 0, so the 5 passed in is
    // gone after the call.
    EXPECT_EQ(err.MsgParams.I[0], c.code & 0xFF);
  }
  // 309 & 0xFF is 53, a code that has a text, so there is no fallback and the parameter 7 is kept.
  EXPECT_EQ(Format(256 + 53, {7}), "Insufficient memory (case 7)");
}

// The add-on table serves only codes above LastMessage; the standard table always wins below.
TEST_F(MessageFormatTest, AddOnTableServesItsRangeAboveTheStandardTable) {
  // An entry is found at code minus FirstAddonMessage: code 122 is index 2, the empty one, and 124
  // is index 4. The first two entries belong to 120 and 121, which LastMessage assigns to the
  // standard table, so they must never appear.
  const char* const addon[] = {"Add-on 120", "Add-on %d", "", "Add-on 123", "Add-on 124 %d"};
  err.AddonMessageTable = addon;
  err.FirstAddonMessage = 120;
  err.LastAddonMessage = 124;
  err.LastMessage = 121; // codes 122 .. 124 now come from the add-on table
  // The empty standard text leads straight to code 0. The add-on table is not tried as a second
  // choice, although it has an entry for 120.
  EXPECT_EQ(Format(120), "Bogus message code 120") << "an empty standard text falls back";
  EXPECT_EQ(Format(121), "Unsupported BMP colormap format");
  EXPECT_EQ(Format(122), "Bogus message code 122") << "an empty add-on text falls back";
  EXPECT_EQ(Format(123), "Add-on 123");
  EXPECT_EQ(Format(124, {9}), "Add-on 124 9");
  // The standard table does have a text for 125, but with LastMessage lowered to 121 the code is
  // outside both ranges.
  EXPECT_EQ(Format(125), "Bogus message code 125");

  // As the picture control declares it: 120 .. 138 over the standard table up to 137.
  const char* const image[19] = {"Image 120", "Image 121", "Image 122", "Image 123", "Image 124",
                                 "Image 125", "Image 126", "Image 127", "Image 128", "Image 129",
                                 "Image 130", "Image 131", "Image 132", "Image 133", "Image 134",
                                 "Image 135", "Image 136", "Image 137", "Image 138"};
  // This restores LastMessage to 137 and clears the add-on fields, so it has to come before the
  // three assignments that follow.
  StdError(&err);
  err.AddonMessageTable = image;
  err.FirstAddonMessage = 120;
  err.LastAddonMessage = 138;
  EXPECT_EQ(Format(137), "Unsupported output file format");
  EXPECT_EQ(Format(120), "Bogus message code 120");
  // With the standard table in charge up to 137, index 18 is the only entry of this table that can
  // be reached.
  EXPECT_EQ(Format(138), "Image 138");
  EXPECT_EQ(Format(139), "Bogus message code 139");
}

// The decoder's own resource-limit texts, installed after the standard handlers.
TEST_F(MessageFormatTest, AddonMessagesFollowTheStandardTable) {
  InstallAddonMessages(&err);
  EXPECT_EQ(Format(ErrOverBudget, {40000, 40000, 6104, 4096}),
            "Image of 40000 x 40000 pixels needs 6104 MB, more than the budget of 4096 MB");
  EXPECT_EQ(Format(ErrBmpTooLarge, {65500, 65500}),
            "Image of 65500 x 65500 pixels is too large for a BMP file (4 GB at most)");
  EXPECT_EQ(Format(ErrTooManyScans, {1000}),
            "Too many scans in progressive JPEG file (more than 1000)");
  EXPECT_EQ(Format(ErrOutputColorSpace), "Decoded rows must be grayscale or RGB");
  EXPECT_EQ(Format(ErrTooManySequentialScans, {1000}),
            "Too many scans in JPEG file (more than 1000)");
  EXPECT_EQ(Format(ErrNoSoiOneByte, {0xFF}), "Not a JPEG file: one byte only, $FF");
  EXPECT_EQ(Format(ErrOverKilobyteBudget, {33, 17, 7, 4}),
            "Image of 33 x 17 pixels needs 7 KB, more than the budget of 4 KB");
  EXPECT_EQ(Format(ErrOverByteBudget, {33, 17, 7, 100}),
            "Image of 33 x 17 pixels needs 7 KB, more than the budget of 100 bytes");
  EXPECT_EQ(Format(ErrZeroTailTooLong, {4096}),
            "Corrupt JPEG data: more than 4096 blocks past the end of their scans' data");
  EXPECT_EQ(Format(137), "Unsupported output file format") << "the standard table is untouched";
  EXPECT_EQ(Format(ErrOverBudget - 1), "Bogus message code 139");
  EXPECT_EQ(Format(ErrZeroTailTooLong + 1), "Bogus message code 149");
}

// ---------------------------------------------------------------------------------------------
// Reporting operations

// Handlers that note what reached them instead of acting.
struct CapturingErrors : ErrorManager {
  struct Call {
    int32_t code;
    int32_t level; // EmitMessage's level; INT32_MIN for ErrorExit
    std::vector<int32_t> params;
  };
  std::vector<Call> calls;

  CapturingErrors() : ErrorManager{} {
    // StdError must run first, as it would otherwise overwrite the two handlers installed below.
    StdError(this);
    ErrorExit = Exit;
    EmitMessage = Emit;
    for (int32_t& slot : MsgParams.I) slot = kUntouched;
  }

  static CapturingErrors& Of(DecompressInfo* info) {
    return *static_cast<CapturingErrors*>(info->Err);
  }
  static void Note(DecompressInfo* info, int32_t level) {
    CapturingErrors& self = Of(info);
    // The parameters are copied at the moment of the call, because the next report reuses the same
    // slots.
    self.calls.push_back(
        {self.MsgCode, level, std::vector<int32_t>(self.MsgParams.I, self.MsgParams.I + 8)});
  }
  // ErrorExit must not return to the code that reported the error, so the call is noted first and
  // then left by an exception that the tests expect.
  [[noreturn]] static void Exit(DecompressInfo* info) {
    Note(info, INT32_MIN);
    throw testsupport::FatalError{info->Err->MsgCode, ""};
  }
  // This replaces the standard filtering and counting, so a report arrives here whatever its
  // level, and the caller goes on afterwards.
  static void Emit(DecompressInfo* info, int32_t level) { Note(info, level); }
};

constexpr int32_t U = kUntouched;

TEST(ReportTest, ReportErrorStoresUpToFourParametersAndCallsErrorExit) {
  CapturingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  EXPECT_THROW(ReportError(&info, ErrBadProgression, 1, 2, 3, 4), testsupport::FatalError);
  EXPECT_THROW(ReportError(&info, ErrNoImage), testsupport::FatalError);
  ASSERT_EQ(err.calls.size(), 2u);
  EXPECT_EQ(err.calls[0].code, ErrBadProgression);
  EXPECT_EQ(err.calls[0].level, INT32_MIN);
  EXPECT_EQ(err.calls[0].params, (std::vector<int32_t>{1, 2, 3, 4, U, U, U, U}));
  EXPECT_EQ(err.calls[1].code, ErrNoImage);
  // ErrNoImage has no parameters and writes none, so the 1, 2, 3, 4 of the previous report are
  // still in place.
  EXPECT_EQ(err.calls[1].params, (std::vector<int32_t>{1, 2, 3, 4, U, U, U, U}));
}

TEST(ReportTest, ReportWarningStoresUpToTwoParametersAtLevelMinusOne) {
  CapturingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  ReportWarning(&info, WrnExtraneousData, 3, 217);
  ReportWarning(&info, WrnAdobeXform, 7);
  ASSERT_EQ(err.calls.size(), 2u);
  EXPECT_EQ(err.calls[0].code, WrnExtraneousData);
  EXPECT_EQ(err.calls[0].level, -1);
  EXPECT_EQ(err.calls[0].params, (std::vector<int32_t>{3, 217, U, U, U, U, U, U}));
  // Only slot 0 is written by the one-parameter form; the 217 is left over from the warning before
  // it.
  EXPECT_EQ(err.calls[1].params, (std::vector<int32_t>{7, 217, U, U, U, U, U, U}));
}

// The forms with 3 or 4 parameters clear the slots up to 8; the others leave them.
TEST(ReportTest, ReportTraceParameterForms) {
  CapturingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  ReportTrace(&info, 1, TrcEoi);
  ReportTrace(&info, 2, TrcDri, 9);
  ReportTrace(&info, 1, TrcJfif, 10, 20);
  ReportTrace(&info, 1, TrcSofComponent, 1, 2, 3);
  // The three-parameter form has just set slots 3 to 7 to 0. Without marking them again, the test
  // could not tell whether the four-parameter form clears its unused slots or merely finds them
  // cleared.
  for (int32_t& slot : err.MsgParams.I) slot = kUntouched;
  ReportTrace(&info, 4, TrcSof, 1, 2, 3, 4);
  ReportTrace(&info, 3, TrcHuffBits, 1, 2, 3, 4, 5, 6, 7, 8);
  const std::vector<std::vector<int32_t>> expected = {
      {U, U, U, U, U, U, U, U}, {9, U, U, U, U, U, U, U}, {10, 20, U, U, U, U, U, U},
      {1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8},
  };
  // Levels up to 4 arrive although TraceLevel is 0: ReportTrace passes the level on, and the
  // decision to show a message belongs to EmitMessage.
  const int32_t levels[] = {1, 2, 1, 1, 4, 3};
  ASSERT_EQ(err.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(err.calls[i].params, expected[i]) << "call " << i;
    EXPECT_EQ(err.calls[i].level, levels[i]) << "call " << i;
  }
  EXPECT_EQ(err.calls[5].code, TrcHuffBits);
}

// ---------------------------------------------------------------------------------------------
// The standard EmitMessage, with an OutputMessage that records and returns

TEST(EmitMessageTest, OnlyTheFirstWarningIsShownBelowTraceLevel3) {
  testsupport::RecordingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  ReportWarning(&info, WrnHitMarker);
  ReportWarning(&info, WrnHuffBadCode);
  ReportWarning(&info, WrnJpegEof);
  EXPECT_EQ(err.Codes(), std::vector<int>{WrnHitMarker});
  EXPECT_EQ(err.messages[0].text, "Corrupt JPEG data: premature end of data segment");
  // Suppressed warnings are counted as well, so one message is shown but the count is 3.
  EXPECT_EQ(err.NumWarnings, 3);

  // Only the recorded messages are dropped. NumWarnings stays at 3, so neither of the next
  // warnings is a first one and both are shown because of the trace level alone.
  err.messages.clear();
  err.TraceLevel = 3;
  ReportWarning(&info, WrnHuffBadCode);
  ReportWarning(&info, WrnJpegEof);
  EXPECT_EQ(err.Codes(), (std::vector<int>{WrnHuffBadCode, WrnJpegEof}));
  EXPECT_EQ(err.NumWarnings, 5);
}

TEST(EmitMessageTest, TracesUpToTheTraceLevelAreShownAndNeverCounted) {
  testsupport::RecordingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  ReportTrace(&info, 1, TrcSoi);
  EXPECT_TRUE(err.messages.empty()) << "trace level 0 shows nothing";
  err.TraceLevel = 1;
  // Level 2 is above the trace level of 1 and is dropped, while the next two reports, at levels 1
  // and 0, are shown.
  ReportTrace(&info, 2, TrcQuantVals, 1, 2, 3, 4, 5, 6, 7, 8);
  ReportTrace(&info, 1, TrcRst, 3);
  ReportTrace(&info, 0, TrcEoi);
  EXPECT_EQ(err.Codes(), (std::vector<int>{TrcRst, TrcEoi}));
  EXPECT_EQ(err.messages[0].text, "RST3");
  EXPECT_EQ(err.NumWarnings, 0);
}

// The count stops at its largest value: wrapping round, it would read as negative and, passing 0,
// show a warning again as if it were the first.
TEST(EmitMessageTest, TheCountStopsAtItsLargestValue) {
  testsupport::RecordingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  err.NumWarnings = INT32_MAX - 1;
  for (int i = 0; i < 3; i++) ReportWarning(&info, WrnHitMarker);
  EXPECT_EQ(err.NumWarnings, INT32_MAX);
  EXPECT_TRUE(err.messages.empty());
  err.NumWarnings = 5;
  CountWarnings(&info, uint64_t{1} << 40);
  EXPECT_EQ(err.NumWarnings, INT32_MAX);
}

// Warnings may be counted in bulk only where reporting each would do no more than count it: the
// standard EmitMessage, the first warning shown, and neither the further warnings nor the traces
// of a restart recovery shown (trace level below 3).
TEST(EmitMessageTest, WarningsAreOnlyCountedAfterTheFirstBelowTraceLevel3) {
  struct Case {
    bool standard;
    int32_t warnings;
    int32_t traceLevel;
    bool onlyCounted;
  };
  for (const Case& c : std::vector<Case>{{true, 1, 0, true},
                                         {true, 7, 2, true},
                                         {true, 0, 0, false},
                                         {true, 1, 3, false},
                                         {true, 1, 4, false},
                                         {false, 1, 0, false}}) {
    testsupport::RecordingErrors err;
    DecompressInfo info{};
    info.Err = &err;
    if (!c.standard) err.EmitMessage = [](DecompressInfo*, int32_t) {};
    err.NumWarnings = c.warnings;
    err.TraceLevel = c.traceLevel;
    EXPECT_EQ(WarningsOnlyCounted(&info), c.onlyCounted)
        << c.standard << " " << c.warnings << " " << c.traceLevel;
    if (!c.standard) continue;
    // Where they are only counted, reporting them shows nothing.
    ReportWarning(&info, WrnHitMarker);
    EXPECT_EQ(err.messages.empty(), c.onlyCounted);
  }
}

TEST(EmitMessageTest, ResetClearsTheCountAndCodeOnly) {
  testsupport::RecordingErrors err;
  DecompressInfo info{};
  info.Err = &err;
  // Level 2 is still below the 3 that shows repeated warnings, so the second WrnJpegEof is counted
  // but not recorded.
  err.TraceLevel = 2;
  ReportWarning(&info, WrnJpegEof);
  ReportWarning(&info, WrnJpegEof);
  err.ResetErrorManager(&info);
  EXPECT_EQ(err.NumWarnings, 0);
  EXPECT_EQ(err.MsgCode, 0);
  EXPECT_EQ(err.TraceLevel, 2);
  ReportWarning(&info, WrnTooMuchData);
  EXPECT_EQ(err.Codes(), (std::vector<int>{WrnJpegEof, WrnTooMuchData}))
      << "after a reset the next warning is a first one again";
}

// ---------------------------------------------------------------------------------------------
// The standard handlers end a decode: the object is destroyed, then the text is raised.

class StandardHandlersTest : public ::testing::Test {
protected:
  ErrorManager err{};
  DecompressInfo info{};

  // The order matters: the error manager is linked before the memory manager is set up, and the
  // allocations go through info.Mem. One block in each of two pools gives the destruction
  // something to release, and the non-zero state makes its reset to 0 visible.
  void SetUp() override {
    info.Err = StdError(&err);
    InitMemoryManager(&info);
    info.GlobalState = StateReady;
    info.Mem->AllocSmall(&info, PoolPermanent, 100);
    info.Mem->AllocLarge(&info, PoolImage, 5000);
  }
  // Several tests have already destroyed the object by now, so this relies on a repeated
  // DestroyDecompress doing no harm.
  void TearDown() override { DestroyDecompress(&info); }

  // Runs action, expects an EJPEGException and returns its text.
  template <typename Action> std::string Raised(Action&& action) {
    try {
      action();
    } catch (const EJPEGException& e) {
      return e.Message();
    }
    ADD_FAILURE() << "no EJPEGException";
    return {};
  }
};

TEST_F(StandardHandlersTest, FatalErrorDestroysTheObjectAndRaisesItsText) {
  // The state is read as an argument before the object is destroyed, so the text still says 202
  // while GlobalState is 0 afterwards.
  EXPECT_EQ(Raised([&] { ReportError(&info, ErrBadState, info.GlobalState); }),
            "Improper call to JPEG library in state 202");
  EXPECT_EQ(info.Mem, nullptr);
  EXPECT_EQ(info.GlobalState, 0);
  DestroyDecompress(&info); // harmless once more
  EXPECT_EQ(info.GlobalState, 0);
}

TEST_F(StandardHandlersTest, FatalErrorOfTheMemoryManagerReleasesEverything) {
  // The error is raised from inside the memory manager, whose own storage is released before the
  // exception reaches the test.
  EXPECT_EQ(Raised([&] { info.Mem->AllocSmall(&info, 9, 8); }), "Invalid memory pool code 9");
  EXPECT_EQ(info.Mem, nullptr); // (the leak checker sees any block left behind)
}

TEST_F(StandardHandlersTest, FirstWarningEndsTheDecodeLikeAFatalError) {
  // No warning has been counted yet, so this one is shown even at trace level 0, and the standard
  // OutputMessage turns showing it into an exception. In the EmitMessage tests the output returns,
  // and there the count does grow.
  EXPECT_EQ(Raised([&] { ReportWarning(&info, WrnExtraneousData, 3, 217); }),
            "Corrupt JPEG data: 3 extraneous bytes before marker $D9");
  EXPECT_EQ(info.Mem, nullptr);
  EXPECT_EQ(info.GlobalState, 0);
  EXPECT_EQ(err.NumWarnings, 0) << "the exception leaves before the count is raised";
}

TEST_F(StandardHandlersTest, TraceMessagesAtLevelZeroDoNothing) {
  ReportTrace(&info, 1, TrcSoi);
  // Level 1 is above the trace level of 0, so no output takes place. Had the message been shown,
  // the standard handler would have destroyed the object.
  ReportTrace(&info, 1, TrcSof, 0xC0, 640, 480, 3);
  EXPECT_NE(info.Mem, nullptr);
  EXPECT_EQ(info.GlobalState, StateReady);
}

TEST_F(StandardHandlersTest, RaisedAsThePlatformException) {
  try {
    ReportError(&info, ErrNoSoi, 0x47, 0x49);
  } catch (const Exception& e) {
    // Catching the base type shows that callers who know only Exception still receive the
    // formatted text.
    EXPECT_EQ(e.Message(), "Not a JPEG file: starts with $47 $49");
    return;
  }
  ADD_FAILURE() << "no Exception";
}

// Should a replaced OutputMessage return, ErrorExit releases the object and ends the process.
TEST(ErrorExitDeathTest, ReturningOutputMessageEndsTheProcessWithStatus1) {
  ErrorManager err{};
  DecompressInfo info{};
  info.Err = StdError(&err);
  // The lambda captures nothing, which lets it convert to the plain function pointer the manager
  // holds.
  err.OutputMessage = [](DecompressInfo*) {};
  InitMemoryManager(&info);
  EXPECT_EXIT(ReportError(&info, ErrNoImage), ::testing::ExitedWithCode(1), "");
  // EXPECT_EXIT runs its statement in a child process, so the release done there does not touch
  // this process's object, which must be destroyed here.
  DestroyDecompress(&info);
}

} // namespace

} // namespace vindral
