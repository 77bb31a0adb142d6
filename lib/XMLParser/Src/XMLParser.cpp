// XMLParser: the document reader on expat.
#include "XMLParser.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// expat's memory comes from the core allocation functions.
const XML_Memory_Handling_Suite kMemory = {MVCoreMalloc, MVCoreRealloc, MVCoreFree};

// Blocks of a file go to expat this large.
constexpr std::size_t kFileBlock = 512;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A tab reads as a blank, up to the first NUL.
void TabsToBlanks(char* prmText, std::size_t prmSize) {
  for (std::size_t i = 0; i < prmSize && prmText[i] != '\0'; ++i)
    if (prmText[i] == '\t') prmText[i] = ' ';
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

struct XMLParser::Handlers {
  static void StartElement(void* prmUserData, const XML_Char* prmName, const XML_Char** prmAttributes) {
    auto* self = static_cast<XMLParser*>(prmUserData);
    XMLElement* parent = self->mbrCurrentElStack.empty() ? &self->mbrDocument : self->mbrCurrentElStack.back();
    auto* element = new XMLElement(parent, prmName);
    parent->AddSubElement(element);
    for (const XML_Char** a = prmAttributes; a[0] && a[1]; a += 2) element->AddAttribute(new XMLAttribute(a[0], a[1]));
    self->mbrCurrentElStack.push_back(element);
  }

  static void EndElement(void* prmUserData, const XML_Char*) {
    auto* self = static_cast<XMLParser*>(prmUserData);
    if (!self->mbrCurrentElStack.empty()) self->mbrCurrentElStack.pop_back();
  }

  // Each piece of character data is stripped of surrounding white space and
  // appended whole; a piece of blanks only adds nothing.
  static void CharacterData(void* prmUserData, const XML_Char* prmText, int prmLength) {
    auto* self = static_cast<XMLParser*>(prmUserData);
    if (self->mbrCurrentElStack.empty() || prmLength <= 0) return;
    const char* begin = prmText;
    const char* end = prmText + prmLength;
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    if (begin == end) return;
    self->mbrCurrentElStack.back()->AppendText(std::string(begin, end));
  }
};

XMLParser::XMLParser(const char* prmBuffer, std::size_t prmSize) : mbrXMLBuffer(prmBuffer), mbrXMLBufferSize(prmSize) {}

XMLParser::XMLParser(const std::string& prmFileName) : mbrXMLFileName(prmFileName) {}

XMLParser::~XMLParser() {
  for (XMLParserError* e : mbrErrorsPV) delete e;
  // The tree goes with mbrDocument.
}

bool XMLParser::Parse() {
  // No encoding given: the document's declaration or byte-order mark decides;
  // the handlers receive UTF-8. No namespace processing.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate_MM(nullptr, &kMemory, nullptr));
  if (!parser) {
    mbrErrorsPV.push_back(new XMLParserError(XML_ErrorString(XML_ERROR_NO_MEMORY), XML_ERROR_NO_MEMORY, 0, 0, 0));
    return false;
  }
  XML_SetUserData(parser.get(), this);
  XML_SetElementHandler(parser.get(), &Handlers::StartElement, &Handlers::EndElement);
  XML_SetCharacterDataHandler(parser.get(), &Handlers::CharacterData);
  const bool ok = mbrXMLBuffer ? ParseMemory(parser.get()) : ParseFile(parser.get());
  mbrCurrentElStack.clear();
  return ok;
}

void XMLParser::AddError(void* prmParser) {
  auto* parser = static_cast<XML_Parser>(prmParser);
  const XML_Error code = XML_GetErrorCode(parser);
  const XML_LChar* text = XML_ErrorString(code);
  mbrErrorsPV.push_back(new XMLParserError(text ? text : "", code, static_cast<int>(XML_GetCurrentLineNumber(parser)),
                                           static_cast<int>(XML_GetCurrentColumnNumber(parser)),
                                           static_cast<int>(XML_GetCurrentByteIndex(parser))));
}

bool XMLParser::ParseMemory(void* prmParser) {
  auto* parser = static_cast<XML_Parser>(prmParser);
  // Only the text up to and including its last '>' counts; a text without
  // one is handed over empty, which expat refuses as a document without
  // an element.
  std::size_t length = mbrXMLBufferSize;
  while (length > 0 && mbrXMLBuffer[length - 1] != '>') --length;
  std::string copy(mbrXMLBuffer, length);
  TabsToBlanks(copy.data(), copy.size());
  // A NUL inside ends the input.
  const std::size_t parsed = std::strlen(copy.c_str());
  if (XML_Parse(parser, copy.c_str(), static_cast<int>(std::min<std::size_t>(parsed, INT32_MAX)), 1) ==
      XML_STATUS_ERROR) {
    AddError(parser);
    return false;
  }
  return true;
}

bool XMLParser::ParseFile(void* prmParser) {
  auto* parser = static_cast<XML_Parser>(prmParser);
  std::FILE* file = std::fopen(mbrXMLFileName.c_str(), "rb");
  if (!file) {
    mbrErrorsPV.push_back(new XMLParserError("cannot open \"" + mbrXMLFileName + "\": " + std::strerror(errno), 0, 0, 0, 0));
    return false;
  }
  // The whole file is handed over at once: expat cuts character data at
  // the end of each buffer it is given, and each piece is stripped on its
  // own, so a blank on a block's edge would be lost. Read in one go, a file
  // gives the pieces the same text in memory gives.
  std::string text;
  char block[kFileBlock];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, file);
    if (n == 0) break;
    text.append(block, n);
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    mbrErrorsPV.push_back(new XMLParserError("cannot read \"" + mbrXMLFileName + "\"", 0, 0, 0, 0));
    return false;
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    mbrErrorsPV.push_back(new XMLParserError("\"" + mbrXMLFileName + "\" is too large to read", 0, 0, 0, 0));
    return false;
  }
  TabsToBlanks(text.data(), text.size());
  bool ok = true;
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    AddError(parser);
    ok = false;
  }
  return ok;
}
