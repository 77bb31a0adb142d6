// XMLParser: reads one XML document into a tree of elements, each with its
// tag, its attributes and its text, and keeps the parse errors.
//
// The reader is a thin layer over expat. The caller makes a parser for a
// text in memory or for a file, calls Parse once, reads the tree below
// GetDocument() and the errors of GetErrors(), and destroys the parser,
// which takes the tree with it:
//
//   XMLParser parser(text, length);
//   if (!parser.Parse()) { ... parser.GetErrors()[0]->GetLine() ... }
//   const XMLElement* root = parser.GetDocument().FindSubElement("Definition");
//
// The document node has an empty tag and no parent; the root element is its
// sub-element. Element texts are the element's character data with white
// space stripped from each piece that expat hands over (a line, a run
// between references), the pieces joined without a separator: an indented
// name alone on a line reads as the bare name, two words on two lines run
// together. Tabs read as blanks, in texts and attribute values alike.
// Names, tags and values compare byte for byte (case counts); text is UTF-8.
//
// A document that is not well-formed makes Parse answer false with one
// error (expat's text, code, line, column and byte index); the elements
// read before the error stay in the tree. Parse neither clears the tree nor
// the errors of an earlier call.
//
// Parsers, elements, attributes and errors are not copied. A parser and its
// tree belong to the thread that uses them; nothing takes a lock.
#ifndef XMLPARSER_XMLPARSER_H
#define XMLPARSER_XMLPARSER_H

#include <cstddef>
#include <string>
#include <vector>

#include "MVCoreAlloc.h"

// One attribute of an element: its name as written (a prefixed name stays
// whole) and its value with references resolved.
class XMLAttribute {
 public:
  XMLAttribute(const std::string& prmName, const std::string& prmValue) : mbrName(prmName), mbrValue(prmValue) {}
  XMLAttribute(const XMLAttribute&) = delete;
  XMLAttribute& operator=(const XMLAttribute&) = delete;

  std::string GetName() const { return mbrName; }
  std::string GetValue() const { return mbrValue; }

 private:
  std::string mbrName;
  std::string mbrValue;
};

// One node of the tree. It owns its sub-elements and attributes, kept in
// document order; destroying it destroys them.
class XMLElement {
 public:
  XMLElement(XMLElement* prmParent, const std::string& prmTag) : mbrParent(prmParent), mbrTag(prmTag) {}
  ~XMLElement();
  XMLElement(const XMLElement&) = delete;
  XMLElement& operator=(const XMLElement&) = delete;

  std::string GetTag() const { return mbrTag; }
  std::string GetText() const { return mbrText; }
  void SetText(const std::string& prmText) { mbrText = prmText; }
  // Appends with no separator.
  void AppendText(const std::string& prmText) { mbrText += prmText; }

  // Both take ownership.
  void AddSubElement(XMLElement* prmElement) { mbrElV.push_back(prmElement); }
  void AddAttribute(XMLAttribute* prmAttribute) { mbrAttV.push_back(prmAttribute); }

  const std::vector<XMLElement*>& GetElements() const { return mbrElV; }
  const std::vector<XMLAttribute*>& GetAttributes() const { return mbrAttV; }
  XMLElement* GetParent() const { return mbrParent; }

  // The first attribute named prmName; with a non-empty prmValue only when
  // its value equals it. Null when there is none.
  XMLAttribute* FindAttribute(const std::string& prmName, const std::string& prmValue = std::string()) const;
  bool HasAttribute(const std::string& prmName, const std::string& prmValue = std::string()) const {
    return FindAttribute(prmName, prmValue) != nullptr;
  }
  // The value of the attribute named prmName (whatever it is, the empty
  // value included), or prmDefault when there is none.
  std::string GetAttributeValue(const std::string& prmName, const std::string& prmDefault) const;
  // The first direct sub-element tagged prmTag, or null.
  XMLElement* FindSubElement(const std::string& prmTag) const;
  // Every direct sub-element tagged prmTag, in document order; the vector
  // does not own them.
  std::vector<XMLElement*> FindAllSubElements(const std::string& prmTag) const;

 private:
  XMLElement* mbrParent;
  std::string mbrTag;
  std::string mbrText;
  std::vector<XMLElement*> mbrElV;
  std::vector<XMLAttribute*> mbrAttV;
};

// One parse error as expat reported it at the point of failure.
class XMLParserError {
 public:
  XMLParserError(const std::string& prmText, int prmNumber, int prmLine, int prmColumn, int prmIndex)
      : mbrText(prmText), mbrNumber(prmNumber), mbrLine(prmLine), mbrColumn(prmColumn), mbrIndex(prmIndex) {}
  XMLParserError(const XMLParserError&) = delete;
  XMLParserError& operator=(const XMLParserError&) = delete;

  std::string GetText() const { return mbrText; }
  int GetNumber() const { return mbrNumber; }  // expat's error code
  int GetLine() const { return mbrLine; }      // from 1
  int GetColumn() const { return mbrColumn; }  // from 0
  int GetIndex() const { return mbrIndex; }    // byte offset

 private:
  std::string mbrText;
  int mbrNumber;
  int mbrLine;
  int mbrColumn;
  int mbrIndex;
};

class XMLParser {
 public:
  // Memory mode: the text is borrowed and must stay valid until Parse
  // returns. Bytes after its last '>' are ignored (trailing zero bytes of a
  // resource, for one); a NUL byte before that ends the input.
  XMLParser(const char* prmBuffer, std::size_t prmSize);
  // File mode: the file is read when Parse runs.
  explicit XMLParser(const std::string& prmFileName);
  ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // Reads the document into the tree; true when expat accepted all of it.
  // A file that cannot be opened or read, or memory that runs out, is an
  // error of its own (code XML_ERROR_NO_MEMORY for memory, 0 for the file).
  bool Parse();

  std::string GetFileName() const { return mbrXMLFileName; }
  XMLElement& GetDocument() { return mbrDocument; }
  const XMLElement& GetDocument() const { return mbrDocument; }
  const std::vector<XMLParserError*>& GetErrors() const { return mbrErrorsPV; }

 private:
  struct Handlers;  // expat's callbacks, which reach the members below

  bool ParseMemory(void* prmParser);
  bool ParseFile(void* prmParser);
  void AddError(void* prmParser);

  std::string mbrXMLFileName;
  const char* mbrXMLBuffer = nullptr;
  std::size_t mbrXMLBufferSize = 0;
  std::vector<XMLParserError*> mbrErrorsPV;
  XMLElement mbrDocument{nullptr, std::string()};
  std::vector<XMLElement*> mbrCurrentElStack;  // open elements while Parse runs; not owned
};

#endif  // XMLPARSER_XMLPARSER_H
