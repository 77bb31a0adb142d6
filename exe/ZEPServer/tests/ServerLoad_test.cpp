// Tests of the configuration load's row rules: component types and their
// scripts, couples, instances, class and field couples, profiles, groups,
// members and actions, each case a few rows added to a fresh configuration
// database, loaded through the "OleDB" plug-in.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CfgDatabase.h"
#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"

namespace {

using namespace ServerCfg;

// Two types A (1) and B (2), an instance of each, a type couple, an
// instance couple, a class couple S --> T and the profile P1.
const char* const kBase =
    "INSERT INTO ZEP_CompType VALUES (1, 'A', 'OleDB'), (2, 'B', 'OleDB');"
    "INSERT INTO ZEP_CompInstance VALUES (1, 1, 'A1', ''), (2, 2, 'B1', '');"
    "INSERT INTO ZEP_CompTypeCouple VALUES (1, 1, 2);"
    "INSERT INTO ZEP_CompInstCouple VALUES (1, 1, 2, 1);"
    "INSERT INTO ZEP_ClassCouple VALUES (1, 1, NULL, 'S', 'T', 1, 10, 20, '', '', 0, 0);"
    "INSERT INTO ZEP_Profile VALUES (1, 'P1', 0, 2, 0);";

// The values of a status's members, in order ({} for Ok).
std::vector<int> Values(const ZEPStatus& prmStatus) {
  // Flattens a status into the values the cases compare against: an Ok status gives an empty
  // vector, a single status gives its own value, and a container gives each member's value in
  // member order. For example, two refused names give {NameShared, NameShared}.
  std::vector<int> values;
  if (prmStatus.IsOk()) return values;
  if (!prmStatus.IsContainer()) return {prmStatus.GetVal()};
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) values.push_back(prmStatus.Get(static_cast<int>(i)).GetVal());
  return values;
}

// Compares each member's whole message with prmText exactly, not as a substring. A single status
// is checked as itself on each pass. If GetNbStatus is zero, nothing is compared and the answer is
// false.
bool HasText(const ZEPStatus& prmStatus, const std::string& prmText) {
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) {
    const ZEPStatus one = prmStatus.IsContainer() ? prmStatus.Get(static_cast<int>(i)) : prmStatus;
    if (std::string(one.GetMsg()) == prmText) return true;
  }
  return false;
}

// Builds the exact text the load writes for a row naming an id it cannot find.
// UnknownId("GlobalScript", 77) gives the UnknownRecordId message, a space, then
// "GlobalScript(77)".
std::string UnknownId(const char* prmKind, int prmId) {
  return ServerMessage(ServerMsg::UnknownRecordId) + " " + prmKind + "(" + std::to_string(prmId) + ")";
}

// Profiles are looked up by their own positive id, and the cast assumes the entry is an executable
// profile.
ProfileAction& Executable(const Cfg& prmCfg, int prmId) { return static_cast<ProfileAction&>(prmCfg.GetProfile(prmId)); }
// Groups share the profile map under the negated id, so group 1 is found at -1. The cast assumes
// that entry is a group.
ProfileGroup& Group(const Cfg& prmCfg, int prmGroupId) {
  return static_cast<ProfileGroup&>(prmCfg.GetProfile(-prmGroupId));
}

// One table-driven case: a name for the test output, SQL appended to kBase, and a check that
// receives the loaded Cfg and the status Load returned.
struct Case {
  const char* name;
  const char* sql;  // after kBase
  std::function<void(const Cfg&, const ZEPStatus&)> check;
};

// Each case runs on a fresh database holding kBase plus its own rows, so ids 1 and 2 of each kBase
// table are always taken.
const Case kCases[] = {
    {"script links: the second connection script wins, the first class script of a name",
     "INSERT INTO ZEP_Script VALUES (1, 0, 'C1', 5, 0, ''), (2, 0, 'C2', 5, 0, ''), (3, 0, 'K1', 1, 0, ''),"
     " (4, 0, 'K2', 1, 0, ''), (5, 0, 'V1', 2, 0, '');"
     "INSERT INTO ZEP_ScriptCompType VALUES (1, 1, 'x'), (1, 2, 'y'), (1, 3, 'Item'), (1, 4, 'ITEM'), (2, 5, 'Run');",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Scripts 1 and 2 are of kind 5, 3 and 4 of kind 1, and 5 of kind 2; type A links the first
       // four, type B links the fifth.
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const CompType& a = prmCfg.GetCompType(1);
       ASSERT_NE(a.GetConnectionScriptP(), nullptr);
       // Both connection-script links of A load, and the later row (script 2) replaces the earlier
       // one.
       EXPECT_EQ(a.GetConnectionScriptP()->GetId(), 2);
       ASSERT_NE(a.GetClassScriptP("item"), nullptr);
       // 'Item' and 'ITEM' are one name to the lookup, which is asked in lower case; the first
       // link (script 3) is kept.
       EXPECT_EQ(a.GetClassScriptP("item")->GetId(), 3);
       // Service names are matched without case too: 'Run' is found as "RUN".
       ASSERT_NE(prmCfg.GetCompType(2).GetServiceScriptP("RUN"), nullptr);
       EXPECT_EQ(prmCfg.GetCompType(2).GetServiceScriptP("RUN")->GetId(), 5);
     }},
    {"a link of a global script is an error, and the load stops after the components",
     "INSERT INTO ZEP_Script VALUES (1, 0, 'G', 4, 0, ''), (2, 0, 'C', 5, 0, '');"
     "INSERT INTO ZEP_ScriptCompType VALUES (1, 1, 'g'), (1, 2, 'c');",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Only the global script's link is reported; the connection link on the next row raises
       // nothing.
       EXPECT_EQ(Values(prmStatus), std::vector<int>{ServerMsg::ScriptNotForType});
       EXPECT_EQ(prmStatus.GetSeverity(), ZEP::Error);
       // The text adds the link's name and the script's kind to the message, here ": g: 4".
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::ScriptNotForType) + ": g: 4")) << prmStatus;
       // The row after the refused link still loaded, so the error does not stop the script-link
       // rows.
       EXPECT_NE(prmCfg.GetCompType(1).GetConnectionScriptP(), nullptr);
       // No profile was read: an error in the component stage keeps the later stages from running.
       EXPECT_TRUE(prmCfg.GetProfileMapK().empty());
     }},
    {"type couples (A,B) and (B,A): the second answers both orders",
     "INSERT INTO ZEP_CompTypeCouple VALUES (2, 2, 1);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const CompType& a = prmCfg.GetCompType(1);
       const CompType& b = prmCfg.GetCompType(2);
       // kBase holds couple 1 as (A,B) and the case adds couple 2 as (B,A); a lookup in either
       // order finds couple 2.
       ASSERT_NE(prmCfg.GetCompTypeCpl(a, b), nullptr);
       EXPECT_EQ(prmCfg.GetCompTypeCpl(a, b)->GetId(), 2);
       EXPECT_EQ(prmCfg.GetCompTypeCpl(b, a)->GetId(), 2);
     }},
    {"negative batch sizes become 0; a ScriptId of 0 is no script",
     "INSERT INTO ZEP_ClassCouple VALUES (2, 1, 0, 'S', 'U', 0, -5, -1, 'a > 1', '', 1, 0);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       // Row 2 reads 0 as its ScriptId, -5 and -1 as its batch sizes, and 0 as its direction.
       const ClassCpl& c = prmCfg.GetClassCpl(2);
       EXPECT_EQ(c.GetReadSize(), 0u);
       EXPECT_EQ(c.GetWriteSize(), 0u);
       EXPECT_EQ(c.GetScript(), nullptr);
       EXPECT_FALSE(c.GetDirection());
       // With a direction of 0, the source type is the type couple's second type, B (2), and not
       // A.
       EXPECT_EQ(&c.GetSrcCompType(), &prmCfg.GetCompType(2));
       EXPECT_EQ(c.GetSrcFilter(), "a > 1");
       // A non-empty source filter is also turned into an expression.
       EXPECT_TRUE(c.GetSrcFilterExpression());
       // kBase's couple keeps its positive sizes 10 and 20 unchanged, so only negative sizes are
       // clamped.
       EXPECT_EQ(prmCfg.GetClassCpl(1).GetReadSize(), 10u);
       EXPECT_EQ(prmCfg.GetClassCpl(1).GetWriteSize(), 20u);
     }},
    {"a ScriptId no script has ends the stage with 5025 alone",
     "INSERT INTO ZEP_ClassCouple VALUES (2, 1, 77, 'S', 'U', 1, 0, 0, '', '', 0, 0);"
     "INSERT INTO ZEP_Script VALUES (1, 0, 'G', 4, 0, '');"
     "INSERT INTO ZEP_ScriptCompType VALUES (1, 1, 'g');",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Only UnknownRecordId is reported, although the rows also link a global script, which
       // alone gives ScriptNotForType in an earlier case.
       EXPECT_EQ(Values(prmStatus), std::vector<int>{ServerMsg::UnknownRecordId});
       // Unlike the script-link error, an unknown script id is fatal.
       EXPECT_TRUE(prmStatus.IsFatal());
       // The text names the kind looked for, GlobalScript, and the missing id, 77.
       EXPECT_EQ(std::string(prmStatus.GetMsg()), UnknownId("GlobalScript", 77));
       EXPECT_TRUE(prmCfg.GetProfileMapK().empty());
     }},
    {"a field couple of an unknown class couple ends the stage",
     "INSERT INTO ZEP_FieldCouple VALUES (1, 'A', 'B', 3, 0), (9, 'C', 'D', 3, 0);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       EXPECT_EQ(std::string(prmStatus.GetMsg()), UnknownId("ClassCpl", 9));
       // The field-couple row of class couple 1 comes before the unknown 9 and stays, giving one
       // match.
       EXPECT_EQ(prmCfg.GetClassCpl(1).GetMatchList().size(), 1u);
     }},
    {"a duplicate id of each kind: the first row wins and the second is linked nowhere",
     "DROP INDEX PK_ZEP_COMPTYPECOUPLE; DROP INDEX PK_ZEP_COMPINSTANCE; DROP INDEX PK_ZEP_COMPINSTCOUPLE;"
     "DROP INDEX PK_ZEP_CLASSCOUPLE;"
     "INSERT INTO ZEP_CompType VALUES (3, 'C', 'OleDB');"
     "INSERT INTO ZEP_CompTypeCouple VALUES (1, 2, 3);"
     "INSERT INTO ZEP_CompInstance VALUES (1, 3, 'Dup', '');"
     "INSERT INTO ZEP_CompInstance VALUES (3, 2, 'B2', '');"
     "INSERT INTO ZEP_CompInstCouple VALUES (1, 1, 3, 1);"
     "INSERT INTO ZEP_ClassCouple VALUES (1, 1, NULL, 'X', 'Y', 1, 0, 0, '', '', 0, 0);"
     "INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'ID', 1, 0);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // The primary-key indexes are dropped so that the duplicate ids can be inserted at all.
       // Each duplicate is dropped without a status.
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const CompType& a = prmCfg.GetCompType(1);
       const CompType& b = prmCfg.GetCompType(2);
       const CompType& c = prmCfg.GetCompType(3);
       // Type couple 1 stays (A,B), and the second row with id 1, (B,C), links nothing.
       EXPECT_EQ(&prmCfg.GetCompTypeCpl(1).GetCompType2(), &b);
       EXPECT_EQ(prmCfg.GetCompTypeCpl(b, c), nullptr);
       EXPECT_EQ(prmCfg.GetCompInst(1).GetName(), "A1");
       EXPECT_TRUE(c.GetCompInstPVectorK().empty());
       EXPECT_EQ(prmCfg.GetCompInst(std::string("C.Dup")), nullptr);
       // B holds B1 and B2 (instance 3), so a row with a new id after a duplicate still loads.
       EXPECT_EQ(b.GetCompInstPVectorK().size(), 2u);
       const CompInstCpl& couple = prmCfg.GetCompInstCpl(1);
       EXPECT_EQ(&couple.GetCompInst2(), &prmCfg.GetCompInst(2));
       // The second instance couple with id 1, (A1,B2), is not reachable by its instances.
       EXPECT_EQ(prmCfg.GetCompInstCpl(prmCfg.GetCompInst(1), prmCfg.GetCompInst(3)), nullptr);
       EXPECT_EQ(a.GetCompInstPVectorK().size(), 1u);
       EXPECT_EQ(prmCfg.GetCompTypeCpl(1).GetCompInstCplPVectorK().size(), 1u);
       // Class couple 1 keeps kBase's S --> T, and its one field couple joins it; the duplicate's
       // X --> Y names find nothing.
       EXPECT_EQ(prmCfg.GetClassCpl(1).GetSrcClassName(), "S");
       EXPECT_EQ(prmCfg.GetClassCpl(1).GetMatchList().size(), 1u);
       EXPECT_EQ(prmCfg.GetCompTypeCpl(1).GetClassCpl("X", "Y", true), nullptr);
     }},
    {"connect parameters: a second of one name is dropped",
     "INSERT INTO ZEP_ConnectParam VALUES (1, 'Server', 'one'), (1, 'SERVER', 'two'), (1, 'Database', 'main');",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Connect parameters belong to instance 1; 'Server' and 'SERVER' are one name.
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const auto& params = prmCfg.GetCompInst(1).GetConnectProperties();
       // Two names remain, and the lookup in lower case finds the first value, "one".
       ASSERT_EQ(params.size(), 2u);
       EXPECT_EQ(params.Get("server").Value().AsString(), "one");
     }},
    {"a group in itself, a member of id 0 and missing groups and profiles are reported by their kind and id; the "
     "other members load",
     "INSERT INTO ZEP_Profile VALUES (2, 'P2', 1, 0, 1);"
     "INSERT INTO ZEP_ProfGroup VALUES (1, 'G1', 1), (2, 'G2', 2);"
     "INSERT INTO ZEP_ProfGroupMembr VALUES (1, 1, 1, 1), (1, 1, 0, 2), (1, 2, 1, 3), (1, 0, 0, 4),"
     " (2, 2, 0, 5), (7, 1, 0, 6), (1, 99, 1, 7), (1, 98, 0, 8), (1, 0, 1, 9);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Member rows read (group, member, is-group, order). Their results in row order: (1,1,1) is
       // G1 in itself; profile 0; group 7; group 99; profile 98; group 0. The three good rows add
       // nothing.
       EXPECT_EQ(Values(prmStatus),
                 (std::vector<int>{ServerMsg::GroupInItself, ServerMsg::UnknownRecordId, ServerMsg::UnknownRecordId,
                                   ServerMsg::UnknownRecordId, ServerMsg::UnknownRecordId,
                                   ServerMsg::UnknownRecordId}));
       // The kind in each text follows the row's third column: 0 names a Profile, 1 a
       // ProfileGroup. The group column, as in row (7,1,0), always names a ProfileGroup.
       EXPECT_TRUE(HasText(prmStatus, UnknownId("Profile", 0))) << prmStatus;
       EXPECT_TRUE(HasText(prmStatus, UnknownId("ProfileGroup", 7))) << prmStatus;
       EXPECT_TRUE(HasText(prmStatus, UnknownId("ProfileGroup", 99))) << prmStatus;
       EXPECT_TRUE(HasText(prmStatus, UnknownId("Profile", 98))) << prmStatus;
       EXPECT_TRUE(HasText(prmStatus, UnknownId("ProfileGroup", 0))) << prmStatus;
       const ProfileGroup& g1 = Group(prmCfg, 1);
       // G1 keeps only its valid members, P1 and G2, in row order.
       ASSERT_EQ(g1.GetProfileSPVectorK().size(), 2u);
       EXPECT_EQ(g1.GetProfileSP(0)->GetName(), "P1");
       EXPECT_EQ(g1.GetProfileSP(1)->GetName(), "G2");
       // G2's row has a flow value of 2, which loads as the concurrent flow.
       EXPECT_EQ(Group(prmCfg, 2).GetExecutionFlow(), EXECFLOW_CONCURENT);
       EXPECT_EQ(Group(prmCfg, 2).GetProfileSP(0)->GetName(), "P2");
       // P2's row differs from P1's in its last three columns, and those give the three flags
       // checked below.
       const ProfileAction& p2 = Executable(prmCfg, 2);
       EXPECT_TRUE(p2.OptimizeProcess());
       EXPECT_TRUE(p2.ErrOnTemplate());
       EXPECT_EQ(p2.LogMode(), LOGLEVEL_ERROR);
     }},
    {"one transfer in two profiles: each entry keeps its own position, profile and enable flag",
     "INSERT INTO ZEP_Profile VALUES (2, 'P2', 0, 2, 0);"
     "INSERT INTO ZEP_Script VALUES (1, 0, 'Go', 0, 0, '');"
     "INSERT INTO ZEP_ScriptAction VALUES (1, 0, 0, 1, 1);"
     "INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 3, 1);"
     "INSERT INTO ZEP_Action VALUES (1, 1, 3, 1, 1), (1, 2, 1, 1, 2), (1, 2, 3, 0, 3), (1, 9, 3, 1, 4);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Action rows read (id, profile, kind, enable, order), with kind 3 a data transfer and kind
       // 1 a script. The row for profile 9 leaves the status Ok.
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const ProfileAction& p1 = Executable(prmCfg, 1);
       const ProfileAction& p2 = Executable(prmCfg, 2);
       ASSERT_EQ(p1.GetNbAction(), 1u);
       ASSERT_EQ(p2.GetNbAction(), 2u);
       // P1 holds one action, and P2 holds its script and then its transfer, in order-column
       // order.
       const ActionSP a1 = p1.GetActionSP(0);
       const ActionSP a2 = p2.GetActionSP(1);
       EXPECT_EQ(a1->GetActionType(), ACTION_DATATRANSFER);
       EXPECT_EQ(a2->GetActionType(), ACTION_DATATRANSFER);
       EXPECT_EQ(p2.GetActionSP(0)->GetActionType(), ACTION_SCRIPT);
       EXPECT_EQ(a1->GetProfile(), &p1);
       // The index is the position within its own profile, not the order column: the transfer is 0
       // in P1 and 1 in P2.
       EXPECT_EQ(a1->GetIndex(), 0u);
       EXPECT_TRUE(a1->IsEnable());
       EXPECT_EQ(a2->GetProfile(), &p2);
       EXPECT_EQ(a2->GetIndex(), 1u);
       // The enable flag is the action row's own, so P2's disabled entry does not turn off P1's.
       EXPECT_FALSE(a2->IsEnable());
       // Both entries take transfer 1's class couple, kBase's couple 1.
       EXPECT_EQ(&static_cast<DataTfrAction&>(*a2).GetClassCpl(), &prmCfg.GetClassCpl(1));
     }},
    {"an unknown MatchType ends the stage; the profiles and groups read before it stay",
     "INSERT INTO ZEP_ProfGroup VALUES (1, 'G1', 1);"
     "INSERT INTO ZEP_ProfGroupMembr VALUES (1, 1, 1, 1), (1, 1, 0, 2);"
     "INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 9, 1);"
     "INSERT INTO ZEP_Action VALUES (1, 1, 3, 1, 1);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // The group's refused self-member is reported first, then the transfer's MatchType of 9,
       // after which the stage stops.
       EXPECT_EQ(Values(prmStatus), (std::vector<int>{ServerMsg::GroupInItself, ServerMsg::UnknownTypeValue}));
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::UnknownTypeValue, "ZEP_MatchType", 9)));
       // The stage stopped before P1's action row was attached.
       EXPECT_EQ(Executable(prmCfg, 1).GetNbAction(), 0u);
       // G1 had already loaded its one valid member, P1.
       EXPECT_EQ(Group(prmCfg, 1).GetProfileSPVectorK().size(), 1u);
     }},
    {"service parameters of an unknown service, actions of an unknown id and kind, a duplicate transfer id",
     "DROP INDEX PK_ZEP_DATATRANSFER;"
     "INSERT INTO ZEP_Service VALUES (1, 1, 2, 2, 'Purge');"
     "INSERT INTO ZEP_ServiceParam VALUES (1, 'Days', '7'), (7, 'Hours', '1'), (1, 'DAYS', '8');"
     "INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 3, 1), (1, 2, 0, 3, 1);"
     "INSERT INTO ZEP_Action VALUES (1, 1, 2, 1, 1), (1, 1, 1, 1, 2), (1, 1, 3, 1, 3), (5, 1, 3, 1, 4);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // In order: transfer id 1 twice, then a parameter of service 7, then action rows for script
       // 1 and transfer 5, which no table holds.
       EXPECT_EQ(Values(prmStatus), (std::vector<int>{ServerMsg::DuplicateAction, ServerMsg::UnknownServiceOfParam,
                                                      ServerMsg::UnknownAction, ServerMsg::UnknownAction}));
       // Every entry is an error and none is fatal, so the rows after each refused one are still
       // read.
       EXPECT_EQ(prmStatus.GetSeverity(), ZEP::Error);
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::DuplicateAction) + ": 1")) << prmStatus;
       // Each names what it belongs to and the kind of action it misses,
       // and says what to do; none says that anything goes on without it.
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::UnknownServiceOfParam, "Hours", 7))) << prmStatus;
       // The arguments are the profile's name, the action id, the kind in words, and the table to
       // add the row to.
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::UnknownAction, "P1", 1, "Script", "ZEP_ScriptAction")))
           << prmStatus;
       EXPECT_TRUE(HasText(prmStatus,
                           ServerMessage(ServerMsg::UnknownAction, "P1", 5, "Data transfer", "ZEP_DataTransfer")))
           << prmStatus;
       // No message may contain "skipped".
       for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i)
         EXPECT_EQ(std::string(prmStatus.Get(static_cast<int>(i)).GetMsg()).find("skipped"), std::string::npos)
             << prmStatus;
       const ProfileAction& p1 = Executable(prmCfg, 1);
       // The service and the first transfer with id 1 are the two actions kept from four rows.
       ASSERT_EQ(p1.GetNbAction(), 2u);
       const auto& service = static_cast<ServiceAction&>(*p1.GetActionSP(0));
       EXPECT_EQ(service.GetServiceName(), "Purge");
       EXPECT_EQ(service.GetDependP(), &prmCfg.GetCompType(2));
       // 'DAYS' repeats 'Days' without regard to case and is dropped; 'Hours' belongs to the
       // unknown service 7.
       ASSERT_EQ(service.GetParam().size(), 1u);
       EXPECT_EQ(service.GetParam().Get("Days").Value().AsString(), "7");
       const auto& transfer = static_cast<DataTfrAction&>(*p1.GetActionSP(1));
       // The transfer comes from the first row with id 1, (1, 1, 0, 3, 1); the duplicate after it
       // is not used.
       EXPECT_EQ(transfer.GetTransferType(), TRANSFER_RESYNC);
     }},
    {"instance rows: an unknown profile and a group are skipped",
     "INSERT INTO ZEP_ProfGroup VALUES (1, 'G1', 1);"
     "INSERT INTO ZEP_CompInstProf VALUES (1, 1, 0, 1), (1, 0, 2, 2), (9, 1, 0, 3), (-1, 1, 1, 4), (1, 1, 1, 5);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // The rows naming unknown instances, profiles or a group leave no status; only what the
       // other rows add is counted.
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const ProfileAction& p1 = Executable(prmCfg, 1);
       EXPECT_EQ(p1.GetCompInstCplPVectorK().size(), 2u);
       ASSERT_EQ(p1.GetCompInstPVectorK().size(), 2u);
       EXPECT_EQ(p1.GetCompInstP(0)->GetName(), "B1");
       EXPECT_EQ(p1.GetCompInstP(1)->GetName(), "A1");
     }},
    {"a group and a profile of one name are refused, each named with its id",
     "INSERT INTO ZEP_ProfGroup VALUES (1, 'p1', 1), (2, 'G2', 1);"
     "INSERT INTO ZEP_Profile VALUES (2, 'g2', 0, 2, 0), (3, 'P3', 0, 2, 0);",
     [](const Cfg&, const ZEPStatus& prmStatus) {
       // Names are compared without case across groups and profiles: 'p1' meets P1 and 'G2' meets
       // 'g2'.
       EXPECT_EQ(Values(prmStatus), (std::vector<int>{ServerMsg::NameShared, ServerMsg::NameShared}));
       EXPECT_EQ(prmStatus.GetSeverity(), ZEP::Error);
       const std::string group = ServerMessage(ServerMsg::ContextGroup);
       const std::string profile = ServerMessage(ServerMsg::ContextProfile);
       // The arguments are the group's context, name and id, then the profile's context, name and
       // id, each with its name as it is spelled in its own table.
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::NameShared, group.c_str(), "G2", 2, profile.c_str(),
                                                    "g2", 2)))
           << prmStatus;
       EXPECT_TRUE(HasText(prmStatus, ServerMessage(ServerMsg::NameShared, group.c_str(), "p1", 1, profile.c_str(),
                                                    "P1", 1)))
           << prmStatus;
     }},
    {"an action row of a group ends the stage with 5033",
     "INSERT INTO ZEP_ProfGroup VALUES (1, 'G1', 1);"
     "INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 3, 1);"
     "INSERT INTO ZEP_Action VALUES (1, -1, 3, 1, 1), (1, 1, 3, 1, 2);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Profile -1 is group 1 by the negated-id rule, and that row alone ends the stage.
       EXPECT_EQ(Values(prmStatus), std::vector<int>{ServerMsg::NotAProfile});
       // The valid action row after it, for profile 1, is never attached.
       EXPECT_EQ(Executable(prmCfg, 1).GetNbAction(), 0u);
     }},
};

// Gives gtest the case's name to print in failure output, instead of the struct's bytes.
void PrintTo(const Case& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }

// ResetTypes runs before and after each case, so every case starts and ends on its reset state.
class CfgLoadRows : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ResetTypes(); }
  void TearDown() override { ResetTypes(); }
};

// The database is built fresh for each case, with kBase and the case's rows run as one SQL text
// before the load.
TEST_P(CfgLoadRows, Load) {
  const Case& c = GetParam();
  cfgtest::CfgDatabase db(false);
  db.Execute(std::string(kBase) + c.sql);
  Cfg cfg;
  ZEPConnection* connection = db.Open();
  // If the database cannot be opened, the adapter's pending error is shown with the failure.
  ASSERT_NE(connection, nullptr) << ZEPAdapter::gGetError(true);
  cfg.SetSource(connection);
  // The check sees the Cfg even after a failed Load, which is how cases assert what stayed loaded.
  const ZEPStatus s = cfg.Load();
  c.check(cfg, s);
}

// Makes a gtest-safe name from the case text up to its first ':' or ','. For example, case 2,
// "type couples (A,B) ...", stops at the comma and becomes "2_type_couples__A". The index prefix
// keeps names unique.
std::string CaseName(const ::testing::TestParamInfo<Case>& prmInfo) {
  std::string name;
  for (const char* p = prmInfo.param.name; *p != '\0' && *p != ':' && *p != ','; ++p) {
    // The cast to unsigned char keeps bytes above 127 valid for std::isalnum.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return std::to_string(prmInfo.index) + "_" + name;
}

// All three instantiations share the fixture and test body, and only their prefixes and case lists
// differ.
INSTANTIATE_TEST_SUITE_P(Cases, CfgLoadRows, ::testing::ValuesIn(kCases), CaseName);

// An instance couple lists its instances in its type couple's order: the
// engine takes a transfer's source and target instance by that order, so a
// couple listed the other way round, or with an instance of another type,
// would copy the wrong way. Such a row is refused like any other bad row.
std::string OutOfOrder(int prmCouple, const char* prmInst1, const char* prmInst2, const char* prmType1,
                       const char* prmType2) {
  // The arguments are the couple's id, its two instances as "Type.Instance", and the type couple's
  // two type names in their order.
  return ServerMessage(ServerMsg::InstCoupleOutOfOrder, prmCouple, prmInst1, prmInst2, prmType1, prmType2);
}
// An instance of neither type: swapping would not help, and the text says so.
std::string OtherType(int prmCouple, const char* prmInst1, const char* prmInst2, const char* prmType1,
                      const char* prmType2) {
  // The same argument order as OutOfOrder, with a message of its own.
  return ServerMessage(ServerMsg::InstCoupleOtherType, prmCouple, prmInst1, prmInst2, prmType1, prmType2);
}

const Case kCoupleOrderCases[] = {
    {"instance couples in their type couple's order load, whichever order the type couple has",
     "INSERT INTO ZEP_CompType VALUES (3, 'C', 'OleDB');"
     "INSERT INTO ZEP_CompInstance VALUES (3, 2, 'B2', ''), (4, 3, 'C1', '');"
     "INSERT INTO ZEP_CompTypeCouple VALUES (2, 3, 1);"
     "INSERT INTO ZEP_CompInstCouple VALUES (2, 1, 3, 1), (3, 4, 1, 2);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Couple 2 (A1,B2) follows (A,B), and couple 3 (C1,A1) follows type couple 2's order (C,A).
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       const CompInstCpl& ab = prmCfg.GetCompInstCpl(2);
       EXPECT_EQ(&ab.GetCompInst1(), &prmCfg.GetCompInst(1));
       EXPECT_EQ(&ab.GetCompInst2(), &prmCfg.GetCompInst(3));
       const CompInstCpl& ca = prmCfg.GetCompInstCpl(3);
       EXPECT_EQ(&ca.GetCompInst1(), &prmCfg.GetCompInst(4));
       EXPECT_EQ(&ca.GetCompInst2(), &prmCfg.GetCompInst(1));
       // The profile stage ran, so no row here counted as an error.
       EXPECT_EQ(prmCfg.GetProfileMapK().size(), 1u);
     }},
    {"an instance couple listed against its type couple's order is refused, and the load stops after the components",
     "INSERT INTO ZEP_CompInstCouple VALUES (2, 2, 1, 1);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Couple 2 lists B1 before A1, against type couple 1's (A,B).
       EXPECT_EQ(Values(prmStatus), std::vector<int>{ServerMsg::InstCoupleOutOfOrder});
       EXPECT_EQ(prmStatus.GetSeverity(), ZEP::Error);
       EXPECT_TRUE(HasText(prmStatus, OutOfOrder(2, "B.B1", "A.A1", "A", "B"))) << prmStatus;
       CompInstCplSP refused;
       // The refused couple is not kept under its id.
       EXPECT_FALSE(prmCfg.FindCompInstCpl(2, refused));
       EXPECT_EQ(prmCfg.GetCompTypeCpl(1).GetCompInstCplPVectorK().size(), 1u);
       // A lookup by instances in reverse order still finds kBase's couple 1.
       EXPECT_EQ(prmCfg.GetCompInstCpl(prmCfg.GetCompInst(2), prmCfg.GetCompInst(1))->GetId(), 1);
       EXPECT_TRUE(prmCfg.GetProfileMapK().empty());
     }},
    {"instance couples with an instance of a third type are each refused; the rows around them load",
     "INSERT INTO ZEP_CompType VALUES (3, 'C', 'OleDB');"
     "INSERT INTO ZEP_CompInstance VALUES (3, 3, 'C1', ''), (4, 2, 'B2', '');"
     "INSERT INTO ZEP_CompInstCouple VALUES (2, 1, 3, 1), (3, 3, 2, 1), (4, 1, 4, 1);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // Couple 2 (A1,C1) and couple 3 (C1,B1) each hold a C instance; couple 4 (A1,B2) after them
       // loads.
       EXPECT_EQ(Values(prmStatus),
                 (std::vector<int>{ServerMsg::InstCoupleOtherType, ServerMsg::InstCoupleOtherType}));
       EXPECT_TRUE(HasText(prmStatus, OtherType(2, "A.A1", "C.C1", "A", "B"))) << prmStatus;
       EXPECT_TRUE(HasText(prmStatus, OtherType(3, "C.C1", "B.B1", "A", "B"))) << prmStatus;
       // The wording for the wrong-type case never suggests swapping.
       EXPECT_EQ(OtherType(2, "A.A1", "C.C1", "A", "B").find("swap"), std::string::npos);
       CompInstCplSP refused;
       EXPECT_FALSE(prmCfg.FindCompInstCpl(2, refused));
       EXPECT_FALSE(prmCfg.FindCompInstCpl(3, refused));
       EXPECT_EQ(prmCfg.GetCompInstCpl(4).GetCompTypeCpl().GetId(), 1);
       // Type couple 1 ends with couple 1 and couple 4.
       EXPECT_EQ(prmCfg.GetCompTypeCpl(1).GetCompInstCplPVectorK().size(), 2u);
     }},
};

INSTANTIATE_TEST_SUITE_P(InstanceCoupleOrder, CfgLoadRows, ::testing::ValuesIn(kCoupleOrderCases), CaseName);

// Rows that no tool of the system writes but a hand or a damaged database
// may hold: a value of the wrong kind, ids beyond 32 bits, oversized and
// hostile names. None crashes; a value that cannot be read fails its table
// with a status; an id never wraps onto another row's.
const Case kFaultCases[] = {
    {"a text where a number belongs fails the load of its table, naming the column",
     "INSERT INTO ZEP_CompInstance VALUES ('three', 1, 'A3', '');",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // The text 'three' in an integer id column fails the table with an error status.
       EXPECT_TRUE(prmStatus.IsError()) << prmStatus;
       std::ostringstream shown;
       shown << prmStatus;
       EXPECT_NE(shown.str().find("COMPINSTANCEID"), std::string::npos) << shown.str();
       EXPECT_NE(shown.str().find("ZEP_CompInstance"), std::string::npos) << shown.str();
       // The bad row adds no instance.
       EXPECT_EQ(prmCfg.GetCompInst(std::string("A.A3")), nullptr);
     }},
    {"ids beyond 32 bits are held at the largest id and never wrap onto a small one",
     "INSERT INTO ZEP_CompType VALUES (4294967297, 'Wide', 'OleDB'), (4294967298, 'Wider', 'OleDB');"
     "INSERT INTO ZEP_CompInstance VALUES (4294967299, 4294967297, 'W1', '');",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       // 4294967297 is 2^32 + 1; cut to 32 bits it would read as 1, type A.
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       EXPECT_EQ(prmCfg.GetCompType(1).GetName(), "A");
       // A still holds only A1, so W1 did not land on type 1.
       EXPECT_EQ(prmCfg.GetCompType(1).GetCompInstPVectorK().size(), 1u);
       // Both wide type ids are held at INT_MAX, and the first row, 'Wide', keeps that id by the
       // duplicate rule; W1's type id is held there too.
       const CompType& wide = prmCfg.GetCompType(INT_MAX);
       EXPECT_EQ(wide.GetName(), "Wide");
       ASSERT_EQ(wide.GetCompInstPVectorK().size(), 1u);
       EXPECT_EQ(wide.GetCompInstPVectorK()[0]->GetName(), "W1");
     }},
    {"oversized and hostile names load as they stand",
     "INSERT INTO ZEP_Profile VALUES (2, printf('%.*c', 1000000, 'P'), 0, 2, 0),"
     " (3, 'x''' || char(59) || ' DROP TABLE ZEP_Job--', 0, 2, 0), (4, char(1, 10, 0x7F) || X'FF', 0, 2, 0);",
     [](const Cfg& prmCfg, const ZEPStatus& prmStatus) {
       EXPECT_TRUE(prmStatus.IsOk()) << prmStatus;
       // SQLite's printf('%.*c', 1000000, 'P') builds a name of a million 'P's.
       EXPECT_EQ(prmCfg.GetProfile(2).GetName(), std::string(1000000, 'P'));
       // In SQL, '' is one quote and char(59) is ';', so the name is this text, kept as it stands.
       EXPECT_EQ(prmCfg.GetProfile(3).GetName(), "x'; DROP TABLE ZEP_Job--");
       // char(1, 10, 0x7F) || X'FF' gives the four bytes 01 0A 7F FF, which is not valid UTF-8,
       // and it still loads.
       EXPECT_EQ(prmCfg.GetProfile(4).GetName(), "\x01\n\x7F\xFF");
       // kBase's profile is left as it was after the odd rows.
       EXPECT_EQ(prmCfg.GetProfile(1).GetName(), "P1");
     }},
};

// These cases run through the same fixture and test body as the others.
INSTANTIATE_TEST_SUITE_P(FaultRows, CfgLoadRows, ::testing::ValuesIn(kFaultCases), CaseName);

}  // namespace
