// Tests of the configuration snapshot: the stream, the transfer of one row
// (ALStream), and Cfg::Load's stages for the type tables and the scripts,
// from the configuration database while writing the snapshot, and from the
// snapshot alone as a slave does.
#include "ServerSnapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CfgDatabase.h"
#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPVector.h"
#include "Thrown.h"

namespace {

using namespace ServerCfg;

using cfgtest::Thrown;

// Private fields, one per value.
ALFields Fields(const std::vector<ZEPData>& prmValues) {
  ALFields fields(10);
  for (const ZEPData& v : prmValues) {
    fields.push_back(ALField(nullptr, nullptr, "c"));
    fields.back().SetValue(v);
  }
  return fields;
}

// "type:text" of a value; a Float with all its digits.
std::string Show(const ZEPData& prmValue) {
  std::string text = prmValue.AsString("<null>");
  if (prmValue.GetType() == ZEP::Float) {
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.17g", prmValue.AsFloat());
    text = digits;
  }
  return std::to_string(prmValue.GetType()) + ":" + text;
}

TEST(CfgSnapshotStream, EveryKindOfValueTravelsFaithfully) {
  struct Case {
    ZEPData value;
    ZEP::DataType arrives;
  };
  const Case cases[] = {
      {ZEPData(true), ZEP::Boolean},
      {ZEPData(false), ZEP::Boolean},
      {ZEPData(-42L, ZEP::Integer), ZEP::Integer},
      {ZEPData(2.9), ZEP::Float},
      {ZEPData(-1.0e300), ZEP::Float},
      {ZEPData(1715000000L, ZEP::DateTime), ZEP::DateTime},
      {ZEPData(3600L, ZEP::Duration), ZEP::Duration},
      {ZEPData(5L, ZEP::ValueList), ZEP::ValueList},
      {ZEPData(std::string("a b \xc3\xa9")), ZEP::String},
      {ZEPData(""), ZEP::String},
      {ZEPData(0L, ZEP::Null), ZEP::Null},
      {ZEPData(), ZEP::Undefined},
  };
  std::vector<ZEPData> values;
  for (const Case& c : cases) values.push_back(c.value);
  ALFields out = Fields(values);
  SnapshotStream stream;
  ASSERT_TRUE(ALStream(ScriptTable, &stream, out, true));
  ASSERT_TRUE(ALStream(ScriptTable, &stream, out, true));

  SnapshotStream in(stream.GetBytes(), stream.GetSize());
  // Fields that hold something else first: every column is replaced.
  ALFields back = Fields(std::vector<ZEPData>(values.size(), ZEPData("old")));
  for (int row = 0; row < 2; ++row) {
    ASSERT_TRUE(ALStream(ScriptTable, &in, back, false));
    for (std::size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(i);
      const ZEPData got = back[i].GetValue();
      EXPECT_EQ(got.GetType(), cases[i].arrives);
      EXPECT_EQ(Show(got), Show(values[i]));
    }
  }
  EXPECT_EQ(back[3].GetValue().AsFloat(), 2.9);
  EXPECT_EQ(back[8].GetValue().AsString(), std::string("a b \xc3\xa9"));
  EXPECT_FALSE(ALStream(ScriptTable, &in, back, false));
  EXPECT_EQ(in.Left(), 0u);
}

TEST(CfgSnapshotStream, KindsARowNeverHoldsTravelAsUndefined) {
  ZEPVector vector;
  ALFields out = Fields({ZEPData(&vector)});
  SnapshotStream stream;
  ALStream(CompTypeTable, &stream, out, true);
  ALFields back = Fields({ZEPData(1)});
  ASSERT_TRUE(ALStream(CompTypeTable, &stream, back, false));
  EXPECT_EQ(back[0].GetValue().GetType(), ZEP::Undefined);
}

// A pass ends at the next table's first record, or at the end mark, and
// leaves it for the next pass; without a stream a transfer does nothing.
TEST(CfgSnapshotStream, APassStopsAtAnotherTable) {
  SnapshotStream stream;
  ALFields one = Fields({ZEPData(7)});
  ALStream(CompTypeTable, &stream, one, true);
  ALStream(ScriptCompTypeTable, &stream, one, true);
  ALStreamEnd(stream);
  const std::size_t size = stream.GetSize();

  EXPECT_FALSE(ALStream(ScriptTable, &stream, one, false));  // an empty table
  EXPECT_EQ(stream.Left(), size);
  EXPECT_TRUE(ALStream(CompTypeTable, &stream, one, false));
  EXPECT_FALSE(ALStream(CompTypeTable, &stream, one, false));
  EXPECT_TRUE(ALStream(ScriptCompTypeTable, &stream, one, false));
  EXPECT_FALSE(ALStream(ScriptCompTypeTable, &stream, one, false));
  EXPECT_FALSE(ALStream(ProfileTable, &stream, one, false));
  EXPECT_TRUE(Thrown([&] { ALStreamCheckEnd(stream); }).IsOk());

  EXPECT_TRUE(ALStream(CompTypeTable, nullptr, one, true));
  EXPECT_TRUE(ALStream(CompTypeTable, nullptr, one, false));
}

TEST(CfgSnapshotStream, DamageIsRefusedNamingTheTable) {
  struct Case {
    const char* what;
    std::function<void(SnapshotStream&)> write;
  };
  const Case cases[] = {
      {"a table number that names no table", [](SnapshotStream& s) { s.WriteInt(30); }},
      {"a negative table number", [](SnapshotStream& s) { s.WriteInt(-2); }},
      {"an unknown type", [](SnapshotStream& s) { s.WriteInt(CompTypeTable); s.WriteInt(13); }},
      {"a kind a row never holds", [](SnapshotStream& s) { s.WriteInt(CompTypeTable); s.WriteInt(ZEP::Vector); }},
      {"a Boolean that is neither 0 nor 1", [](SnapshotStream& s) {
         s.WriteInt(CompTypeTable); s.WriteInt(ZEP::Boolean); s.WriteInt(2); }},
      {"a text longer than the stream", [](SnapshotStream& s) {
         s.WriteInt(CompTypeTable); s.WriteInt(ZEP::String); s.WriteInt(9); s.WriteInt(0); }},
      {"a negative text length", [](SnapshotStream& s) {
         s.WriteInt(CompTypeTable); s.WriteInt(ZEP::String); s.WriteInt(-1); }},
      {"a huge text length", [](SnapshotStream& s) {
         s.WriteInt(CompTypeTable); s.WriteInt(ZEP::String); s.WriteInt(INT64_MAX); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SnapshotStream stream;
    c.write(stream);
    ALFields one = Fields({ZEPData()});
    const ZEPStatus s = Thrown([&] { ALStream(CompTypeTable, &stream, one, false); });
    EXPECT_TRUE(s.IsFatal()) << s;
    EXPECT_EQ(s.GetVal(), ServerMsg::SnapshotDamaged);
    EXPECT_EQ(std::string(s.GetMsg()), ServerMessage(ServerMsg::SnapshotDamaged, "ZEP_CompType"));
  }
  // A stream that goes on after the end mark, or lacks it.
  for (int extra : {0, 1}) {
    SnapshotStream stream;
    if (extra) {
      ALStreamEnd(stream);
      stream.WriteInt(0);
    }
    EXPECT_EQ(Thrown([&] { ALStreamCheckEnd(stream); }).GetVal(), ServerMsg::SnapshotDamaged);
  }
}

// --------------------------------------------------------------- the loads

class CfgSnapshotLoad : public ::testing::Test {
 protected:
  void SetUp() override { ResetTypes(); }
  void TearDown() override { ResetTypes(); }

  // Loads prmCfg from the database of prmDb, writing the snapshot into
  // `written`.
  ZEPStatus LoadFromDatabase(const cfgtest::CfgDatabase& prmDb, Cfg& prmCfg) {
    ZEPConnection* c = prmDb.Open();
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    prmCfg.SetSource(c);
    prmCfg.SetStream(&written);
    return prmCfg.Load();
  }
  // Loads prmCfg from a copy of the first prmSize bytes of `written`, as a
  // slave does.
  static ZEPStatus LoadFromSnapshot(const SnapshotStream& prmFrom, std::size_t prmSize, Cfg& prmCfg) {
    SnapshotStream copy(prmFrom.GetBytes(), prmSize);
    prmCfg.SetStream(&copy);
    const ZEPStatus s = prmCfg.Load();
    prmCfg.SetStream(nullptr);
    return s;
  }

  SnapshotStream written;
};

// Every row of every table, in load order, as the loaders see it: "type:text"
// of each column.
std::vector<std::string> EveryRow(const Cfg& prmCfg) {
  static const TableEnum kOrder[] = {
      ActionTypeTable, DeleteTypeTable, TransferTypeTable, MatchTypeTable, LogLevelTypeTable, EditModeTypeTable,
      RunTypeTable, ScriptTypeTable, SysParamTypeTable, ExecFlowTypeTable, ScriptTable, CompTypeTable,
      ScriptCompTypeTable, CompTypeCoupleTable, CompInstanceTable, ConnectParamTable, CompInstCoupleTable,
      ClassCoupleTable, FieldCoupleTable, SysParamTable, PropertiesTable, ProfileTable, ProfGroupTable,
      ProfGroupMembrTable, DataTransferTable, ScriptActionTable, ServiceTable, ServiceParamTable, ActionTable,
      CompInstProfTable};
  std::vector<std::string> rows;
  for (TableEnum t : kOrder) {
    ALTablePass(prmCfg, t, [&](ALFields& f) {
      std::string row = std::to_string(t) + "|";
      for (const ALField& field : f) row += Show(field.GetValue()) + "|";
      rows.push_back(row);
    });
  }
  return rows;
}

// The rows a slave reads from the snapshot are those the main process read
// from the database, value for value: an empty table, a Null text, a Float,
// a Boolean flag and a DateTime value included.
TEST_F(CfgSnapshotLoad, TheSnapshotCarriesEveryRowAsRead) {
  cfgtest::CfgDatabase db(true);
  db.Execute("INSERT INTO ZEP_Script VALUES (5, 0, NULL, 0, NULL, 'x = 1')");
  db.Execute("DROP TABLE ZEP_Properties");
  db.Execute("CREATE TABLE ZEP_Properties (PROPERTIESID INTEGER, TABLENAME VARCHAR(64), RECORDID INTEGER, "
             "NAME VARCHAR(64), VALUE DATETIME)");
  db.Execute("INSERT INTO ZEP_Properties VALUES (1, '', 0, 'Since', '2024-05-06 07:08:09')");
  db.Execute("DROP TABLE ZEP_FieldCouple");
  db.Execute("CREATE TABLE ZEP_FieldCouple (CLASSCOUPLEID INTEGER, FIELDSRCNAME VARCHAR(99), FIELDDSTNAME "
             "VARCHAR(99), EDITMODETYPE REAL, EXPRESSIONSRC BOOLEAN)");
  db.Execute("INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'ID', 2.9, 1)");
  db.Execute("INSERT INTO ZEP_FieldCouple VALUES (1, 'NAME', 'NAME', 3, 0)");

  Cfg main;
  ZEPConnection* c = db.Open();
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  main.SetSource(c);
  main.SetStream(&written);
  const std::vector<std::string> read = EveryRow(main);
  ASSERT_GT(written.GetSize(), 0u);

  Cfg slave;
  SnapshotStream copy(written.GetBytes(), written.GetSize());
  slave.SetStream(&copy);
  EXPECT_EQ(EveryRow(slave), read);
  EXPECT_EQ(copy.Left(), 0u);

  // What the rows held, as the main process read them.
  const auto has = [&](const std::string& prmText) {
    for (const std::string& r : read) {
      if (r.find(prmText) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("|6:x = 1|")) << "script text";
  EXPECT_TRUE(has("10|2:5|12:<null>|")) << "a Null name";
  EXPECT_TRUE(has("|3:2.8999999999999999|1:1|")) << "a Float and a Boolean";
  EXPECT_TRUE(has("|4:")) << "a DateTime";
  for (const std::string& r : read) EXPECT_NE(r.rfind("12|", 0), 0u) << "table 12 is empty: " << r;

  // Loaded whole, the two configurations agree field by field and in their
  // listings.
  ResetTypes();
  SnapshotStream loadWritten;
  Cfg mainCfg;
  mainCfg.SetSource(c);
  mainCfg.SetStream(&loadWritten);
  const ZEPStatus s = mainCfg.Load();
  ASSERT_TRUE(s.IsOk()) << s;
  std::ostringstream mainListing;
  mainListing << mainCfg;
  ResetTypes();
  Cfg slaveCfg;
  const ZEPStatus t = LoadFromSnapshot(loadWritten, loadWritten.GetSize(), slaveCfg);
  ASSERT_TRUE(t.IsOk()) << t;
  std::ostringstream slaveListing;
  slaveListing << slaveCfg;
  EXPECT_EQ(slaveListing.str(), mainListing.str());
  for (const Cfg* cfg : {&mainCfg, &slaveCfg}) {
    SCOPED_TRACE(cfg == &mainCfg ? "database" : "snapshot");
    ASSERT_EQ(cfg->GetPropertiesVectorK().size(), 1u);
    const ZEPData since = cfg->GetPropertiesVectorK()[0]->GetValue();
    EXPECT_EQ(since.GetType(), ZEP::DateTime);
    EXPECT_EQ(Show(since), Show(mainCfg.GetPropertiesVectorK()[0]->GetValue()));
    const auto& matches = cfg->GetClassCpl(1).GetMatchList();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_TRUE(matches[0].Expression);
    EXPECT_EQ(matches[0].Mode, 2u);
    EXPECT_FALSE(matches[1].Expression);
    GlobalScriptSP script;
    ASSERT_TRUE(cfg->FindGlobalScript(5, script));
    EXPECT_EQ(script->GetName(), "");
    EXPECT_EQ(script->GetCode(), "x = 1");
  }
}

// The two loads build the same type entries and scripts.
TEST_F(CfgSnapshotLoad, ADatabaseLoadAndASnapshotLoadAgree) {
  cfgtest::CfgDatabase db(true);
  db.Execute("DROP INDEX PK_ZEP_SCRIPT");
  db.Execute("INSERT INTO ZEP_Script VALUES (5, 0, 'Global', 4, NULL, 'x = 1')");
  db.Execute("INSERT INTO ZEP_Script VALUES (6, 0, 'Conn', 5, 1, NULL)");
  db.Execute("INSERT INTO ZEP_Script VALUES (5, 0, 'Again', 0, 0, 'y = 2')");
  Cfg main;
  const ZEPStatus s = LoadFromDatabase(db, main);
  ASSERT_TRUE(s.IsOk()) << s;
  const auto types = [] {
    std::string text;
    for (int t = ActionTypeTable; t <= ExecFlowTypeTable; ++t) {
      for (int v = -1; v <= 17; ++v) {
        const ZEPStatus miss = Thrown([&] {
          const TypeTable e = _GetType(static_cast<TableEnum>(t), v);
          text += e.Name + "/" + e.Description + ";";
        });
        if (!miss.IsOk()) text += "-;";
      }
    }
    return text;
  };
  const auto scripts = [](const Cfg& prmCfg) {
    std::string text;
    for (const auto& e : prmCfg.GetGlobalScriptMapK()) {
      const GlobalScript& g = *e.second;
      text += std::to_string(g.GetId()) + "|" + g.GetName() + "|" + std::to_string(g.GetType()) + "|" +
              g.GetCode() + "|" + (g.ExternalyDefined() ? "ext" : "db") + "\n";
    }
    return text;
  };
  const std::string mainTypes = types();
  // A duplicate SCRIPTID keeps the first; a Null TextReadOnly is no file.
  EXPECT_EQ(scripts(main), "5|Global|4|x = 1|db\n6|Conn|5||ext\n");

  ResetTypes();
  Cfg slave;
  const ZEPStatus t = LoadFromSnapshot(written, written.GetSize(), slave);
  ASSERT_TRUE(t.IsOk()) << t;
  EXPECT_EQ(types(), mainTypes);
  EXPECT_EQ(scripts(slave), scripts(main));
}

// An empty snapshot, and a database without type rows in the running
// language: one fatal 5048 per type table, and nothing else loaded.
TEST_F(CfgSnapshotLoad, NoTypeRowsGiveTenFatalsAndStop) {
  const auto check = [](const ZEPStatus& prmStatus, const Cfg& prmCfg) {
    ASSERT_EQ(prmStatus.GetNbStatus(), 10u) << prmStatus;
    for (int t = 0; t < 10; ++t) {
      const ZEPStatus one = prmStatus.Get(t);
      EXPECT_TRUE(one.IsFatal());
      EXPECT_EQ(one.GetVal(), ServerMsg::NoTypeRows);
      EXPECT_EQ(std::string(one.GetMsg()), ServerMessage(ServerMsg::NoTypeRows, gTableName[t], "ENU"));
    }
    EXPECT_TRUE(prmCfg.GetGlobalScriptMapK().empty());
    EXPECT_TRUE(prmCfg.GetCompTypeMapK().empty());
  };
  Cfg fromNothing;
  SnapshotStream empty;
  check(LoadFromSnapshot(empty, 0, fromNothing), fromNothing);

  cfgtest::CfgDatabase db(true);
  for (int t = 0; t < 10; ++t) db.Execute(std::string("UPDATE ") + gTableName[t] + " SET TYPELANGUAGE = 'DEU'");
  Cfg fromDatabase;
  check(LoadFromDatabase(db, fromDatabase), fromDatabase);
}

// A script of a type the script-type table does not know ends the stage
// with 5039 alone; the scripts read before it stay.
TEST_F(CfgSnapshotLoad, AnUnknownScriptTypeEndsTheStage) {
  cfgtest::CfgDatabase db(false);
  db.Execute("INSERT INTO ZEP_Script VALUES (1, 0, 'Good', 0, 0, '')");
  db.Execute("INSERT INTO ZEP_Script VALUES (2, 0, 'Bad', 9, 0, '')");
  db.Execute("INSERT INTO ZEP_Script VALUES (3, 0, 'Later', 0, 0, '')");
  Cfg cfg;
  const ZEPStatus s = LoadFromDatabase(db, cfg);
  EXPECT_FALSE(s.IsContainer()) << s;
  EXPECT_TRUE(s.IsFatal());
  EXPECT_EQ(s.GetVal(), ServerMsg::UnknownTypeValue);
  EXPECT_EQ(std::string(s.GetMsg()), ServerMessage(ServerMsg::UnknownTypeValue, "ZEP_ScriptType", 9));
  GlobalScriptSP kept;
  EXPECT_TRUE(cfg.FindGlobalScript(1, kept));
  EXPECT_FALSE(cfg.FindGlobalScript(3, kept));
}

TEST_F(CfgSnapshotLoad, NeitherSourceNorSnapshotIsRefused) {
  Cfg cfg;
  const ZEPStatus s = cfg.Load();
  EXPECT_TRUE(s.IsFatal());
  EXPECT_EQ(s.GetVal(), ServerMsg::NoConfigSource);
}

// A snapshot cut at any byte ends the slave's load with a fatal status and
// is never read past its end (the copy holds exactly the bytes kept).
TEST_F(CfgSnapshotLoad, ASnapshotCutAnywhereFails) {
  cfgtest::CfgDatabase db(true);
  {
    Cfg main;
    const ZEPStatus s = LoadFromDatabase(db, main);
    ASSERT_TRUE(s.IsOk()) << s;
  }
  {
    Cfg whole;
    const ZEPStatus s = LoadFromSnapshot(written, written.GetSize(), whole);
    ASSERT_TRUE(s.IsOk()) << s;
  }
  for (std::size_t size = 0; size < written.GetSize(); ++size) {
    Cfg cut;
    const ZEPStatus s = LoadFromSnapshot(written, size, cut);
    ASSERT_TRUE(s.IsFatal()) << "cut at " << size << ": " << s;
  }
}

}  // namespace
