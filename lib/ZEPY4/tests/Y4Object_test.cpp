// Objects on the Sales sample behind the simulated ERP: reading fields and
// vectors, writing them, saving and deleting through the manager.
#include "Y4Object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Y4ModelSupport.h"
#include "ZEPAdapter.h"
#include "ZEPObjectsStatus.h"
#include "ZEPVector.h"
#include "mvcore/MVDateTime.h"

namespace {

class Y4ObjectEngine : public y4test::SalesEngine {
 protected:
  // An order or a customer as the backend answers it.
  ZEPObject Order(Y4Manager& prmManager, long prmNumber) {
    return Class("sales.Order")
        .NewObject(prmManager.GetOperation("OrderShow")
                       ->Call({ZEPData(100L, ZEP::Integer), ZEPData(prmNumber, ZEP::Integer)})
                       .Get(),
                   false);
  }
  ZEPObject Customer(Y4Manager& prmManager, long prmNumber) {
    return Class("sales.Customer")
        .NewObject(prmManager.GetOperation("CustomerShow")
                       ->Call({ZEPData(100L, ZEP::Integer), ZEPData(prmNumber, ZEP::Integer)})
                       .Get(),
                   false);
  }
  ZEPObject NewCustomer() {
    com::Ptr<IDispatch> fresh;
    EXPECT_EQ(fresh.CreateInstance("Sales.Customer"), S_OK);
    return Class("sales.Customer").NewObject(fresh.Get(), true);
  }
};

TEST_F(Y4ObjectEngine, VectorsReadFromAStartForACount) {
  Y4Manager& manager = Load();
  const ZEPObject order = Order(manager, 1001);
  ASSERT_TRUE(order.IsValid());
  EXPECT_EQ(order.GetCount("Lines"), 2u);
  const struct {
    unsigned start, count;
    int size;  // -1: Undefined with 3081
  } cases[] = {{0, ZEPObject::AllElements, 2}, {1, 100, 1}, {2, 1, 0}, {3, 1, -1}, {0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
    ZEPAdapter::gGetError(true);
    const ZEPData lines = order.GetData("Lines", c.start, c.count);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    if (c.size < 0) {
      EXPECT_EQ(lines.GetType(), ZEP::Undefined);
      EXPECT_EQ(slot.GetVal(), 3081);
      continue;
    }
    EXPECT_EQ(slot.GetNbStatus(), 0u) << slot;
    ASSERT_EQ(lines.GetType(), ZEP::Vector);
    ASSERT_EQ(lines.AsVector().size(), static_cast<std::size_t>(c.size));
    if (c.size) {
      EXPECT_EQ(lines.AsVector()[0].GetData("LineNo").AsInteger(), static_cast<long>(c.start) + 1);
    }
  }
  // Counting a field that is no vector.
  ZEPAdapter::gGetError(true);
  EXPECT_EQ(order.GetCount("OrderNo"), 0u);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3071);
}

TEST_F(Y4ObjectEngine, FieldsReadAsTheirTypes) {
  Y4Manager& manager = Load();
  const ZEPObject order = Order(manager, 1001);
  const ZEPData date = order.GetData("OrderDate");  // a Java date
  EXPECT_EQ(date.GetType(), ZEP::DateTime);
  EXPECT_EQ(date.AsDateTime().GetSeconds(), 978307200 + 86400);
  EXPECT_EQ(order.GetData("OrderNo").AsInteger(), 1001);

  const ZEPObject customer = NewCustomer();
  EXPECT_EQ(customer.GetData("Address").GetType(), ZEP::Null);  // no object in the field
  ZEPAdapter::gGetError(true);
  EXPECT_EQ(customer.GetData(99u).GetType(), ZEP::Undefined);  // beyond the attributes
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

// The instant 1970-01-01 00:00:00 UTC is the "no date" value: a date the
// ERP holds there (a Java date of 0 seconds, or the date text 1970-01-01
// where the day begins at that instant) reads as no date, and a warning in
// the error slot names the field. Any other date, and no date, reads
// without a word.
TEST_F(Y4ObjectEngine, TheNoDateInstantReadsAsNoDateWithAWarning) {
  Y4Manager& manager = Load();
  const char* const zone = std::getenv("TZ");
  const std::string kept = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  y4test::Execute(store_, {"UPDATE ORDH SET ODAT = 0 WHERE ONUM = 1004", "UPDATE ORDH SET ODAT = NULL WHERE ONUM = 1005",
                   "UPDATE CUST SET SINC = '1970-01-01' WHERE CNUM = 3", "UPDATE CUST SET SINC = '1970-01-02' WHERE CNUM = 4"});
  const struct {
    const char* what;
    ZEPObject object;
    const char* attribute;
    ZEP::DataType type;
    const char* warning;  // "": none
  } cases[] = {
      {"an order date of 0", Order(manager, 1004), "OrderDate", ZEP::DateTime,
       "The date of attribute \"OrderDate\" of class \"sales.Order\" is the instant 1970-01-01 00:00:00 UTC"},
      {"a date text of 1970-01-01", Customer(manager, 3), "Since", ZEP::DateTime,
       "The date of attribute \"Since\" of class \"sales.Customer\" is the instant 1970-01-01 00:00:00 UTC "
       "('1970-01-01')"},
      {"the next day", Customer(manager, 4), "Since", ZEP::DateTime, ""},
      {"no date", Order(manager, 1005), "OrderDate", ZEP::Null, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZEPAdapter::gGetError(true);
    const ZEPData value = c.object.GetData(c.attribute);
    EXPECT_EQ(value.GetType(), c.type);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    if (*c.warning == '\0') {
      EXPECT_EQ(slot.GetNbStatus(), 0u) << slot;
      continue;
    }
    EXPECT_TRUE(value.AsDateTime().IsNull());
    EXPECT_EQ(slot.GetSeverity(), ZEP::Warning);
    EXPECT_EQ(slot.GetVal(), 6009);
    EXPECT_EQ(std::string(slot.GetMsg()).rfind(c.warning, 0), 0u) << slot.GetMsg();
  }
  if (zone) {
    ::setenv("TZ", kept.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(Y4ObjectEngine, WritesGoToTheBusinessObject) {
  Load();
  ZEPObject customer = NewCustomer();
  EXPECT_TRUE(customer.SetData("CustName", ZEPData("Ann")).IsOk());
  EXPECT_EQ(customer.GetData("CustName").AsString(), "Ann");
  EXPECT_FALSE(customer.IsModified());
  EXPECT_EQ(customer.SetData(99u, ZEPData(1L, ZEP::Integer)).GetVal(), 3071);
}

// A null is written as the ERP's empty value where a field has one: the
// empty text, no date. A boolean field has none (a null would travel as -1,
// which the ERP stores as True): it is not written, and a warning names the
// field. Nor has a number: a null there is refused with an error that names
// the field (never sent as -1), and so is a text that is no number; the
// field keeps its value.
TEST_F(Y4ObjectEngine, WritesThatWouldChangeTheMeaningAreReported) {
  Load();
  ZEPObject customer = NewCustomer();
  ASSERT_TRUE(customer.SetData("Active", ZEPData(1L, ZEP::Integer)).IsOk());
  ASSERT_TRUE(customer.SetData("CustNo", ZEPData(5L, ZEP::Integer)).IsOk());
  ASSERT_TRUE(customer.SetData("CustName", ZEPData("Ann")).IsOk());
  ASSERT_TRUE(customer.SetData("Since", ZEPData(MVDateTime(86400 * 400))).IsOk());
  struct Case {
    const char* attribute;
    ZEPData value;
    ZEP::StatusType severity;
    const char* reads;  // the field afterwards
    const char* named;  // in the status's text
  };
  const Case cases[] = {
      {"Active", ZEPData(0L, ZEP::Null), ZEP::Warning, "1", "\"Active\""},
      {"Active", ZEPData("yes"), ZEP::Error, "1", "\"yes\""},
      {"CustNo", ZEPData("abc"), ZEP::Error, "5", "\"CustNo\""},
      {"CustNo", ZEPData("99999999999"), ZEP::Error, "5", "\"99999999999\""},
      {"CustNo", ZEPData(" 12 "), ZEP::Ok, "12", ""},
      {"CustNo", ZEPData(0L, ZEP::Null), ZEP::Error, "12", "\"CustNo\" of class \"sales.Customer\" is a number"},
      {"CustNo", ZEPData(), ZEP::Error, "12", "\"CustNo\""},
      {"Active", ZEPData(0L, ZEP::Integer), ZEP::Ok, "0", ""},
      {"CustName", ZEPData(0L, ZEP::Null), ZEP::Ok, "", ""},
      {"Since", ZEPData(0L, ZEP::Null), ZEP::Ok, "null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " = " + c.value.AsCharP("null"));
    const ZEPStatus written = customer.SetData(c.attribute, c.value);
    EXPECT_EQ(written.GetSeverity(), c.severity) << written;
    EXPECT_NE(std::string(written.GetMsg()).find(c.named), std::string::npos) << written;
    EXPECT_EQ(customer.GetData(c.attribute).AsString("null"), c.reads);
  }
}

TEST_F(Y4ObjectEngine, VectorElementsAreAddedAndRemoved) {
  Y4Manager& manager = Load();
  ZEPObject order = Order(manager, 1002);
  com::Ptr<IDispatch> line;
  ASSERT_EQ(line.CreateInstance("Sales.Lines"), S_OK);
  const ZEPObject element = Class("sales.Lines").NewObject(line.Get(), true);
  EXPECT_TRUE(order.AddVectorData("Lines", element, 0).IsOk());
  EXPECT_EQ(order.GetCount("Lines"), 3u);
  EXPECT_TRUE(order.DelVectorData("Lines", 0).IsOk());
  EXPECT_EQ(order.GetCount("Lines"), 2u);
  // An empty element and a field that is no vector are refused.
  EXPECT_EQ(order.AddVectorData("Lines", ZEPObject(), 0).GetVal(), 3021);
  EXPECT_EQ(order.AddVectorData("OrderNo", element, 0).GetVal(), 3071);
  mvvector<ZEPData> key;
  EXPECT_EQ(order.DelVectorData("Lines", 0u, key).GetVal(), 3011);
}

// What the commit writes of the objects the adapter changed: an object that
// was saved, with the changes of the objects it holds and those made after
// the save; nothing of an object that was not saved (its transfer failed
// it), not even a change of an object it holds alone, nor a new object
// that was not saved.
TEST_F(Y4ObjectEngine, ObjectsThatWereNotSavedAreNotWritten) {
  Y4Manager& manager = Load();
  auto change = [&](long prmNumber, const char* prmName, const char* prmTown, bool prmSave) {
    ZEPObject customer = Customer(manager, prmNumber);
    ASSERT_TRUE(customer.IsValid());
    if (prmName) {
      ASSERT_TRUE(customer.SetData("CustName", ZEPData(prmName)).IsOk());
    }
    const ZEPData address = customer.GetData("Address");
    ASSERT_EQ(address.GetType(), ZEP::Object);
    ZEPObject held = address.AsObject();
    ASSERT_TRUE(held.SetData("Town", ZEPData(prmTown)).IsOk());
    if (prmSave) {
      ASSERT_TRUE(customer.Save().IsOk());
    }
  };
  change(1, nullptr, "Failed town", false);  // only the address changed
  change(3, "Failed", "Failed town", false);
  change(2, "Saved", "Saved town", true);
  {
    ZEPObject later = Customer(manager, 4);
    ASSERT_TRUE(later.Save().IsOk());
    ASSERT_TRUE(later.SetData("CustName", ZEPData("After save")).IsOk());
  }
  ZEPObject fresh = NewCustomer();
  ASSERT_TRUE(fresh.SetData("CustNo", ZEPData(99L, ZEP::Integer)).IsOk());
  ZEPObjectsStatus outcomes;
  EXPECT_TRUE(manager.Commit(outcomes).IsOk());
  const std::string town = "SELECT a.TOWN FROM ADDR a JOIN CUST c ON a._parent = c._oid WHERE c.CNUM = ";
  EXPECT_EQ(Texts(town + "1"), std::vector<std::string>{"Town 1"});
  EXPECT_EQ(Texts("SELECT CNAM FROM CUST WHERE CNUM IN (2, 3, 4) ORDER BY CNUM"),
            (std::vector<std::string>{"Saved", "Customer 3", "After save"}));
  EXPECT_EQ(Texts(town + "2"), std::vector<std::string>{"Saved town"});
  EXPECT_EQ(Texts(town + "3"), std::vector<std::string>{"Town 3"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST WHERE CNUM = 99"), 0);
}

TEST_F(Y4ObjectEngine, SavingANewObjectTwiceSendsOneAdd) {
  Load();
  ZEPObject customer = NewCustomer();
  customer.SetData("CustNo", ZEPData(77L, ZEP::Integer));
  EXPECT_TRUE(customer.IsNew());
  EXPECT_TRUE(customer.Save().IsOk());
  EXPECT_FALSE(customer.IsNew());
  EXPECT_TRUE(customer.Save().IsOk());
  EXPECT_EQ(Calls("add").size(), 1u);
}

TEST_F(Y4ObjectEngine, DeletingANewObjectAsksTheManager) {
  Y4Manager& manager = Load();
  ZEPObject customer = NewCustomer();
  EXPECT_FALSE(manager.HasObject());
  customer.Delete();  // the engine may refuse an object it never held
  EXPECT_TRUE(manager.HasObject());
  EXPECT_EQ(Calls("remove").size(), 1u);
}

// A field that answers an object but refers to no class.
class Holder : public com::DispatchObject {
 public:
  Holder() : DispatchObject("Holder") {
    AddMethod("type", 1, VT_BSTR, {}, [](com::DispCall& c) {
      c.result = "H";
      return S_OK;
    });
    AddMethod("getThing", 2, VT_DISPATCH, {}, [this](com::DispCall& c) {
      c.result = com::Variant(static_cast<IDispatch*>(this));
      return S_OK;
    });
  }
};

TEST(Y4Object, AnObjectForAFieldWithoutClassIsRefused) {
  y4test::Model model;
  Y4Manager& manager = model.Build({"<D><ElementDef Id='H' Type='H' Model='Elements' ReadOnly='True'/></D>"});
  Y4Class& cls = *manager.GetClass("H");
  cls.NewAttribute("Thing")->SetVariantType(VT_DISPATCH);
  y4test::Model::Register(manager);
  com::Ptr<IDispatch> holder(static_cast<IDispatch*>(new Holder()), false);
  const ZEPObject object = cls.NewObject(holder.Get(), false);
  ZEPAdapter::gGetError(true);
  EXPECT_EQ(object.GetData("Thing").GetType(), ZEP::Undefined);
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(slot.GetContext("Error").AsString(), "0x80070057");  // E_INVALIDARG
}

}  // namespace
