// The JPEG creator and its XMP, comment and IPTC containers: what a JPEG yields, how each
// block is listed, injection into saved JPEGs, and the road through TMetaData.
#include <gtest/gtest.h>

#include "framework/EncodingTools.h"
#include "framework/StreamImp.h"
#include "tests/metadata/MetaDataModelSupport.h"
#include "tests/metadata/XMPTestSupport.h"
#include "tests/support/TestSupport.h"

namespace jpeg_meta_data_test {

namespace {
using namespace testsupport;
using namespace metadatatest;

// A TIFF block (little-endian) whose main directory holds the Windows comment.
std::string TiffWithWindowsComment(const std::string& utf16) {
  // The count includes the two zero bytes that end the UTF-16 text, so "Hi" (4 bytes) gives 6.
  // Only the low 16 bits are written below, which limits the text to 65533 bytes.
  const uint32_t count = uint32_t(utf16.size() + 2);
  // The directory starts at offset 8 and holds one entry: tag 0x9C9C with type 1 (bytes).
  std::string t = Hex("49 49 2A 00 08 00 00 00 01 00 9C 9C 01 00");
  // The value offset 0x1A is 26, that is 8 header bytes, 2 for the entry count, 12 for the entry
  // and 4 for the zero next-directory link. The text has to follow directly, so another entry here
  // would mean a new offset.
  t += std::string{char(count), char(count >> 8), 0, 0} + Hex("1A 00 00 00 00 00 00 00");
  return t + utf16 + std::string(2, '\0');
}

// A TIFF block whose EXIF directory holds a user comment (8-byte header and text).
std::string TiffWithUserComment(const std::string& comment) {
  const uint32_t count = uint32_t(comment.size());
  // The main directory has the single entry 0x8769, whose value 0x1A (26) points to the EXIF
  // directory appended right behind it.
  std::string t = Hex("49 49 2A 00 08 00 00 00 01 00 69 87 04 00 01 00 00 00 1A 00 00 00 00 00 00 00");
  // Entry 0x9286 has type 7 (undefined), so its count is the comment's size in bytes, header
  // included. Its data offset 0x2C is 44: the second directory starts at 26 and takes 2 + 12 + 4
  // bytes.
  t += Hex("01 00 86 92 07 00") + std::string{char(count), char(count >> 8), 0, 0} + Hex("2C 00 00 00 00 00 00 00");
  return t + comment;
}

// Wraps a TIFF block as an APP1 segment. The explicit length 6 keeps the two zero bytes of the
// header, which a plain literal would lose at the first one.
std::string ExifApp1(const std::string& tiff) { return Seg(0xE1, std::string("Exif\0\0", 6) + tiff); }

// Packet shared by several tests: a title in two languages and a format. The expected listings
// below depend on its exact values and on their order.
const std::string TitleXMP = XMPPacketText(
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Hello</rdf:li><rdf:li xml:lang=\"de-DE\">Hallo</rdf:li>"
    "</rdf:Alt></dc:title><dc:format>image/jpeg</dc:format></rdf:Description>");

// The JPEG with IPTC records (caption and record version) written by the library.
std::string WithIPTC(const std::string& jpeg, const std::string& caption) {
  // The library saves to a path, so the JPEG takes a detour through a temporary file. The result
  // is read back before the directory object goes out of scope.
  TempDir d;
  const std::string file = d.File("i.jpg");
  WriteFile(file, jpeg);
  TIPTCData iptc;
  iptc.SetRecordVersion(TWordTagValue(4));
  iptc.SetCaptionOrAbstract(caption);
  iptc.SetObjectName("Name");
  iptc.SaveToGraphic(file);
  return ReadFile(file);
}

// Wraps bytes as a virtual file, so that the creator can be tested without the disk. Empty input
// skips the write and gives an empty stream, and the rewind is needed because writing leaves the
// position at the end.
IPtr<IVFSFile> MemoryFile(const std::string& bytes, const std::string& name = "mem.jpg") {
  IPtr<TMemoryStreamImp> s = Make<TMemoryStreamImp>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s->SetPosition(0);
  return IPtr<IVFSFile>(New<TVFSStreamFile>(IPtr<IStream>(s), name));
}

// Runs the creator over the bytes and returns what it put into the list. The result of Load is not
// looked at; tests judge by the list alone, which stays empty when nothing was found.
IPtr<IInterfaceList> Loaded(const std::string& jpeg) {
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  Make<TJPEGMetaDataCreator>()->Load(MemoryFile(jpeg), list);
  return list;
}

// Identifies the containers by their interface GUIDs in list order, so one comparison checks both
// which containers exist and how they are sorted. Every entry has to support IInterfaceIdent, as
// the result is used without a test.
std::vector<TGUID> Kinds(const IPtr<IInterfaceList>& list) {
  std::vector<TGUID> r;
  for (int i = 0; i < list->GetCount(); ++i) r.push_back(Supports<IInterfaceIdent>(list->Get(i))->InterfaceIdent());
  return r;
}

// name=value per tag of every list of the container, lists separated by "|".
std::string Listed(const IPtr<IInterface>& container) {
  std::string r;
  IPtr<IInterfaceList> lists = Supports<IMetaDataContainer>(container)->MetaDataTagLists();
  for (int i = 0; i < lists->GetCount(); ++i) {
    // The cast to the concrete class gives access to the list's name, visibility and tags. A
    // hidden list "A" with x=1 followed by a visible "B" with y=2 reads "A(hidden): x=1|B: y=2".
    IPtr<TMetaDataTagList> l(dynamic_cast<TMetaDataTagList*>(lists->Get(i).get()));
    r += (i ? "|" : "") + l->GetName() + (l->IsVisible() ? "" : "(hidden)") + ":";
    for (int j = 0; j < l->GetCount(); ++j) r += " " + l->Get(j)->GetName() + "=" + l->Get(j)->GetValue();
  }
  return r;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own temporary
// directory and equal file names in different tests do not collide.
class JPEGMetaDataTest : public MetaDataModelTest {
 protected:
  TempDir dir;
};

TEST_F(JPEGMetaDataTest, AJPEGGivesItsContainersInOrder) {
  const std::string jpeg = WithIPTC(
      JPEGWith(ExifApp1(TiffWithWindowsComment(EncodingTools::UTF8ToUTF16LE("Grüße"))) + XMPApp1(TitleXMP)), "Cap");
  IPtr<IInterfaceList> list = Loaded(jpeg);
  // An assertion that ends the test, because the lines below index the list up to 3.
  ASSERT_EQ(Kinds(list), (std::vector<TGUID>{ExifMetaDataContainerKind, XMPMetaDataContainerKind,
                                             JPEGCommentMetaDataContainerKind, IPTCMetaDataContainerKind}));
  // The EXIF block's one tag: in the summary as the comment, in the full list as itself.
  EXPECT_EQ(Listed(list->Get(0)),
            "Exif - Aufbereitet(hidden): Orientierung=Unbekannt Exif-Kommentar=Grüße|Exif(hidden): Comments=Grüße");
  // The language alternative: the default text under the property, further languages
  // by their language; x-default itself is not listed.
  EXPECT_EQ(Listed(list->Get(1)), "XMP(hidden): title=Hello de-DE=Hallo format=image/jpeg");
  // The comment container takes its text from the Windows comment in the EXIF block, so the same
  // words appear here and in the first container.
  EXPECT_EQ(Listed(list->Get(2)), "JPEG(hidden): Kommentar=Grüße");
  // The record version is not listed; the rest under its table name.
  EXPECT_EQ(Listed(list->Get(3)), "IPTC(hidden): CodedCharset=\x1B%G ObjectName=Name ImageCaption=Cap");
}

TEST_F(JPEGMetaDataTest, WhatGivesNoContainer) {
  struct Row {
    const char* What;
    std::string Bytes;
  };
  // In the last row the resource block is consistent: it announces 8 bytes and has 8. The dataset
  // inside is not, as its length field 7F FF claims 32767 bytes where only the three bytes 61 62
  // 63 are left. The row cut at 40 bytes ends before the length its APP1 segment declares.
  const Row rows[] = {
      {"no metadata", JPEGWith("")},
      {"empty XMP packet", JPEGWith(XMPApp1(XMPPacketText("")))},
      {"not a JPEG", "GIF89a not a jpeg at all"},
      {"empty file", ""},
      {"cut inside a segment", JPEGWith(XMPApp1(TitleXMP)).substr(0, 40)},
      {"IPTC dataset longer than its block", JPEGWith(Seg(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM" +
                                                                  Hex("04 04 00 00 00 00 00 08 1C 02 78 7F FF 61 62 63")))},
  };
  for (const Row& r : rows) EXPECT_EQ(Loaded(r.Bytes)->GetCount(), 0) << r.What;
  // An empty Windows comment is no comment; its EXIF block is still the picture's.
  EXPECT_EQ(Kinds(Loaded(JPEGWith(ExifApp1(TiffWithWindowsComment(""))))),
            std::vector<TGUID>{ExifMetaDataContainerKind});
}

TEST_F(JPEGMetaDataTest, PacketsOfEveryFormGiveTheXMPContainerAndGoBackAsUTF8) {
  using namespace xmptest;
  const std::string description =
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
      "<rdf:li xml:lang=\"x-default\">Grüße</rdf:li></rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>k1</rdf:li>"
      "<rdf:li>k2</rdf:li></rdf:Bag></dc:subject></rdf:Description>";
  // The same description without the packet wrapper; the rows use it bare, inside x:xmpmeta, and
  // in UTF-16LE.
  const std::string rdf = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + description + "</rdf:RDF>";
  // Both the input of the encoded rows and the exact text those rows must come back as.
  const std::string wrapped = XMPPacketText(description);
  struct Row {
    const char* what;
    std::string packet;
  } rows[] = {
      {"UTF-16LE with mark", Encoded(wrapped, TForm::UTF16LE, true)},
      {"UTF-16BE", Encoded(wrapped, TForm::UTF16BE, false)},
      {"UTF-32LE", Encoded(wrapped, TForm::UTF32LE, false)},
      {"UTF-32BE with mark", Encoded(wrapped, TForm::UTF32BE, true)},
      {"x:xmpmeta", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + rdf + "</x:xmpmeta>"},
      {"rdf:RDF", rdf},
      {"rdf:RDF in UTF-16LE", Encoded(rdf, TForm::UTF16LE, false)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    IPtr<IInterfaceList> list = Loaded(JPEGWith(XMPApp1(r.packet)));
    ASSERT_EQ(Kinds(list), std::vector<TGUID>{XMPMetaDataContainerKind});
    // Every form has to produce the same listing. The two entries of the subject bag are joined by
    // a comma into one value.
    EXPECT_EQ(Listed(list->Get(0)), "XMP(hidden): title=Grüße subject=k1,k2");
    IPtr<IRawMetaDataContainer> raw = Supports<IRawMetaDataContainer>(list->Get(0));
    const std::vector<uint8_t> block = raw->GetData();
    const std::string text(block.begin(), block.end());
    EXPECT_TRUE(EncodingTools::IsWellFormedUTF8(text));
    // A zero byte is itself valid UTF-8, so the check above need not notice one left over from a
    // 16-bit or 32-bit form.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // The label decides what is expected: rows whose name starts with "UTF" hold the full packet.
    // "rdf:RDF in UTF-16LE" does not start that way and counts as unwrapped, so renaming a row can
    // change what is checked.
    const bool wrappedRow = std::string(r.what).rfind("UTF", 0) == 0;
    if (wrappedRow) {
      EXPECT_EQ(text, wrapped);
    }

    // Injected as UTF-8 text: a wrapped packet as it reads, any other as the document's serialisation.
    IPtr<TMemoryStreamImp> out = Make<TMemoryStreamImp>();
    const std::string target = JPEGWith("");
    // Writing leaves the position at the end of the stream and nothing rewinds it, so the
    // injection must find the start of the JPEG by itself.
    out->WriteBuffer(target.data(), int64_t(target.size()));
    EXPECT_TRUE(Supports<IInjectableMetaDataContainer>(list->Get(0))->InjectToStream(IPtr<IStream>(out)));
    const std::string result = Contents(*out);
    if (wrappedRow) {
      // The search is for the complete segment including marker and length. The injected packet
      // carries one extra blank at its end, which the length field counts.
      EXPECT_NE(result.find(XMPApp1(wrapped + " ")), std::string::npos);
    }
    TXMPPacket written;
    // Reads the result with the packet class directly, so the written text is also checked without
    // going through the creator.
    ASSERT_TRUE(written.LoadFromGraphic(*Make<TStreamPersistImpl>(IPtr<IStream>(out))));
    EXPECT_TRUE(EncodingTools::IsWellFormedUTF8(written.RawXML()));
    EXPECT_EQ(Listed(Loaded(result)->Get(0)), Listed(list->Get(0)));
  }
}

TEST_F(JPEGMetaDataTest, ExtendedXMPTravelsBesideThePacket) {
  using namespace xmptest;
  const std::string guid = "00112233445566778899AABBCCDDEEFF";
  const std::string main = XMPPacketText(
      "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      guid + "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/jpeg</dc:format></rdf:Description>");
  // Larger than the 65533 bytes one JPEG segment can hold, which forces the extended document to
  // be split.
  const std::string longText(70000, 'z');
  const std::string extended =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
      "<rdf:li xml:lang=\"x-default\">" + longText + "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
  // With portions of at most 65000 bytes, the 70000 letters and the markup around them need
  // exactly two segments. The strings are segment bodies; marker and length are added by Seg
  // below.
  const std::vector<std::string> segments = ExtendedSegments(guid, extended, 65000);
  ASSERT_EQ(segments.size(), 2u);
  std::string app1s;
  for (const std::string& seg : segments) app1s += Seg(0xE1, seg);
  const std::string source = JPEGWith(XMPApp1(main) + app1s);
  const std::string file = dir.File("ext.jpg");
  WriteFile(file, source);

  // The creator and the container's own load both keep the segments; the extended
  // properties are listed after the packet's.
  IPtr<IInterfaceList> list = Loaded(source);
  ASSERT_EQ(Kinds(list), std::vector<TGUID>{XMPMetaDataContainerKind});
  IPtr<TJPEGXMPMetaDataContainer> xmp(dynamic_cast<TJPEGXMPMetaDataContainer*>(list->Get(0).get()));
  EXPECT_EQ(xmp->ExtendedXMP(), segments);
  // The reference to the extended part is an ordinary property of the packet and is listed as
  // well, ahead of the long description that comes from the extended part.
  EXPECT_EQ(Listed(list->Get(0)), "XMP(hidden): HasExtendedXMP=" + guid + " format=image/jpeg description=" + longText);
  IPtr<TJPEGXMPMetaDataContainer> loaded = Make<TJPEGXMPMetaDataContainer>();
  ASSERT_TRUE(loaded->Load(TVFSTools::GetFile(file)));
  EXPECT_EQ(loaded->ExtendedXMP(), segments);

  // Through a DNF stream and into a result: the segments right behind the packet, unchanged.
  TDNFMemory m;
  ASSERT_TRUE(xmp->SaveToStream(m.DNF));
  // Saving leaves the stream behind the written data, so it has to go back to the start before
  // loading.
  m.DNF->Seek(0);
  IPtr<TJPEGXMPMetaDataContainer> back = Make<TJPEGXMPMetaDataContainer>();
  ASSERT_TRUE(back->LoadFromStream(m.DNF));
  EXPECT_EQ(back->ExtendedXMP(), segments);
  IPtr<TMemoryStreamImp> out = Make<TMemoryStreamImp>();
  const std::string target = JPEGWith(Seg(0xE0, "JFIF"));
  out->WriteBuffer(target.data(), int64_t(target.size()));
  EXPECT_TRUE(back->InjectToStream(IPtr<IStream>(out)));
  // Compares the whole file: the JFIF segment keeps its place at the front, then comes the packet
  // with its extra blank, then both extended segments in their order.
  EXPECT_EQ(Contents(*out), JPEGWith(Seg(0xE0, "JFIF") + XMPApp1(main + " ") + app1s));

  // A reader that knows nothing of the extra data skips it with the sub-chunk, and what
  // follows still reads; damaged extra data costs only the segments.
  TDNFMemory two;
  ASSERT_TRUE(xmp->SaveToStream(two.DNF));
  ASSERT_TRUE(xmp->SaveToStream(two.DNF));
  two.DNF->Seek(0);
  IPtr<TJPEGCommentMetaDataContainer> plain = Make<TJPEGCommentMetaDataContainer>();
  // The comment container plays the reader that does not know the extra data. It takes the first
  // of the two records, and the next load starts where it stopped without a seek, so it succeeds
  // only if the extra data was skipped to its exact end.
  ASSERT_TRUE(plain->LoadFromStream(two.DNF));
  EXPECT_EQ(plain->GetData(), xmp->GetData());
  ASSERT_TRUE(back->LoadFromStream(two.DNF));
  EXPECT_EQ(back->ExtendedXMP(), segments);
  std::string bytes = m.Bytes();
  const size_t at = bytes.find(XMPExtensionSignature);
  ASSERT_NE(at, std::string::npos);
  // Overwriting a single byte spoils the signature but leaves all sizes in the stream as they
  // were, so only the recognition of the segment can fail.
  bytes[at] = 'H';
  m.SetBytes(bytes);
  ASSERT_TRUE(back->LoadFromStream(m.DNF));
  EXPECT_EQ(back->GetData(), xmp->GetData());
  // This object still held the segments of the previous load, so the check also shows that loading
  // discards old ones.
  EXPECT_TRUE(back->ExtendedXMP().empty());
}

TEST_F(JPEGMetaDataTest, MalformedXMPCostsOnlyItsOwnContainer) {
  // The broken packet stands in front of the EXIF block, so the reader has to carry on past it.
  // The comment container here comes from the EXIF user comment, whose 12 bytes are the 8-byte
  // header and "Hi" with two blanks.
  const std::string jpeg = WithIPTC(
      JPEGWith(XMPApp1("<x:xmpmeta><rdf:RDF><broken") + ExifApp1(TiffWithUserComment(std::string("ASCII\0\0\0Hi  ", 12)))),
      "Kept");
  IPtr<IInterfaceList> list = Loaded(jpeg);
  EXPECT_EQ(Kinds(list), (std::vector<TGUID>{ExifMetaDataContainerKind, JPEGCommentMetaDataContainerKind,
                                             IPTCMetaDataContainerKind}));
}

TEST_F(JPEGMetaDataTest, CommentsFromTheExifBlock) {
  struct Row {
    const char* What;
    std::string Tiff;
    std::string Expected;
  };
  // The first 8 bytes of a user comment name its encoding; eight zeros are read as ANSI. A header
  // with one letter (9 bytes) yields nothing. The cut at 40 bytes falls right behind the complete
  // 0x9286 entry, so the entry still points to offset 44, past the end. The literal is split
  // before "e" because the hex escape would otherwise take it as a digit.
  const Row rows[] = {
      {"windows comment", TiffWithWindowsComment(EncodingTools::UTF8ToUTF16LE("Hallo Welt")), "Hallo Welt"},
      {"ascii user comment, trailing blanks dropped", TiffWithUserComment(std::string("ASCII\0\0\0Hi \n\0", 13)), "Hi"},
      {"unicode user comment", TiffWithUserComment(std::string("UNICODE\0", 8) + EncodingTools::UTF8ToUTF16LE("Ü!")),
       "Ü!"},
      {"ansi user comment", TiffWithUserComment(std::string("\0\0\0\0\0\0\0\0Gr\xFC\xDF" "e", 13)), "Grüße"},
      {"user comment too short", TiffWithUserComment(std::string("ASCII\0\0\0H", 9)), ""},
      {"count past the data", TiffWithUserComment(std::string("ASCII\0\0\0Hi", 10)).substr(0, 40), ""},
      {"no TIFF", "garbage", ""},
  };
  for (const Row& r : rows) {
    TMemoryStream s;
    Fill(s, JPEGWith(ExifApp1(r.Tiff)));
    EXPECT_EQ(ReadExifComments(s), r.Expected) << r.What;
  }
}

TEST_F(JPEGMetaDataTest, CommentBlocksDecodeByTheirForm) {
  struct Row {
    const char* What;
    std::string Block;
    std::string Expected;
  };
  // The byte FC cannot occur in UTF-8, so the second row has to be read as Windows-1252. A
  // byte-order mark is not dropped: it comes back as EF BB BF in front of the text.
  const Row rows[] = {
      {"utf-8", "Grüße", "Grüße"},
      {"windows-1252", "Gr\xFC\xDF" "e", "Grüße"},
      {"utf-16le with mark", "\xFF\xFE" + EncodingTools::UTF8ToUTF16LE("Ö"), "\xEF\xBB\xBF" "Ö"},
      {"utf-16be with mark", "\xFE\xFF" + EncodingTools::UTF8ToUTF16BE("Ö"), "\xEF\xBB\xBF" "Ö"},
  };
  for (const Row& r : rows) {
    IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
    c->SetData(r.Block);
    EXPECT_EQ(c->GetTagValue("JPEG", "Kommentar"), r.Expected) << r.What;
  }
}

TEST_F(JPEGMetaDataTest, SupportedFilesAndContainers) {
  IPtr<TJPEGMetaDataCreator> creator = Make<TJPEGMetaDataCreator>();
  struct Row {
    const char* Name;
    bool Supported;
  };
  // The extension is compared without regard to case, and only the last one counts: "a.jpeg.png"
  // is refused. A dot in a directory name, as in "/p.jpg/x", gives no extension.
  const Row rows[] = {{"/p/a.JPG", true},      {"/p/a.jpeg", true}, {"/p/a.Jpe", true}, {"/p/a.jpeg.png", false},
                      {"/p/noextension", false}, {"/p.jpg/x", false}, {"file:///p/a.jpg", true}};
  for (const Row& r : rows) EXPECT_EQ(creator->SupportsFile(r.Name), r.Supported) << r.Name;
  EXPECT_TRUE(creator->SupportsContainer("/p/a.jpg", ExifMetaDataContainerKind));
  // A valid GUID that is not a container kind is refused even for a JPEG name, and the next line
  // shows the reverse, a known kind for a foreign file type.
  EXPECT_FALSE(creator->SupportsContainer("/p/a.jpg", IMetaData::IID));
  EXPECT_FALSE(creator->SupportsContainer("/p/a.png", XMPMetaDataContainerKind));

  IPtr<IMetaDataContainer> c;
  ASSERT_TRUE(creator->CreateContainer("/p/a.jpg", XMPMetaDataContainerKind, c));
  ASSERT_TRUE(c);
  // Creating a container reads nothing; it only fixes the kind.
  EXPECT_FALSE(c->MetaDataLoaded());
  EXPECT_EQ(Supports<IInterfaceIdent>(c)->InterfaceIdent(), XMPMetaDataContainerKind);
  EXPECT_FALSE(creator->CreateContainer("/p/a.png", XMPMetaDataContainerKind, c));
  // The variable still held the XMP container from the call above, so a failed creation must clear
  // it and not leave the old object in place.
  EXPECT_FALSE(c);
  EXPECT_FALSE(creator->CreateContainer());
  EXPECT_EQ(Supports<IInterfaceIdent>(IPtr<IInterface>(creator->CreateInterface()))->InterfaceIdent(),
            ExifMetaDataContainerKind);
}

TEST_F(JPEGMetaDataTest, ContainersLoadFromTheirFile) {
  const std::string jpeg = WithIPTC(JPEGWith(XMPApp1(TitleXMP) + ExifApp1(TiffWithWindowsComment(
                                                                     EncodingTools::UTF8ToUTF16LE("Cmt")))),
                                    "Cap");
  const std::string file = dir.File("f.jpg");
  WriteFile(file, jpeg);
  // All loads below share this one file object, so none may rely on the position at which an
  // earlier one left it.
  IPtr<IVFSFile> vfsFile = TVFSTools::GetFile(file);
  ASSERT_TRUE(vfsFile);
  IPtr<TJPEGXMPMetaDataContainer> xmp = Make<TJPEGXMPMetaDataContainer>();
  EXPECT_TRUE(xmp->Load(vfsFile));
  EXPECT_EQ(xmp->GetTagValue("XMP", "title"), "Hello");
  IPtr<TJPEGCommentMetaDataContainer> comment = Make<TJPEGCommentMetaDataContainer>();
  EXPECT_TRUE(comment->Load(vfsFile));
  EXPECT_EQ(comment->GetTagValue("JPEG", "Kommentar"), "Cmt");
  IPtr<TIPTCMetaDataContainer> iptc = Make<TIPTCMetaDataContainer>();
  EXPECT_TRUE(iptc->Load(vfsFile));
  EXPECT_EQ(iptc->GetTagValue("IPTC", "ImageCaption"), "Cap");
  // A lazily loading container reads its file on the first question.
  IPtr<IMetaDataContainer> lazy;
  // The path matters only for its extension here; the file actually read is the one handed to
  // Load.
  ASSERT_TRUE(Make<TJPEGMetaDataCreator>()->CreateContainer("/a.jpg", IPTCMetaDataContainerKind, lazy));
  lazy->Load(vfsFile);
  EXPECT_TRUE(lazy->HasMetaData(true));
  // A file without the block: False.
  const std::string plain = dir.File("p.jpg");
  WriteFile(plain, JPEGWith(""));
  IPtr<TIPTCMetaDataContainer> none = Make<TIPTCMetaDataContainer>();
  EXPECT_FALSE(none->Load(TVFSTools::GetFile(plain)));
  IPtr<TJPEGXMPMetaDataContainer> noXMP = Make<TJPEGXMPMetaDataContainer>();
  EXPECT_FALSE(noXMP->Load(TVFSTools::GetFile(plain)));
  EXPECT_FALSE(noXMP->HasMetaData(true));
  IPtr<TJPEGCommentMetaDataContainer> noComment = Make<TJPEGCommentMetaDataContainer>();
  EXPECT_FALSE(noComment->Load(TVFSTools::GetFile(plain)));
}

TEST_F(JPEGMetaDataTest, InjectionWritesXMPAndIPTCIntoASavedJPEG) {
  const std::string source = WithIPTC(JPEGWith(XMPApp1(TitleXMP)), "Injected caption");
  IPtr<IInterfaceList> list = Loaded(source);
  ASSERT_EQ(list->GetCount(), 2);
  // The target brings an EXIF block with an empty comment and an empty XMP packet. Neither adds a
  // comment or XMP container of its own, so what is found later beyond EXIF was injected.
  const std::string target = JPEGWith(ExifApp1(TiffWithWindowsComment("")) + XMPApp1(XMPPacketText("")));
  IPtr<TMemoryStreamImp> out = Make<TMemoryStreamImp>();
  out->WriteBuffer(target.data(), int64_t(target.size()));
  // Both containers write into the same stream one after the other, so the second injection works
  // on a file the first has already changed.
  for (int i = 0; i < list->GetCount(); ++i)
    EXPECT_TRUE(Supports<IInjectableMetaDataContainer>(list->Get(i))->InjectToStream(IPtr<IStream>(out)));
  IPtr<IInterfaceList> back = Loaded(Contents(*out));
  // The target's own EXIF block comes first, then what was injected.
  ASSERT_EQ(Kinds(back),
            (std::vector<TGUID>{ExifMetaDataContainerKind, XMPMetaDataContainerKind, IPTCMetaDataContainerKind}));
  // The target's EXIF container moves the indexes by one: entry 1 here corresponds to entry 0 of
  // the source, and entry 2 to entry 1.
  EXPECT_EQ(Listed(back->Get(1)), Listed(list->Get(0)));
  EXPECT_EQ(Listed(back->Get(2)), Listed(list->Get(1)));
  // The EXIF block stays where it was.
  EXPECT_NE(Contents(*out).find(ExifApp1(TiffWithWindowsComment(""))), std::string::npos);

  // A target that is no JPEG: False, and the stream keeps its bytes.
  for (int i = 0; i < list->GetCount(); ++i) {
    IPtr<TMemoryStreamImp> notJpeg = Make<TMemoryStreamImp>();
    notJpeg->WriteBuffer("GIF89a....", 10);
    EXPECT_FALSE(Supports<IInjectableMetaDataContainer>(list->Get(i))->InjectToStream(IPtr<IStream>(notJpeg)));
    EXPECT_EQ(Contents(*notJpeg), "GIF89a....");
  }
}

TEST_F(JPEGMetaDataTest, TheRoadThroughTMetaData) {
  const std::string jpeg = WithIPTC(JPEGWith(XMPApp1(TitleXMP)), "Road");
  const std::string file = dir.File("photo.jpg");
  WriteFile(file, jpeg);
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  IPtr<TSingleFilename> owner = Make<TSingleFilename>(file);
  md->SetOwner(IPtr<IInterface>(static_cast<IFilename*>(owner.get())));
  // This call makes the object read the file; the tag queries alone would not, as the end of the
  // test shows.
  EXPECT_TRUE(md->HasMetaData(nullptr, true));
  EXPECT_EQ(md->GetContainerCount(), 2);
  // The tag is found under its name with a blank as well as under "ImageCaption", the spelling
  // used further down.
  EXPECT_EQ(md->GetTagValue("IPTC", "Image Caption"), "Road");

  // Saved and loaded back into itself, as the engine does before a branch.
  TDNFMemory m;
  ASSERT_TRUE(md->SaveToStream(m.DNF));
  m.DNF->Seek(0);
  ASSERT_TRUE(md->LoadFromStream(m.DNF));
  // Still two: loading replaces the containers already present and does not add to them.
  ASSERT_EQ(md->GetContainerCount(), 2);
  EXPECT_EQ(md->GetTagValue("XMP", "de-DE"), "Hallo");
  EXPECT_EQ(md->MetaDataTagLists()->GetCount(), 2);

  // Each injectable container the creator supports for the target goes into the result.
  const std::string result = dir.File("result.jpg");
  WriteFile(result, JPEGWith(""));
  IPtr<TJPEGMetaDataCreator> creator = Make<TJPEGMetaDataCreator>();
  TFileStream* fs = new TFileStream(result, fmOpenReadWrite);
  // The argument true hands the file stream to the wrapper, which is why nothing here deletes it.
  IPtr<IStream> target(New<TTStreamWrapper>(fs, true));
  for (int32_t i = 0; i < md->GetContainerCount(); ++i) {
    IPtr<IMetaDataContainer> c;
    md->GetContainer(i, c);
    IPtr<IInjectableMetaDataContainer> inject = Supports<IInjectableMetaDataContainer>(c);
    IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(c);
    // Containers that cannot inject or cannot name their kind are skipped, and the file name of
    // the target, not of the source, decides what is supported.
    if (inject && ident && creator->SupportsContainer(result, ident->InterfaceIdent())) {
      EXPECT_TRUE(inject->InjectToStream(target));
    }
  }
  // Gives up the last reference held here, so the wrapper frees the file stream and the file is
  // closed before it is read again.
  target = nullptr;
  IPtr<TMetaData> reread = Make<TMetaData>();
  reread->ActAsInterface();
  IPtr<TSingleFilename> owner2 = Make<TSingleFilename>(result);
  reread->SetOwner(IPtr<IInterface>(static_cast<IFilename*>(owner2.get())));
  EXPECT_EQ(reread->GetTagValue("IPTC", "ImageCaption"), "");  // queries do not load
  reread->LoadMetaData(nullptr, false);
  EXPECT_EQ(reread->GetTagValue("IPTC", "ImageCaption"), "Road");
  EXPECT_EQ(reread->GetTagValue("XMP", "title"), "Hello");
}

}  // namespace

}  // namespace jpeg_meta_data_test
