// Tests of the metadata selection tree: the shape of target and source
// trees, the selection rules, listing, dumping and the freeing of a tree.
#include "ZEPMetaInfo.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPMessage.h"
#include "ZEPMessageNumbers.h"

namespace {

class MetaAdapter : public ZEPAdapter {
 public:
  MetaAdapter() : ZEPAdapter("MetaTest") {}
};

class MetaConnection : public ZEPConnection {
 public:
  explicit MetaConnection(ZEPAdapter& prmAdapter) : ZEPConnection(prmAdapter, "MetaConn") {}
};

class MetaAttribute : public ZEPAttribute {
 public:
  MetaAttribute(ZEPClass& prmClass, const std::string& prmName, bool prmReadable, bool prmWritable)
      : ZEPAttribute(prmClass, prmName, ZEP::Integer), readable(prmReadable), writable(prmWritable) {}
  ZEPClass* vGetVectorClassP() const override { return nullptr; }
  const ZEPValueList& vGetValueList() const override { return EmptyValueList(); }
  bool vIsReadable() const override { return readable; }
  bool vIsWritable() const override { return writable; }

  bool readable;
  bool writable;
};

class MetaClass : public ZEPClass {
 public:
  MetaClass(ZEPConnection& prmConnection, const std::string& prmName) : ZEPClass(prmConnection, prmName) {}

  void Add(const std::string& prmName, bool prmReadable = true, bool prmWritable = true) {
    attributes.emplace_back(*this, prmName, prmReadable, prmWritable);
    ASSERT_TRUE(AddAttribute(attributes.back()).IsOk());
  }
  void Key(const std::string& prmName, std::vector<const char*> prmNames) {
    ASSERT_TRUE(AddKey(prmName, prmNames.data(), static_cast<unsigned>(prmNames.size()), false).IsOk());
  }
  void ForeignKey(const std::string& prmName, const ZEPClass& prmForeign, std::vector<const char*> prmNames) {
    ASSERT_TRUE(AddForeignKey(prmName, prmForeign, 0, prmNames.data()).IsOk());
  }

 protected:
  bool vIsValid() const override { return true; }
  ZEPObject vNewObject() override { return ZEPObject(); }

 private:
  std::deque<MetaAttribute> attributes;
};

std::string Label(int prmNumber) { return ZEPAdapter::GetMessageFile().FetchMessage(prmNumber); }

std::string Line(const ZEPMetaNode& prmNode, unsigned prmIndent = 2, bool prmSign = true) {
  std::ostringstream out;
  prmNode.Dump(out, prmIndent, prmSign);
  return out.str();
}

ZEPMetaNodeList List(const ZEPMetaNode& prmNode, bool prmLeafOnly, bool prmTaggedOnly, bool prmRoot) {
  ZEPMetaNodeList list;
  prmNode.GetVector(list, prmLeafOnly, prmTaggedOnly, prmRoot);
  return list;
}

// The i-th child.
ZEPMetaNode& Child(const ZEPMetaNode& prmNode, unsigned i) { return *(*prmNode.GetElementVP())[i]; }

// What kind of node the tree made, by its type.
std::string Kind(const ZEPMetaNode& prmNode) {
  if (dynamic_cast<const ZEPMetaFKeyT<ZEPMetaClassTarget>*>(&prmNode)) return "fkey-target";
  if (dynamic_cast<const ZEPMetaFKeyT<ZEPMetaClassSource>*>(&prmNode)) return "fkey-source";
  if (dynamic_cast<const ZEPMetaClassTarget*>(&prmNode)) return "class-target";
  if (dynamic_cast<const ZEPMetaClassSource*>(&prmNode)) return "class-source";
  if (dynamic_cast<const ZEPMetaKey*>(&prmNode)) return "key";
  if (dynamic_cast<const ZEPMetaAttribute*>(&prmNode)) return "attribute";
  if (dynamic_cast<const ZEPMetaParentT<0>*>(&prmNode)) return "group0";
  if (dynamic_cast<const ZEPMetaParentT<1>*>(&prmNode)) return "group1";
  if (dynamic_cast<const ZEPMetaParentT<2>*>(&prmNode)) return "group2";
  if (dynamic_cast<const ZEPMetaParentT<3>*>(&prmNode)) return "group3";
  return "?";
}

// A node's count is 1 plus its children's, everywhere below it.
void ExpectCounts(const ZEPMetaNode& prmNode) {
  unsigned sum = 1;
  if (const ZEPMetaNodeList* childrenP = prmNode.GetElementVP()) {
    for (const MVSmartPtr<ZEPMetaNode>& child : *childrenP) {
      EXPECT_EQ(child->GetParentP(), &prmNode);
      ExpectCounts(*child);
      sum += child->GetCount();
    }
  }
  EXPECT_EQ(prmNode.GetCount(), sum) << Line(prmNode, 0, false);
}

// ORDERS(ID, LINE, CO, NO, NOTE read-only, TOTAL): key PK(ID, LINE), key
// CK(CO, NO) made of the two-field foreign key CUST(CO, NO) to
// CUSTOMER(CO, NO, NAME) with keys PK(CO, NO) and UK(NAME).
class ZEPMetaInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    customer = new MetaClass(*connection, "CUSTOMER");
    customer->Add("CO");
    customer->Add("NO");
    customer->Add("NAME");
    customer->Key("PK", {"CO", "NO"});
    customer->Key("UK", {"NAME"});

    orders = new MetaClass(*connection, "ORDERS");
    for (const char* name : {"ID", "LINE", "CO", "NO"}) orders->Add(name);
    orders->Add("NOTE", true, false);
    orders->Add("TOTAL");
    orders->Key("PK", {"ID", "LINE"});
    orders->ForeignKey("CUST", *customer, {"CO", "NO"});
    orders->Key("CK", {"CO", "NO"});
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  // The first leaf below prmRoot, in tree order, of that full name.
  static ZEPMetaNode* Find(const ZEPMetaNode& prmRoot, const std::string& prmPath) {
    for (const MVSmartPtr<ZEPMetaNode>& node : List(prmRoot, false, false, true)) {
      if (const auto* leafP = dynamic_cast<const ZEPMetaAttribute*>(node.GetPtr())) {
        if (leafP->GetFullName() == prmPath) return node;
      }
    }
    return nullptr;
  }
  static void TagLeaf(const ZEPMetaNode& prmRoot, const std::string& prmPath, bool prmVal = true) {
    ZEPMetaNode* leafP = Find(prmRoot, prmPath);
    ASSERT_NE(leafP, nullptr) << prmPath;
    leafP->Tag(prmVal);
  }

  MVSmartPtr<ZEPAdapter> adapter{new MetaAdapter()};
  MVSmartPtr<ZEPConnection> connection{new MetaConnection(*adapter)};
  MVSmartPtr<MetaClass> customer;
  MVSmartPtr<MetaClass> orders;
};

TEST_F(ZEPMetaInfoTest, TargetTreeKindsLevelsAndLines) {
  ZEPMetaTree tree(new ZEPMetaClassTarget(*orders, ZEPMetaNode::DefaultRecursLevel));
  const ZEPMetaNode& root = tree.Get();
  const std::string keys = Label(ZEPMsg::LabelKeys);
  const std::string fkeys = Label(ZEPMsg::LabelForeignKeys);
  const std::string attrs = Label(ZEPMsg::LabelAttributes);

  struct Row {
    std::string kind;
    unsigned level;
    std::string line;
  };
  // The foreign key in CK and the one of the foreign-key group both show
  // CUSTOMER's two keys as alternatives; NOTE (read-only) and the foreign
  // CO and NO are not among the attributes.
  const std::vector<Row> expected = {
      {"group1", 1, "- " + keys},
      {"key", 2, "  - PK1 PK"},
      {"attribute", 3, "      ID"},
      {"attribute", 3, "      LINE"},
      {"key", 2, "  - PK2 CK"},
      {"fkey-target", 3, "    - CUST (CUSTOMER)"},
      {"group3", 4, "      - " + keys},
      {"key", 5, "        - PK1 PK"},
      {"attribute", 6, "            CO"},
      {"attribute", 6, "            NO"},
      {"key", 5, "        - PK2 UK"},
      {"attribute", 6, "            NAME"},
      {"group2", 1, "- " + fkeys},
      {"fkey-target", 2, "  - CUST (CUSTOMER)"},
      {"group3", 3, "    - " + keys},
      {"key", 4, "      - PK1 PK"},
      {"attribute", 5, "          CO"},
      {"attribute", 5, "          NO"},
      {"key", 4, "      - PK2 UK"},
      {"attribute", 5, "          NAME"},
      {"group0", 1, "- " + attrs},
      {"attribute", 2, "    ID"},
      {"attribute", 2, "    LINE"},
      {"attribute", 2, "    TOTAL"},
  };
  EXPECT_EQ(Kind(root), "class-target");
  EXPECT_EQ(Line(root), "- ORDERS");
  const ZEPMetaNodeList nodes = List(root, false, false, false);
  ASSERT_EQ(nodes.size(), expected.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Kind(*nodes[i]), expected[i].kind);
    EXPECT_EQ(nodes[i]->GetLevel(), expected[i].level);
    EXPECT_EQ(Line(*nodes[i]), expected[i].line);
    EXPECT_EQ(nodes[i]->GetRootP(), &root);
  }
  EXPECT_EQ(root.GetCount(), expected.size() + 1);
  ExpectCounts(root);

  // Key groups are alternatives, the others not.
  EXPECT_TRUE(nodes[0]->IsAlternative());
  EXPECT_TRUE(nodes[6]->IsAlternative());
  EXPECT_FALSE(nodes[12]->IsAlternative());
  EXPECT_FALSE(nodes[20]->IsAlternative());
  EXPECT_FALSE(nodes[2]->IsParent());

  // Full names follow the path of keys and foreign keys.
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(*nodes[2]).GetFullName(), "PK.ID");
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(*nodes[8]).GetFullName(), "CK.CUST.PK.CO");
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(*nodes[11]).GetFullName(), "CK.CUST.UK.NAME");
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(*nodes[16]).GetFullName(), "CUST.PK.CO");
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(*nodes[21]).GetFullName(), "ID");

  // A closed parent shows "+", no indent at levels 0 and 1, and hides its
  // children from the listing.
  nodes[1]->Close(1);
  EXPECT_EQ(Line(*nodes[1]), "  + PK1 PK");
  EXPECT_EQ(Line(*nodes[1], 0, false), "PK1 PK");
  EXPECT_EQ(Line(*nodes[12], 5, false), fkeys);
  EXPECT_EQ(List(root, false, false, false).size(), expected.size() - 2);
  nodes[1]->Toggle(1);
  EXPECT_TRUE(nodes[1]->IsOpen());
}

TEST_F(ZEPMetaInfoTest, ForeignKeyDepthInKeysAndInGroup) {
  // NODE(ID, UP): key PK(ID), key BYUP(UP) whose field is the foreign key
  // UPFK to NODE itself, so every class node below a key field holds
  // another foreign-key node until the depth runs out.
  MVSmartPtr<MetaClass> node(new MetaClass(*connection, "NODE"));
  node->Add("ID");
  node->Add("UP");
  node->Key("PK", {"ID"});
  node->ForeignKey("UPFK", *node, {"UP"});
  node->Key("BYUP", {"UP"});

  // The number of foreign-key nodes nested in one another below prmNode.
  struct Depth {
    static unsigned Of(const ZEPMetaNode& prmNode) {
      unsigned best = 0;
      if (const ZEPMetaNodeList* childrenP = prmNode.GetElementVP())
        for (const MVSmartPtr<ZEPMetaNode>& child : *childrenP) best = std::max(best, Of(*child));
      return best + (dynamic_cast<const ZEPMetaFKey*>(&prmNode) ? 1 : 0);
    }
  };
  for (unsigned recurs : {1u, 2u, 3u}) {
    SCOPED_TRACE(recurs);
    ZEPMetaTree tree(new ZEPMetaClassTarget(*node, recurs));
    const ZEPMetaNode& root = tree.Get();
    ZEPMetaNode& byUp = Child(Child(root, 0), 1);
    ZEPMetaNode& fkGroup = Child(root, 1);
    ASSERT_EQ(Kind(fkGroup), "group2");
    // In a key: recurs foreign-key nodes, the last one empty; in the group:
    // one more, since its node is built to the root's own depth.
    EXPECT_EQ(Depth::Of(byUp), recurs);
    EXPECT_EQ(Depth::Of(fkGroup), recurs + 1);
    ExpectCounts(root);
  }
}

TEST_F(ZEPMetaInfoTest, TaggingFollowsTheGroupRules) {
  ZEPMetaTree tree(new ZEPMetaClassTarget(*orders, ZEPMetaNode::DefaultRecursLevel));
  const ZEPMetaNode& root = tree.Get();
  ZEPMetaNode& keyGroup = Child(root, 0);
  ZEPMetaNode& pk = Child(keyGroup, 0);
  ZEPMetaNode& ck = Child(keyGroup, 1);

  TagLeaf(root, "PK.ID");
  EXPECT_FALSE(pk.IsTagged());
  EXPECT_FALSE(keyGroup.IsTagged());
  TagLeaf(root, "PK.LINE");
  EXPECT_TRUE(pk.IsTagged());
  EXPECT_TRUE(keyGroup.IsTagged());
  EXPECT_FALSE(root.IsTagged());

  // Completing a second key is refused: CK and its whole subtree end
  // untagged, the first key stays.
  TagLeaf(root, "CK.CUST.PK.CO");
  EXPECT_TRUE(Find(root, "CK.CUST.PK.CO")->IsTagged());
  TagLeaf(root, "CK.CUST.PK.NO");
  EXPECT_FALSE(ck.IsTagged());
  EXPECT_TRUE(List(ck, false, true, true).empty());
  EXPECT_TRUE(pk.IsTagged());
  EXPECT_TRUE(keyGroup.IsTagged());

  // Once the first key is incomplete, the second one can be completed.
  TagLeaf(root, "PK.LINE", false);
  EXPECT_FALSE(pk.IsTagged());
  EXPECT_FALSE(keyGroup.IsTagged());
  TagLeaf(root, "CK.CUST.UK.NAME");  // one of the referenced keys is enough
  EXPECT_TRUE(ck.IsTagged());
  EXPECT_TRUE(keyGroup.IsTagged());
  const ZEPMetaNodeList ckLeaves = List(ck, true, true, false);
  ASSERT_EQ(ckLeaves.size(), 1u);
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(*ckLeaves[0]).GetFullName(), "CK.CUST.UK.NAME");

  // Tagging a tagged node changes nothing below it.
  TagLeaf(root, "CK.CUST.PK.CO");
  ck.Tag(true);
  EXPECT_TRUE(Find(root, "CK.CUST.PK.CO")->IsTagged());
  EXPECT_FALSE(Find(root, "CK.CUST.PK.NO")->IsTagged());

  // The root needs every group complete.
  TagLeaf(root, "CUST.UK.NAME");
  EXPECT_TRUE(Child(root, 1).IsTagged());
  EXPECT_FALSE(root.IsTagged());
  TagLeaf(root, "ID");
  TagLeaf(root, "LINE");
  EXPECT_FALSE(root.IsTagged());
  TagLeaf(root, "TOTAL");
  EXPECT_TRUE(root.IsTagged());

  // Untagging a parent untags its subtree and the ancestors.
  Child(root, 2).Tag(false);
  EXPECT_FALSE(root.IsTagged());
  EXPECT_FALSE(Find(root, "TOTAL")->IsTagged());
  EXPECT_TRUE(keyGroup.IsTagged());
}

TEST_F(ZEPMetaInfoTest, GetVectorFlags) {
  ZEPMetaTree tree(new ZEPMetaClassTarget(*orders, ZEPMetaNode::DefaultRecursLevel));
  const ZEPMetaNode& root = tree.Get();
  TagLeaf(root, "PK.ID");
  TagLeaf(root, "PK.LINE");
  const ZEPMetaNode& pk = Child(Child(root, 0), 0);
  const unsigned all = root.GetCount();
  const unsigned leaves = 11;

  const struct Case {
    const ZEPMetaNode* nodeP;
    bool leafOnly, taggedOnly, rootNode;
    std::size_t size;
    const ZEPMetaNode* firstP;
  } cases[] = {
      {&root, false, false, false, all - 1, &Child(root, 0)},
      {&root, false, false, true, all, &root},
      {&root, true, false, false, leaves, nullptr},
      {&root, true, false, true, leaves, nullptr},
      {&root, false, true, true, 0, nullptr},  // the root is not tagged
      {&pk, false, true, false, 3, &pk},       // pk has a parent
      {&pk, true, true, false, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Line(*c.nodeP) + " " + std::to_string(c.leafOnly) + std::to_string(c.taggedOnly) +
                 std::to_string(c.rootNode));
    const ZEPMetaNodeList list = List(*c.nodeP, c.leafOnly, c.taggedOnly, c.rootNode);
    EXPECT_EQ(list.size(), c.size);
    if (c.firstP != nullptr && !list.empty()) {
      EXPECT_EQ(list[0].GetPtr(), c.firstP);
    }
    if (c.leafOnly) {
      for (const MVSmartPtr<ZEPMetaNode>& node : list) EXPECT_FALSE(node->IsParent());
    }
  }
}

TEST_F(ZEPMetaInfoTest, SourceTreeListsReadableAndForeignAttributes) {
  ZEPMetaTree tree(new ZEPMetaClassSource(*orders, 2));
  const ZEPMetaNode& root = tree.Get();
  ASSERT_EQ(root.GetElementVP()->size(), 2u);
  const ZEPMetaNode& attrGroup = Child(root, 0);
  const ZEPMetaNode& fkGroup = Child(root, 1);
  EXPECT_EQ(Kind(attrGroup), "group0");
  EXPECT_EQ(Kind(fkGroup), "group2");
  std::vector<std::string> names;
  for (const MVSmartPtr<ZEPMetaNode>& leaf : *attrGroup.GetElementVP()) names.push_back(Line(*leaf, 0, false));
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "LINE", "CO", "NO", "NOTE", "TOTAL"}));

  // The foreign-key node is the referenced class's source node, one level
  // less deep: its attributes, no further foreign keys.
  const ZEPMetaNode& cust = Child(fkGroup, 0);
  EXPECT_EQ(Kind(cust), "fkey-source");
  EXPECT_EQ(Line(cust, 0, false), "CUST (CUSTOMER)");
  ASSERT_EQ(cust.GetElementVP()->size(), 1u);
  EXPECT_EQ(Child(cust, 0).GetElementVP()->size(), 3u);
  EXPECT_EQ(static_cast<const ZEPMetaAttribute&>(Child(Child(cust, 0), 0)).GetFullName(), "CUST.CO");
  ExpectCounts(root);

  // With depth 1 the foreign-key node is closed and empty.
  ZEPMetaTree shallow(new ZEPMetaClassSource(*orders, 1));
  const ZEPMetaNode& shallowCust = Child(Child(shallow.Get(), 1), 0);
  EXPECT_FALSE(shallowCust.IsOpen());
  EXPECT_TRUE(shallowCust.GetElementVP()->empty());
}

TEST_F(ZEPMetaInfoTest, EmptyClassBuildsNothingEvenReopened) {
  MVSmartPtr<MetaClass> bare(new MetaClass(*connection, "BARE"));
  bare->Add("RO", true, false);
  ZEPMetaTree tree(new ZEPMetaClassTarget(*bare, ZEPMetaNode::DefaultRecursLevel));
  EXPECT_EQ(tree.Get().GetCount(), 1u);
  tree.Get().Close(1);
  tree.Get().Open(ZEPMetaNode::DefaultRecursLevel);
  EXPECT_EQ(tree.Get().GetCount(), 1u);
  EXPECT_TRUE(tree.Get().IsOpen());
  // A depth of 0 builds nothing either, and leaves the node closed.
  ZEPMetaTree closed(new ZEPMetaClassTarget(*orders, 0));
  EXPECT_EQ(closed.Get().GetCount(), 1u);
  EXPECT_FALSE(closed.Get().IsOpen());
}

TEST_F(ZEPMetaInfoTest, CountsThroughAddEraseAndMove) {
  MVSmartPtr<ZEPMetaNode> root(new ZEPMetaParent("root", true));
  ZEPMetaNode& a = root->AddNode(new ZEPMetaParent("a", true));
  ZEPMetaNode& b = root->AddNode(new ZEPMetaParent("b", true));
  a.AddNode(new ZEPMetaAttribute(nullptr));
  a.AddNode(new ZEPMetaAttribute(nullptr));
  ZEPMetaNode& leaf = b.AddNode(new ZEPMetaAttribute(nullptr));
  EXPECT_EQ(root->GetCount(), 6u);
  ExpectCounts(*root);

  // Moving a to the end of its own parent changes no count.
  root->AddNode(&a);
  EXPECT_EQ(Child(*root, 1).GetP(), &a);
  EXPECT_EQ(root->GetCount(), 6u);

  // Moving a subtree under another parent.
  b.AddNode(&a);
  EXPECT_EQ(a.GetLevel(), 2u);
  EXPECT_EQ(b.GetCount(), 5u);
  EXPECT_EQ(root->GetCount(), 6u);
  ExpectCounts(*root);

  // A leaf takes no child; erasing a non-child does nothing.
  MVSmartPtr<ZEPMetaNode> stray(new ZEPMetaAttribute(nullptr));
  leaf.AddNode(stray);
  EXPECT_EQ(stray->GetParentP(), nullptr);
  EXPECT_FALSE(root->EraseNode(stray));
  EXPECT_FALSE(root->Erase());

  MVSmartPtr<ZEPMetaNode> held(&a);
  EXPECT_TRUE(a.Erase());
  EXPECT_EQ(a.GetParentP(), nullptr);
  EXPECT_EQ(root->GetCount(), 3u);
  EXPECT_EQ(held->GetCount(), 3u);
  ExpectCounts(*root);
  held->Clear();
  root->Clear();
}

TEST_F(ZEPMetaInfoTest, ClearBreaksEveryCycle) {
  ZEPMetaNodeList nodes;
  {
    ZEPMetaTree tree(new ZEPMetaClassTarget(*orders, ZEPMetaNode::DefaultRecursLevel));
    TagLeaf(tree.Get(), "PK.ID");
    tree.Get().GetVector(nodes, false, false, true);
    ASSERT_EQ(nodes.size(), 25u);
  }
  // Only this list holds each node now: no node holds its parent or its
  // children, so dropping the list frees them all.
  for (const MVSmartPtr<ZEPMetaNode>& node : nodes) {
    EXPECT_EQ(node->NbRef(), 1u);
    EXPECT_EQ(node->GetParentP(), nullptr);
    EXPECT_EQ(node->GetCount(), 1u);
    if (const ZEPMetaNodeList* childrenP = node->GetElementVP()) {
      EXPECT_TRUE(childrenP->empty());
    }
  }

  // Replacing the root of a holder clears the previous tree.
  ZEPMetaTree tree(new ZEPMetaClassTarget(*orders, 1));
  MVSmartPtr<ZEPMetaNode> first(tree.GetP());
  ASSERT_GT(first->GetCount(), 1u);
  tree = new ZEPMetaClassTarget(*customer, 1);
  EXPECT_EQ(first->GetCount(), 1u);
  EXPECT_EQ(first->NbRef(), 1u);
}

}  // namespace
