// Tests of profiles, groups and the three kinds of action.
#include "ServerProfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "MessageManager.h"
#include "Thrown.h"

namespace {

using namespace ServerCfg;

using cfgtest::Thrown;

// The names of a profile's owners, joined by blanks.
std::string Owners(const Profile& prmProfile) {
  // Appends each owner's name followed by one blank, in the order GetProfilePVectorK holds them,
  // so owners G1 then G3 give "G1 G3 " and a profile with no owner gives an empty string.
  std::string text;
  for (const Profile* owner : prmProfile.GetProfilePVectorK()) text += owner->GetName() + " ";
  return text;
}

// Membership: each case runs its additions in order; every one but the last
// succeeds, and the last answers the expected status, with its contexts
// (names under the texts 5019, 5020, 5037), and changes nothing when refused.
TEST(CfgModelProfile, Membership) {
  // One row per scenario; a null context field means the refused status must not carry that
  // context at all, which the check below turns into a comparison with "".
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> adds;  // (group, member)
    int status;                                            // 0: taken
    const char* profile;                                   // context 5019
    const char* group;                                     // context 5020
    const char* owner;                                     // context 5037
  };
  // Example trace, "a member of the owner": G1 takes G2, G1 takes P, then G2 taking P is refused
  // with 5035 and contexts P, G2, G1. "a diamond is no cycle" reaches G4 by two paths yet is
  // accepted. "a profile takes a member" uses P as the group and expects 5032 with no context.
  const Case cases[] = {
      {"a profile twice", {{"G1", "P"}, {"G1", "P"}}, 5035, "P", "G1", "G1"},
      {"a group takes its own owner", {{"G1", "G2"}, {"G2", "G1"}}, 5036, "G1", "G2", nullptr},
      {"a member of the owner", {{"G1", "G2"}, {"G1", "P"}, {"G2", "P"}}, 5035, "P", "G2", "G1"},
      {"unrelated groups", {{"G1", "P"}, {"G3", "P"}}, 0, nullptr, nullptr, nullptr},
      {"a cycle of three", {{"G1", "G2"}, {"G2", "G3"}, {"G3", "G1"}}, 5036, "G1", "G3", nullptr},
      {"a cycle of four", {{"G1", "G2"}, {"G2", "G3"}, {"G3", "G4"}, {"G4", "G1"}}, 5036, "G1", "G4", nullptr},
      {"a diamond is no cycle", {{"G1", "G2"}, {"G1", "G3"}, {"G2", "G4"}, {"G3", "G4"}}, 0, nullptr, nullptr,
       nullptr},
      {"a group in itself", {{"G1", "G1"}}, 5034, "G1", nullptr, nullptr},
      {"a profile takes a member", {{"P", "G1"}}, 5032, nullptr, nullptr, nullptr},
  };
  // The context keys come from ServerMessage, so the lookups use the same names the status was
  // given.
  const std::string profileContext = ServerMessage(ServerMsg::ContextProfile);
  const std::string groupContext = ServerMessage(ServerMsg::ContextGroup);
  const std::string ownerContext = ServerMessage(ServerMsg::ContextOwner);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh builder per row keeps the members added by one row out of the next.
    cfgtest::CfgBuilder b;
    // P and G1 share id 1 yet are separate objects; every row may name any of the five, and G1 to
    // G4 are made whether the row uses them or not.
    std::map<std::string, Profile*> byName{{"P", &b.Profile(1, "P")}};
    for (int g = 1; g <= 4; ++g) byName["G" + std::to_string(g)] = &b.Group(g, "G" + std::to_string(g));

    // Every addition but the last goes through the builder directly, so the setup itself is
    // expected to succeed.
    for (std::size_t i = 0; i + 1 < c.adds.size(); ++i) b.Member(*byName[c.adds[i].first], *byName[c.adds[i].second]);
    Profile& group = *byName[c.adds.back().first];
    Profile& member = *byName[c.adds.back().second];
    // Snapshot of the member's owners before the last addition, so a refusal can be shown to leave
    // the owner list as it was.
    const std::string ownersBefore = Owners(member);
    // Thrown runs the addition and hands back the status it threw; an accepted row expects an ok
    // status from it.
    const ZEPStatus s = Thrown([&] { b.Member(group, member); });
    if (c.status == 0) {
      EXPECT_TRUE(s.IsOk()) << s;
      continue;
    }
    // Every refusal in the table is expected as Fatal, with the row's code.
    EXPECT_EQ(s.GetSeverity(), ZEP::Fatal);
    EXPECT_EQ(s.GetVal(), c.status) << s;
    EXPECT_EQ(Owners(member), ownersBefore);
    // "" for a context the status does not carry.
    const auto context = [&](const std::string& prmName) {
      const ZEPData value = s.GetContext(prmName);
      return value.GetType() == ZEP::Undefined ? std::string() : value.AsString();
    };
    EXPECT_EQ(context(profileContext), c.profile ? c.profile : "");
    EXPECT_EQ(context(groupContext), c.group ? c.group : "");
    EXPECT_EQ(context(ownerContext), c.owner ? c.owner : "");
  }
}

// Owners follow the order of the Member calls, not the ids or the order of creation. Index 1 is
// the second entry, and an index past the end gives nullptr instead of throwing. The group made
// with id 2 reports -2.
TEST(CfgModelProfile, MembersAndOwners) {
  cfgtest::CfgBuilder b;
  auto& p = b.Profile(1, "P");
  auto& g1 = b.Group(1, "G1", EXECFLOW_CONCURENT);
  auto& g3 = b.Group(3, "G3");
  auto& g2 = b.Group(2, "G2");
  b.Member(g1, p);
  b.Member(g3, p);
  b.Member(g1, g2);
  EXPECT_EQ(Owners(p), "G1 G3 ");
  EXPECT_EQ(p.GetProfileP(1), &g3);
  EXPECT_EQ(p.GetProfileP(2), nullptr);
  EXPECT_EQ(g1.GetProfileSPVectorK().size(), 2u);
  EXPECT_EQ(g1.GetProfileSP(1).GetPtr(), &g2);
  EXPECT_EQ(g1.GetProfileSP(2), nullptr);
  EXPECT_EQ(g1.GetExecutionFlow(), EXECFLOW_CONCURENT);
  EXPECT_TRUE(g1.IsGroup());
  EXPECT_FALSE(p.IsGroup());
  EXPECT_EQ(g2.GetId(), -2);

  // An empty ProfileSP is refused with UnknownRecordId rather than being added as a member.
  const ZEPStatus none = Thrown([&] { g1.AddProfile(ProfileSP()); });
  EXPECT_EQ(none.GetVal(), ServerMsg::UnknownRecordId);
}

// A group that goes leaves the owner list of its members.
TEST(CfgModelProfile, AGroupLeavesItsMembersAsItGoes) {
  // Built without the builder, so `group` is the only holder of the group, and dropping it below
  // ends it.
  ProfileSP member(new ProfileAction(1, "P", false, LOGLEVEL_ALL, false));
  ProfileSP group(new ProfileGroup(-1, "G", EXECFLOW_SEQUENCE));
  group->AddProfile(member);
  ASSERT_EQ(member->GetProfilePVectorK().size(), 1u);
  // Releasing the last reference to the group must remove it from the member's owner list;
  // otherwise the member would keep a pointer to an ended group.
  group = nullptr;
  EXPECT_TRUE(member->GetProfilePVectorK().empty());
}

// Fixture: types ERP and DB with their couple, instance Prod of ERP and Copy of DB with their
// couple, a class couple in each direction, one script and the action profile Nightly.
class CfgModelAction : public ::testing::Test {
 protected:
  void SetUp() override {
    erp = &b.Type(1, "ERP");
    db = &b.Type(2, "DB");
    types = &b.TypeCpl(1, *erp, *db);
    prod = &b.Inst(1, *erp, "Prod");
    copy = &b.Inst(2, *db, "Copy");
    couple = &b.InstCpl(1, *types, *prod, *copy);
    // The flag gives the direction: true reads from the couple's first type (ERP), false from its
    // second (DB), as the two comments show.
    forward = &b.ClassCouple(1, *types, "ITEM", "ITEMS", true);    // ERP --> DB
    backward = &b.ClassCouple(2, *types, "ITEMS", "ITEM", false);  // DB --> ERP
    script = &b.Script(1, "Cleanup");
    profile = &b.Profile(1, "Nightly");
  }

  cfgtest::CfgBuilder b;
  CompType* erp;
  CompType* db;
  CompTypeCpl* types;
  CompInst* prod;
  CompInst* copy;
  CompInstCpl* couple;
  ClassCpl* forward;
  ClassCpl* backward;
  GlobalScript* script;
  ProfileAction* profile;
};

TEST_F(CfgModelAction, Descriptions) {
  // Chooses the GetDescription overload a row calls: with the instance couple, with one instance,
  // or with no argument.
  enum Arg { Couple, Instance, Alone };
  struct Case {
    const char* what;
    Action* action;
    Arg arg;
    const char* expected;
    // The instance expected as source for Couple rows; the destination checked is always the other
    // instance of the couple.
    CompInst* source;  // for Couple
  };
  Action& tfrForward = b.Transfer(*profile, *forward);
  Action& tfrBackward = b.Transfer(*profile, *backward);
  // Script bound to DB first and ERP second, so with the couple its description names Copy first
  // and Prod in parentheses.
  Action& scriptOnDb = b.RunScript(*profile, *script, db, erp);
  Action& scriptOnErp = b.RunScript(*profile, *script, erp);
  Action& serviceOnErp = b.RunService(*profile, "Post", *erp);
  Action& serviceOnDb = b.RunService(*profile, "Post", *db, erp);
  // With the couple a transfer names instances and class names; alone it names types instead. A
  // clear direction swaps the two ends. A transfer given one instance describes as "". A script or
  // service given Prod names Prod, even one bound to DB first.
  const Case cases[] = {
      {"transfer, direction set", &tfrForward, Couple, "Data transfer Prod::ITEM --> Copy::ITEMS", prod},
      {"transfer, direction set, types", &tfrForward, Alone, "Data transfer ERP::ITEM --> DB::ITEMS", nullptr},
      {"transfer, direction clear", &tfrBackward, Couple, "Data transfer Copy::ITEMS --> Prod::ITEM", copy},
      {"transfer, direction clear, types", &tfrBackward, Alone, "Data transfer DB::ITEMS --> ERP::ITEM", nullptr},
      {"transfer on one instance", &tfrForward, Instance, "", nullptr},
      {"script, second instance first", &scriptOnDb, Couple, "Script: Cleanup: Copy (Prod)", copy},
      {"script, first instance first", &scriptOnErp, Couple, "Script: Cleanup: Prod (Copy)", prod},
      {"script on one instance", &scriptOnErp, Instance, "Script: Cleanup: Prod", nullptr},
      {"script alone", &scriptOnDb, Alone, "Script: Cleanup", nullptr},
      {"service, first instance first", &serviceOnErp, Couple, "Service: Post: Prod (Copy)", prod},
      {"service, second instance first", &serviceOnDb, Couple, "Service: Post: Copy (Prod)", copy},
      {"service on one instance", &serviceOnDb, Instance, "Service: Post: Prod", nullptr},
      {"service alone", &serviceOnErp, Alone, "Service: Post", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switch (c.arg) {
      case Couple:
        EXPECT_EQ(c.action->GetDescription(*couple), c.expected);
        EXPECT_EQ(c.action->GetSrcCompInst(*couple), c.source);
        // Deriving the destination from the source makes every Couple row check both ends, e.g. a
        // source of copy expects a destination of prod.
        EXPECT_EQ(c.action->GetDstCompInst(*couple), c.source == prod ? copy : prod);
        break;
      case Instance: EXPECT_EQ(c.action->GetDescription(*prod), c.expected); break;
      case Alone: EXPECT_EQ(c.action->GetDescription(), c.expected); break;
    }
  }
  EXPECT_EQ(tfrForward.GetActionType(), ACTION_DATATRANSFER);
  EXPECT_EQ(scriptOnDb.GetActionType(), ACTION_SCRIPT);
  EXPECT_EQ(serviceOnDb.GetActionType(), ACTION_SERVICE);
  // The transfer keeps the type couple of the class couple it was built from.
  EXPECT_EQ(&static_cast<DataTfrAction&>(tfrBackward).GetCompTypeCpl(), types);
}

TEST_F(CfgModelAction, PositionsAndBounds) {
  // Both actions go into the same profile, so the transfer sits at position 0 and the script at
  // position 1; the script is added with enable false.
  b.Transfer(*profile, *forward, true, TRANSFER_NETCHANGE, DELETE_DELALL, MATCH_ONDEMAND);
  b.RunScript(*profile, *script, erp, nullptr, RUN_ONCE, false);
  ASSERT_EQ(profile->GetNbAction(), 2u);
  const ActionSP second = profile->GetActionSP(1);
  // An action's index is its position in the profile, and its owner is the profile that took it.
  EXPECT_EQ(second->GetIndex(), 1u);
  EXPECT_EQ(second->GetProfile(), profile);
  EXPECT_FALSE(second->IsEnable());
  EXPECT_EQ(static_cast<ScriptAction&>(*second).GetRunMode(), RUN_ONCE);
  const auto& first = static_cast<DataTfrAction&>(*profile->GetActionSP(0));
  EXPECT_EQ(first.GetMatchType(), MATCH_ONDEMAND);
  EXPECT_EQ(first.GetDeleteType(), DELETE_DELALL);
  EXPECT_EQ(first.GetTransferType(), TRANSFER_NETCHANGE);

  // One past the last action (2 of 2) throws Fatal NoActionAtPosition, whose text ends with the
  // asked position and the count, here " ActionSP(2/2)".
  const ZEPStatus past = Thrown([&] { profile->GetActionSP(2); });
  EXPECT_EQ(past.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(past.GetVal(), ServerMsg::NoActionAtPosition);
  EXPECT_EQ(std::string(past.GetMsg()), ServerMessage(ServerMsg::NoActionAtPosition) + " ActionSP(2/2)");

  // Only an executable profile takes actions.
  auto& group = b.Group(1, "All");
  // A group refuses AddAction with NotAProfile, and the message names the group.
  const ZEPStatus refused =
      Thrown([&] { group.AddAction(new DataTfrAction(*forward, TRANSFER_RESYNC, DELETE_NODEL, MATCH_NONE), true); });
  EXPECT_EQ(refused.GetVal(), ServerMsg::NotAProfile);
  EXPECT_NE(std::string(refused.GetMsg()).find("All"), std::string::npos);

  // Instance couples and instances are kept in their own lists; an index past the end returns
  // nullptr.
  profile->AddCompInstCplP(*couple);
  profile->AddCompInstP(*copy);
  EXPECT_EQ(profile->GetCompInstCplP(0), couple);
  EXPECT_EQ(profile->GetCompInstCplP(1), nullptr);
  EXPECT_EQ(profile->GetCompInstP(0), copy);
  EXPECT_EQ(profile->GetCompInstP(1), nullptr);
}

// One action taken by two profiles, and twice by one: each entry keeps its
// own position, owner and enable flag.
TEST_F(CfgModelAction, OneActionInTwoProfiles) {
  auto& weekly = b.Profile(2, "Weekly");
  // The raw pointer is kept only to compare identities later; `shared` owns the action from here.
  ServiceAction* service = new ServiceAction("Post", *erp, nullptr, RUN_MANY);
  const ActionSP shared(service);
  // The second name differs only in case, so it is not added: one parameter remains, and the
  // lookup with "batch" finds the first value, "10".
  service->AddParam("Batch", "10");
  service->AddParam("BATCH", "20");

  // The transfer takes position 0 of Nightly, so the shared action lands at position 1 there but
  // at 0 and 1 in Weekly.
  b.Transfer(*profile, *forward);
  profile->AddAction(shared, true);
  weekly.AddAction(shared, false);
  weekly.AddAction(shared, true);

  struct Entry {
    ProfileAction* profile;
    unsigned index;
    bool enable;
  };
  // Each entry: the profile, the position the shared action must sit at, and the enable flag it
  // was given there.
  const Entry entries[] = {{profile, 1, true}, {&weekly, 0, false}, {&weekly, 1, true}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.profile->GetName() + " " + std::to_string(e.index));
    const ActionSP a = e.profile->GetActionSP(e.index);
    EXPECT_EQ(a->GetIndex(), e.index);
    EXPECT_EQ(a->GetProfile(), e.profile);
    EXPECT_EQ(a->IsEnable(), e.enable);
    const auto& s = static_cast<const ServiceAction&>(*a);
    EXPECT_EQ(s.GetDescription(*couple), "Service: Post: Prod (Copy)");
    ASSERT_EQ(s.GetParam().size(), 1u);
    // Every entry, not only the first, must carry the parameter, so each taker's entry holds the
    // same parameters.
    EXPECT_EQ(s.GetParam().Get("batch").Value().AsString(), "10");
  }
  // Weekly's two entries report Weekly as owner, so neither can be Nightly's object; they also
  // differ from each other.
  EXPECT_EQ(profile->GetActionSP(1).GetPtr(), service);  // the first taker holds the action itself
  EXPECT_NE(weekly.GetActionSP(0).GetPtr(), weekly.GetActionSP(1).GetPtr());
}

}  // namespace
