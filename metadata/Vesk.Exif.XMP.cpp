/*
 * Parses XMP packets with libxml2 into a tree of schemas and nested properties, lets callers read
 * and edit that tree, and writes it back as packet text or into JPEG, PSD and TIFF data. A load
 * keeps the packet's text in a raw cache beside the tree; a block set for lazy loading is parsed
 * at the first schema look-up. An edit to a property is reported to its schema and then to the
 * packet, which drops the raw cache, so the next save generates new text from the tree. Saving
 * therefore prefers the cache, then the unparsed block, then the tree. Extended XMP segments of a
 * JPEG are held beside the packet and written only where their GUID matches the one the packet
 * names.
 */
#include "metadata/Vesk.Exif.XMP.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

#include "framework/AsciiCase.h"
#include "framework/SaveFile.h"
#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "metadata/Vesk.Exif.JPEG.h"

// Indexed directly by the namespace enumerator, so the rows must stay in the enumerators' order,
// and a new namespace needs a row at the same place. The blank first row stands for the unknown
// namespace, whose prefix and URI come from the TXMPNamespaceInfo object instead.
const TXMPKnownNamespaceInfo XMPKnownNamespaces[xsXMPRights + 1] = {
    {"", ""},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"xmpG", "http://ns.adobe.com/xap/1.0/g"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"stFnt", "http://ns.adobe.com/xap/1.0/sType/Font#"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#"},
    {"MicrosoftPhoto", "http://ns.microsoft.com/photo/1.0"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"xmpGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
};

namespace {

const char* const RDFNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char* const XMLNSNamespace = "http://www.w3.org/2000/xmlns/";
// The namespace of the xml: prefix (xml:lang and the like): qualifiers, never properties.
const char* const XMLNamespace = "http://www.w3.org/XML/1998/namespace";
const char* const XMPMetaNamespace = "adobe:ns:meta/";
// Nesting the tree follows at most; the parser refuses deeper documents before this.
constexpr int MaxXMPDepth = 512;

// The match is exact and case-sensitive, unlike the packet's schema map, which is keyed by the
// lower-cased URI. A URI that differs from a table row only in case is therefore treated as a
// custom namespace. The scan begins at xsRDF, past the blank row.
TXMPNamespace KindOfURI(const std::string& URI) {
  for (int k = xsRDF; k <= xsXMPRights; ++k)
    if (URI == XMPKnownNamespaces[k].URI) return TXMPNamespace(k);
  return xsUnknown;
}

bool SameTextASCII(const std::string& a, const char* b) { return LowerAscii(a) == LowerAscii(b); }

// Cuts trailing bytes up to and including the space, NUL among them: "abc" followed by a space and
// two NULs becomes "abc". The cast to uint8_t matters where char is signed, because the bytes of a
// UTF-8 sequence (0x80 and up) would otherwise compare as negative and be cut too.
std::string TrimRightControls(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && uint8_t(s[n - 1]) <= ' ') --n;
  return s.substr(0, n);
}

// ---- the document model over libxml2 ------------------------------------------------

std::string Str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// A source node carries either an attribute or an element, the other pointer being null. The
// attribute is tested first here and in NodeNs, so both describe the same node.
std::string LocalName(const TXMPSourceNode& n) {
  if (n.Attribute) return Str(static_cast<xmlAttr*>(n.Attribute)->name);
  return Str(static_cast<xmlNode*>(n.Element)->name);
}

// libxml2 keeps an ampersand of a namespace name as the character reference "&#38;" when
// it does not substitute entities; the name itself has the ampersand.
std::string NsHref(xmlNs* ns) {
  std::string raw = ns ? Str(ns->href) : std::string();
  if (raw.find("&#38;") == std::string::npos) return raw;
  std::string r;
  // A single pass that does not look again at what it has produced: "a&#38;b" becomes "a&b", and
  // an escaped reference inside the result stays as it is.
  for (size_t i = 0; i < raw.size();) {
    if (raw.compare(i, 5, "&#38;") == 0) {
      r += '&';
      i += 5;
    } else {
      r += raw[i++];
    }
  }
  return r;
}

xmlNs* NodeNs(const TXMPSourceNode& n) {
  if (n.Attribute) return static_cast<xmlAttr*>(n.Attribute)->ns;
  return static_cast<xmlNode*>(n.Element)->ns;
}

// A property in a default namespace has no prefix, yet every written property needs one.
std::string Prefix(const TXMPSourceNode& n) {
  xmlNs* ns = NodeNs(n);
  std::string p = ns ? Str(ns->prefix) : std::string();
  return p.empty() ? std::string("ns") : p;
}

std::string NamespaceURI(const TXMPSourceNode& n) {
  return NsHref(NodeNs(n));
}

// Gives the name as the document spells it, prefix included. Comparisons with names such as
// "rdf:li" or "xml:lang" thus test the prefix, while GetAttributeNS and the checks through NsHref
// test the namespace itself.
std::string QualifiedName(const xmlChar* name, xmlNs* ns) {
  std::string r;
  if (ns && ns->prefix) {
    r = Str(ns->prefix);
    r += ':';
  }
  r += Str(name);
  return r;
}

std::string NodeName(xmlNode* n) { return QualifiedName(n->name, n->ns); }
std::string AttrName(xmlAttr* a) { return QualifiedName(a->name, a->ns); }

// libxml2 stores an attribute's value as a list of child nodes, so the pieces are joined here. An
// attribute with an empty value may have no child and gives an empty string.
std::string AttrValue(xmlAttr* a) {
  std::string r;
  for (xmlNode* c = a->children; c; c = c->next)
    if (c->content) r += Str(c->content);
  return r;
}

bool IsNamespaceDeclaration(xmlAttr* a) {
  // libxml2 keeps declarations apart from attributes; this covers documents that bind the
  // prefix another way.
  return (a->ns && a->ns->prefix && Str(a->ns->prefix) == "xmlns") ||
         (a->ns && NsHref(a->ns) == XMLNSNamespace);
}

// getAttribute: the attribute whose qualified name is Name.
std::string GetAttribute(xmlNode* e, const std::string& Name) {
  for (xmlAttr* a = e->properties; a; a = a->next)
    if (AttrName(a) == Name) return AttrValue(a);
  return {};
}

// Finds the attribute by namespace and local name, whatever prefix the packet bound. An absent
// attribute and an empty one both return an empty string, so callers cannot tell them apart.
std::string GetAttributeNS(xmlNode* e, const char* URI, const char* Local) {
  for (xmlAttr* a = e->properties; a; a = a->next)
    if (a->ns && NsHref(a->ns) == URI && Str(a->name) == Local) return AttrValue(a);
  return {};
}

bool IsText(xmlNode* n) {
  if (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE) return false;
  // White space between elements is layout, not a value.
  for (const xmlChar* p = n->content; p && *p; ++p)
    if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) return true;
  return false;
}

// Tests for presence, which GetAttribute cannot do because it returns an empty string both for a
// missing attribute and for an empty one.
bool HasLangAttribute(xmlNode* e) {
  for (xmlAttr* a = e->properties; a; a = a->next)
    if (AttrName(a) == "xml:lang") return true;
  return false;
}

// The element's attributes stay below this many, counted on the raw text: libxml2 checks
// duplicates pairwise, so a huge attribute list costs quadratic time before anything else.
bool AttributeCountsBounded(const std::string& Text) {
  // A small state machine over the raw text. Quotes are tracked only inside a tag, so an
  // apostrophe in running text does not open a string, and an equals sign inside a quoted value is
  // not counted. The count restarts at each opening angle bracket; exactly
  // MaxXMPAttributesPerElement is still accepted, one more is refused.
  int count = 0;
  bool inTag = false;
  char quote = 0;
  for (char c : Text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (!inTag) {
      if (c == '<') inTag = true, count = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=') {
      if (++count > MaxXMPAttributesPerElement) return false;
    } else if (c == '>') {
      inTag = false;
    }
  }
  return true;
}

// Accepts two layouts: an RDF element at the top under any prefix, or an xmpmeta or xapmeta
// wrapper with a direct child spelled rdf:RDF. Node is assigned only on success.
bool FindRDFNode(xmlDoc* Doc, xmlNode*& Node) {
  xmlNode* meta = nullptr;
  for (xmlNode* n = Doc->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::string local = Str(n->name);
    if (local == "RDF") {
      Node = n;
      return true;
    }
    if (local == "xmpmeta" || local == "xapmeta") {
      meta = n;
      break;
    }
  }
  if (!meta) return false;
  for (xmlNode* n = meta->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && NodeName(n) == "rdf:RDF") {
      Node = n;
      return true;
    }
  return false;
}

// Lets a unique_ptr own the parsed document, so that every early return and every exception during
// loading frees it.
struct TDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Packet text as the parser and the raw cache take it: UTF-8 without byte-order mark. Text
// of a wider form is converted; its XML declaration, which would name the old encoding, goes.
// Plain UTF-8 stays byte for byte.
std::string PacketTextAsUTF8(const uint8_t* Data, int64_t Size) {
  int bom = 0;
  const TXMPTextEncoding enc = DetectXMPTextEncoding(Data, Size, bom);
  std::string text = XMPTextToUTF8(Data, Size);
  if (enc == xeUTF8) return text;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // A blank must follow "<?xml", otherwise another processing instruction whose name merely begins
  // that way would be cut. The erase starts at 0 and so takes the leading white space along; a
  // declaration without its closing "?>" is left in place.
  if (text.compare(i, 5, "<?xml") == 0 && i + 5 < text.size() &&
      (text[i + 5] == ' ' || text[i + 5] == '\t' || text[i + 5] == '\r' || text[i + 5] == '\n')) {
    const size_t end = text.find("?>", i);
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// The size is tested first, so a block shorter than the signature is not read past its end.
bool StartsWithXMPSignature(const uint8_t* Data, int64_t Size) {
  return Size >= XMPSignatureSize && std::memcmp(Data, XMPSignature, XMPSignatureSize) == 0;
}

// ---- writing --------------------------------------------------------------------------

void Put(TStream& S, const std::string& Text) {
  if (!Text.empty()) S.WriteBuffer(Text.data(), int64_t(Text.size()));
}

// Called for kinds that hold sub-properties; the default branch stands for the ordered array.
const char* ContainerElement(TXMPPropertyKind Kind) {
  switch (Kind) {
    case xpStructure: return "rdf:Description";
    case xpAltArray: return "rdf:Alt";
    case xpBagArray: return "rdf:Bag";
    default: return "rdf:Seq";
  }
}

// The generated layout itself uses the prefixes "rdf", "x" and "xml"; a packet that bound one
// of them to another namespace must not rebind it around our own elements, or the written
// text no longer reads back as the same tree.
std::string WritablePrefix(const TXMPNamespaceInfo& Info) {
  // For example, a packet that bound "x" to its own namespace is written with "x_". Declarations
  // and element names must both take their prefix from here, or a written element would use a
  // prefix that nothing declares. "xml" and "xmlns" are changed whatever their URI.
  std::string p = Info.Prefix();
  const std::string uri = Info.URI();
  bool reserved = (p == "rdf" && uri != RDFNamespace) || (p == "x" && uri != XMPMetaNamespace) || p == "xml" ||
                  p == "xmlns";
  return reserved ? p + "_" : p;
}

// Writes the items of a schema or of a property, calling itself for nested ones. Level is the
// number of tabs; it grows by two per nesting because the container element (rdf:Bag,
// rdf:Description and so on) takes the level between a property and its items.
void WriteProperties(TStream& S, TXMPPropertyCollection& Collection, int Level) {
  const std::string indent(size_t(Level), '\t');
  for (int i = 0; i < Collection.PropertyCount(); ++i) {
    TXMPProperty& item = Collection.GetProperty(i);
    TXMPProperty* parent = item.ParentProperty();
    // Items of an array are written as rdf:li and need neither name nor declaration. Those
    // directly under a schema, which have no parent property, and the fields of a structure go out
    // under their own qualified name.
    bool arrayItem = parent && parent->Kind() != xpStructure;
    // Stays empty while the item shares its parent's namespace, since an enclosing element already
    // declares that prefix. An item with a namespace of its own declares it on its own element.
    std::string decl;
    if (!arrayItem && !item.ParentNamespace())
      decl = " xmlns:" + WritablePrefix(item.NamespaceInfo()) + "=\"" + EscapeXML(item.NamespaceInfo().URI()) + "\"";
    std::string qname = WritablePrefix(item.NamespaceInfo()) + ":" + item.Name();
    if (arrayItem) {
      std::string lang;
      // In an alternatives array the item's name holds its language, which is why it goes into
      // xml:lang here and is read from there in LoadFromNode.
      if (parent->Kind() == xpAltArray) lang = " xml:lang=\"" + EscapeXML(item.Name()) + "\"";
      Put(S, indent + "<rdf:li" + lang + ">");
    }
    if (item.SupportsSubProperties()) {
      if (arrayItem)
        Put(S, "\n");
      else
        Put(S, indent + "<" + qname + decl + ">\n");
      const char* element = ContainerElement(item.Kind());
      Put(S, indent + "\t<" + element + ">\n");
      WriteProperties(S, item, Level + 2);
      Put(S, indent + "\t</" + element + ">\n");
      Put(S, indent + "</" + (arrayItem ? std::string("rdf:li") : qname) + ">\n");
    } else {
      std::string value = EscapeXML(item.ReadValue(std::string()));
      if (arrayItem)
        Put(S, value + "</rdf:li>\n");
      else
        Put(S, indent + "<" + qname + decl + ">" + value + "</" + qname + ">\n");
    }
  }
}

// ---- dates ------------------------------------------------------------------------------

[[noreturn]] void DateError(const std::string& Text) { throw EConvertError(Format(SInvalidXMPDateTime, Text)); }

// Reads a date text from left to right and throws EConvertError at a premature end or a character
// that is not a digit. It keeps a reference to the text, which must outlive the reader. Skip
// demands that a character is there but not which one, so "2020:01:02 03:04:05" is read like the
// form with hyphens and a T.
class TDateReader {
 public:
  explicit TDateReader(const std::string& Text) : FText(Text) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return FText[FPos]; }
  void Skip() {
    if (AtEnd()) DateError(FText);
    ++FPos;
  }
  int Digits(int Count) {
    int v = 0;
    for (int i = 0; i < Count; ++i) {
      if (AtEnd()) DateError(FText);
      char c = FText[FPos++];
      if (c < '0' || c > '9') throw EConvertError(Format(SInvalidXMPInteger, std::string(1, c)));
      v = v * 10 + (c - '0');
    }
    return v;
  }

 private:
  const std::string& FText;
  size_t FPos = 0;
};

// Minutes east of UTC of the local time zone at the given local time.
int LocalOffsetMinutes(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm t{};
  t.tm_year = Year - 1900;
  t.tm_mon = Month - 1;
  t.tm_mday = Day;
  t.tm_hour = Hour;
  t.tm_min = Minute;
  t.tm_sec = Second;
  // A negative tm_isdst makes mktime work out whether daylight saving applies on that date. The
  // offset thus belongs to the time being written, not to the present moment.
  t.tm_isdst = -1;
  std::time_t tt = std::mktime(&t);
  std::tm local{};
  if (tt == std::time_t(-1) || !localtime_r(&tt, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC: -14400 gives -240 minutes. A time that cannot be
  // converted is reported as offset 0 above.
  return int(local.tm_gmtoff / 60);
}

}  // namespace

// Escapes both kinds of quotes as well as the markup characters, so the result fits an attribute
// value and element text alike. Bytes of multi-byte UTF-8 characters are above 0x20 and pass
// unchanged.
std::string EscapeXML(const std::string& Text) {
  std::string r;
  r.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '"': r += "&quot;"; break;
      case '&': r += "&amp;"; break;
      case '\'': r += "&apos;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default:
        // XML 1.0 allows no C0 control but tab, line feed and carriage return.
        if (uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          r += ' ';
        else
          r += c;
    }
  }
  return r;
}

std::string DateTimeToXMPString(TDateTime Value, bool ApplyLocalBias) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  std::string r = buf;
  if (ApplyLocalBias) {
    int off = LocalOffsetMinutes(y, mo, d, h, mi, s);
    // The sign is written apart from the absolute value, because dividing a negative offset would
    // put a sign on both parts. An offset of -210 minutes gives 210 / 60 = 3 and 210 % 60 = 30,
    // written "-03:30".
    int a = std::abs(off);
    std::snprintf(buf, sizeof buf, "%s%.2d:%.2d", off >= 0 ? "+" : "-", a / 60, a % 60);
    r += buf;
  }
  return r;
}

// Takes a date alone (ten characters) or a date with hours, minutes and seconds, an optional
// fraction and an optional zone. With a numeric zone the result is shifted to UTC; without one the
// time is returned as written. Anything else raises EConvertError, which ReadDateTime turns into
// its default.
TDateTime XMPStringToDateTime(const std::string& Text) {
  if (Text.size() < 10) DateError(Text);
  TDateReader r(Text);
  int year = r.Digits(4);
  r.Skip();
  int month = r.Digits(2);
  r.Skip();
  int day = r.Digits(2);
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (!r.AtEnd()) {
    r.Skip();
    hour = r.Digits(2);
    r.Skip();
    minute = r.Digits(2);
    r.Skip();
    second = r.Digits(2);
    if (!r.AtEnd() && r.Peek() == '.') {
      r.Skip();
      // A decimal fraction of a second: ".5" is half a second; digits past the
      // millisecond are dropped.
      int digits = 0;
      while (!r.AtEnd() && r.Peek() != '+' && r.Peek() != '-' && r.Peek() != 'Z' && r.Peek() != 'z') {
        int d = r.Digits(1);
        if (digits < 3) ms = ms * 10 + d;
        ++digits;
      }
      // Scales a short fraction up to milliseconds: ".25" leaves ms = 25 after two digits, and one
      // more multiplication makes it 250. With three or more digits the loop does not run.
      for (int i = digits; i < 3; ++i) ms *= 10;
    }
  }
  TDateTime value;
  // The digits were read without a range check, so a month of 13 or an hour of 25 is rejected
  // here.
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, ms, value)) DateError(Text);
  if (r.AtEnd()) return value;
  char c = r.Peek();
  if (c == 'Z' || c == 'z') return value;
  if (c != '+' && c != '-') DateError(Text);
  r.Skip();
  int oh = r.Digits(2);
  r.Skip();
  int om = r.Digits(2);
  // The offset becomes a fraction of a day, the unit of TDateTime. For "12:00:00+02:00" it is 120
  // / 1440, and subtracting it gives 10:00 UTC; a negative zone is added instead.
  double offset = (oh * 60 + om) / 1440.0;
  return c == '+' ? value - offset : value + offset;
}

// libxml2 wants its global state set up once before several threads start parsing, so this belongs
// in the program's start-up.
void InitializeXMPParser() { xmlInitParser(); }

// ---- TXMPNamespaceInfo --------------------------------------------------------------------

TXMPNamespaceInfo::TXMPNamespaceInfo(TXMPKnownNamespace AKind) : FKind(AKind) {}
TXMPNamespaceInfo::TXMPNamespaceInfo(const std::string& APreferredPrefix, const std::string& AURI)
    : FCustomPrefix(APreferredPrefix), FCustomURI(AURI) {}
// Copies the names and the kind but not the OnChange handler: the copy belongs to another owner,
// which installs its own.
TXMPNamespaceInfo::TXMPNamespaceInfo(const TXMPNamespaceInfo& ASource)
    : FCustomPrefix(ASource.FCustomPrefix), FCustomURI(ASource.FCustomURI), FKind(ASource.FKind) {}

void TXMPNamespaceInfo::Assign(const TXMPNamespaceInfo& Source) {
  CopySilently(Source);
  Changed();
}

// Copies without calling Changed. UpdateChildNamespaceInfos depends on this: a notification would
// run the child's NamespaceInfoChanged, which marks the child as having a namespace of its own and
// so breaks the link to the parent.
void TXMPNamespaceInfo::CopySilently(const TXMPNamespaceInfo& Source) {
  FCustomPrefix = Source.FCustomPrefix;
  FCustomURI = Source.FCustomURI;
  FKind = Source.FKind;
}

// Assigning the kind that is already set changes nothing, so a custom prefix for that namespace
// survives.
void TXMPNamespaceInfo::Assign(TXMPKnownNamespace AKind) {
  if (AKind == FKind) return;
  FCustomPrefix.clear();
  FCustomURI.clear();
  FKind = AKind;
  Changed();
}

// Tells whether anything changed and sends no notification, which is left to the caller.
// LoadFromNode uses the result to decide whether the property still shares its parent's namespace.
bool TXMPNamespaceInfo::DoAssign(const std::string& APrefix, const std::string& AURI) {
  if (AURI == URI() && APrefix == Prefix()) return false;
  FKind = KindOfURI(AURI);
  FCustomPrefix = APrefix;
  FCustomURI = AURI;
  return true;
}

// A custom prefix wins over the table's preferred one, so a packet that binds a known namespace to
// an unusual prefix keeps it. For an unknown namespace the result can be empty, which
// TXMPSchema::AddProperty refuses.
std::string TXMPNamespaceInfo::Prefix() const {
  if (!FCustomPrefix.empty() || FKind == xsUnknown) return FCustomPrefix;
  return XMPKnownNamespaces[FKind].PreferredPrefix;
}

void TXMPNamespaceInfo::SetPrefix(const std::string& Value) {
  if (Value == Prefix()) return;
  FCustomPrefix = Value;
  Changed();
}

std::string TXMPNamespaceInfo::URI() const { return FKind == xsUnknown ? FCustomURI : XMPKnownNamespaces[FKind].URI; }

namespace {
// Copies the collection's namespace into every item that shares it, and further down.
void UpdateChildNamespaceInfos(TXMPPropertyCollection& Collection) {
  for (int i = 0; i < Collection.PropertyCount(); ++i) {
    TXMPProperty& p = Collection.GetProperty(i);
    // An item with its own namespace is passed over together with everything below it, because its
    // descendants follow that item and not this collection.
    if (!p.ParentNamespace()) continue;
    p.NamespaceInfo().CopySilently(Collection.NamespaceInfo());
    UpdateChildNamespaceInfos(p);
  }
}
}  // namespace

// ---- TXMPProperty -------------------------------------------------------------------------

TXMPProperty::TXMPProperty(TXMPSchema& ASchema, TXMPProperty* AParentProperty, const TXMPSourceNode* ASourceNode,
                           int Depth)
    : FParentProperty(AParentProperty), FSchema(&ASchema) {
  // Every property owns a copy of its parent's or schema's namespace data instead of pointing to
  // it. Loading may replace the copy, and later changes above must be carried down by
  // UpdateChildNamespaceInfos.
  FNamespaceInfo = std::make_unique<TXMPNamespaceInfo>(AParentProperty ? AParentProperty->NamespaceInfo()
                                                                        : ASchema.NamespaceInfo());
  if (ASourceNode) LoadFromNode(*ASourceNode, Depth);
}

TXMPProperty::~TXMPProperty() = default;

// Works in a fixed order: first the kind and the node that holds the content, then the name, then
// the sub-properties. The constructors of the sub-properties look at this object's kind and
// namespace, so both must be settled before the first one is made. Depth is 1 for a property
// directly in a schema and grows by one per level.
void TXMPProperty::LoadFromNode(const TXMPSourceNode& Node, int Depth) {
  if (Depth > MaxXMPDepth) throw EInvalidXMPPacket(SInvalidXMPPacket);
  xmlNode* elem = static_cast<xmlNode*>(Node.Element);
  xmlNode* valueNode = nullptr;
  bool resource = false;
  if (Node.Attribute) {
    FValue = AttrValue(static_cast<xmlAttr*>(Node.Attribute));
  } else {
    if (GetAttributeNS(elem, RDFNamespace, "parseType") == "Resource") {
      // With rdf:parseType="Resource" the fields are direct children of the property element,
      // without an rdf:Description between. The resource flag later keeps the element's
      // attributes, parseType among them, from being read as fields.
      FKind = xpStructure;
      valueNode = elem;
      resource = true;
    } else {
      xmlNode* lastText = nullptr;
      // The first child element decides the kind and ends the search. Text counts only if no
      // element is found, and then the last piece that is not blank is taken.
      for (xmlNode* c = elem->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
          std::string name = NodeName(c);
          if (name == "rdf:Alt")
            FKind = xpAltArray;
          else if (name == "rdf:Bag")
            FKind = xpBagArray;
          else if (name == "rdf:Seq")
            FKind = xpSeqArray;
          else if (name == "rdf:Description")
            FKind = xpStructure;
          valueNode = c;
          break;
        }
        if (IsText(c)) lastText = c;
      }
      if (!valueNode) valueNode = lastText;
      if (FKind == xpSimple) {
        if (valueNode && valueNode->type != XML_ELEMENT_NODE) {
          FValue = Str(valueNode->content);
        } else if (valueNode) {
          // An element of another kind: its text is the value, as a DOM gives nodeValue.
          valueNode = nullptr;
        } else {
          // An element with neither text nor child elements but with an ordinary attribute is the
          // short form of a structure, its attributes being the fields. An element with nothing
          // but namespace declarations stays a simple property with an empty value.
          for (xmlAttr* a = elem->properties; a; a = a->next)
            if (!IsNamespaceDeclaration(a)) {
              FKind = xpStructure;
              valueNode = elem;
              break;
            }
        }
      }
    }
  }
  // The name.
  if (FParentProperty && FParentProperty->Kind() == xpAltArray) {
    if (elem) {
      FName = GetAttribute(elem, "xml:lang");
    }
  } else if (FParentProperty && (FParentProperty->Kind() == xpBagArray || FParentProperty->Kind() == xpSeqArray)) {
    // Items of bags and sequences are known by position alone; their rdf:li name is of no use as a
    // property name.
    FName.clear();
  } else {
    FName = LocalName(Node);
    // A namespace that differs from the inherited one ends the sharing. WriteProperties then
    // declares it on the element, and changes above no longer overwrite it.
    if (FNamespaceInfo->DoAssign(Prefix(Node), NamespaceURI(Node))) FParentNamespace = false;
  }
  if (FKind == xpSimple || !valueNode) return;
  if (FKind == xpStructure && !resource) {
    for (xmlAttr* a = valueNode->properties; a; a = a->next) {
      // Fields without a namespace are no XMP properties and could not be written back.
      if (IsNamespaceDeclaration(a) || !a->ns) continue;
      TXMPSourceNode sub{nullptr, a};
      FSubProperties.push_back(std::make_unique<TXMPProperty>(*FSchema, this, &sub, Depth + 1));
    }
  }
  for (xmlNode* c = valueNode->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (FKind == xpStructure && !c->ns) continue;
    // Inside an array only rdf:li elements count. Items of an alternatives array must also state a
    // language, since that is the name by which they are looked up.
    if (FKind != xpStructure) {
      if (NodeName(c) != "rdf:li") continue;
      if (FKind == xpAltArray && !HasLangAttribute(c)) continue;
    }
    TXMPSourceNode sub{c, nullptr};
    FSubProperties.push_back(std::make_unique<TXMPProperty>(*FSchema, this, &sub, Depth + 1));
  }
  FNamespaceInfo->OnChange = [this] { NamespaceInfoChanged(); };
}

// Runs when this property's own namespace was edited: it no longer follows its parent, and the
// sub-properties that share it take over the new values before the change is reported upward.
void TXMPProperty::NamespaceInfoChanged() {
  FParentNamespace = false;
  UpdateChildNamespaceInfos(*this);
  Changed();
}

void TXMPProperty::Changed() { FSchema->Changed(); }

// Structures and alternatives need a name for each item; for bags and sequences the given name is
// ignored. Duplicates are not looked for here, which GetSubPropertyByName does first. The returned
// reference survives later additions, because the vector holds pointers to the items.
TXMPProperty& TXMPProperty::AddSubProperty(const std::string& AName) {
  if (!SupportsSubProperties()) throw EInvalidXMPOperation(SXMPPropertyCannotHaveSubProperties);
  if (AName.empty() && HasNamedSubProperties()) throw EInvalidXMPOperation(SSubPropertiesMustBeNamed);
  auto p = std::make_unique<TXMPProperty>(*FSchema, this);
  if (HasNamedSubProperties()) p->FName = AName;
  FSubProperties.push_back(std::move(p));
  Changed();
  return *FSubProperties.back();
}

// Searches from the end, so with duplicate names the item added last is found.
bool TXMPProperty::FindSubProperty(const std::string& AName, TXMPProperty*& Prop) {
  for (size_t i = FSubProperties.size(); i-- > 0;)
    if (FSubProperties[i]->FName == AName) {
      Prop = FSubProperties[i].get();
      return true;
    }
  Prop = nullptr;
  return false;
}

TXMPProperty& TXMPProperty::GetSubPropertyByName(const std::string& AName) {
  TXMPProperty* p;
  if (FindSubProperty(AName, p)) return *p;
  return AddSubProperty(AName);
}

bool TXMPProperty::RemoveSubProperty(const std::string& AName) {
  for (size_t i = 0; i < FSubProperties.size(); ++i)
    if (FSubProperties[i]->FName == AName) {
      FSubProperties.erase(FSubProperties.begin() + ptrdiff_t(i));
      Changed();
      return true;
    }
  return false;
}

// Converts the items to fit the new kind. Turning a bag of two into a structure names them
// "SubProp0" and "SubProp1"; turning a structure into a bag clears the names; a change between
// structure and alternatives keeps them. A kind without sub-properties drops them all.
void TXMPProperty::SetKind(TXMPPropertyKind Value) {
  if (Value == FKind) return;
  if (SupportsSubProperties(Value)) {
    for (size_t i = FSubProperties.size(); i-- > 0;) {
      if (!HasNamedSubProperties(Value))
        FSubProperties[i]->FName.clear();
      else if (FSubProperties[i]->FName.empty())
        FSubProperties[i]->FName = "SubProp" + std::to_string(i);
    }
  } else {
    FSubProperties.clear();
  }
  FKind = Value;
  Changed();
}

// A negative count is taken as 0. Asking for the present count returns before the kind is checked,
// so that request does not throw on a simple property. Shrinking drops items from the end; growing
// adds empty ones, with generated names where the kind needs names.
void TXMPProperty::SetSubPropertyCount(int Value) {
  if (Value < 0) Value = 0;
  if (Value == SubPropertyCount()) return;
  if (!SupportsSubProperties()) throw EInvalidXMPOperation(SXMPPropertyCannotHaveSubProperties);
  if (Value < SubPropertyCount()) {
    FSubProperties.resize(size_t(Value));
  } else {
    for (int i = SubPropertyCount(); i < Value; ++i) {
      FSubProperties.push_back(std::make_unique<TXMPProperty>(*FSchema, this));
      if (HasNamedSubProperties()) FSubProperties.back()->FName = "SubProp" + std::to_string(i);
    }
  }
  Changed();
}

void TXMPProperty::SetName(const std::string& Value) {
  if (Value == FName) return;
  FName = Value;
  Changed();
}

// Turning sharing on overwrites this namespace with the parent's, or with the schema's at the top
// level, and passes it down. Turning it off keeps the present values, but from then on the element
// declares them itself.
void TXMPProperty::SetParentNamespace(bool Value) {
  if (Value == FParentNamespace) return;
  FParentNamespace = Value;
  if (Value) {
    FNamespaceInfo->CopySilently(FParentProperty ? FParentProperty->NamespaceInfo() : FSchema->NamespaceInfo());
    UpdateChildNamespaceInfos(*this);
  }
  Changed();
}

std::string TXMPProperty::ReadValue(const std::string& Default) const {
  switch (FKind) {
    case xpSimple: return FValue.empty() ? Default : FValue;
    case xpAltArray:
      // Reading an array without a default-language item leaves it as it is.
      for (size_t i = FSubProperties.size(); i-- > 0;)
        if (FSubProperties[i]->FName == XMPDefaultLanguage) return FSubProperties[i]->ReadValue(Default);
      return Default;
    case xpBagArray:
    case xpSeqArray: {
      // A single item is read with the caller's default. Several items are joined with commas and
      // an empty item stays visible: "a", an empty item and "b" give "a,,b".
      if (FSubProperties.empty()) return Default;
      if (FSubProperties.size() == 1) return FSubProperties[0]->ReadValue(Default);
      std::string r;
      for (size_t i = 0; i < FSubProperties.size(); ++i) {
        if (i) r += ',';
        r += FSubProperties[i]->ReadValue(std::string());
      }
      return r;
    }
    default: return Default;
  }
}

bool TXMPProperty::ReadValue(bool Default) const {
  std::string s = ReadValue(std::string());
  if (SameTextASCII(s, "True") || s == "1") return true;
  if (SameTextASCII(s, "False") || s == "0") return false;
  return Default;
}

int32_t TXMPProperty::ReadValue(int32_t Default) const {
  int32_t v;
  return TryStrToInt(ReadValue(std::string()), v) ? v : Default;
}

TDateTime TXMPProperty::ReadDateTime(TDateTime Default) const {
  try {
    // An empty or missing value is shorter than ten characters, so it throws inside and ends up as
    // the default like any malformed date.
    return XMPStringToDateTime(ReadValue(std::string()));
  } catch (const EConvertError&) {
    return Default;
  }
}

void TXMPProperty::WriteValue(const std::string& NewValue) {
  switch (FKind) {
    case xpSimple:
      if (NewValue != FValue) {
        FValue = NewValue;
        Changed();
      }
      break;
    case xpStructure: throw EInvalidXMPOperation(SCannotWriteSingleValueToStructureProperty);
    // Only the default-language item is written, and made if absent; the other languages keep
    // their text.
    case xpAltArray: GetSubPropertyByName(XMPDefaultLanguage).WriteValue(NewValue); break;
    // Splits the text at commas and semicolons: "a;b,c" gives three items, "a,,b" three with an
    // empty middle one, and "a," just one because an empty rest is not added. Spaces are kept. The
    // count is set before the values, so surplus items go and existing ones are reused.
    default: {
      std::vector<std::string> items;
      std::string cur;
      for (char c : NewValue) {
        if (c == ',' || c == ';') {
          items.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      if (!cur.empty()) items.push_back(cur);
      SetSubPropertyCount(int(items.size()));
      for (size_t i = 0; i < items.size(); ++i) FSubProperties[i]->WriteValue(items[i]);
    }
  }
}

void TXMPProperty::WriteDateTime(TDateTime NewValue) { WriteValue(DateTimeToXMPString(NewValue, true)); }
void TXMPProperty::WriteValue(int32_t NewValue) { WriteValue(std::to_string(NewValue)); }
void TXMPProperty::WriteValue(bool NewValue) { WriteValue(std::string(XMPBoolStrings[NewValue ? 1 : 0])); }

// Follows the packet's update policy: removal or an empty value deletes the sub-property, and
// xwUpdateIfExists makes no new one.
void TXMPProperty::UpdateSubProperty(const std::string& SubPropName, TXMPPropertyKind SubPropKind,
                                     const std::string& NewValue) {
  TXMPWritePolicy policy = FSchema->Owner().UpdatePolicy();
  if (policy == xwRemove || NewValue.empty()) {
    RemoveSubProperty(SubPropName);
    return;
  }
  TXMPProperty* sub;
  if (!FindSubProperty(SubPropName, sub)) {
    if (policy == xwUpdateIfExists) return;
    // A property that cannot hold named items is turned into a structure before the first one is
    // added; AddSubProperty would otherwise throw or ignore the name.
    if (!HasNamedSubProperties()) SetKind(xpStructure);
    sub = &AddSubProperty(SubPropName);
  }
  // The kind has to be set first, because WriteValue acts by kind: the same text is one value for
  // a simple property and a list for an array.
  sub->SetKind(SubPropKind);
  sub->WriteValue(NewValue);
}

void TXMPProperty::UpdateSubProperty(const std::string& SubPropName, int32_t NewValue) {
  UpdateSubProperty(SubPropName, xpSimple, std::to_string(NewValue));
}

void TXMPProperty::UpdateSubProperty(const std::string& SubPropName, bool NewValue) {
  UpdateSubProperty(SubPropName, xpSimple, std::string(XMPBoolStrings[NewValue ? 1 : 0]));
}

// ---- TXMPSchema ---------------------------------------------------------------------------

TXMPSchema::TXMPSchema(TXMPPacket& AOwner, const std::string& AURI) : FOwner(&AOwner) {
  // A known namespace brings its preferred prefix from the table. An unknown one starts without a
  // prefix, which comes from the first loaded property or has to be set by the caller before
  // AddProperty.
  TXMPNamespace kind = KindOfURI(AURI);
  FNamespaceInfo = kind != xsUnknown ? std::make_unique<TXMPNamespaceInfo>(kind)
                                     : std::make_unique<TXMPNamespaceInfo>(std::string(), AURI);
  FNamespaceInfo->OnChange = [this] { NamespaceInfoChanged(); };
}

TXMPSchema::~TXMPSchema() = default;

void TXMPSchema::Changed() { FOwner->Changed(true); }

void TXMPSchema::NamespaceInfoChanged() {
  UpdateChildNamespaceInfos(*this);
  // While a property is loading, its prefix is taken over into the schema. Reporting that as a
  // change would clear the raw text that TryLoadFromStream has just stored.
  if (!FLoadingProperty) Changed();
}

TXMPProperty& TXMPSchema::AddProperty(const std::string& AName) {
  if (FNamespaceInfo->Prefix().empty()) throw EInvalidXMPOperation(SPreferredPrefixMustBeSet);
  FProperties.push_back(std::make_unique<TXMPProperty>(*this, nullptr));
  TXMPProperty& p = *FProperties.back();
  // SetName reports the change itself when the name differs from the empty one, so Changed is
  // called directly only for a property without a name.
  if (!AName.empty())
    p.SetName(AName);
  else
    Changed();
  return p;
}

bool TXMPSchema::FindProperty(const std::string& AName, TXMPProperty*& AProperty) {
  for (auto& p : FProperties)
    if (p->Name() == AName) {
      AProperty = p.get();
      return true;
    }
  AProperty = nullptr;
  return false;
}

TXMPProperty& TXMPSchema::FindOrAddProperty(const std::string& AName) {
  TXMPProperty* p;
  if (FindProperty(AName, p)) return *p;
  return AddProperty(AName);
}

bool TXMPSchema::RemoveProperties(const std::vector<std::string>& ANames) {
  bool removed = false;
  // Runs backwards so that an erase does not shift the items still to be visited. All properties
  // with a listed name go, duplicates included, and the change is reported once at the end.
  for (size_t i = FProperties.size(); i-- > 0;)
    if (std::find(ANames.begin(), ANames.end(), FProperties[i]->Name()) != ANames.end()) {
      FProperties.erase(FProperties.begin() + ptrdiff_t(i));
      removed = true;
    }
  if (removed) Changed();
  return removed;
}

// The first property loaded gives the schema its prefix, so a rewritten packet keeps the prefix
// the source used. The loading flag is reset on an exception too; otherwise later edits of the
// schema's namespace would go unreported.
TXMPProperty& TXMPSchema::LoadProperty(const TXMPSourceNode& ASourceNode) {
  FLoadingProperty = true;
  try {
    if (FProperties.empty()) FNamespaceInfo->SetPrefix(Prefix(ASourceNode));
    FProperties.push_back(std::make_unique<TXMPProperty>(*this, nullptr, &ASourceNode, 1));
  } catch (...) {
    FLoadingProperty = false;
    throw;
  }
  FLoadingProperty = false;
  return *FProperties.back();
}

// ---- TXMPPacket ---------------------------------------------------------------------------

TXMPPacket::TXMPPacket() = default;
TXMPPacket::~TXMPPacket() = default;

// Edits pass true, which drops the stored text so that the next save generates it from the tree. A
// finished load passes false, because its text and tree agree.
void TXMPPacket::Changed(bool AResetRawXMLCache) {
  if (AResetRawXMLCache) FRawXMLCache.clear();
  if (OnChange) OnChange();
}

// With a handler installed a bad packet is reported and loading simply ends; without one it raises
// EInvalidXMPPacket. When TryLoadFromStream returned False, the earlier content is still in place.
void TXMPPacket::DoLoadError(TStream& InvalidStream) {
  if (OnLoadError) {
    OnLoadError(*this, InvalidStream);
    return;
  }
  throw EInvalidXMPPacket(SInvalidXMPPacket);
}

// Drops the unparsed block as well as the tree. StillUpdating tells that the caller will report
// the change itself after filling the packet, so that listeners do not hear of the empty state in
// between.
void TXMPPacket::DoClear(bool StillUpdating) {
  FDataToLazyLoad = nullptr;
  if (FSchemas.empty() && FAboutAttributeValue.empty()) return;
  FAboutAttributeValue.clear();
  FSchemas.clear();
  FSchemaList.clear();
  if (!StillUpdating) Changed(true);
}

void TXMPPacket::LoadPendingData() {
  if (!FDataToLazyLoad) return;
  // The block is moved to a local variable before parsing. This ends the pending state, so the
  // schema look-ups made during the load do not start it again, and the local reference keeps the
  // block's stream alive until the load is over.
  IPtr<IMetadataBlock> block = std::move(FDataToLazyLoad);
  FDataToLazyLoad = nullptr;
  block->Data().SetPosition(0);
  LoadFromStream(block->Data());
}

void TXMPPacket::SetDataToLazyLoad(const IPtr<IMetadataBlock>& Value) {
  if (Value.get() == FDataToLazyLoad.get()) return;
  // The clearing must come first: DoClear also resets FDataToLazyLoad, so a block assigned before
  // it would be lost.
  DoClear(false);
  FDataToLazyLoad = Value;
}

void TXMPPacket::Assign(TXMPPacket& Source) {
  if (&Source == this) return;
  // A source that has not been parsed yet passes on its block, so the copy stays lazy too.
  // Otherwise the content travels as packet text and is parsed again, which gives this packet a
  // tree of its own.
  if (Source.FDataToLazyLoad)
    SetDataToLazyLoad(Source.FDataToLazyLoad);
  else
    SetRawXML(Source.RawXML());
  FExtendedXMP = Source.FExtendedXMP;
}

bool TXMPPacket::FindSchema(const std::string& URI, TXMPSchema*& Schema) {
  // Triggers the delayed parse, so a look-up sees the real content. The key is lower-cased, making
  // the URI's case irrelevant, and Schema is left untouched when nothing is found.
  LoadPendingData();
  auto it = FSchemas.find(LowerAscii(URI));
  if (it == FSchemas.end()) return false;
  Schema = it->second.get();
  return true;
}

bool TXMPPacket::FindSchema(TXMPKnownNamespace Kind, TXMPSchema*& Schema) {
  return FindSchema(std::string(XMPKnownNamespaces[Kind].URI), Schema);
}

TXMPSchema& TXMPPacket::FindOrAddSchema(const std::string& URI) {
  TXMPSchema* s;
  if (FindSchema(URI, s)) return *s;
  auto& slot = FSchemas[LowerAscii(URI)];
  slot = std::make_unique<TXMPSchema>(*this, URI);
  FSchemaList.clear();
  return *slot;
}

TXMPSchema& TXMPPacket::FindOrAddSchema(TXMPKnownNamespace Kind) {
  return FindOrAddSchema(std::string(XMPKnownNamespaces[Kind].URI));
}

TXMPSchema& TXMPPacket::GetSchema(int Index) {
  LoadPendingData();
  if (Index < 0 || Index >= int(FSchemas.size())) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  // Callers go through every schema by index: the order of the map is kept in a list, made
  // again only after a schema came or went, so each look-up costs the same whatever the index.
  if (FSchemaList.size() != FSchemas.size()) {
    // Only the sizes are compared, so code that adds or removes schemas must also clear the list,
    // as FindOrAddSchema and DoClear do. Without that, removing one schema and adding another
    // would keep the size equal and leave a pointer to a destroyed object.
    FSchemaList.clear();
    FSchemaList.reserve(FSchemas.size());
    for (auto& [key, schema] : FSchemas) FSchemaList.push_back(schema.get());
  }
  return *FSchemaList[size_t(Index)];
}

int TXMPPacket::SchemaCount() {
  LoadPendingData();
  return int(FSchemas.size());
}

void TXMPPacket::SetAboutAttributeValue(const std::string& Value) {
  LoadPendingData();
  if (Value == FAboutAttributeValue) return;
  FAboutAttributeValue = Value;
  Changed(true);
}

// A block waiting to be parsed counts as content without being looked at, so this test does not
// start a parse.
bool TXMPPacket::Empty() { return !FDataToLazyLoad && FSchemas.empty(); }

std::string TXMPPacket::RawXML() {
  // The generated text is stored, so repeated calls cost nothing until an edit clears it.
  if (FRawXMLCache.empty()) {
    TMemoryStream s;
    SaveToStream(s);
    FRawXMLCache.assign(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
  }
  return FRawXMLCache;
}

void TXMPPacket::SetRawXML(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  TUserMemoryStream s(Value.data(), int32_t(std::min<size_t>(Value.size(), 0x7FFFFFFF)));
  LoadFromStream(s);
}

// Returns False for unusable input before anything is replaced: up to the DoClear call the old
// content is untouched. The text is then cached, and the attributes and child elements of every
// rdf:Description are sorted into schemas by namespace.
bool TXMPPacket::TryLoadFromStream(TStream& Stream) {
  TryReadHeader(Stream, XMPSignature, uint8_t(XMPSignatureSize), false);
  std::string buffer = ReadRemainingBytes(Stream);
  buffer = PacketTextAsUTF8(reinterpret_cast<const uint8_t*>(buffer.data()), int64_t(buffer.size()));
  // NUL is not a legal XML character, so one used as padding would make the parse fail; a space in
  // its place keeps all offsets.
  std::replace(buffer.begin(), buffer.end(), '\0', ' ');
  // A packet has no document type: refusing one keeps every entity (internal, external,
  // parameter) unexpanded and unfetched.
  if (buffer.find("<!DOCTYPE") != std::string::npos || buffer.find("<!ENTITY") != std::string::npos) return false;
  // Must stand before the parse, since the costly duplicate check it guards against happens inside
  // libxml2.
  if (!AttributeCountsBounded(buffer)) return false;
  if (buffer.size() > size_t(INT32_MAX)) return false;
  std::unique_ptr<xmlDoc, TDocFree> doc(xmlReadMemory(buffer.data(), int(buffer.size()), nullptr, nullptr,
                                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A second test on the parsed result: a document that still ended up with an internal or
  // external subset is refused.
  if (!doc || doc->intSubset || doc->extSubset) return false;
  xmlNode* rdf = nullptr;
  if (!FindRDFNode(doc.get(), rdf)) return false;
  DoClear(true);
  // A text that begins with the xpacket instruction is kept exactly as it came, so an unedited
  // packet is saved unchanged. Any other text is replaced by libxml2's serialisation of the
  // document, whose buffer has to go back through xmlFree.
  if (buffer.size() > 10 && buffer.compare(0, 10, "<?xpacket ") == 0) {
    FRawXMLCache = std::move(buffer);
  } else {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &mem, &size, "UTF-8");
    FRawXMLCache.assign(reinterpret_cast<const char*>(mem), size_t(std::max(size, 0)));
    xmlFree(mem);
  }
  for (xmlNode* d = rdf->children; d; d = d->next) {
    if (d->type != XML_ELEMENT_NODE || !d->ns || NsHref(d->ns) != RDFNamespace ||
        !SameTextASCII(NodeName(d), "rdf:Description"))
      continue;
    // A packet may be split over several rdf:Description elements; the first one with a non-empty
    // about value sets it for the whole packet, the form with the RDF namespace being tried before
    // the plain one.
    if (FAboutAttributeValue.empty()) {
      FAboutAttributeValue = GetAttributeNS(d, RDFNamespace, "about");
      if (FAboutAttributeValue.empty()) FAboutAttributeValue = GetAttribute(d, "about");
    }
    for (xmlAttr* a = d->properties; a; a = a->next) {
      if (IsNamespaceDeclaration(a) || !a->ns) continue;
      std::string uri = NsHref(a->ns);
      // Attributes of the RDF and xml namespaces, such as rdf:about or xml:lang, qualify the
      // description and must not become properties of a schema.
      if (uri.empty() || uri == RDFNamespace || uri == XMLNamespace) continue;
      TXMPSourceNode n{nullptr, a};
      FindOrAddSchema(uri).LoadProperty(n);
    }
    for (xmlNode* c = d->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || !c->ns || !c->ns->href || !*c->ns->href) continue;
      TXMPSourceNode n{c, nullptr};
      FindOrAddSchema(NsHref(c->ns)).LoadProperty(n);
    }
  }
  // Listeners are told, but the raw text stored above stays, as it matches the new tree.
  Changed(false);
  return true;
}

void TXMPPacket::LoadFromStream(TStream& Stream) {
  if (!TryLoadFromStream(Stream)) DoLoadError(Stream);
}

// Takes the first source available: the cached text, then the unparsed block, then text generated
// from the tree. An unchanged packet is therefore not reformatted.
void TXMPPacket::SaveToStream(TStream& Stream) {
  if (!FRawXMLCache.empty()) {
    Put(Stream, FRawXMLCache);
    // Generated text already ends in a space, so the test keeps repeated saving from adding one
    // each time.
    if (FRawXMLCache.back() != ' ') Put(Stream, " ");
    return;
  }
  if (FDataToLazyLoad) {
    TMetadataBlockDataStream& d = FDataToLazyLoad->Data();
    const uint8_t* bytes = d.Bytes();
    int64_t size = d.GetSize();
    // A block may still carry the signature that precedes XMP in a JPEG segment. The output is the
    // bare packet, so it is left out.
    if (StartsWithXMPSignature(bytes, size)) {
      bytes += XMPSignatureSize;
      size -= XMPSignatureSize;
    }
    // Plain UTF-8 goes out unparsed as it came; the other forms are written as UTF-8.
    int bom = 0;
    if (DetectXMPTextEncoding(bytes, size, bom) == xeUTF8 && bom == 0) {
      if (size > 0) Stream.WriteBuffer(bytes, size);
    } else {
      Put(Stream, PacketTextAsUTF8(bytes, size));
    }
    return;
  }
  Put(Stream, "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
  Put(Stream, std::string("<x:xmpmeta xmlns:x=\"") + XMPMetaNamespace + "\" VeskExifVersion=\"1.5.3\">\n");
  Put(Stream, std::string("\t<rdf:RDF xmlns:rdf=\"") + RDFNamespace + "\">\n");
  // Each schema gets its own rdf:Description, which declares the schema's prefix; properties that
  // share the namespace then need no declaration. The about value is repeated on each.
  for (auto& [key, schema] : FSchemas) {
    Put(Stream, "\t\t<rdf:Description rdf:about=\"" + EscapeXML(FAboutAttributeValue) + "\" xmlns:" +
                    WritablePrefix(schema->NamespaceInfo()) + "=\"" + EscapeXML(schema->NamespaceInfo().URI()) + "\">\n");
    WriteProperties(Stream, *schema, 3);
    Put(Stream, "\t\t</rdf:Description>\n");
  }
  Put(Stream, "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ");
}

void TXMPPacket::LoadFromFile(const std::string& FileName) {
  TFileStream s(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(s);
}

void TXMPPacket::SaveToFile(const std::string& FileName) {
  TSaveFile::Save(FileName, [&](TStream& s) { SaveToStream(s); });
}

// Finds the packet by the kind of graphic, going back to the start before each probe because a
// probe may move the stream. The result tells whether the format is known: a JPEG without XMP
// gives True and an empty packet, an unknown format gives False and also empties it.
bool TXMPPacket::LoadFromGraphic(TStream& Stream) {
  int64_t start = Stream.GetPosition();
  IPtr<IMetadataBlock> found;
  bool known = true;
  FExtendedXMP.clear();
  if (StartsWithJPEGSignature(Stream)) {
    Stream.SetPosition(start);
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&Stream, {jmAPP1}, soReference);
    // The Extended XMP segments follow the packet's: the walk goes on to the scan.
    std::vector<std::string> extended;
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      TMetadataBlockDataStream& d = seg->Data();
      if (!found && seg->IsXMPBlock(true))
        found = IPtr<IMetadataBlock>(seg.get());
      else if (IsExtendedXMPData(d.Bytes(), d.GetSize()))
        extended.emplace_back(reinterpret_cast<const char*>(d.Bytes()), size_t(d.GetSize()));
    }
    // Extended segments mean nothing without the main packet that names them, so they are kept
    // only if one was found.
    if (found) FExtendedXMP = std::move(extended);
  } else if (Stream.SetPosition(start), StartsWithPSDSignature(Stream)) {
    Stream.SetPosition(start);
    TPSDInfo info;
    IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&Stream, info, soReference);
    IPtr<IAdobeResBlockEnumerator> e = parser->GetEnumerator();
    while (e->MoveNext())
      if (e->Current()->IsXMPBlock(true)) {
        found = IPtr<IMetadataBlock>(e->Current().get());
        break;
      }
  } else if (TEndianness order; Stream.SetPosition(start), TryReadTiffHeader(Stream, order, false)) {
    Stream.SetPosition(start);
    IPtr<ITiffParser> parser = CreateTiffParser(&Stream);
    TTiffParserEnumerator e = parser->GetEnumerator();
    IPtr<ITiffTag> tag;
    if (e.MoveNext() && e.Current()->FindTag(700, tag) && tag->IsXMPBlock(true))
      found = IPtr<IMetadataBlock>(tag.get());
  } else {
    known = false;
  }
  if (!found) {
    DoClear(false);
    return known;
  }
  found->Data().SetPosition(0);
  LoadFromStream(found->Data());
  return true;
}

bool TXMPPacket::LoadFromGraphic(IStreamPersist& Graphic) {
  TMemoryStream s;
  Graphic.SaveToStream(s);
  s.SetPosition(0);
  return LoadFromGraphic(s);
}

bool TXMPPacket::LoadFromGraphic(const std::string& FileName) {
  TBufferedFileReader s(FileName);
  return LoadFromGraphic(s);
}

// Chooses the save routine by signature and leaves Method as it was for an unknown format. The
// stream goes back to its start because the routine reads the whole graphic from there. The
// routines hold a pointer to this packet, which must outlive them.
void TXMPPacket::GetGraphicSaveMethod(TStream& Stream, std::function<void(TStream&, TStream&)>& Method) {
  int64_t start = Stream.GetPosition();
  if (StartsWithJPEGSignature(Stream))
    Method = [this](TStream& i, TStream& o) { DoSaveToJPEG(i, o); };
  else if (Stream.SetPosition(start), StartsWithPSDSignature(Stream))
    Method = [this](TStream& i, TStream& o) { DoSaveToPSD(i, o); };
  else if (TEndianness order; Stream.SetPosition(start), TryReadTiffHeader(Stream, order, false))
    Method = [this](TStream& i, TStream& o) { DoSaveToTIFF(i, o); };
  Stream.SetPosition(start);
}

void TXMPPacket::SaveToGraphic(const std::string& FileName) {
  SaveMetadataToGraphicFile(FileName, [this](TStream& s, TGraphicSaveRoutine& r) { GetGraphicSaveMethod(s, r); });
}

void TXMPPacket::SaveToGraphic(IStreamPersist& Graphic) {
  SaveMetadataToGraphicObject(Graphic, [this](TStream& s, TGraphicSaveRoutine& r) { GetGraphicSaveMethod(s, r); });
}

void TXMPPacket::DoSaveToJPEG(TStream& InStream, TStream& OutStream) {
  const int64_t start = InStream.GetPosition();
  std::vector<std::string> inFile = ReadExtendedXMPSegments(InStream);
  InStream.SetPosition(start);
  // With no extended segments on either side a single pass is enough. Otherwise the file is
  // rewritten twice, first into memory with the new packet and then with the segments placed
  // behind it.
  if (FExtendedXMP.empty() && inFile.empty()) {
    RewriteJPEGApp1Segments(InStream, OutStream, nullptr, this);
    return;
  }
  // Extended XMP is only sound beside a packet that names it: the segments go behind the
  // new packet's, those of another GUID (or beside no packet) go.
  const std::string guid = Empty() ? std::string() : HasExtendedXMPGUID(RawXML());
  std::vector<std::string> kept;
  // Segments held by this packet take the place of those in the file; the file's own are used only
  // if the packet has none. Either way a segment stays only if its GUID is the one the packet text
  // names.
  for (const std::string& seg : FExtendedXMP.empty() ? inFile : FExtendedXMP)
    if (!guid.empty() && ExtendedXMPGUID(seg) == guid) kept.push_back(seg);
  TMemoryStream rewritten;
  RewriteJPEGApp1Segments(InStream, rewritten, nullptr, this);
  rewritten.SetPosition(0);
  RewriteJPEGExtendedXMP(rewritten, OutStream, kept);
}

void TXMPPacket::DoSaveToPSD(TStream& InStream, TStream& OutStream) {
  int64_t start = InStream.GetPosition();
  TPSDInfo info;
  std::vector<IPtr<IAdobeResBlock>> blocks;
  // The new XMP block goes first and the old one is filtered out below, so the result holds one at
  // most. An empty packet just removes it.
  if (!Empty()) blocks.push_back(CreateAdobeBlock(AdobeXMPTypeID, this));
  {
    IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&InStream, info, soReference);
    IPtr<IAdobeResBlockEnumerator> e = parser->GetEnumerator();
    while (e->MoveNext())
      if (!e->Current()->IsXMPBlock(true)) blocks.push_back(e->Current());
  }
  WritePSDHeader(OutStream, info);
  WriteAdobeResBlocks(OutStream, blocks);
  // The parser has filled info by now, so the layers section can be found relative to the start of
  // the PSD. Everything from there on is copied unchanged behind the new resource blocks.
  InStream.SetPosition(start + info.LayersSectionOffset());
  int64_t rest = InStream.GetSize() - InStream.GetPosition();
  if (rest > 0) OutStream.CopyFrom(InStream, rest);
  // Cuts off what an output stream that was longer before would still hold after the new end.
  OutStream.SetSize(OutStream.GetPosition());
}

void TXMPPacket::DoSaveToTIFF(TStream& InStream, TStream& OutStream) {
  // The callback is a member of this packet and not a separate heap object. Its reference counting
  // goes to the owner, so releasing this pointer does not try to destroy the member on its own.
  RewriteTiff(InStream, OutStream, IPtr<ITiffRewriteCallback>(&FTiffRewriteCallback));
}

// ---- Extended XMP ----------------------------------------------------------------------------

bool IsExtendedXMPData(const uint8_t* Data, int64_t Size) {
  // The header is the signature, a GUID of 32 characters, and two four-byte numbers for the full
  // length and the portion's offset. Demanding its whole size here lets the other functions read
  // these fields without further checks.
  return Size >= XMPExtensionHeaderSize && std::memcmp(Data, XMPExtensionSignature, XMPExtensionSignatureSize) == 0;
}

// An empty result means that the data is no Extended XMP segment, so callers must not treat an
// empty GUID as a match.
std::string ExtendedXMPGUID(const std::string& SegmentData) {
  if (!IsExtendedXMPData(reinterpret_cast<const uint8_t*>(SegmentData.data()), int64_t(SegmentData.size())))
    return {};
  return SegmentData.substr(XMPExtensionSignatureSize, 32);
}

std::string HasExtendedXMPGUID(const std::string& PacketText) {
  // Attribute (HasExtendedXMP="...") or element (<...:HasExtendedXMP>...<) form; the prefix
  // is whatever the packet bound the note namespace to.
  for (size_t at = PacketText.find("HasExtendedXMP"); at != std::string::npos;
       at = PacketText.find("HasExtendedXMP", at + 1)) {
    if (at == 0 || PacketText[at - 1] != ':') continue;
    // 14 is the length of "HasExtendedXMP", so i stands just behind the name.
    size_t i = at + 14;
    auto blanks = [&] {
      while (i < PacketText.size() && std::strchr(" \t\r\n", PacketText[i]) && PacketText[i]) ++i;
    };
    blanks();
    if (i < PacketText.size() && PacketText[i] == '=') {
      ++i;
      blanks();
      if (i >= PacketText.size() || (PacketText[i] != '"' && PacketText[i] != '\'')) continue;
      ++i;
    } else if (i < PacketText.size() && PacketText[i] == '>') {
      ++i;
      blanks();
    } else {
      continue;
    }
    std::string guid = PacketText.substr(i, 32);
    // A candidate must be 32 hexadecimal digits. This also passes over the closing tag of the
    // element form, where other text follows, and the search goes on with the next occurrence.
    if (guid.size() == 32 && std::all_of(guid.begin(), guid.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
      return guid;
  }
  return {};
}

// Returns whole segments, headers included, in file order. The stream is put back at its start
// even when the parser throws, so the caller can read the JPEG again.
std::vector<std::string> ReadExtendedXMPSegments(TStream& JPEG) {
  const int64_t start = JPEG.GetPosition();
  std::vector<std::string> result;
  try {
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&JPEG, {jmAPP1}, soReference);
    while (parser->MoveNext()) {
      TMetadataBlockDataStream& d = parser->Current()->Data();
      if (IsExtendedXMPData(d.Bytes(), d.GetSize()))
        result.emplace_back(reinterpret_cast<const char*>(d.Bytes()), size_t(d.GetSize()));
    }
  } catch (...) {
    JPEG.SetPosition(start);
    throw;
  }
  JPEG.SetPosition(start);
  return result;
}

// Joins the portions that carry GUID into one packet and succeeds only if they cover it without a
// gap. Packet is empty after a failure. No matching segment is a failure as well, full still being
// -1.
bool AssembleExtendedXMP(const std::vector<std::string>& Segments, const std::string& GUID, std::string& Packet) {
  Packet.clear();
  int64_t full = -1;
  // Covered byte ranges, joined as portions arrive (they may come in any order or twice).
  std::map<uint32_t, uint32_t> covered;
  for (const std::string& seg : Segments) {
    if (GUID.empty() || ExtendedXMPGUID(seg) != GUID) continue;
    // Points behind the signature and the GUID at the two big-endian numbers: bytes 0 to 3 are the
    // length of the whole packet, 4 to 7 this portion's place in it.
    const uint8_t* h = reinterpret_cast<const uint8_t*>(seg.data()) + XMPExtensionSignatureSize + 32;
    const uint32_t length = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    const uint32_t offset = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    const size_t portion = seg.size() - XMPExtensionHeaderSize;
    if (full < 0) {
      full = length;
      // Every byte must come from a portion: no room is made beyond what the segments hold.
      size_t total = 0;
      for (const std::string& other : Segments)
        if (ExtendedXMPGUID(other) == GUID) total += other.size() - XMPExtensionHeaderSize;
      // The stated length comes from the file, so it is compared with the bytes really present
      // before memory is taken. Repeated portions count twice in this total; it is an upper bound,
      // and gaps are found by the sweep at the end.
      if (uint64_t(full) > total) return false;
      Packet.assign(size_t(full), '\0');
    }
    // Every portion has to state the same full length and lie inside it. The sum is made in 64
    // bits, as an offset near 4 GB would wrap in 32 and pass the test.
    if (length != uint32_t(full) || uint64_t(offset) + portion > uint64_t(full)) {
      Packet.clear();
      return false;
    }
    std::memcpy(Packet.data() + offset, seg.data() + XMPExtensionHeaderSize, portion);
    if (portion) covered[offset] = std::max(covered[offset], uint32_t(offset + portion));
  }
  if (full < 0) return false;
  // Sweeps the ranges in order of offset. With a length of 100, the ranges 0-60 and 50-100 reach
  // 60 and then 100; with 0-40 and 50-100 the second starts beyond 40, so the sweep stops there
  // and the packet is incomplete.
  uint64_t reached = 0;
  for (const auto& [from, to] : covered) {
    if (from > reached) break;
    reached = std::max<uint64_t>(reached, to);
  }
  if (reached < uint64_t(full)) {
    Packet.clear();
    return false;
  }
  return true;
}

// Copies a JPEG while dropping its old Extended XMP segments and putting Segments right behind the
// first XMP packet. Places and sizes are settled before the first byte is written. The limit of
// 65533 is what a JPEG segment's two-byte length leaves after counting itself.
void RewriteJPEGExtendedXMP(TStream& InStream, TStream& OutStream, const std::vector<std::string>& Segments) {
  const int64_t start = InStream.GetPosition();
  int64_t insertAt = -1;
  std::vector<std::pair<int64_t, int64_t>> dropped;  // offset, total size
  {
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&InStream, {jmAPP1}, soReference);
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      TMetadataBlockDataStream& d = seg->Data();
      if (insertAt < 0 && seg->IsXMPBlock(true))
        insertAt = seg->Offset() + seg->TotalSize();
      else if (IsExtendedXMPData(d.Bytes(), d.GetSize()))
        dropped.emplace_back(seg->Offset(), seg->TotalSize());
    }
  }
  // The new segments must all fit before anything is written.
  for (const std::string& seg : Segments)
    if (seg.size() > 65533) throw EVeskExifException(Format(SJPEGSegmentTooLarge, int64_t(seg.size())));
  int64_t pos = start;
  // Copies the input from the last position up to the given one. A target already passed copies
  // nothing, and pos does not move backwards.
  auto copyTo = [&](int64_t to) {
    if (to > pos) {
      InStream.SetPosition(pos);
      OutStream.CopyFrom(InStream, to - pos);
    }
    pos = std::max(pos, to);
  };
  // Without an XMP packet there is nothing to stand behind, so the insertion counts as done: old
  // segments are still dropped and no new ones are written.
  bool inserted = insertAt < 0;
  auto insert = [&] {
    copyTo(insertAt);
    for (const std::string& seg : Segments) WriteJPEGSegment(OutStream, jmAPP1, seg.data(), int32_t(seg.size()));
    inserted = true;
  };
  // The dropped segments are in file order. If the packet ends at 500 and an old segment fills 500
  // to 700, insert copies up to 500 and writes the new segments, copyTo(500) adds nothing, and pos
  // jumps to 700.
  for (const auto& [offset, total] : dropped) {
    if (!inserted && insertAt <= offset) insert();
    copyTo(offset);
    pos = offset + total;
  }
  if (!inserted) insert();
  copyTo(InStream.GetSize());
  OutStream.SetSize(OutStream.GetPosition());
}

// ---- packet-level updates and typed access -------------------------------------------------

void TXMPPacket::RemoveProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName) {
  RemoveProperties(SchemaKind, {PropName});
}

void TXMPPacket::RemoveProperties(TXMPKnownNamespace SchemaKind, const std::vector<std::string>& PropNames) {
  TXMPSchema* s;
  if (FindSchema(SchemaKind, s)) s->RemoveProperties(PropNames);
}

// Returns False when the policy forbids creating what is missing; removal counts as done even if
// there was nothing to remove. Only xwAlwaysUpdate makes a schema or property. The kind is set
// before the value, since WriteValue acts by kind.
bool TXMPPacket::DoUpdateProperty(TXMPWritePolicy Policy, TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                  TXMPPropertyKind PropKind, const std::string& NewValue) {
  if (Policy == xwRemove || NewValue.empty()) {
    RemoveProperty(SchemaKind, PropName);
    return true;
  }
  TXMPSchema* schema = nullptr;
  if (Policy == xwAlwaysUpdate)
    schema = &FindOrAddSchema(SchemaKind);
  else if (!FindSchema(SchemaKind, schema))
    return false;
  TXMPProperty* prop;
  if (!schema->FindProperty(PropName, prop)) {
    if (Policy != xwAlwaysUpdate) return false;
    prop = &schema->AddProperty(PropName);
  }
  prop->SetKind(PropKind);
  prop->WriteValue(TrimRightControls(NewValue));
  return true;
}

// The lower-case twin is written only if it is already there: for xwAlwaysUpdate the second call
// is weakened to xwUpdateIfExists, so setting "Make" also changes an existing "make" but does not
// create it.
void TXMPPacket::UpdateProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, TXMPPropertyKind PropKind,
                                const std::string& NewValue) {
  if (PropName.empty()) throw EArgumentException("PropName must not be empty");
  DoUpdateProperty(FUpdatePolicy, SchemaKind, PropName, PropKind, NewValue);
  // TIFF names are capitalised; some writers use a lower-case twin, which must follow.
  if (SchemaKind == xsTIFF && PropKind == xpSimple && !(PropName[0] >= 'a' && PropName[0] <= 'z'))
    DoUpdateProperty(FUpdatePolicy == xwAlwaysUpdate ? xwUpdateIfExists : FUpdatePolicy, SchemaKind,
                     LowerAscii(PropName), PropKind, NewValue);
}

void TXMPPacket::UpdateProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, int32_t NewValue) {
  UpdateProperty(SchemaKind, PropName, xpSimple, std::to_string(NewValue));
}

void TXMPPacket::DoUpdateArrayProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                       TXMPPropertyKind ArrayKind, const std::vector<std::string>& NewValues) {
  if (FUpdatePolicy == xwRemove || NewValues.empty()) {
    RemoveProperty(SchemaKind, PropName);
    return;
  }
  TXMPSchema* schema = nullptr;
  if (FUpdatePolicy == xwAlwaysUpdate)
    schema = &FindOrAddSchema(SchemaKind);
  else if (!FindSchema(SchemaKind, schema))
    return;
  TXMPProperty* prop;
  if (!schema->FindProperty(PropName, prop)) {
    if (FUpdatePolicy != xwAlwaysUpdate) return;
    prop = &schema->AddProperty(PropName);
  } else if (prop->HasNamedSubProperties()) {
    // A structure or alternatives array is replaced as a whole, so that no nested content survives
    // in the new list. Removing it destroys the object behind prop, which is why the pointer is
    // taken anew.
    schema->RemoveProperty(PropName);
    prop = &schema->AddProperty(PropName);
  }
  prop->SetKind(ArrayKind);
  prop->SetSubPropertyCount(int(NewValues.size()));
  // Each value goes to its own item, so a comma inside a value does not split it. The overloads
  // that take one string do split, through WriteValue.
  for (size_t i = 0; i < NewValues.size(); ++i) prop->GetSubProperty(int(i)).WriteValue(NewValues[i]);
}

void TXMPPacket::UpdateBagProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                   const std::vector<std::string>& NewValues) {
  DoUpdateArrayProperty(SchemaKind, PropName, xpBagArray, NewValues);
}

void TXMPPacket::UpdateSeqProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                   const std::vector<std::string>& NewValues) {
  DoUpdateArrayProperty(SchemaKind, PropName, xpSeqArray, NewValues);
}

void TXMPPacket::UpdateBagProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                   const std::string& NewValueList) {
  UpdateProperty(SchemaKind, PropName, xpBagArray, NewValueList);
}

void TXMPPacket::UpdateSeqProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                   const std::string& NewValueList) {
  UpdateProperty(SchemaKind, PropName, xpSeqArray, NewValueList);
}

void TXMPPacket::UpdateDateTimeProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                                        const TDateTimeTagValue& NewValue, bool ApplyLocalBias) {
  // A missing or invalid date removes the property, so no old date stays behind.
  if (NewValue.MissingOrInvalid()) {
    RemoveProperty(SchemaKind, PropName);
    return;
  }
  UpdateProperty(SchemaKind, PropName, xpSimple, DateTimeToXMPString(NewValue.Value(), ApplyLocalBias));
}

// Returns null when either the schema or the property is missing. The URI is compared without
// regard to case, the property name exactly.
TXMPProperty* TXMPPacket::FindProperty(const std::string& URI, const std::string& Name) {
  TXMPSchema* s;
  TXMPProperty* p;
  if (FindSchema(URI, s) && s->FindProperty(Name, p)) return p;
  return nullptr;
}

// Makes two readers per type, one by URI and one by known namespace that forwards to it. A missing
// property gives Default, and so does a value that does not convert. ReadString is written out
// below because it takes its default by reference but returns a string by value.
#define PWK_XMP_READER(Name, Type, Call)                                                              \
  Type TXMPPacket::Name(const std::string& SchemaURI, const std::string& PropertyName, Type Default) { \
    TXMPProperty* p = FindProperty(SchemaURI, PropertyName);                                          \
    return p ? p->Call(Default) : Default;                                                            \
  }                                                                                                   \
  Type TXMPPacket::Name(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, Type Default) { \
    return Name(std::string(XMPKnownNamespaces[SchemaKind].URI), PropertyName, Default);              \
  }
PWK_XMP_READER(ReadBool, bool, ReadValue)
PWK_XMP_READER(ReadInteger, int32_t, ReadValue)
PWK_XMP_READER(ReadDateTime, TDateTime, ReadDateTime)
#undef PWK_XMP_READER

std::string TXMPPacket::ReadString(const std::string& SchemaURI, const std::string& PropertyName,
                                   const std::string& Default) {
  TXMPProperty* p = FindProperty(SchemaURI, PropertyName);
  return p ? p->ReadValue(Default) : Default;
}

std::string TXMPPacket::ReadString(TXMPKnownNamespace SchemaKind, const std::string& PropertyName,
                                   const std::string& Default) {
  return ReadString(std::string(XMPKnownNamespaces[SchemaKind].URI), PropertyName, Default);
}

// Makes the matching pair of writers. They create a missing schema or property whatever the update
// policy says. For a URI that is not in the table the schema's prefix must have been set before,
// or AddProperty throws EInvalidXMPOperation.
#define PWK_XMP_WRITER(Name, Type, Call)                                                             \
  void TXMPPacket::Name(const std::string& SchemaURI, const std::string& PropertyName, Type Value) { \
    FindOrAddSchema(SchemaURI).FindOrAddProperty(PropertyName).Call(Value);                          \
  }                                                                                                  \
  void TXMPPacket::Name(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, Type Value) { \
    Name(std::string(XMPKnownNamespaces[SchemaKind].URI), PropertyName, Value);                      \
  }
PWK_XMP_WRITER(WriteBool, bool, WriteValue)
PWK_XMP_WRITER(WriteInteger, int32_t, WriteValue)
PWK_XMP_WRITER(WriteString, const std::string&, WriteValue)
PWK_XMP_WRITER(WriteDateTime, TDateTime, WriteDateTime)
#undef PWK_XMP_WRITER
