// Operands and operations: ranges, defaults, argument lists from conditions
// and keys, parameters, and service calls against a dispatch double.
#include "Y4Convert.h"
#include "Y4Operation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Y4ModelSupport.h"
#include "ZEPAdapter.h"
#include "mvcore/MVDateTime.h"

namespace {

using y4test::Model;

// Each case builds an In operand and checks the range and attribute name taken from its name
// alone. A leading from/to is cut off without regard to case ("FROMx" gives "x"). A bare "from" or
// "to" stays Other under its own name. Names that merely begin or end with the letters, such as
// "Total" and "Photo", still count as To ranges. A few fixed names have ranges of their own.
TEST(Y4Operand, NamesMarkRangesAndAttributes) {
  const struct {
    const char* name;
    Y4Operand::Range range;
    const char* attribute;
  } cases[] = {
      {"fromDate", Y4Operand::From, "Date"},   {"DateFrom", Y4Operand::From, "From"},
      {"FROMx", Y4Operand::From, "x"},         {"from", Y4Operand::Other, "from"},
      {"toDate", Y4Operand::To, "Date"},       {"Total", Y4Operand::To, "tal"},
      {"Photo", Y4Operand::To, "oto"},         {"to", Y4Operand::Other, "to"},
      {"company", Y4Operand::Company, "company"}, {"SetSize", Y4Operand::SetSize, "SetSize"},
      {"CALLID", Y4Operand::CallID, "CALLID"}, {"SetComplete", Y4Operand::SetComplete, "SetComplete"},
      {"CustNo", Y4Operand::Other, "CustNo"},
  };
  for (const auto& c : cases) {
    // Only the name differs between cases, so any change in range or attribute comes from the
    // name.
    const Y4Operand operand(0, c.name, Y4Operand::In);
    EXPECT_EQ(operand.GetRange(), c.range) << c.name;
    EXPECT_EQ(operand.GetAttributeName(), c.attribute) << c.name;
  }
}

// Each case checks the value an operand answers when it is given none. Integer to-bounds take the
// largest value of their variant type (65535 for VT_UI2, 127 for VT_I1). From-bounds and plain
// numbers take zero. A text to-bound takes as many 'z' as its length. A date takes the maximum for
// a to-bound and the minimum otherwise. A decimal takes no value at all.
TEST(Y4Operand, DefaultsFollowTypeAndRange) {
  const struct {
    const char* name;
    VARENUM type;
    int length;
    bool date;
    ZEPData expected;
  } cases[] = {
      {"toQty", VT_UI2, 0, false, ZEPData(65535L, ZEP::Integer)},
      {"toQty", VT_I4, 0, false, ZEPData(2147483647L, ZEP::Integer)},
      {"toQty", VT_I1, 0, false, ZEPData(127L, ZEP::Integer)},
      {"toQty", VT_UI4, 0, false, ZEPData(-1L, ZEP::Integer)},
      {"toQty", VT_BOOL, 0, false, ZEPData(2147483647L, ZEP::Integer)},
      {"fromQty", VT_UI2, 0, false, ZEPData(0L, ZEP::Integer)},
      {"Price", VT_R8, 0, false, ZEPData(0.0)},
      {"toName", VT_BSTR, 3, false, ZEPData("zzz")},
      {"toName", VT_BSTR, 0, false, ZEPData("")},
      {"Name", VT_BSTR, 3, false, ZEPData("")},
      {"SetComplete", VT_BSTR, 1, false, ZEPData("N")},
      {"toDay", VT_BSTR, 0, true, ZEPData(MVDateTime::maximum)},
      {"Day", VT_BSTR, 0, true, ZEPData(MVDateTime::minimum)},
      {"toWhen", VT_DATE, 0, false, ZEPData(MVDateTime::maximum)},
      {"fromWhen", VT_DATE, 0, false, ZEPData(MVDateTime::minimum)},  // the connector's null date
      {"fromDay", VT_BSTR, 0, true, ZEPData(MVDateTime::minimum)},           // text: the empty text
      {"When", VT_DATE, 0, false, ZEPData(MVDateTime::minimum)},
      {"Amount", VT_DECIMAL, 0, false, ZEPData()},
  };
  for (const auto& c : cases) {
    Y4Operand operand(0, c.name, Y4Operand::In);
    // The date string type and the length are set only where a case asks for them, so the other
    // cases keep the operand's initial settings.
    operand.SetVariantType(c.type);
    if (c.date) operand.SetStringType(Y4Type::Date);
    if (c.length) operand.SetLength(static_cast<std::uint16_t>(c.length));
    const ZEPData value = operand.DefaultValue();
    // Type and text are checked separately, so a right text under a wrong type still fails, such
    // as the Float zero of "Price" against an Integer zero.
    EXPECT_EQ(value.GetType(), c.expected.GetType()) << c.name << " " << c.type;
    EXPECT_EQ(value.AsString(), c.expected.AsString()) << c.name << " " << c.type;
  }
}

// Sales: CustomerList (Company, fromCustNo, toCustNo, CustName), OrderList
// with fromOrderDate/toOrderDate, RecalcOrder (OrderNo, Out Total).
class Y4OperationSales : public ::testing::Test {
 protected:
  // The error slot is cleared before the Sales model is built, so statuses from an earlier test
  // cannot leak into this one. Calling gGetError(true) returns the slot and empties it, and
  // TearDown does the same on the way out.
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    manager_ = &model_.Build(y4test::SalesDocuments());
    Model::Register(*manager_);
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }
  // The name must exist in the Sales model, because the pointer it finds is dereferenced without a
  // check.
  Y4Operation& Op(const char* prmName) { return *manager_->GetOperation(prmName); }

  // manager_ holds the reference Build returned, kept as a pointer so each test can reach it after
  // SetUp.
  Model model_;
  Y4Manager* manager_ = nullptr;
};

// In and InOut operands are listed before Out ones, whatever order they were added in: a, then c,
// then b, then d. GetNbInOperand counts a and c. Lookup by name ignores case ("B"), and an index
// past the end gives nullptr.
TEST_F(Y4OperationSales, OperandsStandInAndOutOrder) {
  Y4Operation& op = *manager_->NewOperation("Mixed");
  op.NewOperand("a", Y4Operand::In);
  op.NewOperand("b", Y4Operand::Out);
  op.NewOperand("c", Y4Operand::InOut);
  op.NewOperand("d", Y4Operand::Out);
  std::vector<std::string> names;
  for (unsigned i = 0; i < op.GetNbOperand(); ++i) names.push_back(op.GetOperand(i)->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "b", "d"}));
  EXPECT_EQ(op.GetNbInOperand(), 2u);
  EXPECT_EQ(op.GetOperand("B"), op.GetOperand(2u));
  EXPECT_EQ(op.GetOperand("d"), op.GetOperand(3u));
  EXPECT_EQ(op.GetOperand(4u), nullptr);
}

// Each case parses a condition text into the argument list of an operation, one argument per
// operand in operand order. The first argument is the company the connection supplies (100). A
// CustNo pair fills both bounds of the from/to range. An unknown name or an Out operand records
// one status of value 3028 and fails, yet the other arguments are still filled. A condition that
// is not well-formed fails without any status.
TEST_F(Y4OperationSales, ConditionsBecomeArguments) {
  const struct {
    const char* name;
    const char* operation;
    const char* condition;
    bool success;
    std::vector<std::string> arguments;  // as text
    unsigned errors;                     // statuses recorded
  } cases[] = {
      {"empty: defaults and the company", "CustomerList", "", true, {"100", "", "", ""}, 0},
      {"named operands", "CustomerList", "custname='Customer 5', fromCustNo=3", true,
       {"100", "3", "", "Customer 5"}, 0},
      {"a later pair replaces an earlier one", "CustomerList", "CustName=a, CustName=b", true,
       {"100", "", "", "b"}, 0},
      {"a pair for a from/to range", "CustomerList", "CustNo=7", true, {"100", "7", "7", ""}, 0},
      {"an unknown name beside a valid one", "CustomerList", "Nope=1, CustName=x", false,
       {"100", "", "", "x"}, 1},
      {"a range pair on a show is unknown", "CustomerShow", "OrderNo=1", false, {"100", "0"}, 1},
      {"an output operand is refused", "RecalcOrder", "OrderNo=1001, Total=5", false, {"1001"}, 1},
      {"a condition that is not well-formed", "CustomerShow", "CustNo", false, {"100", "0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZEPAdapter::gGetError(true);
    // The free ParseCondition turns the text into a condition. The operation's ParseCondition
    // answers a pair, which the binding splits into the success flag and the arguments.
    const auto [success, arguments] = Op(c.operation).ParseCondition(ParseCondition(c.condition));
    EXPECT_EQ(success, c.success);
    std::vector<std::string> texts;
    for (const ZEPData& a : arguments) texts.push_back(a.AsString());
    EXPECT_EQ(texts, c.arguments);
    // The slot was emptied at the top of the loop, so the count covers this case only.
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    EXPECT_EQ(slot.GetNbStatus(), c.errors);
    if (c.errors) {
      EXPECT_EQ(slot.GetVal(), 3028);
    }
  }
}

// A value that is no value of its operand's type (a number's leading
// digits, a text, a number beyond the connector's 32 bits, a date that is
// none) is refused by the operand's name and the value, never read as the
// conversion's fallback or its leading digits; its argument keeps what an
// empty condition gives it, and the condition fails. (The empty text is no
// value at all: see ABoundOfAListThatTheConditionDoesNotNameHasNoValue.)
TEST_F(Y4OperationSales, AValueThatIsNoneOfItsOperandsTypeIsRefusedByName) {
  const struct {
    const char* operation;
    const char* condition;
    const char* says;
  } cases[] = {
      {"CustomerList", "toCustNo=2O", "Operand \"toCustNo\" takes a value of type Integer: \"2O\" is none"},
      {"CustomerList", "fromCustNo=abc", "Operand \"fromCustNo\" takes a value of type Integer: \"abc\" is none"},
      {"CustomerList", "fromCustNo=12.5", "Operand \"fromCustNo\" takes a value of type Integer: \"12.5\" is none"},
      {"CustomerList", "toCustNo=3000000000",
       "Operand \"toCustNo\" takes a value of type Integer: \"3000000000\" is none, or lies outside its range"},
      {"CustomerShow", "CustNo=1x", "Operand \"CustNo\" takes a value of type Integer: \"1x\" is none"},
      {"OrderList", "fromOrderDate=yesterday",
       "Operand \"fromOrderDate\" takes a value of type DateTime: \"yesterday\" is none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    ZEPAdapter::gGetError(true);
    Y4Operation& op = Op(c.operation);
    const auto [success, arguments] = op.ParseCondition(ParseCondition(c.condition));
    EXPECT_FALSE(success);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    ASSERT_EQ(slot.GetNbStatus(), 1u) << slot;
    EXPECT_EQ(slot.GetVal(), 3028);
    EXPECT_EQ(std::string(slot.GetMsg()).rfind(c.says, 0), 0u) << slot.GetMsg();
    // The operand's name is the text before '='. Its order indexes the argument list, and the
    // argument there must match, by type and text, what an empty condition gives that operand. For
    // "toCustNo=2O" that is the Null of an unnamed list bound, not 2.
    const std::string name = std::string(c.condition).substr(0, std::string(c.condition).find('='));
    const unsigned order = op.GetOperand(name)->GetOrder();
    const ZEPData unnamed = op.ParseCondition(ParseCondition("")).second.at(order);
    EXPECT_EQ(arguments.at(order).GetType(), unnamed.GetType());
    EXPECT_EQ(arguments.at(order).AsString(), unnamed.AsString());
  }
}

// A bound of a list's range that the condition does not name has no value
// (Null, an omitted argument of the call): it restricts nothing, where a
// default bound would leave out the objects whose field is empty or lies
// beyond it. A named bound, or a pair for both, has its value; an operand
// of a show keeps its default.
TEST_F(Y4OperationSales, ABoundOfAListThatTheConditionDoesNotNameHasNoValue) {
  const struct {
    const char* operation;
    const char* condition;
    std::vector<std::string> types;  // of the arguments
  } cases[] = {
      {"CustomerList", "", {"Integer", "Null", "Null", "String"}},
      {"CustomerList", "toCustNo=9", {"Integer", "Null", "Integer", "String"}},
      {"CustomerList", "CustNo=9", {"Integer", "Integer", "Integer", "String"}},
      {"CustomerList", "fromCustNo='', CustName=''", {"Integer", "Null", "Null", "String"}},  // '': no value
      {"OrderList", "", {"Integer", "Integer", "Null", "Null"}},
      {"OrderList", "OrderDate=2040-01-01", {"Integer", "Integer", "DateTime", "DateTime"}},
      {"CustomerShow", "", {"Integer", "Integer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.condition);
    ZEPAdapter::gGetError(true);
    // The types are compared by name, so a Null bound shows as "Null" beside the Integer company
    // and the String name. OrderList's second argument keeps an Integer value even when the
    // condition is empty.
    const auto [success, arguments] = Op(c.operation).ParseCondition(ParseCondition(c.condition));
    EXPECT_TRUE(success) << ZEPAdapter::gGetError(true);
    std::vector<std::string> types;
    for (const ZEPData& a : arguments) types.push_back(a.GetTypeName());
    EXPECT_EQ(types, c.types);
  }
}

// A date pair sets both bounds of OrderDate, arguments 2 and 3, to the same non-empty DateTime.
TEST_F(Y4OperationSales, DatePairsFillBothBoundsAndMissingValuesFail) {
  const auto [success, arguments] = Op("OrderList").ParseCondition(ParseCondition("OrderDate='2001/01/31 00:00:00'"));
  EXPECT_TRUE(success);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[2].GetType(), ZEP::DateTime);
  EXPECT_EQ(arguments[2].AsString(), arguments[3].AsString());
  EXPECT_NE(arguments[2].AsString(), "");

  // An operand whose type has no default must be named.
  Y4Operation& op = *manager_->NewOperation("Untyped");
  // VT_DECIMAL has no default (see the Amount case above), so an empty condition leaves this
  // operand without a value. Parsing then fails with status 3028, and the message names the
  // operand.
  op.NewOperand("Amount", Y4Operand::In)->SetVariantType(VT_DECIMAL);
  ZEPAdapter::gGetError(true);
  EXPECT_FALSE(op.ParseCondition(ParseCondition("")).first);
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(slot.GetVal(), 3028);
  EXPECT_STREQ(slot.GetMsg(), "Operand \"Amount\" has no value");
}

// MatchCondition is stricter than ParseCondition. CustNo, which ParseCondition accepts as a pair
// for the range, does not match, and neither does Total, an Out operand of RecalcOrder. Names
// match without regard to case (CUSTNAME).
TEST_F(Y4OperationSales, MatchConditionWantsOperandsThatAreNotOut) {
  EXPECT_TRUE(Op("CustomerList").MatchCondition(ParseCondition("")));
  EXPECT_TRUE(Op("CustomerList").MatchCondition(ParseCondition("CUSTNAME=x")));
  EXPECT_FALSE(Op("CustomerList").MatchCondition(ParseCondition("CustNo=1")));
  EXPECT_FALSE(Op("RecalcOrder").MatchCondition(ParseCondition("Total=1")));
}

// A key attribute named like a bound ("Total", "ToolNo") is the key
// attribute of its full name.
TEST_F(Y4OperationSales, KeysBecomeArgumentsByFullNameFirst) {
  // A separate model whose class T has a key of ToolNo and Total, and whose show TShow takes
  // Company, Total and ToolNo. Both key names begin with "To", yet each must map to the key
  // attribute of its full name rather than to a To bound.
  Model model;
  Y4Manager& manager = model.Build(
      {"<D><ElementDef Id='Company' Datatype='i4'/><ElementDef Id='ToolNo' Type='TNO' Datatype='i4'/>"
       "<ElementDef Id='Total' Type='TOT' Datatype='r8'/><ElementDef Id='Name' Type='NAM' Datatype='string'/>"
       "<ElementDef Id='T' Type='TT' Model='Elements'><Group><Element>ToolNo</Element><Element>Total</Element>"
       "<Element>Name</Element></Group></ElementDef>"
       "<QueryDef Type='TShow'><Parameters><Element>Company</Element><Element>Total</Element>"
       "<Element>ToolNo</Element></Parameters><Return><Element>T</Element></Return></QueryDef>"
       "<ManagerDef Type='M'><Query>TShow</Query></ManagerDef></D>"});
  std::vector<Y4Class*> classes = manager.GetClasses();
  Model::Register(manager);
  Y4Class& cls = *classes.front();
  ASSERT_EQ(cls.GetNbKey(), 1u);
  const ZEPKey& key = cls.GetKey(0);
  ASSERT_EQ(key.GetNbAttribute(), 2u);
  EXPECT_EQ(key.GetAttribute(0).GetName(), "Total");
  std::vector<ZEPData> arguments;
  // Order places the key values, given in key order (Total 12.5, then ToolNo 7), at the positions
  // of the show's operands, and fills Company itself as argument 0.
  manager.GetOperation("TShow")->Order(key, {ZEPData(12.5), ZEPData(7L, ZEP::Integer)}, arguments);
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_EQ(arguments[0].AsString(), "100");  // Company: the connection's
  EXPECT_EQ(arguments[1].AsFloat(), 12.5);
  EXPECT_EQ(arguments[2].AsString(), "7");
}

// AsParameters lists each operand with its direction and type. It then ends with a ReturnValue
// parameter of type Object, which makes three parameters for two operands.
TEST_F(Y4OperationSales, ParametersDescribeTheOperands) {
  ZEPCollection<ZEPParameter> parameters;
  Op("RecalcOrder").AsParameters(parameters);
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0].Name(), "OrderNo");
  EXPECT_EQ(parameters[0].GetDirection(), ZEP::Input);
  EXPECT_EQ(parameters[1].Name(), "Total");
  EXPECT_EQ(parameters[1].GetDirection(), ZEP::Output);
  EXPECT_EQ(parameters[1].GetType(), ZEP::Float);
  EXPECT_EQ(parameters[2].Name(), "ReturnValue");
  EXPECT_EQ(parameters[2].GetDirection(), ZEP::ReturnValue);
  EXPECT_EQ(parameters[2].GetType(), ZEP::Object);
}

// A shallow dump gives the result class, the name and the operand count. A deep one adds a line
// for each operand with its type and direction. The free Dump functions write a fixed line for a
// null pointer.
TEST_F(Y4OperationSales, DumpsShowOperandsWhenDeep) {
  std::ostringstream shallow, deep, none;
  Op("RecalcOrder").Dump(shallow, false);
  EXPECT_EQ(shallow.str(), "object(sales.OrderTotal) RecalcOrder has 2 operand(s)\n");
  Op("RecalcOrder").Dump(deep, true);
  EXPECT_EQ(deep.str(), "object(sales.OrderTotal) RecalcOrder(\n      i4 OrderNo // In\n    , double Total // Out\n)\n");
  Dump(none, static_cast<const Y4Operation*>(nullptr), true);
  Dump(none, static_cast<const Y4Operand*>(nullptr));
  EXPECT_EQ(none.str(), "Null operation\nNull operand\n");
}

// The calls of operations on the Sales sample behind the simulated ERP.
class Y4OperationEngine : public y4test::SalesEngine {};

// Call answers the business object the simulated ERP returns for the key, and getItemNo can be
// invoked on it. A key the ERP does not know gives an empty pointer.
TEST_F(Y4OperationEngine, DllShowsAnswerTheObjectTwoLevelsDeep) {
  Y4Manager& manager = Load();
  Y4Operation& show = *manager.GetOperation("ItemShow");
  com::Ptr<IDispatch> item = show.Call({ZEPData(100L, ZEP::Integer), ZEPData("I-0003")});
  ASSERT_TRUE(item);
  EXPECT_EQ(com::Invoke(item, "getItemNo", DISPATCH_METHOD).ToString(), "I-0003");
  EXPECT_FALSE(show.Call({ZEPData(100L, ZEP::Integer), ZEPData("none")}));
}

// ItemShow cannot take several tuples, but CustomerShow can. A multiple call sends one
// addCustomerShow per tuple, in the order given, and answers an enumeration. Walking it with
// hasMoreElements and nextElement yields the customers in that same order.
TEST_F(Y4OperationEngine, MultipleCallsAddEachTupleThenIterate) {
  Y4Manager& manager = Load();
  EXPECT_FALSE(manager.GetOperation("ItemShow")->MultipleCallImplemented());
  Y4Operation& show = *manager.GetOperation("CustomerShow");
  ASSERT_TRUE(show.MultipleCallImplemented());
  com::Ptr<IDispatch> all = show.Call(std::vector<std::vector<ZEPData>>{
      {ZEPData(100L, ZEP::Integer), ZEPData(3L, ZEP::Integer)}, {ZEPData(100L, ZEP::Integer), ZEPData(5L, ZEP::Integer)}});
  ASSERT_TRUE(all);
  std::vector<int32_t> numbers;
  while (com::Invoke(all, "hasMoreElements", DISPATCH_METHOD).ToBool())
    numbers.push_back(com::Invoke(com::Invoke(all, "nextElement", DISPATCH_METHOD).pdispVal, "getCustNo",
                                  DISPATCH_METHOD).lVal);
  EXPECT_EQ(numbers, (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(Calls("addCustomerShow"), (std::vector<std::string>{"addCustomerShow SalesManager (100, 3)",
                                                                "addCustomerShow SalesManager (100, 5)"}));
}

// Each block builds fresh parameters with AsParameters, because Call writes its results back into
// the collection it is given.
TEST_F(Y4OperationEngine, ServicesWriteTheirResultsBack) {
  Y4Manager& manager = Load();
  Y4Operation& recalc = *manager.GetOperation("RecalcOrder");
  {
    SCOPED_TRACE("a result: Output from its fields, ReturnValue the object");
    ZEPCollection<ZEPParameter> parameters;
    recalc.AsParameters(parameters);
    parameters.Get("OrderNo").Set(ZEPData(1001L, ZEP::Integer));
    EXPECT_TRUE(recalc.Call(parameters));
    // The expected total is 1 * 9.5 + 2 * 10.5, which is 30.5.
    EXPECT_DOUBLE_EQ(parameters.Get("Total").Value().AsFloat(), 1 * 9.5 + 2 * 10.5);
    EXPECT_EQ(parameters.Get("ReturnValue").Value().GetType(), ZEP::Object);
    EXPECT_EQ(parameters.Get("ReturnValue").Value().AsObject().GetData("OrderNo").AsInteger(), 1001);
    EXPECT_EQ(parameters.Get("OrderNo").Value().AsInteger(), 1001);
  }
  {
    SCOPED_TRACE("an Output parameter that is no field: Null and a warning");
    ZEPCollection<ZEPParameter> parameters;
    recalc.AsParameters(parameters);
    parameters.Get("OrderNo").Set(ZEPData(1002L, ZEP::Integer));
    // This extra Output parameter has no field of that name in the result class. The call still
    // succeeds, sets it to Null and records a warning that names it.
    parameters.Add(ZEPParameter("Discount", ZEPData(5L, ZEP::Integer), ZEP::Integer, ZEP::Output));
    ZEPAdapter::gGetError(true);
    EXPECT_TRUE(recalc.Call(parameters));
    EXPECT_EQ(parameters.Get("Discount").Value().GetType(), ZEP::Null);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    EXPECT_EQ(slot.GetSeverity(), ZEP::Warning);
    EXPECT_STREQ(slot.GetMsg(), "Output parameter \"Discount\" is no field of class \"sales.OrderTotal\"");
  }
  {
    SCOPED_TRACE("no result: Output and ReturnValue Null, Input kept");
    ZEPCollection<ZEPParameter> parameters;
    recalc.AsParameters(parameters);
    parameters.Get("OrderNo").Set(ZEPData(1L, ZEP::Integer));
    parameters.Get("Total").Set(ZEPData(3.0));
    // For OrderNo 1 the call answers no result, so it returns false. Output and ReturnValue are
    // set to Null even though Total held 3.0, while the Input OrderNo keeps its value.
    EXPECT_FALSE(recalc.Call(parameters));
    EXPECT_EQ(parameters.Get("Total").Value().GetType(), ZEP::Null);
    EXPECT_EQ(parameters.Get("ReturnValue").Value().GetType(), ZEP::Null);
    EXPECT_EQ(parameters.Get("OrderNo").Value().AsInteger(), 1);
  }
  {
    SCOPED_TRACE("parameters without the input: refused");
    ZEPCollection<ZEPParameter> parameters;
    parameters.Add(ZEPParameter("Total", ZEPData(0.0), ZEP::Float, ZEP::Output));
    // Call does not fill in a missing Input operand. It throws a ZEPStatus with the expected and
    // given argument counts, here 1 and 0, because Total is Output and does not count.
    try {
      recalc.Call(parameters);
      ADD_FAILURE() << "no failure";
    } catch (const ZEPStatus& s) {
      EXPECT_STREQ(s.GetMsg(), "Operation \"RecalcOrder\" expects 1 arguments, 0 given");
    }
  }
}

}  // namespace
