// Tests of views: construction from name lists, strict and replacing adds,
// deletes and the maps, hidden columns and the dump.
#include "ZEPView.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPMessageNumbers.h"

// Views are made by their adapter; the tests make them directly.
struct ZEPViewTestHook {
  static ZEPView* Make(ZEPAdapter& prmAdapter, const char** prmList, const char** prmDef) {
    return new ZEPView(prmAdapter, "V", "SRC", prmList, prmDef);
  }
};

namespace {

class TestAdapter : public ZEPAdapter {
 public:
  TestAdapter() : ZEPAdapter("ViewTest") {}
};

class ZEPViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ZEPAdapter::gGetError(true); }

  MVSmartPtr<ZEPView> Make(std::vector<const char*> prmList, const char** prmDef = nullptr) {
    prmList.push_back(nullptr);
    return MVSmartPtr<ZEPView>(ZEPViewTestHook::Make(*adapter, prmList.data(), prmDef));
  }

  static std::string Columns(const ZEPView& prmView) {
    std::string text;
    for (const ZEPView::Attribute& a : prmView.GetAttributes())
      text += (a.IsVisible() ? "" : "~") + a.GetName() + "=" + a.GetTarget() + " ";
    return text;
  }

  MVSmartPtr<ZEPAdapter> adapter{new TestAdapter()};
};

TEST_F(ZEPViewTest, RepeatedNameReplacesTheEarlierColumn) {
  MVSmartPtr<ZEPView> view = Make({"A", "B", "A"});
  EXPECT_EQ(Columns(*view), "B=B A=A ");
  EXPECT_EQ(view->GetAttributeOrder("a"), 1);
  EXPECT_EQ(view->NbRef(), 1u);
  EXPECT_EQ(view->GetAdapter().NbRef(), 2u);

  const char* defs[] = {"T1", "T2"};
  MVSmartPtr<ZEPView> withDefs = Make({"X", "Y"}, defs);
  EXPECT_EQ(Columns(*withDefs), "X=T1 Y=T2 ");
  EXPECT_EQ(Make({})->GetNbAttribute(), 0u);
}

TEST_F(ZEPViewTest, StrictAddRefusesAnExistingName) {
  MVSmartPtr<ZEPView> view = Make({"A", "B"});
  EXPECT_EQ(view->AddAttribute("a", true), -1);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), ZEPMsg::ViewColumnExists);
  EXPECT_EQ(Columns(*view), "A=A B=B ");

  EXPECT_EQ(view->AddAttribute("a", false), 1);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
  EXPECT_EQ(Columns(*view), "B=B a= ");
}

TEST_F(ZEPViewTest, DeleteRenumbersTheColumns) {
  MVSmartPtr<ZEPView> view = Make({"A", "B", "C"});
  view->AddAttribute("H", "TH", false, true);
  EXPECT_TRUE(view->DeleteAttribute("a").IsOk());
  const struct {
    const char* name;
    int order;
  } cases[] = {{"A", -1}, {"B", 0}, {"c", 1}, {"h", 2}};
  for (const auto& c : cases) EXPECT_EQ(view->GetAttributeOrder(c.name), c.order) << c.name;
  const ZEPStatus missing = view->DeleteAttribute("A");
  EXPECT_TRUE(missing.IsError());
  EXPECT_EQ(missing.GetVal(), ZEPMsg::ViewColumnUnknown);
}

TEST_F(ZEPViewTest, HiddenColumnsAreFoundButNotCountedVisible) {
  MVSmartPtr<ZEPView> view = Make({"A"});
  EXPECT_EQ(view->AddAttribute("H", "T", false, true), 1);
  EXPECT_EQ(view->GetAttributeOrder("h"), 1);
  EXPECT_EQ(view->GetNbAttribute(), 2u);
  EXPECT_EQ(view->GetNbVisibleAttribute(), 1u);
  EXPECT_EQ(view->GetNbHiddenAttribute(), 1u);
}

TEST_F(ZEPViewTest, Dump) {
  MVSmartPtr<ZEPView> view = Make({"A", "B"});
  view->AddAttribute("H", "T", false, true);
  std::ostringstream brief;
  view->Dump(brief, false);
  EXPECT_EQ(brief.str(), "view V on source (SRC) has 3 attributes(s) (2 visible)\n");
  std::ostringstream full;
  view->Dump(full, true);
  EXPECT_EQ(full.str(), brief.str() + "  A\n  B\nH H\n");
  std::ostringstream viaPointer;
  ZEPView::gDump(viaPointer, view.GetPtr(), true);
  EXPECT_EQ(viaPointer.str(), full.str());
  std::ostringstream null;
  ZEPView::gDump(null, nullptr, true);  // callers may hold a null pointer
  EXPECT_EQ(null.str(), "Null view\n");
}

}  // namespace
