// Tests of the version report over the version blocks of the test plug-ins.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPVersion.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"FixedFileName", "FixedProductVersion", "FixedFileVersion", "CompanyName",
                              "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                              "OriginalFilename", "ProductName", "ProductVersion", "Comments",
                              "LegalTrademarks", "PrivateBuild", "SpecialBuild", "BuildUserName",
                              "BuildHostName"};

std::string Value(const ZEPCollection<ZEPProperty>& prmCollection, const char* prmName) {
  return prmCollection.Get(prmName).Value().AsString();
}

std::vector<std::string> Messages(const ZEPStatus& prmStatus) {
  std::vector<std::string> messages;
  if (prmStatus.IsContainer()) {
    for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) messages.push_back(prmStatus.Get(i).GetMsg());
  } else if (!prmStatus.IsOk()) {
    messages.push_back(prmStatus.GetMsg());
  }
  return messages;
}

TEST(ComponentVersionTest, AllPropertiesInOrderFromTheVersionBlock) {
  ZEPVersionList list;
  ASSERT_TRUE(ZEPGetComponentVersion(list, PLUGIN_GOOD).IsOk());
  ASSERT_EQ(list.size(), 1u);
  const ZEPCollection<ZEPProperty>& c = list[0];
  ASSERT_EQ(c.size(), std::size(kNames));
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].Name(), kNames[i]);
    EXPECT_EQ(c[i].GetType(), ZEP::ReadWrite);
    EXPECT_EQ(c[i].Value().GetType(), ZEP::String);
  }
  EXPECT_EQ(Value(c, "FixedFileName"), PLUGIN_GOOD);
  EXPECT_EQ(Value(c, "FixedFileVersion"), "2.0.1.7");
  EXPECT_EQ(Value(c, "FileVersion"), "2.0.1.7");
  EXPECT_EQ(Value(c, "CompanyName"), "Zoltaworks");
  EXPECT_EQ(Value(c, "PrivateBuild"), "");
}

TEST(ComponentVersionTest, OnlyAForeignTranslationIsReadUnderItsOwnKey) {
  ZEPVersionList list;
  ASSERT_TRUE(ZEPGetComponentVersion(list, PLUGIN_FOREIGN).IsOk());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Value(list[0], "CompanyName"), "Fremdfirma");
  EXPECT_EQ(Value(list[0], "ProductName"), "Fremdprodukt");
  EXPECT_EQ(Value(list[0], "FixedFileVersion"), "1.2.3.4");
  EXPECT_EQ(Value(list[0], "FixedProductVersion"), "5.6.7.8");
  EXPECT_EQ(Value(list[0], "Comments"), "");
}

TEST(ComponentVersionTest, FilesWithoutVersionBlockGiveOneErrorAndNothing) {
  for (const char* file : {PLUGIN_NOEXPORT, "/no/such/file.so"}) {
    SCOPED_TRACE(file);
    ZEPVersionList list;
    const ZEPStatus stt = ZEPGetComponentVersion(list, file);
    EXPECT_TRUE(stt.IsError());
    EXPECT_EQ(stt.GetVal(), -1);
    EXPECT_FALSE(stt.IsContainer());
    EXPECT_NE(std::string(stt.GetMsg()).find(file), std::string::npos) << stt;
    EXPECT_TRUE(list.empty());
  }
}

class VersionReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::SetFileOverride((dir_ / "registry").string());
  }
  void TearDown() override {
    registry::SetFileOverride("");
  }
  testsupport::TempDir tmp_{"zep-version-test"};
  fs::path dir_ = tmp_.Path();
};

TEST_F(VersionReportTest, MissingPluginIsNamedAndTheOthersAreReported) {
  ASSERT_TRUE(ZEPAdapter::gRegister("Fake", PLUGIN_GOOD));
  ASSERT_TRUE(ZEPAdapter::gRegister("Missing", (dir_ / "missing.so").c_str()));
  ZEPVersionList list;
  const ZEPStatus stt = ZEPGetVersion(list, true);
  const std::vector<std::string> messages = Messages(stt);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Unable to load adapter Missing"), messages.end()) << stt;
  bool reported = false;
  for (const auto& c : list) reported = reported || Value(c, "FixedFileName") == PLUGIN_GOOD;
  EXPECT_TRUE(reported);
  // The failure is the report's alone: the error slot keeps only what was
  // there before, so the next check of the slot does not report it again.
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
  ZEPAdapter::gAddError(ZEPErrorStr(-5, "earlier failure"));
  ZEPVersionList again;
  ZEPGetVersion(again, true);
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(Messages(slot), std::vector<std::string>{"earlier failure"}) << slot;

  // Without adapters only the library's own file is examined.
  ZEPVersionList own;
  ZEPGetVersion(own, false);
  EXPECT_LE(own.size(), 1u);
}

}  // namespace
