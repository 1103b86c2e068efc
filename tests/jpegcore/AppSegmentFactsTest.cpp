// The facts of APP1 and APP2 segments: the EXIF orientation, the panorama fields of XMP, and
// whether the chunks of an ICC profile make a whole one; broken contents are malformed, never a
// failure.

#include "AppSegmentFacts.h"
#include "JpegTestWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::TiffEntry;

// The TIFF tag and the two type codes that the entries below are built from; a SHORT is 16 bits
// wide, a LONG 32.
constexpr uint16_t kOrientation = 0x0112;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

// One reader takes the segments in the order given and is asked only after the last, so the rule
// about first and later segments shows in the result.
AppSegmentFacts FactsOfApp1(const std::vector<Bytes>& segments) {
  AppSegmentReader reader;
  for (const Bytes& data : segments) reader.App1(data);
  return reader.Facts();
}

struct ExifCase {
  const char* name;
  // Called in the test body, so a case builds its bytes only when it runs.
  std::function<Bytes()> make; // the APP1 data
  SegmentFound found;
  // 0 stands both for a sound segment without the tag and for a malformed one; `found` tells the
  // two apart.
  int32_t orientation;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name
// instead of dumping the object's bytes.
void PrintTo(const ExifCase& c, std::ostream* out) {
  *out << c.name;
}

// The patched offsets count from the start of the APP1 data: the identifier takes bytes 0 to 5,
// the byte order mark 6 and 7, the number 42 starts at 8, the directory offset at 10, the entry
// count at 14 and the first 12-byte entry at 16. The payloads patched here are little-endian, so
// changing the first byte of a field changes its low byte.
const std::vector<ExifCase>& ExifCases() {
  using testjpeg::ExifOrientationPayload;
  using testjpeg::ExifPayload;
  static const std::vector<ExifCase> cases = {
      {"LittleEndian", [] { return ExifOrientationPayload(6); }, SegmentFound::Yes, 6},
      {"BigEndian", [] { return ExifOrientationPayload(3, true); }, SegmentFound::Yes, 3},
      {"AmongOtherTags",
       [] {
         // The tag sits between two others, so the reader has to walk the entries. In big-endian
         // order the SHORT fills the first two bytes of the four-byte value field; read as a
         // 32-bit number it would not come out as 8.
         return ExifPayload({{0x010F, 2, 4, 0}, {kOrientation, kShort, 1, 8}, {0x0131, 2, 4, 0}},
                            true);
       },
       SegmentFound::Yes, 8},
      {"NoOrientationTag",
       [] {
         // A readable directory without the tag is no error: the segment is found and the
         // orientation stays 0.
         return ExifPayload({{0x010F, 2, 4, 0}});
       },
       SegmentFound::Yes, 0},
      {"OrientationZero", [] { return ExifOrientationPayload(0); }, SegmentFound::Malformed, 0},
      {"OrientationNine", [] { return ExifOrientationPayload(9); }, SegmentFound::Malformed, 0},
      {"OrientationAsLong",
       [] {
         // The value 1 would be valid; the type alone makes this entry malformed.
         return ExifPayload({{kOrientation, kLong, 1, 1}});
       },
       SegmentFound::Malformed, 0},
      {"OrientationCountTwo",
       [] {
         // Here type and value are right, but an orientation is a single value, so a count of 2 is
         // refused.
         return ExifPayload({{kOrientation, kShort, 2, 1}});
       },
       SegmentFound::Malformed, 0},
      {"IdentifierOnly", [] { return Bytes{'E', 'x', 'i', 'f', 0, 0}; }, SegmentFound::Malformed,
       0},
      {"BadByteOrderMark",
       [] {
         Bytes data = ExifOrientationPayload(1);
         // The mark has to be "II" or "MM"; the mixed pair "IM" names no byte order.
         data[6] = 'I';
         data[7] = 'M';
         return data;
       },
       SegmentFound::Malformed, 0},
      {"Not42",
       [] {
         Bytes data = ExifOrientationPayload(1);
         data[8] = 43;
         return data;
       },
       SegmentFound::Malformed, 0},
      {"DirectoryPastTheEnd",
       [] {
         Bytes data = ExifOrientationPayload(1);
         data[10] = 0xF0; // directory offset 240 of a 26-byte structure
         return data;
       },
       SegmentFound::Malformed, 0},
      {"EntriesPastTheEnd",
       [] {
         Bytes data = ExifOrientationPayload(1);
         data[14] = 2; // two entries claimed, one there
         // The cut keeps 28 bytes: identifier, TIFF header, count and one entry. The second entry
         // would begin exactly at the end, so the reader has to check the room for the claimed
         // count, not just for the first entry.
         return testjpeg::CutAt(data, 6 + 8 + 2 + 12);
       },
       SegmentFound::Malformed, 0},
  };
  return cases;
}

class ExifTest : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifTest, GivesTheOrientationOrMalformed) {
  const AppSegmentFacts facts = FactsOfApp1({GetParam().make()});
  EXPECT_EQ(facts.Exif, GetParam().found);
  EXPECT_EQ(facts.Orientation, GetParam().orientation);
  // EXIF and XMP both arrive as APP1; an EXIF segment, even a broken one, must not be taken for
  // XMP.
  EXPECT_EQ(facts.Xmp, SegmentFound::No);
}

// The case name becomes part of the test name, so it has to be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Segments, ExifTest, ::testing::ValuesIn(ExifCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ExifTest, OnlyTheFirstExifSegmentCounts) {
  // The second segment, with orientation 9, would be malformed by itself, yet the 6 of the first
  // stands.
  EXPECT_EQ(FactsOfApp1({testjpeg::ExifOrientationPayload(6), testjpeg::ExifOrientationPayload(9)})
                .Orientation,
            6);
  const AppSegmentFacts broken =
      FactsOfApp1({testjpeg::ExifOrientationPayload(9), testjpeg::ExifOrientationPayload(6)});
  // A malformed first segment still takes the place: the valid 6 behind it is no fallback.
  EXPECT_EQ(broken.Exif, SegmentFound::Malformed);
  EXPECT_EQ(broken.Orientation, 0);
  // APP1 segments of other kinds are passed over.
  EXPECT_EQ(FactsOfApp1({Bytes{'E', 'x', 'i', 'f'}, Bytes{}}).Exif, SegmentFound::No);
}

// ---------------------------------------------------------------------------------------------
// XMP

constexpr const char* kGPano = "http://ns.google.com/photos/1.0/panorama/";
constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Only the prefixes x and rdf are declared here. A description that uses another prefix has to
// declare it itself, which the cases on undeclared and out-of-scope prefixes rely on.
std::string Wrapped(const std::string& description) {
  return std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") + kRdf + "\">" +
         description + "</rdf:RDF></x:xmpmeta>";
}

// Pointer and size are passed, not a C string, so zero bytes inside the packet reach the parser as
// well.
std::optional<PanoramaXmp> Read(const std::string& packet) {
  return ReadPanoramaXmp({reinterpret_cast<const uint8_t*>(packet.data()), packet.size()});
}

// The cropped area is a band of the full panorama: 1400 rows from row 1300 on, thus rows 1300 to
// 2699 of 4000.
TEST(XmpTest, CameraPacketGivesEveryField) {
  const std::optional<PanoramaXmp> xmp = Read(testjpeg::GPanoPacket({
      {"ProjectionType", "equirectangular"},
      {"FullPanoWidthPixels", "8000"},
      {"FullPanoHeightPixels", "4000"},
      {"CroppedAreaImageWidthPixels", "8000"},
      {"CroppedAreaImageHeightPixels", "1400"},
      {"CroppedAreaLeftPixels", "0"},
      {"CroppedAreaTopPixels", "1300"},
      {"UsePanoramaViewer", "True"},
  }));
  // An ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(xmp);
  EXPECT_EQ(xmp->ProjectionType, "equirectangular");
  EXPECT_EQ(xmp->FullPanoWidthPixels, 8000);
  EXPECT_EQ(xmp->FullPanoHeightPixels, 4000);
  EXPECT_EQ(xmp->CroppedAreaImageWidthPixels, 8000);
  EXPECT_EQ(xmp->CroppedAreaImageHeightPixels, 1400);
  EXPECT_EQ(xmp->CroppedAreaLeftPixels, 0);
  EXPECT_EQ(xmp->CroppedAreaTopPixels, 1300);
}

struct XmpCase {
  const char* name;
  std::string packet;
  // False means that the whole packet is refused and no field is given. That goes beyond XML
  // syntax: a width of "wide" stands in sound XML and still counts as malformed.
  bool wellFormed;
  std::optional<std::string> projection; // GPano:ProjectionType as found
  std::optional<int64_t> width;          // GPano:FullPanoWidthPixels as found
};

void PrintTo(const XmpCase& c, std::ostream* out) {
  *out << c.name;
}

// `attributes` is put directly behind the closing quote of the namespace declaration, so it has to
// begin with a space. The GPano prefix holds for the attributes of this same tag and for the
// elements in `inside`.
std::string GPanoDescription(const std::string& inside, const std::string& attributes = "") {
  return Wrapped(std::string("<rdf:Description rdf:about=\"\" xmlns:GPano=\"") + kGPano + "\"" +
                 attributes + ">" + inside + "</rdf:Description>");
}

// Fields are matched by namespace, not by prefix: p: bound to the GPano namespace counts, GPano:
// bound to another does not. A default namespace covers elements but never attributes, so an
// unprefixed attribute is no field. A declaration ends with its element, which is why p: is
// unknown in the sibling of the element that declared it.
const std::vector<XmpCase>& XmpCases() {
  // A std::string, because + cannot join a plain character pointer to a literal.
  const std::string gpano = kGPano;
  // Some values traced: " 12000 " loses its spaces and gives 12000. &#x41; is 65, 'A', and &#66;
  // is 'B'. In FirstValueHolds the attribute 2 comes before the element 1 in the text, so 2 is
  // kept. Twenty nines exceed the largest int64_t, a number of 19 digits, and are refused instead
  // of wrapping. CutShort ends four characters into the rdf namespace name, inside an open
  // attribute value.
  static const std::vector<XmpCase> cases = {
      {"Elements",
       GPanoDescription("<GPano:ProjectionType>cylindrical</GPano:ProjectionType>"
                        "<GPano:FullPanoWidthPixels> 12000 </GPano:FullPanoWidthPixels>"),
       true, "cylindrical", 12000},
      {"AnyPrefixOfTheNamespace",
       Wrapped("<rdf:Description xmlns:p=\"" + gpano + "\" p:ProjectionType=\"equirectangular\"/>"),
       true, "equirectangular", std::nullopt},
      {"DefaultNamespaceElement",
       Wrapped("<rdf:Description><ProjectionType xmlns=\"" + gpano +
               "\">equirectangular</ProjectionType></rdf:Description>"),
       true, "equirectangular", std::nullopt},
      {"GPanoPrefixOfAnotherNamespace",
       Wrapped("<rdf:Description xmlns:GPano=\"http://example.com/other/\" "
               "GPano:ProjectionType=\"equirectangular\"/>"),
       true, std::nullopt, std::nullopt},
      {"UnprefixedAttributeIsNoGPanoField",
       GPanoDescription("", " ProjectionType=\"equirectangular\""), true, std::nullopt,
       std::nullopt},
      {"ReferencesReplaced",
       GPanoDescription("", " GPano:ProjectionType=\"a&amp;b &lt;&#x41;&#66;&gt; &quot;&apos;\""),
       true, "a&b <AB> \"'", std::nullopt},
      {"CdataAndComments",
       GPanoDescription(
           "<!-- a note --><GPano:ProjectionType><![CDATA[x<y]]></GPano:ProjectionType>"),
       true, "x<y", std::nullopt},
      {"FirstValueHolds",
       GPanoDescription("<GPano:FullPanoWidthPixels>1</GPano:FullPanoWidthPixels>",
                        " GPano:FullPanoWidthPixels=\"2\""),
       true, std::nullopt, 2},
      {"PaddingZerosAfterThePacket", GPanoDescription("") + std::string(20, '\0'), true,
       std::nullopt, std::nullopt},
      {"WidthNotANumber", GPanoDescription("", " GPano:FullPanoWidthPixels=\"wide\""), false,
       std::nullopt, std::nullopt},
      {"WidthBeyondSixtyFourBits",
       GPanoDescription("", " GPano:FullPanoWidthPixels=\"99999999999999999999\""), false,
       std::nullopt, std::nullopt},
      {"UnclosedElement", GPanoDescription("<GPano:ProjectionType>x"), false, std::nullopt,
       std::nullopt},
      {"MismatchedEndTag", Wrapped("<rdf:Description></rdf:Descriptio>"), false, std::nullopt,
       std::nullopt},
      {"UndeclaredPrefix", Wrapped("<rdf:Description q:ProjectionType=\"x\"/>"), false,
       std::nullopt, std::nullopt},
      {"PrefixOutOfScope",
       Wrapped("<rdf:Description xmlns:p=\"" + gpano + "\"/><rdf:Description p:x=\"1\"/>"), false,
       std::nullopt, std::nullopt},
      {"UnknownEntity", GPanoDescription("", " GPano:ProjectionType=\"&nbsp;\""), false,
       std::nullopt, std::nullopt},
      {"CharacterReferenceToZero", GPanoDescription("", " GPano:ProjectionType=\"&#0;\""), false,
       std::nullopt, std::nullopt},
      {"DocumentType", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + GPanoDescription(""), false,
       std::nullopt, std::nullopt},
      {"TwoRoots", GPanoDescription("") + "<x:xmpmeta/>", false, std::nullopt, std::nullopt},
      {"TextAfterTheRoot", GPanoDescription("") + "tail", false, std::nullopt, std::nullopt},
      {"AttributesRunTogether",
       GPanoDescription("", " GPano:ProjectionType=\"a\"GPano:FullPanoWidthPixels=\"1\""), false,
       std::nullopt, std::nullopt},
      {"UnquotedAttribute", GPanoDescription("", " GPano:ProjectionType=a"), false, std::nullopt,
       std::nullopt},
      {"CutShort", GPanoDescription("").substr(0, 60), false, std::nullopt, std::nullopt},
      {"Empty", "", false, std::nullopt, std::nullopt},
  };
  return cases;
}

class XmpCaseTest : public ::testing::TestWithParam<XmpCase> {};

TEST_P(XmpCaseTest, FindsTheFieldsOfWellFormedPackets) {
  const XmpCase& c = GetParam();
  const std::optional<PanoramaXmp> xmp = Read(c.packet);
  // Stops here on a mismatch, so that the fields are not read from an empty optional.
  ASSERT_EQ(xmp.has_value(), c.wellFormed);
  // An expected refusal is complete at this point; the table's field values are not compared for
  // it.
  if (!xmp) return;
  EXPECT_EQ(xmp->ProjectionType, c.projection);
  EXPECT_EQ(xmp->FullPanoWidthPixels, c.width);
}

INSTANTIATE_TEST_SUITE_P(Packets, XmpCaseTest, ::testing::ValuesIn(XmpCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(XmpTest, SegmentIsMalformedWhenItsPacketIsAndOnlyTheFirstCounts) {
  const Bytes good = testjpeg::XmpPayload(testjpeg::GPanoPacket({{"ProjectionType", "a"}}));
  // The root element is never closed.
  const Bytes broken = testjpeg::XmpPayload("<x:xmpmeta>");
  AppSegmentFacts facts = FactsOfApp1({good, broken});
  EXPECT_EQ(facts.Xmp, SegmentFound::Yes);
  EXPECT_EQ(facts.GPano.ProjectionType, "a");
  facts = FactsOfApp1({broken, good});
  EXPECT_EQ(facts.Xmp, SegmentFound::Malformed);
  // The good packet behind the broken one must not fill in fields either.
  EXPECT_FALSE(facts.GPano.Any());
  // EXIF and XMP side by side, in either order.
  facts = FactsOfApp1({good, testjpeg::ExifOrientationPayload(5)});
  EXPECT_EQ(facts.Xmp, SegmentFound::Yes);
  // The XMP segment in front does not use up the EXIF place: the first segment is counted for each
  // kind separately.
  EXPECT_EQ(facts.Orientation, 5);
}

// ---------------------------------------------------------------------------------------------
// ICC

struct IccCase {
  const char* name;
  std::function<std::vector<Bytes>()> make; // the APP2 data of the header, in order
  SegmentFound found;
};

void PrintTo(const IccCase& c, std::ostream* out) {
  *out << c.name;
}

// A 1000-byte profile in chunks of 300: four of them.
std::vector<Bytes> FourChunks() {
  // The chunks hold 300, 300, 300 and 100 profile bytes. Each begins with the 12-byte identifier,
  // then its number at index 12 and the total count at index 13, the two bytes that cases below
  // patch.
  return testjpeg::IccChunks(testjpeg::IccProfile(1000), 300);
}

// The 65519 of OneChunk is the most one segment can carry: a length field of at most 65535 counts
// its own 2 bytes, and identifier, number and count take 14 more.
const std::vector<IccCase>& IccCases() {
  static const std::vector<IccCase> cases = {
      {"NoProfile",
       [] {
         // Both segments are too short for the identifier, so they belong to something else and
         // are not a malformed profile.
         return std::vector<Bytes>{Bytes{'I', 'C', 'C'}, Bytes{}};
       },
       SegmentFound::No},
      {"OneChunk", [] { return testjpeg::IccChunks(testjpeg::IccProfile(600), 65519); },
       SegmentFound::Yes},
      {"FourChunks", FourChunks, SegmentFound::Yes},
      {"ChunksOutOfOrder",
       [] {
         std::vector<Bytes> c = FourChunks();
         // The order becomes 3, 1, 4, 2; the chunk numbers, not the arrival, decide the place.
         return std::vector<Bytes>{c[2], c[0], c[3], c[1]};
       },
       SegmentFound::Yes},
      {"ChunkMissing",
       [] {
         std::vector<Bytes> c = FourChunks();
         // Drops chunk 3, while the other three still announce four.
         c.erase(c.begin() + 2);
         return c;
       },
       SegmentFound::Malformed},
      {"ChunkTwice",
       [] {
         std::vector<Bytes> c = FourChunks();
         // All four chunks are there, but chunk 2 comes again at the end, and a repeat is not
         // ignored.
         c.push_back(c[1]);
         return c;
       },
       SegmentFound::Malformed},
      {"CountsDisagree",
       [] {
         std::vector<Bytes> c = FourChunks();
         // The last chunk claims five in total, the others four.
         c[3][13] = 5;
         return c;
       },
       SegmentFound::Malformed},
      {"ChunkNumberZero",
       [] {
         std::vector<Bytes> c = FourChunks();
         // Chunk numbers start at 1.
         c[0][12] = 0;
         return c;
       },
       SegmentFound::Malformed},
      {"SizeDisagrees",
       [] {
         Bytes profile = testjpeg::IccProfile(1000);
         // The profile begins with its size as a big-endian 32-bit number. 1000 is 0x03E8, so
         // changing the low byte to 0xE9 gives 1001. The chunks themselves agree, so only a check
         // of the joined profile can notice it.
         profile[3] = 0xE9; // says 1001
         return testjpeg::IccChunks(profile, 300);
       },
       SegmentFound::Malformed},
      {"NoSignature",
       [] {
         Bytes profile = testjpeg::IccProfile(1000);
         // Spoils the first letter of the "acsp" signature that an ICC header holds at byte 36.
         profile[36] = 'x';
         return testjpeg::IccChunks(profile, 300);
       },
       SegmentFound::Malformed},
      {"IdentifierOnly",
       [] {
         // The identifier is complete, so this counts as a profile chunk, but the number and count
         // that must follow are absent.
         return std::vector<Bytes>{{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}};
       },
       SegmentFound::Malformed},
  };
  return cases;
}

class IccTest : public ::testing::TestWithParam<IccCase> {};

TEST_P(IccTest, ChunksMakeAWholeProfileOrAreMalformed) {
  AppSegmentReader reader;
  // Facts() is read only after the last segment, since a gap in the chunks can be judged only once
  // all of them have been seen.
  for (const Bytes& data : GetParam().make()) reader.App2(data);
  EXPECT_EQ(reader.Facts().Icc, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Segments, IccTest, ::testing::ValuesIn(IccCases()),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace

} // namespace vindral
