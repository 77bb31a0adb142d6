// The definition builder: the Sales sample's documents against a golden
// dump, the classification of operations, and definitions that do not fit.
#include "Y4TableBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Y4ModelSupport.h"
#include "ZEPAdapter.h"

namespace {

using y4test::Model;

// Gives the label for each operation kind in the dump; an unlisted value prints "?", so a new kind
// shows up as a difference from the golden file.
const char* TypeName(int prmType) {
  switch (prmType) {
    case Y4Operation::List: return "List";
    case Y4Operation::Show: return "Show";
    case Y4Operation::Service: return "Service";
    case Y4Operation::Unknown: return "Unknown";
    case Y4Operation::DllList: return "DllList";
    case Y4Operation::DllShow: return "DllShow";
    default: return "?";
  }
}

// What a built manager holds: every class deep (attributes, keys' show
// operations, list operations), then every operation with its kind.
std::string DumpManager(Y4Manager& prmManager, const std::vector<Y4Class*>& prmClasses) {
  // Classes come from the caller because the list must be taken before Model::Register, which
  // moves the classes into the connection under their formal names.
  std::ostringstream out;
  for (Y4Class* cls : prmClasses) {
    // The level is cast to int so it prints as a number whatever type vGetLevel returns.
    out << "== " << cls->GetName() << " level " << static_cast<int>(cls->vGetLevel())
        << (cls->vIsWritable() ? " writable" : " read-only") << "\n";
    cls->vDump(out, true);
    // Key names follow the class's deep dump, one line each, in key order.
    for (unsigned k = 0; k < cls->GetNbKey(); ++k) out << "key " << cls->GetKey(k) << "\n";
  }
  // Each operation prints its kind, a DLL mark and its element class, or "no class" when
  // GetDllClassP is null, followed by its own dump.
  for (Y4Operation* operation : prmManager.GetAllOperations()) {
    out << "== operation " << operation->GetName() << ": " << TypeName(operation->GetOpType())
        << (operation->IsDLL() ? " (DLL)" : "") << " of "
        << (operation->GetDllClassP() ? operation->GetDllClassP()->GetName() : std::string("no class")) << "\n";
    operation->Dump(out, true);
  }
  return out.str();
}

// The file is read in binary so line endings are compared byte for byte. A missing file yields an
// empty string, which makes the comparison fail and print the new dump.
std::string ReadFile(const std::string& prmPath) {
  std::ifstream in(prmPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three Sales documents must build without a single builder error, and the dump must equal
// Y4Sales.dump. On a mismatch the new dump is printed, so it can be compared with the golden file
// or replace it.
TEST(Y4TableBuilder, SalesSampleGivesTheGoldenModel) {
  const std::vector<std::string> documents = y4test::SalesDocuments();
  ASSERT_EQ(documents.size(), 3u);
  Model model;
  Y4Manager& manager = model.Build(documents);
  EXPECT_TRUE(model.errors.empty());
  // Taken before Register: after it, GetClass("Customer") finds nothing, as checked below.
  const std::vector<Y4Class*> classes = manager.GetClasses();
  Model::Register(manager);
  const std::string dump = DumpManager(manager, classes);
  const std::string golden = ReadFile(std::string(Y4_TEST_DATA) + "/Y4Sales.dump");
  EXPECT_EQ(dump, golden) << "the model of the Sales sample changed; the dump now reads:\n" << dump;
  // Classes enter the connection under their formal names.
  EXPECT_NE(model.connection->GetClassP("sales.Customer", false), nullptr);
  EXPECT_EQ(manager.GetClass("Customer"), nullptr);
  // The native name "cust" still resolves, and it gives the very pointer the connection holds as
  // sales.Customer.
  EXPECT_EQ(manager.GetClassByNativeName("cust"), model.connection->GetClassP("sales.Customer", false));
}

// A library of one class "R" (fields A, B), the element types, and one query
// "Q" of the given shape.
std::string Library(const std::string& prmExtraDefs, const std::string& prmQuery) {
  // R gets native name RT and fields A (i4, Type AAAA) and B (string of length 5). CallID, SetSize
  // and SetComplete are the list operands and have no Type. prmExtraDefs comes before the query so
  // the classes it defines exist when Q refers to them. The manager M lists Q, which makes Q an
  // operation.
  return "<Defs>"
         "<ElementDef Id='A' Type='AAAA' Datatype='i4'/>"
         "<ElementDef Id='B' Type='BBBB' Datatype='string' Length='5'/>"
         "<ElementDef Id='CallID' Datatype='i4'/><ElementDef Id='SetSize' Datatype='i4'/>"
         "<ElementDef Id='SetComplete' Datatype='string' Length='1'/>"
         "<ElementDef Id='R' Type='RT' Model='Elements'><Group><Element>A</Element><Element>B</Element></Group>"
         "</ElementDef>" +
         prmExtraDefs + prmQuery + "<ManagerDef Type='M'><Query>Q</Query></ManagerDef></Defs>";
}

TEST(Y4TableBuilder, OperationsAreClassifiedByTheShapeOfTheirResult) {
  // Closes the Language attribute itself and leaves the final '>' to the caller: "<QueryDef
  // Type='Q'" + dll + ">" ends in "<Method>m</Method>".
  const std::string dll = " Language='ZoltaDLL'><DLL>d</DLL><Method>m</Method";
  // CallID, SetComplete and SetSize as parameters; the case "without its operands" shows that
  // without them a batch return is a Service.
  const std::string listParams = "<Parameters><Element>CallID</Element><Element>SetComplete</Element>"
                                 "<Element>SetSize</Element></Parameters>";
  // The DLL list batch {CallID, SetComplete, H}, H holding a vector of R.
  const std::string batch = "<ElementDef Id='H' Model='Elements'><Group Occurs='ZeroOrMore'><Element>R</Element>"
                            "</Group></ElementDef>"
                            "<ElementDef Id='Batch' Model='Elements'><Group><Element>CallID</Element>"
                            "<Element>SetComplete</Element><Element>H</Element></Group></ElementDef>";
  // The same batch with A as a fourth member; that extra attribute turns the DllList shape into a
  // Service whose element class is Batch.
  const std::string bigBatch = "<ElementDef Id='H' Model='Elements'><Group Occurs='ZeroOrMore'><Element>R</Element>"
                               "</Group></ElementDef>"
                               "<ElementDef Id='Batch' Model='Elements'><Group><Element>CallID</Element>"
                               "<Element>SetComplete</Element><Element>H</Element><Element>A</Element></Group>"
                               "</ElementDef>";
  // Outer holds W, which holds a single R; a DLL query returning Outer is a DllShow of R.
  const std::string wrapped = "<ElementDef Id='W' Model='Elements'><Group><Element>R</Element></Group></ElementDef>"
                              "<ElementDef Id='Outer' Model='Elements'><Group><Element>W</Element></Group>"
                              "</ElementDef>";
  const struct {
    const char* name;
    std::string extra, query;
    int type;
    const char* element;  // the element class, "" for none
  } cases[] = {
      {"vector result", "", "<QueryDef Type='Q'><Return><Element Occurs='ZeroOrMore'>R</Element></Return></QueryDef>",
       Y4Operation::List, "R"},
      {"vector result of a DLL query", "",
       "<QueryDef Type='Q'" + dll + "><Return><Element Occurs='OneOrMore'>R</Element></Return></QueryDef>",
       Y4Operation::List, "R"},
      {"object result", "", "<QueryDef Type='Q'><Return><Element>R</Element></Return></QueryDef>", Y4Operation::Show,
       "R"},
      {"DLL list shape", batch,
       "<QueryDef Type='Q'" + dll + ">" + listParams + "<Return><Element>Batch</Element></Return></QueryDef>",
       Y4Operation::DllList, "R"},
      {"DLL list shape with a fourth attribute", bigBatch,
       "<QueryDef Type='Q'" + dll + ">" + listParams + "<Return><Element>Batch</Element></Return></QueryDef>",
       Y4Operation::Service, "Batch"},
      {"DLL list shape without its operands", batch,
       "<QueryDef Type='Q'" + dll + "><Return><Element>Batch</Element></Return></QueryDef>", Y4Operation::Service,
       "Batch"},
      {"DLL show shape", wrapped, "<QueryDef Type='Q'" + dll + "><Return><Element>Outer</Element></Return></QueryDef>",
       Y4Operation::DllShow, "R"},
      {"DLL object result", "", "<QueryDef Type='Q'" + dll + "><Return><Element>R</Element></Return></QueryDef>",
       Y4Operation::Service, "R"},
      {"no result", "", "<QueryDef Type='Q'><Parameters><Element>A</Element></Parameters></QueryDef>",
       Y4Operation::Unknown, ""},
      {"a result that is no class", "", "<QueryDef Type='Q'><Return><Element>A</Element></Return></QueryDef>",
       Y4Operation::Unknown, ""},
  };
  // Each case builds its own Model, so no definition from an earlier case can change how a later
  // one is classified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    Y4Manager& manager = model.Build({Library(c.extra, c.query)});
    Y4Operation* operation = manager.GetOperation("Q");
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(operation->GetOpType(), c.type);
    // *c.element is false only for "", which expects no class at all.
    EXPECT_EQ(operation->GetDllClassP(), *c.element ? manager.GetClass(c.element) : nullptr);
  }
}

TEST(Y4TableBuilder, DefinitionsThatDoNotFitAreSkipped) {
  {
    // Two fields, only one of which is reported: "decimal" is an unknown type and stays Undefined,
    // while "Date" matches without regard to case.
    SCOPED_TRACE("unknown data type: the field stays untyped and the builder notes it");
    Model model;
    Y4Manager& manager = model.Build(
        {"<D><ElementDef Id='X' Datatype='decimal'/><ElementDef Id='Lower' Datatype='Date'/>"
         "<ElementDef Id='C' Model='Elements'><Group><Element>X</Element><Element>Lower</Element></Group></ElementDef>"
         "</D>"});
    ASSERT_NE(manager.GetClass("C"), nullptr);
    ASSERT_EQ(manager.GetClass("C")->GetNbAttribute(), 2u);
    EXPECT_EQ(manager.GetClass("C")->GetAttribute(0u)->GetType(), ZEP::Undefined);
    // "Date" is found without regard to case but is no date string.
    EXPECT_EQ(manager.GetClass("C")->GetAttribute(1u)->GetType(), ZEP::String);
    // Exactly one message, so the field typed "Date" raises no error.
    EXPECT_EQ(model.errors, std::vector<std::string>{"Invalid type: \"decimal\"."});
  }
  {
    // With Method nested inside DLL, Q is not made at all; other misfits below still give an
    // operation of kind Unknown.
    SCOPED_TRACE("Method inside DLL: no operation");
    Model model;
    Y4Manager& manager = model.Build({Library(
        "", "<QueryDef Type='Q' Language='ZoltaDLL'><DLL>d<Method>m</Method></DLL>"
            "<Return><Element>R</Element></Return></QueryDef>")});
    EXPECT_EQ(manager.GetOperation("Q"), nullptr);
  }
  {
    // The operation is still created, but with an empty return type, which classifies it as
    // Unknown.
    SCOPED_TRACE("two Return elements: no result");
    Model model;
    Y4Manager& manager = model.Build(
        {Library("", "<QueryDef Type='Q'><Return><Element>R</Element><Element>R</Element></Return></QueryDef>")});
    ASSERT_NE(manager.GetOperation("Q"), nullptr);
    EXPECT_EQ(manager.GetOperation("Q")->GetReturnType().GetVariantType(), VT_EMPTY);
    EXPECT_EQ(manager.GetOperation("Q")->GetOpType(), Y4Operation::Unknown);
  }
  {
    // The class itself is built; only its attributes are dropped.
    SCOPED_TRACE("two Groups: no attributes");
    Model model;
    Y4Manager& manager = model.Build(
        {"<D><ElementDef Id='A' Datatype='i4'/><ElementDef Id='C' Model='Elements'><Group><Element>A</Element></Group>"
         "<Group><Element>A</Element></Group></ElementDef></D>"});
    ASSERT_NE(manager.GetClass("C"), nullptr);
    EXPECT_EQ(manager.GetClass("C")->GetNbAttribute(), 0u);
  }
  {
    // Both documents define C. The later definition wins whole: its native name NEW and its member
    // order B, A.
    SCOPED_TRACE("a duplicate Id in a later document: the later class replaces the earlier one");
    Model model;
    Y4Manager& manager = model.Build(
        {"<D><ElementDef Id='A' Datatype='i4'/><ElementDef Id='C' Type='OLD' Model='Elements'><Group>"
         "<Element>A</Element></Group></ElementDef></D>",
         "<D><ElementDef Id='B' Datatype='string'/><ElementDef Id='C' Type='NEW' Model='Elements'><Group>"
         "<Element>B</Element><Element>A</Element></Group></ElementDef></D>"});
    Y4Class* cls = manager.GetClass("C");
    ASSERT_NE(cls, nullptr);
    // OLD vanishes, showing replacement rather than merging.
    EXPECT_EQ(cls->GetNativeName(), "NEW");
    ASSERT_EQ(cls->GetNbAttribute(), 2u);
    EXPECT_EQ(cls->GetAttribute(0u)->GetName(), "B");
    EXPECT_EQ(cls->GetAttribute(1u)->GetNativeName(), "NEW.");  // A has no Type: an empty column
  }
  {
    // Only the truncated first document is lost; the following document still gives Kept, and
    // exactly one warning is raised.
    SCOPED_TRACE("a truncated document: skipped with a warning, the others read");
    // Emptied first so the single status counted below belongs to this build.
    ZEPAdapter::gGetError(true);
    Model model;
    Y4Manager& manager = model.Build({"<D><ElementDef Id='Lost' Model='Elements'>\n<Group>",
                                      "<D><ElementDef Id='Kept' Model='Elements'/></D>"},
                                     "/vrx/Broken.vrx");
    EXPECT_EQ(manager.GetClass("Lost"), nullptr);
    EXPECT_NE(manager.GetClass("Kept"), nullptr);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    ASSERT_EQ(slot.GetNbStatus(), 1u);
    EXPECT_EQ(slot.GetSeverity(), ZEP::Warning);
    const std::string text = slot.GetMsg();
    EXPECT_NE(text.find("document 1 of VRX library \"/vrx/Broken.vrx\""), std::string::npos) << text;
    EXPECT_NE(text.find("line 2, column 7"), std::string::npos) << text;
  }
  {
    // 100,000 open and 100,000 closed G elements. The document is well formed but too deep, so it
    // is skipped with a warning and Kept is still read.
    SCOPED_TRACE("a document nested 100,000 deep: skipped with a warning, the others read");
    ZEPAdapter::gGetError(true);
    std::string deep = "<D><ElementDef Id='Lost' Model='Elements'/>";
    for (int i = 0; i < 100000; ++i) deep += "<G>";
    for (int i = 0; i < 100000; ++i) deep += "</G>";
    deep += "</D>";
    Model model;
    Y4Manager& manager = model.Build({deep, "<D><ElementDef Id='Kept' Model='Elements'/></D>"}, "/vrx/Deep.vrx");
    EXPECT_EQ(manager.GetClass("Lost"), nullptr);
    EXPECT_NE(manager.GetClass("Kept"), nullptr);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    ASSERT_EQ(slot.GetNbStatus(), 1u);
    EXPECT_EQ(slot.GetSeverity(), ZEP::Warning);
    const std::string text = slot.GetMsg();
    EXPECT_NE(text.find("document 1 of VRX library \"/vrx/Deep.vrx\" nests its elements more than"),
              std::string::npos)
        << text;
  }
}

// Types, lengths, native names and cardinalities that the definitions give.
TEST(Y4TableBuilder, FieldsAndOperandsTakeTheirDefinitions) {
  // C in the first document refers to elements defined only in the second, so references resolve
  // across documents. The group holds six entries, Missing has no definition, and C ends with five
  // attributes: Day, N, Num, the nested C2, then C2.
  Model model;
  Y4Manager& manager = model.Build(
      {"<D><ElementDef Id='C' Type='CT' Model='Elements' ReadOnly='true'><Group Occurs='OneOrMore'>"
       "<Element>Day</Element><Element>N</Element><Element>Num</Element><Element>Missing</Element>"
       "<Group Occurs='ZeroOrMore'><Element>C2</Element></Group><Element>C2</Element></Group></ElementDef></D>",
       "<D><ElementDef Id='Day' Type='DAY' Datatype='date' Length='12'/>"
       "<ElementDef Id='N' Type='N' Datatype='string' Length='x' RelatedTable='T' RelatedColumn='COL'/>"
       "<ElementDef Id='Num' Type='NUM' Datatype='number'/>"
       "<ElementDef Id='C2' Type='C2T' Model='Elements'/>"
       "<QueryDef Type='Q'><Parameters><Element Scope='Out'>N</Element><Element Scope='bogus'>Day</Element>"
       "<Element Scope='InOut'>Num</Element></Parameters><Return><Element>C</Element></Return></QueryDef>"
       "<ManagerDef Type='M'><Query>Q</Query><Query>Nothing</Query></ManagerDef></D>"});
  Y4Class* cls = manager.GetClass("C");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->vIsWritable());  // "true" is not "True"
  ASSERT_EQ(cls->GetNbAttribute(), 5u);
  const Y4Attribute& day = *cls->GetAttribute(0u);
  EXPECT_EQ(day.GetType(), ZEP::DateTime);
  EXPECT_EQ(day.GetY4Type().GetLength(), 12);  // the length replaces a date's 10
  // The class's Type and the element's Type joined by a dot; N below shows
  // RelatedTable.RelatedColumn taking precedence.
  EXPECT_EQ(day.GetNativeName(), "CT.DAY");
  EXPECT_EQ(day.GetCardinality(), Y4Type::Required);  // cardinality only for references
  const Y4Attribute& n = *cls->GetAttribute(1u);
  EXPECT_EQ(n.GetY4Type().GetLength(), 0);  // "x" reads as 0
  EXPECT_EQ(n.GetNativeName(), "T.COL");
  // Index 2 is Num: "Missing" took no slot, so the nested C2 is index 3 and the outer C2 is index
  // 4.
  EXPECT_EQ(cls->GetAttribute(2u)->GetType(), ZEP::Undefined);  // number: VT_DECIMAL
  EXPECT_EQ(cls->GetAttribute(2u)->GetVariantType(), VT_DECIMAL);
  EXPECT_EQ(cls->GetAttribute(3u)->GetType(), ZEP::Vector);  // the nested group's cardinality
  EXPECT_EQ(cls->GetAttribute(3u)->GetForeignClassP(), manager.GetClass("C2"));
  EXPECT_EQ(cls->GetAttribute(4u)->GetType(), ZEP::Vector);  // the outer group is OneOrMore

  // The manager also lists Nothing, which has no QueryDef, so it gives no operation.
  Y4Operation* q = manager.GetOperation("Q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(manager.GetOperation("Nothing"), nullptr);
  // The operands are not kept in document order (N, Day, Num). The In and InOut ones come first
  // (Day, whose bogus scope reads as In, then Num), and the Out operand N comes last, so
  // GetNbInOperand counts the leading two.
  ASSERT_EQ(q->GetNbOperand(), 3u);
  EXPECT_EQ(q->GetNbInOperand(), 2u);
  EXPECT_EQ(q->GetOperand(0u)->GetName(), "Day");
  EXPECT_EQ(q->GetOperand(0u)->GetScope(), Y4Operand::In);
  EXPECT_EQ(q->GetOperand(0u)->GetNativeName(), "");  // no RelatedTable
  EXPECT_EQ(q->GetOperand(1u)->GetName(), "Num");
  EXPECT_EQ(q->GetOperand(1u)->GetScope(), Y4Operand::InOut);
  EXPECT_EQ(q->GetOperand(2u)->GetName(), "N");
  EXPECT_EQ(q->GetOperand(2u)->GetNativeName(), "T.COL");
  // Lookup by name ignores case: "n" finds N.
  EXPECT_EQ(q->GetOperand("n"), q->GetOperand(2u));
}

}  // namespace
