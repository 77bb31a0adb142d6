// Checks the server catalogue against its callers: every message number the
// server raises or reads has a text, and each text's printf conversions are
// exactly the arguments its callers pass (a mismatch is undefined behaviour
// in the formatting).
#include "ServerMessageNumbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageFile.h"
#include "MessageManager.h"
#include "ZEPAdapter.h"
#include "ZEPMessage.h"
#include "testsupport/PrintfConversions.h"

namespace {

// The conversions of a printf format, and a message number with those its
// callers pass (the shared catalogue check).
constexpr auto* Conversions = &testsupport::PrintfConversions;
using Expected = testsupport::CatalogueEntry;

// Shared empty list for every message whose text must hold no conversion at all; an entry compared
// against it fails as soon as its text gains a single % conversion.
const std::vector<std::string> kNone;

// One entry per number the server raises or reads, with the conversions in the order its callers
// pass their arguments. The lists are compared as ordered vectors, so both order and kind count,
// and each conversion keeps its flags and width, as ClientCallFailed's "%08X" shows.
// ScriptHostTexts and ScriptHostTexts + 23 check the first and the twenty-fourth text of a block
// addressed by offset. A caller that gains or loses an argument needs its entry here changed with
// it.
const Expected kCatalogue[] = {
    {ServerMsg::ContextProfile, kNone},
    {ServerMsg::ContextGroup, kNone},
    {ServerMsg::UnknownRecordId, kNone},
    {ServerMsg::NoActionAtPosition, kNone},
    {ServerMsg::NotAGroup, {"%s"}},
    {ServerMsg::NotAProfile, {"%s"}},
    {ServerMsg::GroupInItself, kNone},
    {ServerMsg::AlreadyMember, kNone},
    {ServerMsg::MemberContainsGroup, kNone},
    {ServerMsg::ContextOwner, kNone},
    {ServerMsg::UnknownTypeValue, {"%s", "%d"}},
    {ServerMsg::UnknownProfileName, kNone},
    {ServerMsg::ActionScript, kNone},
    {ServerMsg::ActionService, kNone},
    {ServerMsg::ActionDataTransfer, kNone},
    {ServerMsg::ServerName, kNone},
    {ServerMsg::ServerTitle, kNone},
    {ServerMsg::ServerStopped, kNone},
    {ServerMsg::ServerStopping, kNone},
    {ServerMsg::SlaveCallFailed, kNone},
    {ServerMsg::MainThreadName, kNone},
    {ServerMsg::AlreadyRunning, kNone},
    {ServerMsg::CountDown, kNone},
    {ServerMsg::PressEnter, kNone},
    {ServerMsg::BuildDateLabel, kNone},
    {ServerMsg::BuildLabel, kNone},
    {ServerMsg::UnknownThreadId, kNone},
    {ServerMsg::InternalVersionLabel, kNone},
    {ServerMsg::BuildDateName, kNone},
    {ServerMsg::AlreadyLogged, kNone},
    {ServerMsg::DisabledAction, kNone},
    {ServerMsg::ServerJobName, kNone},
    {ServerMsg::ReserveIdsFailed, {"%d", "%s"}},
    {ServerMsg::LoadingConfiguration, kNone},
    {ServerMsg::ConfigAdapterUnknown, kNone},
    {ServerMsg::ConnectPropertyMissing, kNone},
    {ServerMsg::PasswordWhere, {"%s", "%s"}},
    {ServerMsg::ConfigUsage, kNone},
    {ServerMsg::ConfigConnectionFailed, kNone},
    {ServerMsg::ConfigCannotOpen, kNone},
    {ServerMsg::SysParamTableMissing, {"%s"}},
    {ServerMsg::SysParamMissing, {"%s"}},
    {ServerMsg::VersionMismatch, kNone},
    {ServerMsg::DatabaseVersionLabel, kNone},
    {ServerMsg::UsageLabel, kNone},
    {ServerMsg::UsageAdapter, kNone},
    {ServerMsg::UsageValue, kNone},
    {ServerMsg::UsageLanguage, kNone},
    {ServerMsg::LoadingConfig, kNone},
    {ServerMsg::LoadingProfiles, kNone},
    {ServerMsg::NoTypeRows, {"%s", "%s"}},
    {ServerMsg::NoConfigSource, kNone},
    {ServerMsg::SnapshotDamaged, {"%s"}},
    {ServerMsg::InstCoupleOutOfOrder, {"%d", "%s", "%s", "%s", "%s"}},
    {ServerMsg::InstCoupleOtherType, {"%d", "%s", "%s", "%s", "%s"}},
    {ServerMsg::NoAdapter, kNone},
    {ServerMsg::HeadCompTypes, kNone},
    {ServerMsg::HeadCompTypeCpls, kNone},
    {ServerMsg::HeadProfiles, kNone},
    {ServerMsg::HeadActions, kNone},
    {ServerMsg::HeadInstances, kNone},
    {ServerMsg::HeadSysParams, kNone},
    {ServerMsg::HeadProperties, kNone},
    {ServerMsg::FlagOptimized, kNone},
    {ServerMsg::FlagErrOnTemplate, kNone},
    {ServerMsg::GlobalProperty, kNone},
    {ServerMsg::DuplicateAction, kNone},
    {ServerMsg::UnknownAction, {"%s", "%d", "%s", "%s"}},
    {ServerMsg::UnknownServiceOfParam, {"%s", "%d"}},
    {ServerMsg::NameShared, {"%s", "%s", "%d", "%s", "%s", "%d"}},
    {ServerMsg::ScriptNotForType, kNone},
    {ServerMsg::ScriptErrorSourceUnreadable, kNone},
    {ServerMsg::ScriptErrorDescriptionUnreadable, kNone},
    {ServerMsg::ScriptErrorTextUnreadable, kNone},
    {ServerMsg::ScriptErrorLineUnreadable, kNone},
    {ServerMsg::ScriptErrorModule, kNone},
    {ServerMsg::ScriptErrorProcedure, kNone},
    {ServerMsg::ScriptErrorLine, kNone},
    {ServerMsg::ScriptErrorNoLine, kNone},
    {ServerMsg::ScriptHostTexts, kNone},
    {ServerMsg::ScriptHostTexts + 23, kNone},
    {ServerMsg::InvalidUserExitResult, {"%s", "%s", "%s", "%s"}},
    {ServerMsg::UserExitArgumentCount, {"%s", "%s", "%d"}},
    {ServerMsg::OneParameter, {"%d"}},
    {ServerMsg::Parameters, {"%d"}},
    {ServerMsg::ArgumentsExpected, kNone},
    {ServerMsg::ValidatingScript, kNone},
    {ServerMsg::ServiceNotPlanned, kNone},
    {ServerMsg::ScriptNotPlanned, kNone},
    {ServerMsg::TransactionRolledBack, kNone},
    {ServerMsg::TransferNotPlanned, kNone},
    {ServerMsg::TransactionsNotWritten, {"%d"}},
    {ServerMsg::ApplicationNotAdded, kNone},
    {ServerMsg::TransactionFailed, kNone},
    {ServerMsg::TransactionWarning, kNone},
    {ServerMsg::WrittenThenExitFailed, {"%s"}},
    {ServerMsg::WrittenButFailed, {"%d"}},
    {ServerMsg::ImportGlobal, kNone},
    {ServerMsg::ImportSpecific, kNone},
    {ServerMsg::ImportConnect, kNone},
    {ServerMsg::ImportServices, kNone},
    {ServerMsg::ImportClasses, kNone},
    {ServerMsg::ImportMapping, kNone},
    {ServerMsg::ImportingFile, kNone},
    {ServerMsg::ScriptFileNotTaken, {"%s"}},
    {ServerMsg::ScriptEditedInDb, {"%s"}},
    {ServerMsg::NoScriptBase, {"%s"}},
    {ServerMsg::UnsafeTreeName, {"%s"}},
    {ServerMsg::TreeDirShared, {"%s", "%s"}},
    {ServerMsg::TreeFileShared, {"%s", "%s"}},
    {ServerMsg::ReadScriptFailed, {"%s", "%s"}},
    {ServerMsg::ReadDirectoryFailed, {"%s", "%s"}},
    {ServerMsg::SaveScriptFailed, {"%s", "%s"}},
    {ServerMsg::MakeDirectoryFailed, {"%s", "%s"}},
    {ServerMsg::NoScriptIds, {"%d"}},
    {ServerMsg::UnknownCompInst, kNone},
    {ServerMsg::CountersHeading, kNone},
    {ServerMsg::CountNormal, kNone},
    {ServerMsg::CountInformation, kNone},
    {ServerMsg::CountWarning, kNone},
    {ServerMsg::CountError, kNone},
    {ServerMsg::CountFatal, kNone},
    {ServerMsg::ElapsedTime, kNone},
    {ServerMsg::ObjectsProcessed, kNone},
    {ServerMsg::ObjectsPerSecond, kNone},
    {ServerMsg::ObjectOutcomes, {"%d", "%d", "%d", "%d", "%d", "%d"}},
    {ServerMsg::NoSourceConnection, {"%s", "%s"}},
    {ServerMsg::NoTargetConnection, {"%s", "%s"}},
    {ServerMsg::NoOpenReason, kNone},
    {ServerMsg::NoClass, {"%s"}},
    {ServerMsg::BadMatchType, kNone},
    {ServerMsg::BadDeleteType, kNone},
    {ServerMsg::BadTransferType, kNone},
    {ServerMsg::SourceClassLabel, kNone},
    {ServerMsg::TargetClassLabel, kNone},
    {ServerMsg::NoScriptConnection, {"%s", "%s"}},
    {ServerMsg::NoService, {"%s"}},
    {ServerMsg::NoConfiguration, kNone},
    {ServerMsg::NothingToRun, {"%s"}},
    {ServerMsg::ProfileLabel, kNone},
    {ServerMsg::RunTitle, kNone},
    {ServerMsg::StepSlaveLabel, kNone},
    {ServerMsg::StepLabel, kNone},
    {ServerMsg::CallBackFailed, kNone},
    {ServerMsg::LocalSlaveFailed, kNone},
    {ServerMsg::RemoteSlaveFailed, kNone},
    {ServerMsg::ContextHResult, kNone},
    {ServerMsg::SlaveEnded, {"%d", "%s", "%s"}},
    {ServerMsg::SlaveConnectionLost, {"%d", "%s", "%s"}},
    {ServerMsg::AbortedBySigint, kNone},
    {ServerMsg::AbortedBySigterm, kNone},
    {ServerMsg::AbortedByClient, kNone},
    {ServerMsg::ClientCallFailed, {"%s", "%08X", "%s"}},
};

// Opens the message file itself, at the path and under the name MessageManager reports, instead of
// going through MessageManager::Init. It then fetches every catalogue entry from that one file
// object and checks its text and conversions.
TEST(CfgModelMessages, EveryNumberHasATextWithItsCallersConversions) {
  // The catalogue as built beside the program.
  MessageFile file(MessageManager::GetMsgFilePath().c_str(), MessageManager::GetMsgFileName(), nullptr);
  // Only the English catalogue is checked; if that language cannot be selected, ASSERT ends the
  // test before any entry is looked at.
  ASSERT_TRUE(file.SetLanguage("ENU"));
  for (const Expected& e : kCatalogue) {
    // Adds the message number to every failure report from this pass of the loop, so a mismatch
    // names its entry.
    SCOPED_TRACE(e.number);
    // An empty text counts as a missing message; the conversion check still runs on it and reports
    // an empty list.
    const std::string text = file.FetchMessage(e.number);
    EXPECT_FALSE(text.empty());
    // The text is streamed after a failure so the wrong format shows beside the expected list. For
    // example, a text "%s failed (%d)" for ReserveIdsFailed yields {"%s", "%d"} and fails against
    // the entry's {"%d", "%s"}.
    EXPECT_EQ(Conversions(text), e.conversions) << text;
  }
}

// Init is called three times in a row. A second Init with another language must still report
// success, yet it must leave both the server's message file and the adapter library's message file
// on English when no catalogue exists for that language. A third Init back to English must keep
// the library on English.
TEST(CfgModelMessages, ALaterInitSwitchesOnlyTheLibraryLanguage) {
  // A first Init in English makes MessageManager valid; every later check in this test depends on
  // that starting state.
  ASSERT_TRUE(MessageManager::Init("ENU"));
  EXPECT_TRUE(MessageManager::IsValid());
  // No catalogue of that language exists: both stay in English, and the
  // library is not asked for it (it would fall back at every message).
  EXPECT_TRUE(MessageManager::Init("DEU"));
  // The server's own message file keeps English after the switch to a language that has no
  // catalogue.
  EXPECT_STREQ(MessageManager::GetMsgFile().GetLanguage(), "ENU");
  // The adapter library's message file, reached through ZEPAdapter, is also left on English rather
  // than switched.
  EXPECT_STREQ(ZEPAdapter::GetMessageFile().GetLanguage(), "ENU");
  // Texts still come from the English catalogue: ActionScript reads "Script".
  EXPECT_EQ(ServerMessage(ServerMsg::ActionScript), "Script");
  // Switching back to English succeeds, and the library stays on English, so no later test
  // inherits another language.
  ASSERT_TRUE(MessageManager::Init("ENU"));
  EXPECT_STREQ(ZEPAdapter::GetMessageFile().GetLanguage(), "ENU");
}

}  // namespace
