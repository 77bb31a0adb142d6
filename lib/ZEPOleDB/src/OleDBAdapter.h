// OleDBAdapter: the adapter "OleDB" of the plug-in ZEPOleDB-2.0-mt, with its
// template of connect properties and their evaluation by provider.
//
// Connect properties, in this order: "Provider" ("SQLServer" or "Oracle"),
// "User", "Password" (secret), "DataSource" (Oracle), "Server" and
// "Database" (SQL Server). Which of the last three may be written follows
// the provider. A connect text gives them as switches:
//   /Provider:SQLServer /Server:<target> /Database:<name> /User:<u> /Password:<p>
// The target is a SQLite file by default, or "odbc:<DSN>" for a real server.
//
// The plug-in's catalogue "OleDBMsgFile" is open while an adapter exists, in
// the language of the library's catalogue ("ENU" when there is none).
#ifndef ZEPOLEDB_OLEDBADAPTER_H
#define ZEPOLEDB_OLEDBADAPTER_H

#include <cstdint>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPProperty.h"

class ZEPMessage;

// The adapter's name; every unit that includes this header has its copy.
static const std::string ZEPOleDBAdapterName = "OleDB";

class OleDBAdapter : public ZEPAdapter {
 public:
  // prmHandle: anything inside the plug-in module (its catalogue lies beside it).
  explicit OleDBAdapter(const void* prmHandle);
  ~OleDBAdapter() override;

  bool vIsWritable() const override { return true; }
  bool vIsReadable() const override { return true; }
  bool vHasBatchSupport() const override { return true; }
  bool vHasViewSupport() const override { return true; }
  // A database keeps nothing of a transaction whose commit failed: the
  // objects saved in it are not saved.
  bool vCommitOnErrors() const override { return false; }

  const ZEPCollection<ZEPProperty>* vInternalGetConnectProperties() const override { return &vConnectProperties; }
  ZEPCollection<ZEPProperty>* vInternalGetConnectProperties() override { return &vConnectProperties; }
  // Makes DataSource, or Server and Database, readable and writable by the
  // provider of the collection, in place. Error 3058 when one of the three
  // is missing; Error with the text of 6002 (flags unchanged) for another
  // provider.
  ZEPStatus vEvalConnectProperties(ZEPCollection<ZEPProperty>& prmPropList) const override;

  // Opens the plug-in catalogue in prmLanguage, closing any open one.
  static void InitMessageFile(const void* prmHandle, const char* prmLanguage);
  static void CloseMessageFile();
  static ZEPMessage* GetMessageFile();

 private:
  ZEPConnection* vNewConnection(const std::string& prmConnName,
                                const ZEPCollection<ZEPProperty>& prmConnParam) override;
  // The connect text's six switches, copied into a collection.
  ZEPConnection* vNewConnection(const std::string& prmConnName, const char* prmConnParam) override;

  ZEPCollection<ZEPProperty> vConnectProperties;
  static int nbMsg;  // live adapters: the first opens the catalogue, the last closes it
};

extern "C" {
ZEPAdapter* DllNewAdapter();
int32_t DllRegisterServer();
int32_t DllUnregisterServer();
}

#endif  // ZEPOLEDB_OLEDBADAPTER_H
