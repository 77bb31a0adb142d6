// Tests of the XML reader: the tree, attributes and texts it builds, the
// bounds of a text in memory, errors with their position, and file mode.
#include "XMLParser.h"

#include <gtest/gtest.h>
#include <expat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Parses the text in memory and returns the text of the root "r" or of its first child tagged
// prmTag. A failed Parse is recorded as a test failure, but the partial tree is still read. "<no
// root>" and "<missing>" keep an absent element apart from an empty text.
std::string TextOf(const std::string& prmXml, const std::string& prmTag) {
  XMLParser parser(prmXml.data(), prmXml.size());
  EXPECT_TRUE(parser.Parse()) << prmXml;
  const XMLElement* root = parser.GetDocument().FindSubElement("r");
  if (!root) return "<no root>";
  if (prmTag.empty()) return root->GetText();
  const XMLElement* e = root->FindSubElement(prmTag);
  return e ? e->GetText() : "<missing>";
}

// Each expected text follows from the per-piece stripping. "x &amp; y" arrives as "x ", "&" and "
// y", which strip to "x", "&" and "y" and join as "x&y". "a\tb" keeps its inner blank because the
// tab becomes a blank before expat sees it, and only the ends of a piece are stripped.
TEST(XMLParserTest, TextsAreStrippedPerPieceAndJoined) {
  const struct {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<r>\n    Name\n</r>", "Name"},                     // an indented name reads bare
      {"<r>first\n  second</r>", "firstsecond"},          // two lines run together
      {"<r>  \n\t \n </r>", ""},                           // white space only
      {"<r>a\tb</r>", "a b"},                              // a tab becomes a blank
      {"<r>x &amp; y</r>", "x&y"},                         // a reference is a piece of its own
      {"<r>one<c/>two</r>", "onetwo"},                     // text around a child
      {"<r>  caf\xC3\xA9  </r>", "caf\xC3\xA9"},           // UTF-8 kept
  };
  // An empty prmTag makes TextOf read the root's own text.
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.xml, ""), c.text) << c.xml;
}

// The 1000 x's form one run with no surrounding white space, so nothing is stripped. Each 302-byte
// word sits on its own indented line, so the two words join with no blank: 604 bytes.
TEST(XMLParserTest, LongTextInOnePieceIsKeptWhole) {
  const std::string text(1000, 'x');
  EXPECT_EQ(TextOf("<r>" + text + "</r>", ""), text);
  const std::string word = "w" + std::string(300, 'y') + "z";
  EXPECT_EQ(TextOf("<r>\n  " + word + "\n  " + word + "\n</r>", ""), word + word);
}

// The parser does no namespace processing, so "xmlns:v" stays an ordinary attribute at index 0 and
// "v:kind" keeps its prefix at index 2.
TEST(XMLParserTest, TreeAttributesAndLookups) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<Def xmlns:v=\"urn:v\" name=\"Cust\" v:kind=\"a\tb\" empty=\"\">\n"
      "  <Field name=\"No\" type=\"i4\"/>\n"
      "  <Other/>\n"
      "  <Field name=\"Name\" type=\"string\"><Len>30</Len></Field>\n"
      "</Def>";
  XMLParser parser(xml.data(), xml.size());
  ASSERT_TRUE(parser.Parse());
  EXPECT_TRUE(parser.GetErrors().empty());
  const XMLElement& doc = parser.GetDocument();
  EXPECT_EQ(doc.GetTag(), "");
  EXPECT_EQ(doc.GetParent(), nullptr);
  ASSERT_EQ(doc.GetElements().size(), 1u);
  const XMLElement* def = doc.FindSubElement("Def");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GetParent(), &doc);

  // Attributes in order, prefixed names whole, tabs as blanks.
  ASSERT_EQ(def->GetAttributes().size(), 4u);
  EXPECT_EQ(def->GetAttributes()[0]->GetName(), "xmlns:v");
  EXPECT_EQ(def->GetAttributes()[2]->GetName(), "v:kind");
  EXPECT_EQ(def->GetAttributeValue("v:kind", "-"), "a b");
  // The empty value is returned rather than the default, because GetAttributeValue falls back only
  // when no attribute has the name.
  EXPECT_EQ(def->GetAttributeValue("empty", "-"), "");
  EXPECT_EQ(def->GetAttributeValue("missing", "-"), "-");
  EXPECT_EQ(def->GetAttributeValue("NAME", "-"), "-");  // case counts
  EXPECT_NE(def->FindAttribute("name", "Cust"), nullptr);
  EXPECT_NE(def->FindAttribute("name"), nullptr);
  // A value given to FindAttribute must match exactly; "cust" differs from "Cust" in case.
  EXPECT_EQ(def->FindAttribute("name", "cust"), nullptr);
  EXPECT_TRUE(def->HasAttribute("empty"));
  EXPECT_FALSE(def->HasAttribute("name", "Other"));

  // Same tag twice: both in document order, the first found first.
  const std::vector<XMLElement*> fields = def->FindAllSubElements("Field");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]->GetAttributeValue("name", ""), "No");
  EXPECT_EQ(fields[1]->GetAttributeValue("name", ""), "Name");
  // FindSubElement returns the first "Field" in document order, and that is the one
  // FindAllSubElements lists first.
  EXPECT_EQ(def->FindSubElement("Field"), fields[0]);
  EXPECT_EQ(def->FindSubElement("field"), nullptr);
  EXPECT_TRUE(def->FindAllSubElements("None").empty());
  ASSERT_NE(fields[1]->FindSubElement("Len"), nullptr);
  EXPECT_EQ(fields[1]->FindSubElement("Len")->GetText(), "30");
  EXPECT_EQ(fields[1]->FindSubElement("Len")->GetParent(), fields[1]);
}

// In the trailing case, sizeof - 1 drops the literal's own terminator, and ParseMemory trims the
// length back to the 8 bytes of "<r>a</r>". In the early case, the last '>' lies after the NUL, so
// nothing is trimmed. strlen then stops after "<r><a/>", so "r" never closes.
TEST(XMLParserTest, OnlyTheTextUpToTheLastBracketOrAFirstNulCounts) {
  // Trailing bytes after the last '>', zeros included, are ignored.
  const char trailing[] = "<r>a</r>\0\0\0junk without bracket";
  XMLParser p1(trailing, sizeof trailing - 1);
  EXPECT_TRUE(p1.Parse());
  // A NUL before the end ends the input: the root never closes.
  const char early[] = "<r><a/>\0<b/></r>";
  XMLParser p2(early, sizeof early - 1);
  EXPECT_FALSE(p2.Parse());
  ASSERT_EQ(p2.GetErrors().size(), 1u);
  EXPECT_EQ(p2.GetErrors()[0]->GetNumber(), XML_ERROR_NO_ELEMENTS);
  const XMLElement* r = p2.GetDocument().FindSubElement("r");
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->FindSubElement("a"), nullptr);
  EXPECT_EQ(r->FindSubElement("b"), nullptr);
  // No '>' at all, and nothing: an error, never a read past the start.
  for (const std::string text : {"no markup", ""}) {
    XMLParser p(text.data(), text.size());
    EXPECT_FALSE(p.Parse()) << text;
    EXPECT_EQ(p.GetErrors().size(), 1u);
  }
}

TEST(XMLParserTest, MalformedDocumentGivesPositionAndKeepsThePartialTree) {
  const std::string xml = "<r>\n  <a x=\"1\"/>\n  <b></c>\n</r>";
  XMLParser parser(xml.data(), xml.size());
  EXPECT_FALSE(parser.Parse());
  ASSERT_EQ(parser.GetErrors().size(), 1u);
  const XMLParserError& e = *parser.GetErrors()[0];
  EXPECT_EQ(e.GetNumber(), XML_ERROR_TAG_MISMATCH);
  EXPECT_EQ(e.GetText(), XML_ErrorString(XML_ERROR_TAG_MISMATCH));
  EXPECT_EQ(e.GetLine(), 3);
  EXPECT_EQ(e.GetColumn(), 7);
  EXPECT_EQ(e.GetIndex(), static_cast<int>(xml.find("</c>") + 2));
  const XMLElement* r = parser.GetDocument().FindSubElement("r");
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->FindSubElement("a"), nullptr);
  EXPECT_NE(r->FindSubElement("b"), nullptr);

  // A second Parse adds to the tree and the errors; it clears neither.
  EXPECT_FALSE(parser.Parse());
  EXPECT_EQ(parser.GetErrors().size(), 2u);
  EXPECT_EQ(parser.GetDocument().GetElements().size(), 2u);
}

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything written
// there.
class XMLParserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xmlparser_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The file is written in binary mode, so it holds exactly the bytes of prmText.
  std::string Write(const std::string& prmName, const std::string& prmText) {
    const std::string path = dir + "/" + prmName;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(prmText.data(), 1, prmText.size(), f);
    std::fclose(f);
    return path;
  }
  std::string dir;
};

// More than 1500 bytes spans at least three 512-byte read blocks. The tab inside "v\t99" becomes a
// blank, giving "v 99". The "\n\t" between elements strips to nothing in r's text.
TEST_F(XMLParserFileTest, ReadsAFileLargerThanOneBlock) {
  std::string xml = "<r>\n";
  for (int i = 0; i < 100; ++i) xml += "\t<e n=\"" + std::to_string(i) + "\">v\t" + std::to_string(i) + "</e>\n";
  xml += "</r>\n";
  ASSERT_GT(xml.size(), 1500u);
  XMLParser parser(Write("big.xml", xml));
  EXPECT_EQ(parser.GetFileName(), dir + "/big.xml");
  ASSERT_TRUE(parser.Parse());
  const XMLElement* r = parser.GetDocument().FindSubElement("r");
  ASSERT_NE(r, nullptr);
  const auto all = r->FindAllSubElements("e");
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all[99]->GetText(), "v 99");
  EXPECT_EQ(all[42]->GetAttributeValue("n", ""), "42");
}

// A file reads as the same text in memory does, wherever its read blocks
// end: a blank inside a text stays, also when it falls on a block's edge.
TEST_F(XMLParserFileTest, ABlankOnABlockEdgeStays) {
  // The positions sit just before, on and just after the 512- and 1024-byte block boundaries.
  for (const std::size_t blankAt : {510u, 511u, 512u, 513u, 1023u, 1024u}) {
    const std::string head = "<r>";
    const std::string text = "Sales Order";
    // For blankAt 512: before is 512 - 3 - 5 = 504, "Sales" fills bytes 507 to 511, and the blank
    // is byte 512, the first byte of the second block.
    const std::size_t before = blankAt - head.size() - 5;  // "Sales" ends where the blank begins
    const std::string xml = head + std::string(before, ' ') + text + "</r>\n";
    ASSERT_EQ(xml[blankAt], ' ');
    ASSERT_EQ(xml.substr(blankAt - 5, 6), "Sales ");
    XMLParser parser(Write("edge.xml", xml));
    ASSERT_TRUE(parser.Parse()) << blankAt;
    const XMLElement* r = parser.GetDocument().FindSubElement("r");
    ASSERT_NE(r, nullptr);
    // The file result must equal the memory result for the same text. This holds because ParseFile
    // hands expat the whole file in one call.
    EXPECT_EQ(r->GetText(), TextOf(xml, "")) << "blank at " << blankAt;
    EXPECT_EQ(r->GetText(), text) << "blank at " << blankAt;
  }
}

TEST_F(XMLParserFileTest, TruncatedFileAndMissingFileAreErrors) {
  // The file holds an unclosed document. The "r" read before the error stays in the tree.
  XMLParser truncated(Write("cut.xml", "<r><a>"));
  EXPECT_FALSE(truncated.Parse());
  ASSERT_EQ(truncated.GetErrors().size(), 1u);
  EXPECT_EQ(truncated.GetErrors()[0]->GetNumber(), XML_ERROR_NO_ELEMENTS);
  EXPECT_NE(truncated.GetDocument().FindSubElement("r"), nullptr);

  XMLParser missing(dir + "/none.xml");
  EXPECT_FALSE(missing.Parse());
  ASSERT_EQ(missing.GetErrors().size(), 1u);
  // ParseFile builds the open error from the path, so the file name appears in the text.
  EXPECT_NE(missing.GetErrors()[0]->GetText().find("none.xml"), std::string::npos);
}

// Calloc(10, 4) gives 40 zeroed bytes. Realloc to 100 copies min(40, 100) = 40 bytes, so both ends
// survive.
TEST(XMLParserAllocTest, BlocksAreZeroedResizedAndFreed) {
  auto* a = static_cast<unsigned char*>(MVCoreCalloc(10, 4));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a[i], 0);
  a[0] = 7;
  a[39] = 9;
  auto* b = static_cast<unsigned char*>(MVCoreRealloc(a, 100));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[39], 9);
  MVCoreFree(b);
  MVCoreFree(nullptr);
  // (SIZE_MAX / 2) * 4 exceeds SIZE_MAX. The division check refuses it before anything is
  // allocated.
  EXPECT_EQ(MVCoreCalloc(static_cast<size_t>(-1) / 2, 4), nullptr);  // overflow refused
  // A null block makes MVCoreRealloc act as MVCoreMalloc.
  void* r = MVCoreRealloc(nullptr, 8);
  EXPECT_NE(r, nullptr);
  MVCoreFree(r);
}

}  // namespace

// Hostile definition documents: each is refused with an error, or read
// without following what it points at; none crashes, hangs or swells.
TEST(FaultXmlInput, HostileDocumentsAreRefusedOrReadSafely) {
  // l0 is "lol", and each later entity holds ten references to the one before it. Expanding l10
  // would give 10^10 copies, or 3 * 10^10 bytes, so the case expects expat's amplification limit
  // to refuse it.
  std::string bomb = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    bomb += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&l" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><r>&l10;</r>";
  // At this depth, the tree is destroyed through the loop in ~XMLElement rather than one frame per
  // level.
  const int depth = 200000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "<e>";
  for (int i = 0; i < depth; ++i) deep += "</e>";
  struct Case {
    const char* what;
    std::string xml;
    // Parse installs no external entity handler, so the entity in the second case is not followed,
    // and that parse succeeds.
    XML_Error error;  // XML_ERROR_NONE: read
  };
  const Case cases[] = {
      {"a nested-entity bomb", bomb, XML_ERROR_AMPLIFICATION_LIMIT_BREACH},
      {"an external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", XML_ERROR_NONE},
      {"bytes that are no UTF-8", "<r>\xff\xfe</r>", XML_ERROR_INVALID_TOKEN},
      {"a name that is no name", "<r><1a/></r>", XML_ERROR_INVALID_TOKEN},
      {"an attribute twice", "<r a=\"1\" a=\"2\"/>", XML_ERROR_DUPLICATE_ATTRIBUTE},
      {"elements nested 200000 deep", deep, XML_ERROR_NONE},
      {"an oversized text", "<r>" + std::string(32 << 20, 'x') + "</r>", XML_ERROR_NONE},
  };
  // The oversized text is 32 << 20 = 33554432 bytes. This is below INT32_MAX, so ParseMemory
  // passes it in one XML_Parse call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope destroys each parser and its tree before the next case starts.
      XMLParser parser(c.xml.data(), c.xml.size());
      EXPECT_EQ(parser.Parse(), c.error == XML_ERROR_NONE);
      if (c.error != XML_ERROR_NONE) {
        ASSERT_EQ(parser.GetErrors().size(), 1u);
        EXPECT_EQ(parser.GetErrors()[0]->GetNumber(), c.error);
      }
      const XMLElement* r = parser.GetDocument().FindSubElement("r");
      if (r != nullptr) {
        EXPECT_EQ(r->GetText().find("root:"), std::string::npos);
      }
    }  // the tree goes, however deep
  }
}
