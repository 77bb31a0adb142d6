// ZEPView: a named selection of columns over a source class of an adapter.
//
// Each column is visible or hidden and names the attribute of the source
// class that it shows (its target). A column's position in the list is its
// order; removing or replacing a column moves the ones after it up. Column
// names are unique without regard to case. Adapters make, find and drop
// views (their view map holds counted pointers); the view takes no lock and
// its count is plain.
#ifndef ZEPLIB_ZEPVIEW_H
#define ZEPLIB_ZEPVIEW_H

#include <iosfwd>
#include <map>
#include <string>

#include "MVSmartPtr.h"
#include "ZEPNoCase.h"
#include "ZEPStatus.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPAdapter;

class ZEPView {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  // One column.
  class Attribute {
   public:
    Attribute(bool prmVisible, const std::string& prmName, const std::string& prmTarget)
        : visible(prmVisible), name(prmName), target(prmTarget) {}
    bool IsVisible() const { return visible; }
    const std::string& GetName() const { return name; }
    const std::string& GetTarget() const { return target; }

   private:
    bool visible;
    std::string name;
    std::string target;
  };

  ZEPView(const ZEPView&) = delete;
  ZEPView& operator=(const ZEPView&) = delete;

  const std::string& GetName() const { return name; }
  const std::string& GetSourceName() const { return source; }
  ZEPAdapter& GetAdapter() const { return *adapterSP; }
  const mvvector<Attribute>& GetAttributes() const { return attributeV; }
  unsigned GetNbAttribute() const { return static_cast<unsigned>(attributeV.size()); }
  unsigned GetNbVisibleAttribute() const { return static_cast<unsigned>(visibleV.size()); }
  unsigned GetNbHiddenAttribute() const { return static_cast<unsigned>(hiddenV.size()); }

  // The position of the column of that name; -1 when none.
  int GetAttributeOrder(const std::string& prmName) const;

  // Appends a column and returns its position. A column of that name is
  // replaced (and so moves to the end) unless prmStrict, which puts Error
  // ZEPMsg::ViewColumnExists (3044) into the error slot and returns -1.
  int AddAttribute(const std::string& prmName, const std::string& prmTarget, bool prmVisible, bool prmStrict);
  // A visible column with an empty target.
  int AddAttribute(const std::string& prmName, bool prmStrict) { return AddAttribute(prmName, "", true, prmStrict); }
  // Error ZEPMsg::ViewColumnUnknown (3070) when there is no column of that name.
  ZEPStatus DeleteAttribute(const std::string& prmName);

  // "view V on source (S) has 3 attributes(s) (2 visible)", then with
  // prmAttribute one line per column: " " (visible) or "H", a space, the
  // name.
  void Dump(std::ostream& prmStream, bool prmAttribute) const;
  // Dump() for callers that hold a pointer that may be null: "Null view"
  // for a null one.
  static void gDump(std::ostream& prmStream, const ZEPView* prmView, bool prmAttribute);

 private:
  friend class ZEPAdapter;
  friend struct ZEPViewTestHook;
  template <class T, class U>
  friend class MV_SmartPtrBase;

  // prmFieldList: column names ended by a null entry (null: no columns).
  // prmFieldDef, when given, holds each column's target at the same
  // position; otherwise a column shows the attribute of its own name.
  ZEPView(ZEPAdapter& prmAdapter, const std::string& prmViewName, const std::string& prmSourceName,
          const char** prmFieldList, const char** prmFieldDef);
  ~ZEPView();

  // Records every column with its position in the map of its visibility.
  void RebuildMaps();

  MVSmartPtr<ZEPAdapter> adapterSP;
  std::string name;
  std::string source;
  mvvector<Attribute> attributeV;
  std::map<std::string, unsigned int, ZEPNoCase> visibleV;
  std::map<std::string, unsigned int, ZEPNoCase> hiddenV;
};

#endif  // ZEPLIB_ZEPVIEW_H
