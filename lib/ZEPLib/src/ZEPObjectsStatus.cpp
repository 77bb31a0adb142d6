// ZEPObjectsStatus: recording and merging per-object outcomes.
#include "ZEPObjectsStatus.h"

#include <cstdint>
#include <tuple>
#include <utility>

#include "ZEPMessageNumbers.h"
#include "mvcore/MVDebug.h"

namespace {

// Mixes both addresses; the high bits of the product are the well mixed ones.
std::size_t HashOf(const ZEPObjectsStatus::ObjectsPair& prmPair) {
  const std::uint64_t a = reinterpret_cast<std::uintptr_t>(prmPair.first);
  const std::uint64_t b = reinterpret_cast<std::uintptr_t>(prmPair.second);
  const std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

// An outcome keeps the transfer's markers (they leave the run's status
// only), so they still say why its object was not saved. They are asked by
// value: an exit may have added one at a severity of its own.
bool ZEPObjectsStatus::ObjectStatus::IsWrite() const {
  if (Action == ZEP::UndefinedAction) return false;
  return !Status.Is(ZEPMsg::SkipObject) && !Status.Is(ZEPMsg::SkipDefault) && !Status.Is(ZEPMsg::NothingToSave);
}

std::size_t ZEPObjectsStatus::Find(const ObjectsPair& prmPair) const {
  const std::size_t mask = slotV.size() - 1;
  for (std::size_t slot = HashOf(prmPair) & mask;; slot = (slot + 1) & mask) {
    const std::size_t held = slotV[slot];
    if (held == 0 || statusV[held - 1].first == prmPair) return slot;
  }
}

void ZEPObjectsStatus::Reserve(std::size_t prmCount) {
  if (prmCount * 2 <= slotV.size()) return;
  std::size_t size = slotV.empty() ? 64 : slotV.size();
  while (prmCount * 2 > size) size *= 2;
  slotV.assign(size, 0);
  for (std::size_t i = 0; i < statusV.size(); ++i) slotV[Find(statusV[i].first)] = i + 1;
}

void ZEPObjectsStatus::Append(std::size_t prmSlot, const ObjectsPair& prmPair, ObjectStatus&& prmOutcome) {
  statusV.emplace_back(prmPair, std::move(prmOutcome));
  slotV[prmSlot] = statusV.size();
}

void ZEPObjectsStatus::AddStatus(const ZEPObject& prmSource, const std::string& prmSourceName,
                                 const ZEPObject& prmTarget, const std::string& prmTargetName,
                                 ZEPStatus prmStatus, ZEP::ActionType prmAction) {
  MV_TRACE_METHOD(ZEPObjectsStatus);
  const ObjectsPair key(prmSource.GetInternalObjectP(), prmTarget.GetInternalObjectP());
  Reserve(statusV.size() + 1);
  const std::size_t slot = Find(key);
  if (slotV[slot] != 0) {
    ObjectStatus& outcome = statusV[slotV[slot] - 1].second;
    outcome.Status.Add(prmStatus);
    if (prmAction != ZEP::Insert) outcome.Action = prmAction;
    return;
  }
  // The names of a pair are made once, when it is first recorded.
  std::string sourceName = prmSourceName.empty() ? prmSource.GetUniqueKey("-") : prmSourceName;
  std::string targetName = prmTargetName.empty() ? prmTarget.GetUniqueKey("-") : prmTargetName;
  // Made in place: no outcome to move and destroy.
  statusV.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(prmSource, std::move(sourceName), prmTarget, std::move(targetName),
                                             prmStatus, prmAction));
  slotV[slot] = statusV.size();
}

void ZEPObjectsStatus::AddStatus(const ZEPObject& Source, const ZEPObject& Target, ZEPStatus Status,
                                 ZEP::ActionType Action) {
  AddStatus(Source, std::string(), Target, std::string(), Status, Action);
}

void ZEPObjectsStatus::AddStatusTarget(const ZEPObject& prmObject, ZEPStatus prmStatus, ZEP::ActionType prmAction) {
  AddStatus(ZEPObject(), std::string(), prmObject, std::string(), prmStatus, prmAction);
}

void ZEPObjectsStatus::TakeAll(ZEPObjectsStatus& prmOther) {
  MV_TRACE_METHOD(ZEPObjectsStatus);
  if (&prmOther == this) return;
  // Room first: what follows only fails while it computes a missing name.
  const std::size_t count = statusV.size() + prmOther.statusV.size();
  if (statusV.capacity() < count) statusV.reserve(std::max(count, 2 * statusV.capacity()));
  Reserve(count);
  for (auto& entry : prmOther.statusV) {
    ObjectStatus& taken = entry.second;
    const std::size_t slot = Find(entry.first);
    if (slotV[slot] != 0) {
      ObjectStatus& outcome = statusV[slotV[slot] - 1].second;
      outcome.Status.Add(taken.Status);
      if (taken.Action != ZEP::Insert) outcome.Action = taken.Action;
      continue;
    }
    if (taken.SourceName.empty()) taken.SourceName = taken.Source.GetUniqueKey("-");
    if (taken.TargetName.empty()) taken.TargetName = taken.Target.GetUniqueKey("-");
    Append(slot, entry.first, std::move(taken));
  }
  prmOther.Clear();
}
