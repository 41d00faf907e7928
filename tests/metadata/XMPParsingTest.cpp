// XMP packet text: parsing through libxml2, the generated layout, hostile input, and the
// packet inside JPEG, PSD and TIFF files.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "metadata/Vesk.Exif.TiffUtils.h"
#include "metadata/Vesk.Exif.XMP.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "tests/metadata/XMPTestSupport.h"
#include "tests/support/TestSupport.h"

namespace xmp_parsing_test {

namespace {
using namespace testsupport;
using namespace xmptest;

// RDFOpen goes into larger file-scope strings further down, such as ExtendedPacket. Initialisers
// within one file run from top to bottom, so it has to stay above them.
const std::string RDFOpen = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const std::string Wrap1 = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
const std::string Wrap2 = "</x:xmpmeta><?xpacket end=\"w\"?>";
// The exact start of a generated packet, followed by the descriptions and Trailer, whose last
// character is the blank. The layout test compares byte for byte, so a change of the version
// attribute or of the indentation in the writer has to be made here too.
const std::string Header =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" VeskExifVersion=\"1.5.3\">\n"
    "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string Trailer = "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ";

std::string Packet(const std::string& descriptions) { return Wrap1 + RDFOpen + descriptions + "</rdf:RDF>" + Wrap2; }

std::string Saved(TXMPPacket& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return Contents(s);
}

// Loads the text and regenerates it from the tree.
std::string Regenerated(const std::string& text) {
  TXMPPacket p;
  p.SetRawXML(text);
  // Drops the text kept by SetRawXML so that saving has to build it from the tree. Without this
  // the input would come back and the round-trip checks would prove nothing.
  p.ResetRawXMLCache();
  return Saved(p);
}

bool Loads(const std::string& text) {
  TXMPPacket p;
  TMemoryStream s;
  Fill(s, text);
  return p.TryLoadFromStream(s);
}

// What an independent reader makes of the text: libxml2 with its defaults, strict.
bool WellFormed(const std::string& text) {
  // The recover option is left out, so a document with an error gives null and not a repaired
  // tree. NONET keeps the parser off the network and NOERROR keeps its messages out of the test
  // output.
  xmlDoc* d = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  if (d) xmlFreeDoc(d);
  return d != nullptr;
}

TEST(XMPParsingTest, WhereThePacketTextComesFrom) {
  const std::string text = Packet("<rdf:Description rdf:about=\"u\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>");
  TXMPPacket p;
  TMemoryStream s;
  Fill(s, std::string(XMPSignature, XMPSignatureSize) + text);
  ASSERT_TRUE(p.TryLoadFromStream(s));
  EXPECT_EQ(p.RawXML(), text);
  EXPECT_EQ(p.AboutAttributeValue(), "u");
  EXPECT_EQ(p.ReadInteger(xsXMPBasic, "Rating", 0), 4);

  // Without the xpacket wrapper the document's own serialisation is kept.
  const std::string bare = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + RDFOpen +
                           "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/></rdf:RDF></x:xmpmeta>";
  p.SetRawXML(bare);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text has no
  // xpacket instruction, and the declaration at its front shows that it was serialised anew from
  // the document.
  EXPECT_EQ(p.RawXML().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:xmpmeta", 0), 0u) << p.RawXML();
  EXPECT_EQ(p.ReadInteger(xsXMPBasic, "Rating", 0), 2);

  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {RDFOpen + "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"a\"/></rdf:RDF>", true},
      {"<other>" + RDFOpen + "</rdf:RDF></other>", false},
      {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><RDF:RDF xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>", false},
      {"<x:xapmeta xmlns:x=\"adobe:ns:meta/\">" + RDFOpen + "</rdf:RDF></x:xapmeta>", true},
      {"", false},
      {"not xml", false},
      {Packet("<rdf:Description/>").substr(0, 120), false},
  };
  // The RDF element may be the root or stand within x:xmpmeta or x:xapmeta, but not within the
  // element other. Names are compared with their prefix: RDF:RDF is refused although its namespace
  // is the right one. The cut text fails because it ends inside the tag that opens rdf:RDF.
  for (const auto& c : cases) EXPECT_EQ(Loads(c.text), c.loads) << c.text;

  // A packet that does not load leaves the packet as it was.
  TMemoryStream bad;
  Fill(bad, "<broken");
  EXPECT_FALSE(p.TryLoadFromStream(bad));
  // p still holds the packet loaded from bare, whose Rating is 2; the failed load must not have
  // emptied or half replaced it.
  EXPECT_EQ(p.ReadInteger(xsXMPBasic, "Rating", 0), 2);
  EXPECT_EQ(Raised([&] { p.SetRawXML("<broken"); }), "EInvalidXMPPacket: XMP packet is not valid");
  int errors = 0;
  // With a handler set, the failure goes to the handler in place of the exception checked just
  // before, so the call returns normally and the count is what shows the error.
  p.OnLoadError = [&](TXMPPacket&, TStream&) { ++errors; };
  p.SetRawXML("<broken");
  EXPECT_EQ(errors, 1);
}

TEST(XMPParsingTest, NulBytesBecomeBlanks) {
  std::string text = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>a</dc:format></rdf:Description>");
  // The byte is built as a one-character string because a literal "\0" would count as empty. It
  // lands between the xpacket instruction and the root element, a place where XML allows a blank
  // but no zero byte.
  text.insert(text.find("<x:xmpmeta"), std::string(1, '\0'));
  TXMPPacket p;
  p.SetRawXML(text);
  std::string expected = text;
  expected[expected.find('\0')] = ' ';
  EXPECT_EQ(p.RawXML(), expected);
  EXPECT_EQ(p.ReadString(xsDublinCore, "format", ""), "a");
}

// Attributes of the xml: prefix on a description (xml:lang, or one a writer misspelt) are
// qualifiers, never a schema: the tree written back reads the same.
TEST(XMPParsingTest, XmlPrefixAttributesMakeNoSchema) {
  const std::string text = Packet(
      "<rdf:Description rdf:about=\"\" xml:lang=\"de\" xml:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>a</dc:format></rdf:Description>");
  TXMPPacket p;
  TMemoryStream s;
  Fill(s, text);
  ASSERT_TRUE(p.TryLoadFromStream(s));
  EXPECT_EQ(p.SchemaCount(), 1);
  EXPECT_EQ(p.ReadString(xsDublinCore, "format", ""), "a");
  // Clears the kept text, so the second load reads what the tree writes. If xml:dc or xml:lang had
  // become properties of a schema, they would turn up there.
  p.ResetRawXMLCache();
  TXMPPacket again;
  TMemoryStream g;
  Fill(g, Saved(p));
  ASSERT_TRUE(again.TryLoadFromStream(g));
  EXPECT_EQ(again.SchemaCount(), 1);
}

const std::string TitleDescription =
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
    "<rdf:li xml:lang=\"x-default\">Grüße \xF0\x9F\x98\x80</rdf:li></rdf:Alt></dc:title></rdf:Description>";
const std::string Title = "Grüße \xF0\x9F\x98\x80";  // a character beyond the BMP as well

// The same packet with the wrapper, from x:xmpmeta, from rdf:RDF, and behind an XML declaration.
std::vector<std::string> PacketOpenings(const char* DeclaredEncoding) {
  const std::string meta = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + RDFOpen + TitleDescription + "</rdf:RDF></x:xmpmeta>";
  // Of the five openings only the first is wrapped and keeps its text on loading. The last begins
  // with a line break and a comment, so recognising a packet cannot rest on its first character
  // being "<".
  return {Packet(TitleDescription), meta, RDFOpen + TitleDescription + "</rdf:RDF>",
          std::string("<?xml version=\"1.0\" encoding=\"") + DeclaredEncoding + "\"?>\n" + meta,
          "\n  <!-- made by hand -->\n" + meta};
}

TEST(XMPParsingTest, EveryFormOfPacketTextLoadsAndIsKeptAsUTF8) {
  const std::string sig(XMPSignature, XMPSignatureSize);
  for (TForm form : {TForm::UTF8, TForm::UTF16LE, TForm::UTF16BE, TForm::UTF32LE, TForm::UTF32BE}) {
    // The comparison relies on the order of the TForm values, with both UTF-16 forms before the
    // UTF-32 ones. The declared name leaves the byte order open, so it must be found from the mark
    // or from the bytes.
    const char* declared = form == TForm::UTF8 ? "UTF-8" : form <= TForm::UTF16BE ? "UTF-16" : "UTF-32";
    for (const std::string& text : PacketOpenings(declared))
      for (bool bom : {false, true}) {
        const std::string bytes = Encoded(text, form, bom);
        SCOPED_TRACE(std::string(FormName(form)) + (bom ? " with mark: " : ": ") + text.substr(0, 40));
        EXPECT_TRUE(IsXMPData(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size())));
        for (const std::string& data : {bytes, sig + bytes}) {
          TXMPPacket p;
          TMemoryStream s;
          Fill(s, data);
          ASSERT_TRUE(p.TryLoadFromStream(s));
          EXPECT_EQ(p.ReadString(xsDublinCore, "title", ""), Title);
          // Kept as UTF-8: a wrapped packet as its text, any other as the document's serialisation.
          const std::string raw = p.RawXML();
          EXPECT_TRUE(EncodingTools::IsWellFormedUTF8(raw));
          EXPECT_EQ(raw.find('\0'), std::string::npos);
          if (text.rfind("<?xpacket", 0) == 0) {
            EXPECT_EQ(raw, text);
          }
          // The kept text has to be loadable by itself: a declaration still naming UTF-16 over
          // UTF-8 bytes would show here.
          TXMPPacket again;
          again.SetRawXML(raw);
          EXPECT_EQ(again.ReadString(xsDublinCore, "title", ""), Title);
        }
      }
  }
  // A wide packet cut inside a code unit, or holding a lone surrogate, still loads.
  const std::string text = Packet(TitleDescription);
  // One byte too many makes the length odd and leaves half a UTF-16 unit at the end. It is
  // dropped, since the kept text equals the packet without it.
  std::string odd = Encoded(text, TForm::UTF16LE, false) + std::string(1, ' ');
  TXMPPacket p;
  TMemoryStream s;
  Fill(s, odd);
  ASSERT_TRUE(p.TryLoadFromStream(s));
  EXPECT_EQ(p.RawXML(), text);
  std::string lone = Encoded(Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"@\"/>"),
                             TForm::UTF16BE, true);
  // The length 2 is given because the search text starts with a zero byte. In big-endian order "@"
  // is 00 40; those two bytes are replaced by D8 3D, the first half of a surrogate pair with no
  // second half behind it, which is read as U+FFFD, EF BF BD in UTF-8.
  const size_t at = lone.find(std::string("\0@", 2));
  ASSERT_NE(at, std::string::npos);
  lone.replace(at, 2, Hex("D8 3D"));
  Fill(s, lone);
  ASSERT_TRUE(p.TryLoadFromStream(s));
  EXPECT_EQ(p.ReadString(xsDublinCore, "format", ""), "\xEF\xBF\xBD");
}

TEST(XMPParsingTest, PropertyKindsFromTheDocument) {
  TXMPPacket p;
  p.SetRawXML(Packet(
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">"
      "<dc:title><rdf:Alt><rdf:li>no language</rdf:li><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"
      "<exif:Flash exif:Fired=\"True\" exif:Mode=\"2\"/>"
      "<exif:Res rdf:parseType=\"Resource\" exif:Ignored=\"1\"><exif:A>1</exif:A><exif:B>2</exif:B></exif:Res>"
      "<dc:subject>\n <rdf:Bag><rdf:li>a</rdf:li><rdf:other>x</rdf:other><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
      "<xr:Marked xmlns:xr=\"http://ns.adobe.com/xap/1.0/rights/\">True</xr:Marked>"
      "</rdf:Description>"));
  TXMPSchema& dc = p.FindOrAddSchema(xsDublinCore);
  TXMPProperty* prop;
  ASSERT_TRUE(dc.FindProperty("title", prop));
  EXPECT_EQ(prop->Kind(), xpAltArray);
  // The item without xml:lang is left out, since the items of an alternative array are named by
  // their language.
  ASSERT_EQ(prop->SubPropertyCount(), 1);
  EXPECT_EQ(prop->GetSubProperty(0).Name(), "x-default");
  EXPECT_EQ(prop->ReadValue(std::string()), "T");
  ASSERT_TRUE(dc.FindProperty("subject", prop));
  EXPECT_EQ(prop->Kind(), xpBagArray);
  // Neither the white space around the bag nor the rdf:other element counts as an item; the two
  // rdf:li elements do.
  EXPECT_EQ(prop->ReadValue(std::string()), "a,b");

  TXMPSchema& exif = p.FindOrAddSchema(xsExif);
  ASSERT_TRUE(exif.FindProperty("Flash", prop));
  EXPECT_EQ(prop->Kind(), xpStructure);
  ASSERT_EQ(prop->SubPropertyCount(), 2);
  EXPECT_EQ(prop->GetSubProperty(0).Name(), "Fired");
  EXPECT_EQ(prop->GetSubProperty(1).ReadValue(std::string()), "2");
  ASSERT_TRUE(exif.FindProperty("Res", prop));
  EXPECT_EQ(prop->Kind(), xpStructure);
  // With parseType Resource the child elements are the fields and the attribute exif:Ignored is
  // left out, so the count is 2 and not 3.
  ASSERT_EQ(prop->SubPropertyCount(), 2);
  EXPECT_EQ(prop->GetSubProperty(0).Name(), "A");
  EXPECT_EQ(prop->GetSubProperty(1).ReadValue(std::string()), "2");

  // A second prefix for a schema's namespace keeps its own declaration.
  TXMPSchema& rights = p.FindOrAddSchema(xsXMPRights);
  ASSERT_TRUE(rights.FindProperty("Marked", prop));
  EXPECT_TRUE(prop->ParentNamespace());  // the first property sets the schema's prefix
  // Here xmpRights:Owner comes first and fixes the prefix of the schema, so xr:Marked no longer
  // matches and has to carry its own declaration. In the document before, Marked was the schema's
  // sole property and its prefix became the schema's.
  p.SetRawXML(Packet(
      "<rdf:Description xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\" xmpRights:Owner=\"o\">"
      "<xr:Marked xmlns:xr=\"http://ns.adobe.com/xap/1.0/rights/\">True</xr:Marked></rdf:Description>"));
  ASSERT_TRUE(p.FindOrAddSchema(xsXMPRights).FindProperty("Marked", prop));
  EXPECT_FALSE(prop->ParentNamespace());
  p.ResetRawXMLCache();
  std::string out = Saved(p);
  EXPECT_NE(out.find("\t\t\t<xr:Marked xmlns:xr=\"http://ns.adobe.com/xap/1.0/rights/\">True</xr:Marked>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\t\t\t<xmpRights:Owner>o</xmpRights:Owner>\n"), std::string::npos) << out;
  EXPECT_TRUE(WellFormed(out));
}

TEST(XMPWritingTest, TheGeneratedLayout) {
  TXMPPacket p;
  EXPECT_EQ(Saved(p), Header + Trailer);

  p.UpdateBagProperty(xsDublinCore, "subject", std::vector<std::string>{"a", "b"});
  p.WriteString(xsDublinCore, "format", "a<b & 'c'");
  TXMPProperty& title = p.FindOrAddSchema(xsDublinCore).AddProperty("title");
  title.SetKind(xpAltArray);
  title.WriteValue(std::string("T"));
  TXMPProperty& flash = p.FindOrAddSchema(xsExif).AddProperty("Flash");
  // Storing a named field makes the new property a structure without a call of SetKind. The
  // boolean is written as "True".
  flash.UpdateSubProperty("Fired", true);
  flash.UpdateSubProperty("Mode", int32_t(2));
  // Schemas follow the order of their URIs, but properties within one keep the order in which they
  // were added: subject, format, title. Exif was added last and is written first.
  EXPECT_EQ(Saved(p), Header +
                          // schemas in URI order: ns.adobe.com before purl.org
                          "\t\t<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
                          "\t\t\t<exif:Flash>\n"
                          "\t\t\t\t<rdf:Description>\n"
                          "\t\t\t\t\t<exif:Fired>True</exif:Fired>\n"
                          "\t\t\t\t\t<exif:Mode>2</exif:Mode>\n"
                          "\t\t\t\t</rdf:Description>\n"
                          "\t\t\t</exif:Flash>\n"
                          "\t\t</rdf:Description>\n"
                          "\t\t<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                          "\t\t\t<dc:subject>\n"
                          "\t\t\t\t<rdf:Bag>\n"
                          "\t\t\t\t\t<rdf:li>a</rdf:li>\n"
                          "\t\t\t\t\t<rdf:li>b</rdf:li>\n"
                          "\t\t\t\t</rdf:Bag>\n"
                          "\t\t\t</dc:subject>\n"
                          "\t\t\t<dc:format>a&lt;b &amp; &apos;c&apos;</dc:format>\n"
                          "\t\t\t<dc:title>\n"
                          "\t\t\t\t<rdf:Alt>\n"
                          "\t\t\t\t\t<rdf:li xml:lang=\"x-default\">T</rdf:li>\n"
                          "\t\t\t\t</rdf:Alt>\n"
                          "\t\t\t</dc:title>\n"
                          "\t\t</rdf:Description>\n" +
                          Trailer);
  // The generated text reads back to the same tree.
  std::string once = Saved(p);
  EXPECT_EQ(Regenerated(once), once);
}

TEST(XMPWritingTest, UnchangedPacketsPassThroughPlusOneBlank) {
  const std::string text = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"x\"/>");
  for (const std::string& t : {text, text + " ", text + "\n"}) {
    TXMPPacket p;
    p.SetRawXML(t);
    // The blank is added only where the text does not already end in one. A line break does not
    // count as a blank, so the third text ends in "\n ".
    EXPECT_EQ(Saved(p), t.back() == ' ' ? t : t + " ");
  }
}

// The about value, URIs and language names are escaped like values, and the control
// characters XML 1.0 forbids become blanks, so every generated packet is well-formed.
TEST(XMPWritingTest, EveryGeneratedPacketIsWellFormed) {
  TXMPPacket p;
  p.SetAboutAttributeValue("uuid:\"a&b\"<>");
  TXMPSchema& s = p.FindOrAddSchema("http://example.com/?a=1&b=\"2\"");
  s.NamespaceInfo().SetPrefix("ex");
  TXMPProperty& alt = s.AddProperty("alt");
  alt.SetKind(xpAltArray);
  alt.AddSubProperty("de\"&<").WriteValue(std::string("v"));
  // The literal is broken up because a hex escape takes in all hex digits after it: "\x01b" would
  // be one character. The length 12 is the full count, with both control characters, tab, line
  // feed, carriage return and 0x7F.
  s.AddProperty("ctl").WriteValue(std::string("a\x01" "b\x1f" "c\td\ne\rf\x7f", 12));
  std::string out = Saved(p);
  EXPECT_TRUE(WellFormed(out)) << out;
  EXPECT_NE(out.find("rdf:about=\"uuid:&quot;a&amp;b&quot;&lt;&gt;\""), std::string::npos) << out;
  EXPECT_NE(out.find("xml:lang=\"de&quot;&amp;&lt;\""), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("<ex:ctl>a b c\td\ne\rf\x7f</ex:ctl>")), std::string::npos) << out;
  TXMPPacket back;
  back.SetRawXML(out);
  EXPECT_EQ(back.AboutAttributeValue(), "uuid:\"a&b\"<>");
  // A reader normalises a raw carriage return to a line feed, as XML asks.
  EXPECT_EQ(back.ReadString("http://example.com/?a=1&b=\"2\"", "ctl", ""), "a b c\td\ne\nf\x7f");
  TXMPProperty* a;
  ASSERT_TRUE(back.FindOrAddSchema("http://example.com/?a=1&b=\"2\"").FindProperty("alt", a));
  EXPECT_EQ(a->GetSubProperty(0).Name(), "de\"&<");
}

// Hostile packets: refused, nothing read from disk or network. The attribute bound and the
// refused document type keep this quick and small; ctest's timeout would catch a hang.
TEST(XMPParsingTest, HostileInputIsRefused) {
  const std::string inner = "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>&e;</dc:format></rdf:Description>";
  std::string laughs = "<!DOCTYPE x [<!ENTITY e0 \"lol\">";
  // Each entity is ten references to the one before, so e9 stands for 10^9 copies of "lol", about
  // 3 GB if it were expanded.
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY e" + std::to_string(i) + " \"" + [&] {
      std::string r;
      for (int k = 0; k < 10; ++k) r += "&e" + std::to_string(i - 1) + ";";
      return r;
    }() + "\">";
  laughs += "<!ENTITY e \"&e9;\">]>";
  std::string deep = Wrap1 + RDFOpen + "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:x>";
  // Two elements are opened per round and none is closed, which makes 200,000 levels below the
  // first property.
  for (int i = 0; i < 100000; ++i) deep += "<rdf:Description><dc:y>";
  std::string manyAttributes = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + RDFOpen + "<rdf:Description";
  for (int i = 0; i < 100000; ++i) manyAttributes += " a" + std::to_string(i) + "=\"\"";
  manyAttributes += "/></rdf:RDF></x:xmpmeta>";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + Packet(inner)},
      {"network entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]>" + Packet(inner)},
      {"internal entity", "<!DOCTYPE x [<!ENTITY e \"secret\">]>" + Packet(inner)},
      {"parameter entity", "<!DOCTYPE x [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>" + Packet(inner)},
      {"billion laughs", laughs + Packet(inner)},
      {"undeclared entity", Packet(inner)},
      {"deep nesting", deep},
      {"many attributes", manyAttributes},
  };
  for (const auto& c : cases) {
    TXMPPacket p;
    p.OnLoadError = [](TXMPPacket&, TStream&) {};
    TMemoryStream s;
    Fill(s, c.text);
    EXPECT_FALSE(p.TryLoadFromStream(s)) << c.what;
    // "root:" would come from the password file named by two of the cases, "secret" from the
    // internal entity. Saving after the refused load must show neither, not even as part of a
    // half-built tree.
    EXPECT_EQ(Saved(p).find("root:"), std::string::npos) << c.what;
    EXPECT_EQ(Saved(p).find("secret"), std::string::npos) << c.what;
  }
  // A modest attribute list on one element still loads.
  std::string some = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" + [] {
    std::string r;
    for (int i = 0; i < 300; ++i) r += " dc:a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return r;
  }() + "/>");
  TXMPPacket p;
  p.SetRawXML(some);
  // Reading the last of the 300 attributes shows that the list was neither refused nor cut short,
  // so the bound lies above that number and below the 100,000 refused above.
  EXPECT_EQ(p.ReadInteger(xsDublinCore, "a299", 0), 299);
}

std::string Seg(uint8_t marker, const std::string& body) {
  // The length of a JPEG segment counts its own two bytes but not the marker, high byte first: the
  // body "c" gives 00 03. Two bytes hold at most 65535, so a body may have up to 65533 bytes; a
  // longer one would wrap around here.
  size_t len = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + body;
}
const std::string JpegSOI = Hex("FF D8");
// The length 6 keeps both zero bytes of the Exif signature. Behind it stands a minimal TIFF block:
// big-endian header, first directory at offset 8, no entries.
const std::string ExifAPP1 = Seg(0xE1, std::string("Exif\0\0", 6) + Hex("4D 4D 00 2A 00 00 00 08 00 00"));
// The scan data holds a stuffed FF 00, which is not a marker and must be copied as it is, and ends
// with the end-of-image marker FF D9.
const std::string JpegScan = Seg(0xDA, Hex("01 01 00 00 3F 00")) + Hex("12 FF 00 34 FF D9");

std::string XMPApp1(const std::string& text) { return Seg(0xE1, std::string(XMPSignature, XMPSignatureSize) + text); }

TEST(XMPGraphicTest, JPEGLoadAndSave) {
  const std::string text = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"old\"/>");
  const std::string jpeg = JpegSOI + ExifAPP1 + Seg(0xFE, "c") + XMPApp1(text) + JpegScan;
  TempDir dir;
  std::string file = dir.File("a.jpg");
  WriteFile(file, jpeg);

  TXMPPacket p;
  ASSERT_TRUE(p.LoadFromGraphic(file));
  EXPECT_EQ(p.ReadString(xsDublinCore, "format", ""), "old");
  // Unchanged: the packet goes back as it was, with one blank added, in its place.
  p.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + Seg(0xFE, "c") + XMPApp1(text + " ") + JpegScan);

  p.WriteString(xsDublinCore, "format", "new");
  p.SaveToGraphic(file);
  TXMPPacket back;
  ASSERT_TRUE(back.LoadFromGraphic(file));
  EXPECT_EQ(back.ReadString(xsDublinCore, "format", ""), "new");
  EXPECT_EQ(back.RawXML(), Saved(p));

  // An empty packet removes the segment and keeps EXIF and the scan.
  back.Clear();
  back.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + Seg(0xFE, "c") + JpegScan);
  ASSERT_TRUE(back.LoadFromGraphic(file));
  EXPECT_TRUE(back.Empty());

  // Too big for one segment: the save fails and the file stays.
  const std::string before = ReadFile(file);
  // 70,000 characters exceed the 65,533 bytes that the two-byte length of a segment leaves for its
  // body. The same file is read again afterwards to show that the failed save did not touch it.
  p.WriteString(xsDublinCore, "description", std::string(70000, 'x'));
  EXPECT_THROW(p.SaveToGraphic(file), EVeskExifException);
  EXPECT_EQ(ReadFile(file), before);

  // Neither JPEG nor PSD.
  WriteFile(file, "GIF89a....");
  // Loading answers false for a format it does not know, while saving raises an exception, so a
  // caller cannot mistake a packet that was not stored for one that was.
  EXPECT_FALSE(back.LoadFromGraphic(file));
  EXPECT_EQ(Raised([&] { back.SaveToGraphic(file); }), "EUnsupportedGraphicFormat: Unsupported graphic format");

  // A found packet that does not parse is a load error.
  WriteFile(file, JpegSOI + XMPApp1("<?xpacket begin=''?><broken") + JpegScan);
  EXPECT_THROW(back.LoadFromGraphic(file), EInvalidXMPPacket);
}

TEST(XMPGraphicTest, WideAndUnwrappedPacketsInAJPEGLoadAndGoBackAsUTF8) {
  const std::string text = Packet(TitleDescription);
  TempDir dir;
  const std::string file = dir.File("w.jpg");
  for (TForm form : {TForm::UTF8, TForm::UTF16LE, TForm::UTF16BE, TForm::UTF32LE, TForm::UTF32BE})
    for (bool bom : {false, true}) {
      SCOPED_TRACE(std::string(FormName(form)) + (bom ? " with mark" : ""));
      WriteFile(file, JpegSOI + ExifAPP1 + XMPApp1(Encoded(text, form, bom)) + JpegScan);
      TXMPPacket p;
      ASSERT_TRUE(p.LoadFromGraphic(file));
      EXPECT_EQ(p.ReadString(xsDublinCore, "title", ""), Title);
      p.SaveToGraphic(file);
      // Ten inputs lead to one and the same file: the mark is dropped, the text becomes UTF-8 and
      // the usual blank is added.
      EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + XMPApp1(text + " ") + JpegScan);
    }
  // Without the wrapper the document's serialisation goes back.
  const std::string bare = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + RDFOpen + TitleDescription + "</rdf:RDF></x:xmpmeta>";
  WriteFile(file, JpegSOI + XMPApp1(Encoded(bare, TForm::UTF16BE, false)) + JpegScan);
  TXMPPacket p;
  ASSERT_TRUE(p.LoadFromGraphic(file));
  EXPECT_EQ(p.ReadString(xsDublinCore, "title", ""), Title);
  p.SaveToGraphic(file);
  TXMPPacket back;
  ASSERT_TRUE(back.LoadFromGraphic(file));
  EXPECT_EQ(back.ReadString(xsDublinCore, "title", ""), Title);
  EXPECT_EQ(ReadFile(file), JpegSOI + XMPApp1(p.RawXML() + " ") + JpegScan);
}

const std::string GUID = "0123456789ABCDEF0123456789ABCDEF";
const std::string OtherGUID = "FEDCBA9876543210FEDCBA9876543210";

std::string MainWithExtension(const std::string& guid) {
  return Packet("<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
                guid + "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"main\"/>");
}
// The 300 letters make the packet longer than the portion sizes of 100 and 200 used below, so it
// is split into several segments.
const std::string ExtendedPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + RDFOpen +
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
    "<rdf:li xml:lang=\"x-default\">" + std::string(300, 'd') + "</rdf:li></rdf:Alt></dc:description>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

TEST(XMPExtendedTest, TheGUIDAPacketNames) {
  struct Case {
    std::string text, guid;
  } cases[] = {
      {MainWithExtension(GUID), GUID},
      {"<r xmpNote:HasExtendedXMP = '" + GUID + "'/>", GUID},
      {"<xmpNote:HasExtendedXMP>" + GUID + "</xmpNote:HasExtendedXMP>", GUID},
      {"<n:HasExtendedXMP>\n  " + OtherGUID + "\n</n:HasExtendedXMP>", OtherGUID},
      {"<r note:HasExtendedXMP=\"abc\" xmpNote:HasExtendedXMP=\"" + GUID + "\"/>", GUID},
      {"<r HasExtendedXMP=\"" + GUID + "\"/>", ""},  // no namespace: no property
      {"<r xmpNote:HasExtendedXMP=\"" + GUID.substr(0, 31) + "\"/>", ""},
      {"<r xmpNote:HasExtendedXMP=\"" + GUID.substr(0, 31) + "G\"/>", ""},
      {Packet(""), ""},
  };
  // The name counts as an attribute or an element, with white space around the value, either kind
  // of quote, and the prefix n as well as xmpNote. In the fifth case the first value, "abc", is no
  // GUID, and the search goes on to the next. A value one digit short or with a G in it gives
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(HasExtendedXMPGUID(c.text), c.guid) << c.text;
}

TEST(XMPExtendedTest, PortionsArePutTogether) {
  const std::vector<std::string> parts = ExtendedSegments(GUID, ExtendedPacket, 100);
  ASSERT_GE(parts.size(), 3u);
  auto without = [&](size_t i) {
    std::vector<std::string> r = parts;
    r.erase(r.begin() + long(i));
    return r;
  };
  auto with = [&](const std::string& extra) {
    std::vector<std::string> r = parts;
    r.push_back(extra);
    return r;
  };
  // Builds the start of a segment by hand: the signature, the 32 characters of the GUID, then the
  // full length and the offset of the portion as big-endian 32-bit numbers. The bad cases need
  // headers that contradict the real portions.
  auto header = [](const std::string& guid, uint32_t full, uint32_t offset) {
    return std::string(XMPExtensionSignature, XMPExtensionSignatureSize) + guid +
           std::string{char(full >> 24), char(full >> 16), char(full >> 8), char(full)} +
           std::string{char(offset >> 24), char(offset >> 16), char(offset >> 8), char(offset)};
  };
  const uint32_t full = uint32_t(ExtendedPacket.size());
  // One portion comes a second time at the end and a portion of another GUID stands in front.
  // Neither may disturb the result: the repeat agrees with what is there and the stranger is
  // passed over.
  std::vector<std::string> twice = with(parts[1]);
  twice.insert(twice.begin(), ExtendedSegments(OtherGUID, "x", 1)[0]);
  struct Case {
    const char* what;
    std::vector<std::string> segments;
    std::string guid;
    bool ok;
  } cases[] = {
      {"in order", parts, GUID, true},
      {"reversed", {parts.rbegin(), parts.rend()}, GUID, true},
      {"a portion twice, among others", twice, GUID, true},
      {"a portion missing", without(1), GUID, false},
      {"the last portion missing", without(parts.size() - 1), GUID, false},
      {"another GUID", parts, OtherGUID, false},
      {"no GUID", parts, "", false},
      {"full lengths disagree", with(header(GUID, full + 1, 0) + "x"), GUID, false},
      {"a portion past the end", with(header(GUID, full, full) + "x"), GUID, false},
      {"a length beyond every portion", {header(GUID, 0x7FFFFFFF, 0) + "x"}, GUID, false},
  };
  // In the refused cases an offset equal to the full length lies just past the end, and the last
  // header claims 0x7FFFFFFF bytes while its segment carries one.
  for (const Case& c : cases) {
    // The old content shows that a failure empties the result and does not leave it as it was.
    std::string packet = "old";
    EXPECT_EQ(AssembleExtendedXMP(c.segments, c.guid, packet), c.ok) << c.what;
    EXPECT_EQ(packet, c.ok ? ExtendedPacket : "") << c.what;
  }
}

// Data of one JPEG segment per string, as APP1.
std::string App1s(const std::vector<std::string>& data) {
  std::string r;
  for (const std::string& d : data) r += Seg(0xE1, d);
  return r;
}

TEST(XMPExtendedTest, JPEGsKeepTheExtendedXMPTheirPacketNames) {
  const std::string main = MainWithExtension(GUID);
  const std::vector<std::string> ext = ExtendedSegments(GUID, ExtendedPacket, 200);
  const std::vector<std::string> stale = ExtendedSegments(OtherGUID, "stale", 10);
  TempDir dir;
  const std::string file = dir.File("e.jpg");
  // A stale portion before the packet, the packet's own behind other segments.
  WriteFile(file, JpegSOI + App1s(stale) + ExifAPP1 + XMPApp1(main) + Seg(0xFE, "c") + App1s(ext) + JpegScan);
  TXMPPacket p;
  ASSERT_TRUE(p.LoadFromGraphic(file));
  std::vector<std::string> all = stale;
  all.insert(all.end(), ext.begin(), ext.end());
  // Loading collects the portions of both GUIDs in file order, the stale one included; the choice
  // by GUID is made on saving.
  EXPECT_EQ(p.ExtendedXMP(), all);
  TXMPPacket copy;
  copy.Assign(p);
  EXPECT_EQ(copy.ExtendedXMP(), all);
  std::vector<std::string> read;
  {
    TFileStream f(file, fmOpenRead);
    read = ReadExtendedXMPSegments(f);
    EXPECT_EQ(f.GetPosition(), 0);
  }
  EXPECT_EQ(read, all);

  // Unchanged: the named portions go right behind the packet, the stale ones go.
  p.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + XMPApp1(main + " ") + App1s(ext) + Seg(0xFE, "c") + JpegScan);

  // A packet that no longer names them drops them; one without own segments keeps the file's.
  TXMPPacket named;
  // Filled from text, this packet carries no segments of its own. The generated packet still names
  // the GUID, so the portions already in the file are kept.
  named.SetRawXML(main);
  named.WriteString(xsDublinCore, "format", "changed");
  named.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + XMPApp1(named.RawXML()) + App1s(ext) + Seg(0xFE, "c") + JpegScan);
  TXMPSchema* note = nullptr;
  ASSERT_TRUE(named.FindSchema(XMPNoteNamespace, note));
  note->RemoveProperty("HasExtendedXMP");
  named.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + XMPApp1(named.RawXML()) + Seg(0xFE, "c") + JpegScan);

  // Carried segments go into a file that has none; an emptied packet takes them along.
  p.SaveToGraphic(file);
  // The file had lost its portions in the step before, so the ones written here come from p, which
  // has carried them since its first load.
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + XMPApp1(main + " ") + App1s(ext) + Seg(0xFE, "c") + JpegScan);
  p.Clear();
  p.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), JpegSOI + ExifAPP1 + Seg(0xFE, "c") + JpegScan);

  // A packet loaded from a file without Extended XMP has none to carry.
  ASSERT_TRUE(p.LoadFromGraphic(file));
  EXPECT_TRUE(p.ExtendedXMP().empty());
}

// Builds one image resource: signature, type, an empty name padded to two bytes, the size and the
// data. The size states the true length, and data of odd length is followed by a zero byte that
// the size leaves out.
std::string Block(uint16_t type, const std::string& data) {
  TMemoryStream s;
  s.WriteBuffer("8BIM", 4);
  WriteWord(s, type, BigEndian);
  WriteWord(s, 0, BigEndian);
  WriteLongInt(s, int32_t(data.size()), BigEndian);
  s.WriteBuffer(data.data(), int64_t(data.size()));
  // The literal "" has one byte in memory, its closing zero, and that is the padding written.
  if (data.size() % 2) s.WriteBuffer("", 1);
  return Contents(s);
}

std::string PSD(const std::string& resources, const std::string& rest) {
  TPSDInfo info;
  info.Header.Channels = 3;
  info.Header.Height = 2;
  info.Header.Width = 3;
  info.Header.Depth = 8;
  info.Header.ColorMode = cmRGB;
  TMemoryStream s;
  WritePSDHeader(s, info);
  // The length of the resource section follows directly, so WritePSDHeader has to have written
  // everything that stands before it in a PSD, the colour mode section included.
  WriteLongInt(s, int32_t(resources.size()), BigEndian);
  s.WriteBuffer(resources.data(), int64_t(resources.size()));
  s.WriteBuffer(rest.data(), int64_t(rest.size()));
  return Contents(s);
}

TEST(XMPGraphicTest, PSDLoadAndSave) {
  const std::string text = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"p\"/>");
  // The four zero bytes are the length of an empty layer and mask section; what follows stands for
  // image data that saving has to carry over unchanged.
  const std::string rest = Hex("00 00 00 00") + "pixels";
  const std::string other = Block(0x03ED, "resolution");
  TempDir dir;
  std::string file = dir.File("a.psd");
  WriteFile(file, PSD(other + Block(AdobeXMPTypeID, text), rest));
  TXMPPacket p;
  ASSERT_TRUE(p.LoadFromGraphic(file));
  EXPECT_EQ(p.ReadString(xsDublinCore, "format", ""), "p");
  p.SaveToGraphic(file);
  // On saving, the XMP resource is written in front of the other one, even though it stood behind
  // the resolution block.
  EXPECT_EQ(ReadFile(file), PSD(Block(AdobeXMPTypeID, text + " ") + other, rest));
  p.Clear();
  p.SaveToGraphic(file);
  EXPECT_EQ(ReadFile(file), PSD(other, rest));
}

// A one-strip grey TIFF: tag 700 (when Tag700 is not empty) of the given type, then the
// pixels; a second directory carries a packet of its own that is never the file's.
std::string Tiff(bool big, uint16_t type700, const std::string& tag700, const std::string& pixels) {
  TMemoryStream s;
  TEndianness order = big ? BigEndian : SmallEndian;
  const std::string second = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"2nd\"/>");
  int n = tag700.empty() ? 7 : 8;
  // The layout is worked out before anything is written. A directory takes 2 bytes for the count,
  // 12 per entry and 4 for the offset of the next: with 8 entries the second directory starts at 8
  // + 2 + 96 + 4 = 110 and the first packet at 110 + 42 = 152.
  uint32_t ifd2 = 8 + 2 + 12 * uint32_t(n) + 4;
  uint32_t packetAt = ifd2 + 2 + 12 * 3 + 4;
  uint32_t secondAt = packetAt + uint32_t(tag700.size());
  uint32_t pixelsAt = secondAt + uint32_t(second.size());
  WriteTiffHeader(s, order, 8);
  auto entry = [&](uint16_t id, uint16_t t, int32_t count, uint32_t value) {
    WriteWord(s, id, order);
    WriteWord(s, t, order);
    WriteLongInt(s, count, order);
    // A single 16-bit value sits in the first two bytes of the four-byte field. Written as a
    // 32-bit number it would land in the last two in big-endian files and be read as 0.
    if (t == tdWord && count == 1) {
      WriteWord(s, uint16_t(value), order);
      WriteWord(s, 0, order);
    } else {
      WriteLongInt(s, int32_t(value), order);
    }
  };
  auto ifd = [&](bool first) {
    WriteWord(s, uint16_t(first ? n : 3), order);
    entry(256, tdWord, 1, uint32_t(pixels.size()));
    entry(257, tdWord, 1, 1);
    if (first) {
      entry(258, tdWord, 1, 8);
      entry(262, tdWord, 1, 1);
      entry(273, tdLongWord, 1, pixelsAt);
      entry(277, tdWord, 1, 1);
      entry(279, tdLongWord, 1, uint32_t(pixels.size()));
      // The entries are given in rising order of their tags, as TIFF asks, so 700 comes last. The
      // value is an offset, which is right only for more than four bytes; the tests pass either
      // longer data or none.
      if (!tag700.empty()) entry(700, type700, int32_t(tag700.size()), packetAt);
      WriteLongInt(s, int32_t(ifd2), order);
    } else {
      entry(700, tdByte, int32_t(second.size()), secondAt);
      WriteLongInt(s, 0, order);
    }
  };
  ifd(true);
  ifd(false);
  s.WriteBuffer(tag700.data(), int64_t(tag700.size()));
  s.WriteBuffer(second.data(), int64_t(second.size()));
  s.WriteBuffer(pixels.data(), int64_t(pixels.size()));
  return Contents(s);
}

struct TiffRead {
  bool has700 = false;
  uint16_t type700 = 0;
  std::string data700;
  std::string pixels;
  std::vector<TTiffTagID> ids;
};

TiffRead ReadTiff(const std::string& bytes) {
  TiffRead r;
  TMemoryStream s;
  Fill(s, bytes);
  IPtr<ITiffParser> parser = CreateTiffParser(&s);
  TTiffParserEnumerator e = parser->GetEnumerator();
  EXPECT_TRUE(e.MoveNext());
  IPtr<IFoundTiffDirectory> d = e.Current();
  for (const TTiffTagInfo& t : d->TagInfo()) r.ids.push_back(t.ID);
  IPtr<ITiffTag> tag;
  if ((r.has700 = d->FindTag(700, tag))) {
    r.type700 = tag->DataType();
    r.data700 = Contents(tag->Data());
  }
  EXPECT_TRUE(d->FindTag(273, tag));
  // The numbers are read straight into native integers for II and MM files alike, so the parser
  // has to hand them out in the machine's byte order. The position is set to 0 first because
  // reading starts wherever the stream stands.
  uint32_t at = 0, count = 0;
  tag->Data().SetPosition(0);
  tag->Data().ReadBuffer(&at, 4);
  EXPECT_TRUE(d->FindTag(279, tag));
  tag->Data().SetPosition(0);
  tag->Data().ReadBuffer(&count, 4);
  r.pixels = bytes.substr(at, count);
  return r;
}

TEST(XMPGraphicTest, TIFFLoadAndSave) {
  const std::string text = Packet("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"t\"/>");
  const std::string pixels = "\x10\x20\x30";
  const std::vector<TTiffTagID> plain = {256, 257, 258, 262, 273, 277, 279};
  std::vector<TTiffTagID> with700 = plain;
  with700.push_back(700);
  struct Case {
    bool big;
    uint16_t type;
    std::string tag700;
    std::string format;  // what loading finds; empty: no packet
  } cases[] = {
      {false, tdByte, text, "t"},       // as most writers store it
      {true, tdByte, text, "t"},        // byte order does not touch the bytes
      {false, tdUndefined, text, "t"},
      {true, tdUndefined, text, "t"},
      {false, tdByte, Encoded(text, TForm::UTF16LE, true), "t"},  // wide forms go back as UTF-8
      {true, tdUndefined, Encoded(text, TForm::UTF32BE, false), "t"},
      {false, tdByte, "", ""},          // none in the first directory: not the second's
      {true, tdByte, "not a packet at all, just bytes", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.big ? "MM " : "II ") + std::to_string(c.type) + " " + c.format);
    std::string file = dir.File("a.tif");
    WriteFile(file, Tiff(c.big, c.type, c.tag700, pixels));
    TXMPPacket p;
    // Content put in beforehand must be gone after loading. The file counts as loaded even when it
    // has no packet, so the result is then an empty packet and not the old one.
    p.WriteString(xsDublinCore, "format", "stale");
    ASSERT_TRUE(p.LoadFromGraphic(file));
    EXPECT_EQ(p.ReadString(xsDublinCore, "format", ""), c.format);
    EXPECT_EQ(p.Empty(), c.format.empty());

    // Unchanged: the packet as read plus one blank, as BYTEs; nothing else moves.
    p.SaveToGraphic(file);
    TiffRead r = ReadTiff(ReadFile(file));
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_EQ(r.has700, !c.format.empty());
    if (r.has700) {
      EXPECT_EQ(r.type700, tdByte);
      EXPECT_EQ(r.data700, text + " ");
      EXPECT_EQ(r.ids, with700);
    } else {
      EXPECT_EQ(r.ids, plain);  // a tag 700 that held no packet is dropped with it
    }

    // A changed packet is generated; it loads back from the rewritten file.
    p.WriteString(xsDublinCore, "format", "new");
    p.SaveToGraphic(file);
    r = ReadTiff(ReadFile(file));
    EXPECT_EQ(r.type700, tdByte);
    EXPECT_EQ(r.data700, Saved(p));
    EXPECT_EQ(r.pixels, pixels);
    TXMPPacket back;
    ASSERT_TRUE(back.LoadFromGraphic(file));
    EXPECT_EQ(back.ReadString(xsDublinCore, "format", ""), "new");

    // An empty packet removes the tag.
    back.Clear();
    back.SaveToGraphic(file);
    r = ReadTiff(ReadFile(file));
    EXPECT_FALSE(r.has700);
    EXPECT_EQ(r.ids, plain);
    EXPECT_EQ(r.pixels, pixels);
  }

  // A packet in tag 700 that does not parse is a load error.
  std::string file = dir.File("b.tif");
  WriteFile(file, Tiff(false, tdByte, "<?xpacket begin=''?><broken", pixels));
  TXMPPacket p;
  EXPECT_THROW(p.LoadFromGraphic(file), EInvalidXMPPacket);
}

}  // namespace

namespace {
// A default namespace gives properties without a prefix; fields without any namespace are
// no XMP. Either way the generated packet must stay well-formed and keep the values.
TEST(XMPParsingTest, UnprefixedPropertiesAreWrittenWithAPrefix) {
  TXMPPacket p;
  p.SetRawXML(Packet(
      "<rdf:Description><Rating xmlns=\"http://example.com/ns/\">3</Rating>"
      "<dc:S xmlns:dc=\"http://purl.org/dc/elements/1.1/\" rdf:parseType=\"Resource\"><plain>x</plain><dc:F>y</dc:F></dc:S>"
      "</rdf:Description>"));
  EXPECT_EQ(p.ReadInteger("http://example.com/ns/", "Rating", 0), 3);
  p.ResetRawXMLCache();
  std::string out = Saved(p);
  EXPECT_TRUE(WellFormed(out)) << out;
  // The property had no prefix of its own, so the writer supplies "ns".
  EXPECT_NE(out.find("<ns:Rating>3</ns:Rating>"), std::string::npos) << out;
  EXPECT_EQ(out.find("plain"), std::string::npos) << out;
  EXPECT_EQ(Regenerated(out), out);
}
}  // namespace

namespace {
// A packet may bind the layout's own prefixes to other namespaces; the regenerated text must
// still read back as the same schemas and properties.
TEST(XMPParsingTest, ForeignBindingsOfTheLayoutsPrefixesReadBack) {
  for (const std::string prefix : {"rdf", "x"}) {
    // The foreign binding is in force only within its own element, while the layout around it uses
    // the same prefix for its own namespace. Equal schema counts below show that the property
    // neither got lost nor turned into a part of the layout.
    const std::string text = Packet("<rdf:Description rdf:about=\"\"><" + prefix + ":Thing xmlns:" + prefix +
                                    "=\"urn:foreign\">1</" + prefix + ":Thing></rdf:Description>");
    TXMPPacket first;
    first.SetRawXML(text);
    const std::string generated = Regenerated(text);
    ASSERT_TRUE(WellFormed(generated)) << prefix;
    TXMPPacket again;
    again.SetRawXML(generated);
    EXPECT_EQ(again.SchemaCount(), first.SchemaCount()) << prefix << "\n" << generated;
    // Regenerating the generated text gives it back unchanged, so prefixes do not shift from one
    // save to the next.
    EXPECT_EQ(Regenerated(generated), generated) << prefix;
  }
}
}  // namespace

}  // namespace xmp_parsing_test
