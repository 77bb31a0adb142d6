// Cost of the user-exit callbacks per transferred object: a transfer of
// 100,000 rows over the in-memory tables, as a slave runs it (the couple's
// algorithm callback and the report on the algorithm and the target
// connection), without any script, with a couple module that defines no
// exit, and with an OnBeforeCopy exit that sets three target fields. Prints
// the microseconds per object of each (its fastest run) and what the
// scripts add.
//
//   ZEPServer_ServerCallBack_bench [rounds]     (5 rounds unless given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerCallBackExits.h"
#include "ServerUserExit.h"
#include "ZEPAlgo.h"
#include "ZEPMatch.h"
#include "ZEPTableAdapter.h"

namespace {

constexpr int kRows = 100000;

const char kNoExit[] = "Dim unused\n";
const char kThreeFields[] =
    "Function OnBeforeCopy(src, tgt, isNew)\n"
    " tgt.NAME = UCase(src.NAME)\n tgt.CITY = src.CITY & \"!\"\n tgt.RATE = src.RATE * 2\n"
    " OnBeforeCopy = 0\n"
    "End Function\n";

// The variants: a class couple each, ITEM<n> into ITEMS<n>, with its own
// mapping script (none for the first). One script cache serves them all,
// as in a slave (the match container's callback is the process's).
struct Variant {
  const char* name;
  const char* code;
  double limit;  // at most this many microseconds per object over no script
  ztable::TableClass* source = nullptr;
  ztable::TableClass* target = nullptr;
  long module = -1;
  double best = 0;  // seconds of its fastest run
};

struct Setup {
  explicit Setup(std::span<Variant> prmVariants) : cache(process, builder.cfg()) {
    auto& erp = builder.Type(1, "ERP");
    auto& db = builder.Type(2, "DB");
    auto& types = builder.TypeCpl(1, erp, db);
    builder.InstCpl(1, types, builder.Inst(1, erp, "Prod"), builder.Inst(2, db, "Copy"));
    prod = new ztable::TableConnection(*world.adapter, "ERP.Prod");
    copy = new ztable::TableConnection(*world.adapter, "DB.Copy");
    prod->journal = copy->journal = false;
    const std::initializer_list<zeptest::TestClass::AttrDef> fields = {
        {"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"CITY", ZEP::String}, {"RATE", ZEP::Float}};
    int n = 0;
    for (Variant& v : prmVariants) {
      ++n;
      const std::string from = "ITEM" + std::to_string(n), to = "ITEMS" + std::to_string(n);
      ServerCfg::GlobalScript* mapping =
          v.code ? &builder.Script(n, "Mapping" + std::to_string(n), ServerCfg::SCRIPT_MAPPING, v.code) : nullptr;
      auto& couple = builder.ClassCouple(n, types, from, to, true, mapping);
      for (const char* field : {"ID", "NAME", "CITY", "RATE"}) couple.AddMatch(field, field, ZEPMatch::Both, false);
      v.source = world.MakeClass(*prod, from, fields);
      v.target = world.MakeClass(*copy, to, fields);
      v.source->Key("PK", {"ID"});
      v.target->Key("PK", {"ID"});
      for (int id = 1; id <= kRows; ++id) v.source->Put(zeptest::Row(id, "name", "city", 1.5));
    }
    if (!cache.Initialize(true).IsOk()) throw std::runtime_error("no script server");
    for (Variant& v : prmVariants) cache.GetUserExitModuleHandle(v.module, v.source, v.target);
  }

  // One transfer with the callbacks a slave advises: the couple's exits
  // when it has a module, and the report, which empties the outcomes at
  // every target transaction.
  ZEPStatus Run(const Variant& prmVariant) {
    ZEPAlgorithm algorithm(0, 0);
    algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    ZEPServerCallBackAlgorithm* exits = nullptr;
    if (prmVariant.module != -1) {
      exits = new ZEPServerCallBackAlgorithm(cache, prmVariant.module);
      algorithm.UE().Advise(*exits);
    }
    auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
    algorithm.UE().Advise(*report);
    copy->UE().Advise(*report);
    const ZEPStatus status = algorithm.DataTransfer(*prmVariant.source, *prmVariant.target);
    copy->UE().UnAdvise(*report);  // each goes with its last list
    algorithm.UE().UnAdvise(*report);
    if (exits) algorithm.UE().UnAdvise(*exits);
    return status;
  }

  cfgtest::CfgBuilder builder;
  ztable::World world;
  MVSmartPtr<ztable::TableConnection> prod, copy;
  scripttest::Process process;
  ZEPServerCache cache;
};

// Seconds of one transfer of prmVariant.
double Timed(Setup& prmSetup, const Variant& prmVariant) {
  const auto start = std::chrono::steady_clock::now();
  const ZEPStatus status = prmSetup.Run(prmVariant);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status.IsError()) throw std::runtime_error(std::string("the transfer failed: ") + status.GetMsg());
  if (prmVariant.target->Rows().size() != static_cast<std::size_t>(kRows))
    throw std::runtime_error("not every row was written");
  return seconds;
}

}  // namespace

// The three variants run in turns, so that what the machine does meanwhile
// weighs on each alike; each keeps its fastest run.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Variant variants[] = {{"without script", nullptr, 0},
                        {"module without exits", kNoExit, 1.0},
                        {"three fields", kThreeFields, 20.0}};
  try {
    Setup setup(variants);
    for (int round = 0; round < rounds; ++round) {
      for (Variant& v : variants) {
        const double seconds = Timed(setup, v);
        if (v.best == 0 || seconds < v.best) v.best = seconds;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%d rows, fastest of %d runs, microseconds per object:\n", kRows, rounds);
  const double base = variants[0].best * 1e6 / kRows;
  for (const Variant& v : variants) {
    const double us = v.best * 1e6 / kRows;
    std::printf("  %-22s %8.2f", v.name, us);
    if (&v != &variants[0])
      std::printf("   %+6.2f over no script (target at most +%.0f): %s", us - base, v.limit,
                  us - base <= v.limit ? "met" : "missed");
    std::printf("\n");
  }
  return 0;
}
