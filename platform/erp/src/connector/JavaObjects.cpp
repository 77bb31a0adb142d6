// The connector's Java objects: version, directory service, bus properties,
// dates and the item.  Each answers toString(); failures are thrown as the
// connector's Java exceptions and reach the caller as DISP_E_EXCEPTION with
// the exception's class and message as the description.
#include "JavaObjects.h"

#include <ctime>

#include "comrt/dispinvoke.h"
#include "comrt/dispobject.h"
#include "comrt/errorinfo.h"
#include "erpsim/config.h"
#include "erpsim/connector.h"

namespace erpsim::connector {

namespace {

constexpr DISPID kToStringId = 100;

[[noreturn]] void ThrowJava(const char* exceptionClass, const std::string& message, const std::string& source) {
  throw com::ComError(E_FAIL, std::string(exceptionClass) + ": " + message, source);
}

// The configuration as it is now; the directory reads it at every call so
// that a changed file takes effect at once.
Config LoadConfig(const std::string& source) {
  Config config;
  std::string error;
  if (!config.LoadFromEnvironment(&error))
    ThrowJava("com.velnix.services.directory.DirectoryException", error, source);
  return config;
}

IDispatch* Adopt(com::DispatchObject* object) { return object; }

// A Java object: its class name serves as the type name and as the error
// source; toString() answers text().
class JavaObject : public com::DispatchObject {
 public:
  explicit JavaObject(std::string javaClass) : DispatchObject(javaClass) {
    AddMethod("toString", kToStringId, VT_BSTR, {}, [this](com::DispCall& c) {
      c.result = ToString();
      return S_OK;
    });
  }

 protected:
  virtual std::string ToString() const { return TypeName() + "@" + std::to_string(reinterpret_cast<uintptr_t>(this)); }
};

class JavaString final : public JavaObject {
 public:
  explicit JavaString(std::string value) : JavaObject("java.lang.String"), value_(std::move(value)) {}

 private:
  std::string ToString() const override { return value_; }
  std::string value_;
};

class Version final : public JavaObject {
 public:
  Version() : JavaObject("com.velnix.version.Version") {}

 private:
  std::string ToString() const override { return kConnectorVersion; }
};

class BusComponentObject final : public JavaObject {
 public:
  explicit BusComponentObject(std::string name) : JavaObject("com.velnix.bus.BusComponent"), name_(std::move(name)) {
    AddMethod("getCompanyNumber", 1, VT_I4, {}, [this](com::DispCall& c) {
      // The component is looked up again: its state is the configuration's
      // at the time of the call.
      const Config config = LoadConfig(TypeName());
      const BusComponent* component = config.Find(name_);
      if (!component)
        ThrowJava("com.velnix.services.directory.NameNotFoundException",
                  "Could not find the object with identifier \"" + name_ + "\"", TypeName());
      if (!component->running)
        ThrowJava("com.velnix.bus.BusException", "Unable to establish a connection with receiver \"" + name_ + "\"",
                  TypeName());
      if (!component->company)
        ThrowJava("com.velnix.bus.AttributeException",
                  "The attribute \"companynumber\" is optional and was not specified for \"" + name_ + "\"",
                  TypeName());
      c.result = *component->company;
      return S_OK;
    });
  }

 private:
  std::string ToString() const override { return name_; }
  std::string name_;
};

class DirectoryService final : public JavaObject {
 public:
  DirectoryService() : JavaObject("com.velnix.services.directory.DirectoryService") {
    AddMethod("retrieveBusComponent", 1, VT_DISPATCH, {{"name", VT_BSTR}}, [this](com::DispCall& c) {
      const std::string name = c.args[0].ToString();
      const Config config = LoadConfig(TypeName());
      if (!config.Find(name))
        ThrowJava("com.velnix.services.directory.NameNotFoundException",
                  "Could not find the object with identifier \"" + name + "\"", TypeName());
      c.result = com::Variant(Adopt(new BusComponentObject(name)), false);
      return S_OK;
    });
  }
};

class DirectoryServiceProvider final : public JavaObject {
 public:
  DirectoryServiceProvider() : JavaObject("com.velnix.services.directory.DirectoryServiceProvider") {
    AddMethod("getDirectoryService", 1, VT_DISPATCH, {}, [this](com::DispCall& c) {
      LoadConfig(TypeName());  // a directory without its configuration is no directory
      c.result = com::Variant(Adopt(new DirectoryService), false);
      return S_OK;
    });
  }
};

class BusProperties final : public JavaObject {
 public:
  BusProperties() : JavaObject("com.velnix.bus.BusProperties") {
    AddMethod("get", 1, VT_DISPATCH, {{"key", VT_BSTR}}, [this](com::DispCall& c) {
      const Config config = LoadConfig(TypeName());
      std::optional<std::string> value = config.Property(c.args[0].ToString());
      // A key without a value answers a null object, as Java's null.
      c.result = value ? com::Variant(Adopt(new JavaString(*value)), false)
                       : com::Variant(static_cast<IDispatch*>(nullptr));
      return S_OK;
    });
  }
};

class StaticMethodManager final : public JavaObject {
 public:
  StaticMethodManager() : JavaObject("com.velnix.services.runtime.StaticMethodManager") {
    AddMethod("BusPropertiesGetProperties", 1, VT_DISPATCH, {}, [](com::DispCall& c) {
      c.result = com::Variant(Adopt(new BusProperties), false);
      return S_OK;
    });
  }
};

// java.util.Date: milliseconds since 1970 UTC.
class JavaDate final : public JavaObject {
 public:
  explicit JavaDate(int64_t millis) : JavaObject("java.util.Date"), millis_(millis) {
    AddMethod("getTime", 1, VT_I8, {}, [this](com::DispCall& c) {
      c.result = static_cast<long long>(millis_);
      return S_OK;
    });
  }

 private:
  // As Java prints a date, in UTC: "Thu Jan 01 00:00:00 UTC 1970".
  std::string ToString() const override {
    int64_t seconds = millis_ / 1000;
    if (millis_ % 1000 < 0) --seconds;
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts{};
    char text[64] = "";
    if (gmtime_r(&t, &parts)) std::strftime(text, sizeof text, "%a %b %d %H:%M:%S UTC %Y", &parts);
    return text;
  }
  int64_t millis_;
};

class DateConverter final : public JavaObject {
 public:
  DateConverter() : JavaObject("com.velnix.util.DateConverter") {
    // Seconds in 64 bits both ways: a date's seconds are whole, rounded down
    // as for times before 1970, and no date is beyond the range.
    AddMethod("JavaToC", 1, VT_I8, {{"date", VT_DISPATCH}}, [this](com::DispCall& c) {
      IDispatch* date = c.args[0].pdispVal;
      if (!date) {
        c.result = static_cast<long long>(-1);
        return S_OK;
      }
      com::Variant millis;
      try {
        millis = com::Invoke(date, "getTime", DISPATCH_METHOD);
        millis.ChangeType(VT_I8);
      } catch (const com::ComError&) {
        ThrowJava("java.lang.ClassCastException", "JavaToC takes a java.util.Date", TypeName());
      }
      int64_t seconds = millis.llVal / 1000;
      if (millis.llVal % 1000 < 0) --seconds;
      c.result = static_cast<long long>(seconds);
      return S_OK;
    });
    AddMethod("CToJava", 2, VT_DISPATCH, {{"seconds", VT_I8}}, [](com::DispCall& c) {
      c.result = com::Variant(Adopt(new JavaDate(static_cast<int64_t>(c.args[0].llVal) * 1000)), false);
      return S_OK;
    });
  }
};

class Item final : public JavaObject {
 public:
  Item() : JavaObject("com.zolta.item.ZoltaItem") {}
};

}  // namespace

IDispatch* NewJavaClassObject(const std::string& className, HRESULT* hr) {
  *hr = S_OK;
  if (className == "com.velnix.version.Version") return Adopt(new Version);
  if (className == "com.velnix.services.directory.DirectoryServiceProvider") return Adopt(new DirectoryServiceProvider);
  if (className == "com.velnix.services.runtime.StaticMethodManager") return Adopt(new StaticMethodManager);
  *hr = com::SetError(MK_E_NOOBJECT, "java.lang.ClassNotFoundException: " + className, "java");
  return nullptr;
}

IDispatch* NewDateConverter() { return Adopt(new DateConverter); }
IDispatch* NewItem() { return Adopt(new Item); }

}  // namespace erpsim::connector
