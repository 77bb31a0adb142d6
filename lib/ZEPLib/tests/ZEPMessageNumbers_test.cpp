// Checks the library's catalogue against its callers: every message number
// the library raises or reads has a text, and each text's printf conversions
// are exactly the arguments its callers pass (a mismatch is undefined
// behaviour in the formatting).
#include "ZEPMessageNumbers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MessageFile.h"
#include "ZEPAdapter.h"
#include "mvcore/MVSystem.h"
#include "testsupport/PrintfConversions.h"

namespace {

using Expected = testsupport::CatalogueEntry;
using testsupport::PrintfConversions;

const std::vector<std::string> kNone;

const Expected kCatalogue[] = {
    {ZEPMsg::MatchAttributeUnknown, {"%s", "%s"}},
    {ZEPMsg::AttributeOrderInvalid, {"%d", "%s"}},
    {ZEPMsg::TableUnknown, {"%s"}},
    {ZEPMsg::UnknownException, kNone},
    {ZEPMsg::RangeTake, kNone},
    {ZEPMsg::NotImplemented, kNone},
    {ZEPMsg::NoDllNewAdapter, kNone},
    {ZEPMsg::ModuleNotLoaded, kNone},
    {ZEPMsg::NoAdapterCreated, kNone},
    {ZEPMsg::ComError, kNone},
    {ZEPMsg::EmptyIterator, kNone},
    {ZEPMsg::InvalidObject, kNone},
    {ZEPMsg::TransactionNotOnStack, kNone},
    {ZEPMsg::OpenOnNoAdapter, kNone},
    {ZEPMsg::KeyIndexInvalid, kNone},
    {ZEPMsg::ForeignKeyIndexInvalid, kNone},
    {ZEPMsg::InvalidSourceObject, kNone},
    {ZEPMsg::ListOnNoAdapter, kNone},
    {ZEPMsg::ConnectionUnknown, kNone},
    {ZEPMsg::PropertyUnknown, kNone},
    {ZEPMsg::ServiceUnknown, kNone},
    {ZEPMsg::TransactionNotActive, kNone},
    {ZEPMsg::TransactionStarted, kNone},
    {ZEPMsg::ViewColumnExists, kNone},
    {ZEPMsg::ViewExists, kNone},
    {ZEPMsg::PropertyExists, kNone},
    {ZEPMsg::SkipObject, kNone},
    {ZEPMsg::AbortTransfer, kNone},
    {ZEPMsg::EndOfIteration, kNone},
    {ZEPMsg::PropertyNotWritable, {"%s"}},
    {ZEPMsg::ClassNotReadable, kNone},
    {ZEPMsg::ClassNotWritable, kNone},
    {ZEPMsg::FilterNotSupported, kNone},
    {ZEPMsg::CollectionFrozen, kNone},
    {ZEPMsg::ConnectPropertyMissing, kNone},
    {ZEPMsg::ProviderError, kNone},
    {ZEPMsg::NoKey, kNone},
    {ZEPMsg::NoMatch, kNone},
    {ZEPMsg::NothingToSave, kNone},
    {ZEPMsg::NullNotAllowed, kNone},
    {ZEPMsg::SeveralObjects, kNone},
    {ZEPMsg::ViewUnknown, kNone},
    {ZEPMsg::ViewColumnUnknown, kNone},
    {ZEPMsg::AttributeUnknown, kNone},
    {ZEPMsg::LabelForeignKeys, kNone},
    {ZEPMsg::LabelKeys, kNone},
    {ZEPMsg::LabelAttributes, kNone},
    {ZEPMsg::KeyValueCount, kNone},
    {ZEPMsg::MatchMismatch, kNone},
    {ZEPMsg::TargetMatched, kNone},
    {ZEPMsg::TypeMismatch, kNone},
    {ZEPMsg::ClassLocked, kNone},
    {ZEPMsg::ElementNotInCollection, kNone},
    {ZEPMsg::ObjectNotFound, kNone},
    {ZEPMsg::SkipDefault, kNone},
    {ZEPMsg::RegistryKeyUnreadable, kNone},
    {ZEPMsg::NoModulePath, kNone},
    {ZEPMsg::SystemError, kNone},
    {ZEPMsg::CommitFailed, kNone},
    {ZEPMsg::ClassStillReferenced, kNone},
    {ZEPMsg::LiveObjectRemains, kNone},
    {ZEPMsg::DeleteUnreferencedNoKey, kNone},
    {ZEPMsg::NetDeleteUnsupported, kNone},
    {ZEPMsg::ErrorSlotNotEmpty, kNone},
    {ZEPMsg::LabelSource, kNone},
    {ZEPMsg::LabelTarget, kNone},
    {ZEPMsg::LabelManyValues, kNone},
    {ZEPMsg::DeleteModeUnknown, kNone},
    {ZEPMsg::CommitLostObjects, {"%d"}},
    {ZEPMsg::DeleteUnreferencedSkipped, {"%d"}},
    {ZEPMsg::ValueNotConvertible, {"%s", "%s", "%s", "%s"}},
    {ZEPMsg::DeleteUnreferencedCut, {"%d"}},
};

TEST(ZEPMessageNumbersTest, ConversionHelperReadsFormats) {
  EXPECT_EQ(PrintfConversions("a %s b %-5d c %% d %ld"), (std::vector<std::string>{"%s", "%-5d", "%ld"}));
  EXPECT_TRUE(PrintfConversions("100%% done").empty());
}

TEST(ZEPMessageNumbersTest, EveryNumberHasATextWithItsCallersConversions) {
  // The catalogue as built beside the library.
  const std::string libraryPath =
      MVGetModulePath(reinterpret_cast<const void*>(&ZEPAdapter::InitMessageFile));
  const std::string dir = std::filesystem::path(libraryPath).parent_path().string();
  MessageFile file(dir.c_str(), "ZEPLibMsgFile", nullptr);
  ASSERT_TRUE(file.SetLanguage("ENU"));
  testsupport::ExpectCatalogueConversions(kCatalogue, [&](int prmNumber) { return file.FetchMessage(prmNumber); });
}

}  // namespace

namespace {

// The table the library formats its texts by is the one its callers keep to.
TEST(ZEPMessageNumbersTest, TheArgumentTableIsWhatTheCallersPass) {
  for (const Expected& e : kCatalogue) {
    SCOPED_TRACE(e.number);
    EXPECT_EQ(PrintfConversions(ZEPMsg::Arguments(e.number)), e.conversions);
  }
}

}  // namespace
