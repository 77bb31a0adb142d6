// XMLElement: the nodes of the tree and their lookups.
#include "XMLParser.h"

#include <vector>

// The subtree goes without recursion: a document may nest its elements
// deeper than the stack would allow one frame per level. Each element hands
// its children to the list before it is deleted, so every destructor run
// from here finds none.
XMLElement::~XMLElement() {
  for (XMLAttribute* a : mbrAttV) delete a;
  std::vector<XMLElement*> pending;
  pending.swap(mbrElV);
  while (!pending.empty()) {
    XMLElement* e = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), e->mbrElV.begin(), e->mbrElV.end());
    e->mbrElV.clear();
    delete e;
  }
}

XMLAttribute* XMLElement::FindAttribute(const std::string& prmName, const std::string& prmValue) const {
  for (XMLAttribute* a : mbrAttV) {
    if (a->GetName() != prmName) continue;
    if (prmValue.empty() || a->GetValue() == prmValue) return a;
    return nullptr;
  }
  return nullptr;
}

std::string XMLElement::GetAttributeValue(const std::string& prmName, const std::string& prmDefault) const {
  const XMLAttribute* a = FindAttribute(prmName);
  return a ? a->GetValue() : prmDefault;
}

XMLElement* XMLElement::FindSubElement(const std::string& prmTag) const {
  for (XMLElement* e : mbrElV)
    if (e->GetTag() == prmTag) return e;
  return nullptr;
}

std::vector<XMLElement*> XMLElement::FindAllSubElements(const std::string& prmTag) const {
  std::vector<XMLElement*> found;
  for (XMLElement* e : mbrElV)
    if (e->GetTag() == prmTag) found.push_back(e);
  return found;
}
