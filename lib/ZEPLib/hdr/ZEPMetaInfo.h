// ZEPMetaNode and its kinds: the description of one class as a tree of keys,
// foreign keys and attributes that opens branch by branch and whose nodes
// can be selected ("tagged").
//
// Two shapes of class node:
//   ZEPMetaClassSource  what can be read from a class: an attribute group of
//                       its readable attributes (foreign ones included), and
//                       a foreign-key group whose nodes lead to the
//                       referenced classes;
//   ZEPMetaClassTarget  how an object of a class can be identified: a key
//                       group (alternatives) whose key nodes list the key's
//                       attributes, with a foreign-key node (the referenced
//                       class's keys) in place of the fields of a foreign
//                       key; with a head, also a foreign-key group and an
//                       attribute group of the writable, non-foreign
//                       attributes.
// A foreign-key node (ZEPMetaFKeyT) is at the same time the class node of
// the referenced class. Class nodes build their children the first time
// they are opened with a non-zero depth; a built subtree is never rebuilt.
//
// Ownership. Nodes are counted (MVSmartPtr<ZEPMetaNode>). A parent holds its
// children and every child holds its parent, so a tree is a web of cycles:
// it is freed only by Clear() of its root, which the ZEPMetaTree holder does
// when it goes. The described class, keys and attributes are not owned and
// must outlive the tree. A tree belongs to one thread.
//
// Selection. A plain parent is tagged exactly when all its children are; an
// alternative parent (a key group) when one of its children is, and once one
// child is complete, completing another is refused (that child's subtree
// ends untagged).
#ifndef ZEPLIB_ZEPMETAINFO_H
#define ZEPLIB_ZEPMETAINFO_H

#include <iosfwd>
#include <string>

#include "MVSmartPtr.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPAttribute;
class ZEPClass;
class ZEPForeignKey;
class ZEPKey;
class ZEPMetaNode;

typedef mvvector<MVSmartPtr<ZEPMetaNode>> ZEPMetaNodeList;

// ---------------------------------------------------------------------------
// The base of every node.
class ZEPMetaNode {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  // The depth to which the users build their trees.
  static constexpr unsigned DefaultRecursLevel = 5;

  virtual ~ZEPMetaNode();

  bool IsParent() const { return vIsParent(); }
  bool IsOpen() const { return vIsOpen(); }
  bool IsAlternative() const { return vIsAlternative(); }
  bool IsTagged() const { return tag; }

  ZEPMetaNode* GetP() { return this; }
  const ZEPMetaNode* GetP() const { return this; }
  // The parent, null for a root.
  ZEPMetaNode* GetParentP() const { return parentP.GetPtr(); }
  // The topmost ancestor; the node itself for a root.
  ZEPMetaNode* GetRootP() const;
  // The number of ancestors: 0 for a root.
  unsigned GetLevel() const;
  // The number of nodes in the subtree, this one included.
  unsigned GetCount() const { return count; }
  // Adds (subtracts) n to the count of this node and of every ancestor.
  void IncCount(unsigned n);
  void DecCount(unsigned n);

  // prmParent->AddNode(this).
  void SetParent(ZEPMetaNode& prmParent);

  // Opens or closes the node and passes the request down prmRecurs levels;
  // a class node builds its children on the first opening.
  void SetOpenMode(bool prmMode, unsigned prmRecurs) { vSetOpenMode(prmMode, prmRecurs); }
  void Open(unsigned n) { vSetOpenMode(true, n); }
  void Close(unsigned n) { vSetOpenMode(false, n); }
  void Toggle(unsigned n) { vSetOpenMode(!vIsOpen(), n); }

  // Selects (prmVal true) or deselects the node and its subtree and
  // re-evaluates the ancestors under the selection rules. Selecting a node
  // that is already selected does nothing.
  void Tag(bool prmVal) { Tag(prmVal, true); }

  // The children, null for a leaf.
  ZEPMetaNodeList* GetElementVP() { return vGetElementVP(); }
  const ZEPMetaNodeList* GetElementVP() const { return const_cast<ZEPMetaNode*>(this)->vGetElementVP(); }

  // Attaches prmNode as the last child, detaching it from its parent first
  // (a child of this very node moves to the end, counts unchanged). Only a
  // parent takes children: a leaf leaves prmNode alone. Returns prmNode.
  ZEPMetaNode& AddNode(ZEPMetaNode* prmNode);
  // Detaches a child, which is freed when nothing else holds it; false when
  // prmNode is not a child of this node.
  bool EraseNode(ZEPMetaNode* prmNode);
  // The parent's EraseNode(this); false for a root.
  bool Erase();
  // Detaches and releases the whole subtree, then detaches the node from
  // its parent. The caller must hold its own reference to the node.
  void Clear();

  // Appends, in pre-order, the nodes of the visible subtree (those below
  // open parents): with prmTaggedOnly only through tagged nodes, with
  // prmLeafOnly only leaves, and this node itself only when it has a parent
  // or prmRootNode.
  void GetVector(ZEPMetaNodeList& prmList, bool prmLeafOnly, bool prmTaggedOnly, bool prmRootNode) const;

  // One line without its end: (level - 1) * prmIndent spaces below level 1,
  // with prmPrintSign "-" (open parent), "+" (closed parent) or " " (leaf)
  // and a space, then the node's own text.
  void Dump(std::ostream& prmStream, unsigned prmIndent, bool prmPrintSign) const;

 protected:
  // Count 1, untagged, no parent.
  ZEPMetaNode();
  // Member-wise (the parent as a counted reference); the copy counts 0.
  ZEPMetaNode(const ZEPMetaNode& prmOther);
  ZEPMetaNode& operator=(const ZEPMetaNode& prmOther);

  // The node's own text.
  virtual void vDump(std::ostream& prmStream) const = 0;
  virtual bool vIsOpen() const;          // true
  virtual bool vIsParent() const;        // false
  virtual bool vIsAlternative() const;   // false
  // Passes (prmMode, prmRecurs - 1) to every child when prmRecurs is not 0.
  virtual void vSetOpenMode(bool prmMode, unsigned prmRecurs);
  virtual ZEPMetaNodeList* vGetElementVP();  // null

 private:
  void Tag(bool prmVal, bool prmEvalParent);

  MVSmartPtr<ZEPMetaNode> parentP;
  unsigned count;
  bool tag;
};

// ---------------------------------------------------------------------------
// A node with children.
class ZEPMetaParent : public ZEPMetaNode {
 public:
  explicit ZEPMetaParent(const std::string& Name = std::string(), bool prmOpen = false, bool Alternative = false);
  ~ZEPMetaParent() override;

  const std::string& GetName() const { return name; }

 protected:
  void vDump(std::ostream& prmStream) const override;   // the name
  bool vIsOpen() const override { return open; }
  bool vIsParent() const override { return true; }
  bool vIsAlternative() const override { return alternative; }
  // Sets the open flag, then passes the request down.
  void vSetOpenMode(bool prmMode, unsigned prmRecurs) override;
  ZEPMetaNodeList* vGetElementVP() override { return &elementV; }

  std::string name;
  ZEPMetaNodeList elementV;
  bool open;
  bool alternative;
};

// The groups, told apart by their type: 0 attributes, 1 the keys of a class
// node with head, 2 foreign keys, 3 the keys of a class node without head.
template <int N>
class ZEPMetaParentT : public ZEPMetaParent {
 public:
  explicit ZEPMetaParentT(const std::string& Name = std::string(), bool prmOpen = false, bool Alternative = false)
      : ZEPMetaParent(Name, prmOpen, Alternative) {}
};

// ---------------------------------------------------------------------------
// A class node: named after its class, closed, not an alternative.
class ZEPMetaClass : public ZEPMetaParent {
 public:
  explicit ZEPMetaClass(const ZEPClass& prmClass);
  const ZEPClass& GetClass() const { return *classP; }

 protected:
  const ZEPClass* classP;
};

// The source-side class node, built to Recurs levels at construction.
class ZEPMetaClassSource : public ZEPMetaClass {
 public:
  ZEPMetaClassSource(const ZEPClass& prmClass, unsigned Recurs);

 protected:
  void vSetOpenMode(bool prmMode, unsigned prmRecurs) override;

 private:
  void Build(unsigned prmRecurs);
};

// The target-side class node, built to Recurs levels at construction; a
// node without head shows only the class's keys.
class ZEPMetaClassTarget : public ZEPMetaClass {
 public:
  ZEPMetaClassTarget(const ZEPClass& prmClass, unsigned Recurs);

  bool HasHead() const { return head; }
  void SetHead(bool prmHead) { head = prmHead; }

 protected:
  void vSetOpenMode(bool prmMode, unsigned prmRecurs) override;

  bool head;

 private:
  void Build(unsigned prmRecurs);
};

// A key of the class, with the key's attributes (or foreign-key nodes) as
// children; written "PK<order + 1> <name>".
class ZEPMetaKey : public ZEPMetaParent {
 public:
  explicit ZEPMetaKey(const ZEPKey& prmKey);
  const ZEPKey& GetKey() const { return *keyP; }

 protected:
  void vDump(std::ostream& prmStream) const override;

 private:
  const ZEPKey* keyP;
};

// The foreign-key part of a foreign-key node.
class ZEPMetaFKey {
 public:
  explicit ZEPMetaFKey(const ZEPForeignKey& prmForeignKey) : fkeyP(&prmForeignKey) {}
  const ZEPForeignKey& GetForeignKey() const { return *fkeyP; }
  // "<name> (<referenced class>)".
  void Dump(std::ostream& prmStream) const;

 protected:
  const ZEPForeignKey* fkeyP;
};

// A foreign-key node: the class node (of kind ClassNode) of the referenced
// class, built to Recurs levels.
template <class ClassNode>
class ZEPMetaFKeyT : public ZEPMetaFKey, public ClassNode {
 public:
  ZEPMetaFKeyT(const ZEPForeignKey& prmForeignKey, unsigned Recurs);

 protected:
  void vDump(std::ostream& prmStream) const override { ZEPMetaFKey::Dump(prmStream); }
};

extern template class ZEPMetaFKeyT<ZEPMetaClassSource>;
extern template class ZEPMetaFKeyT<ZEPMetaClassTarget>;

// ---------------------------------------------------------------------------
// The leaf of an attribute.
class ZEPMetaAttribute : public ZEPMetaNode {
 public:
  explicit ZEPMetaAttribute(const ZEPAttribute* prmAttribute) : attrP(prmAttribute) {}
  const ZEPAttribute* GetAttribute() const { return attrP; }
  // The names of the keys and foreign keys above the leaf, outermost first,
  // each followed by ".", then the attribute's name: K1.F.K2.A. The same
  // text as ZEPAttributeExt::GetName(KeyName, '.') of that path.
  std::string GetFullName() const;

 protected:
  void vDump(std::ostream& prmStream) const override;  // the name

 private:
  const ZEPAttribute* attrP;
};

// ---------------------------------------------------------------------------
// Holds the root of a tree and frees the whole tree when it goes.
class ZEPMetaTree {
 public:
  explicit ZEPMetaTree(ZEPMetaNode* prmNode = nullptr) : nodeP(prmNode) {}
  ZEPMetaTree(const ZEPMetaTree&) = delete;
  ZEPMetaTree& operator=(const ZEPMetaTree&) = delete;
  // Clears the root, then releases it.
  ~ZEPMetaTree();

  // Holds another root; the previous tree is cleared.
  ZEPMetaTree& operator=(ZEPMetaNode* prmNode);

  ZEPMetaNode& Get() const { return *nodeP; }
  ZEPMetaNode* GetP() const { return nodeP.GetPtr(); }

 private:
  MVSmartPtr<ZEPMetaNode> nodeP;
};

#endif  // ZEPLIB_ZEPMETAINFO_H
