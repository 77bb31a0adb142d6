// Instances of script classes: fields, members and their lifetime.
#include <cctype>

#include "Engine.h"

namespace vbs {

ClassInstance::ClassInstance(Engine* e, ClassDef* c, std::shared_ptr<ModuleImpl> m, std::shared_ptr<Program> p)
    : cls_(c), fields(c->fields.size()), engine_(e), alive_(e->alive), module_(std::move(m)), program_(std::move(p)) {
  for (auto& fd : c->fields)
    if (fd.isPublic) dispNames_.push_back(fd.name);
  for (auto& [name, ms] : c->members) {
    Procedure* pr = ms.method ? ms.method : ms.get ? ms.get : ms.let ? ms.let : ms.set;
    if (pr && pr->isPublic) dispNames_.push_back(name);
  }
}

ClassInstance::~ClassInstance() = default;

void ClassInstance::FinalRelease() noexcept {
  if (!*alive_ || !cls_->terminate || !terminates_) return;
  // Class_Terminate runs whenever the last reference goes, in the middle of
  // whatever statement dropped it: the Err that statement's code sees stays
  // as it was, whatever Class_Terminate does with its own errors.
  const RuntimeError saved = engine_->saveErr();
  try {
    std::vector<Variant*> none;
    engine_->callProcedure(cls_->terminate, module_.get(), this, none);
  } catch (const ScriptAbort&) {
    // The stop of the running call (its time-out, an interrupt) ends the
    // terminate but cannot leave a release, which may come from a
    // destructor: the engine holds it, and the call stops at its next
    // check, or as it returns.
  } catch (...) {
    // An error in Class_Terminate cannot reach any caller.
  }
  engine_->restoreErr(saved);
}

int32_t ClassInstance::GetDispId(const std::string& name) {
  std::string l = name;
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < dispNames_.size(); ++i)
    if (dispNames_[i] == l) return static_cast<int32_t>(i + 1);
  return kDispIdUnknown;
}

int32_t ClassInstance::Invoke(int32_t dispid, InvokeKind kind, Variant* args, int argc, Variant& result, ExcepInfo&) {
  if (!*alive_) return static_cast<int32_t>(0x8000FFFFu);  // E_UNEXPECTED: the control is gone
  std::string name;
  if (dispid == kDispIdValue) name = cls_->defaultMember;
  else if (dispid > 0 && static_cast<size_t>(dispid) <= dispNames_.size()) name = dispNames_[static_cast<size_t>(dispid - 1)];
  if (name.empty()) return static_cast<int32_t>(0x80020003u);
  std::vector<Variant*> refs;
  for (int i = 0; i < argc; ++i) refs.push_back(&args[i]);
  result = callMember(name, kind, refs);
  return 0;
}

Variant ClassInstance::callMember(const std::string& name, InvokeKind kind, std::vector<Variant*>& args) {
  ObjectPtr self(this);
  auto fi = cls_->fieldIndex.find(name);
  if (fi != cls_->fieldIndex.end()) {
    Variant& fv = fields[static_cast<size_t>(fi->second)];
    if (kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef) {
      Variant value = *args.back();
      if (args.size() == 1) {
        fv = std::move(value);
        return Variant();
      }
      std::vector<Variant> idx;
      for (size_t i = 0; i + 1 < args.size(); ++i) idx.push_back(*args[i]);
      if (fv.isObject()) {
        // obj.Field(k) = v puts the default member of the object in Field.
        if (!fv.obj()) throwError(91);
        Variant keep = fv;
        idx.push_back(std::move(value));
        engine_->invokeDispId(keep.obj(), kDispIdValue, kind, idx.data(), static_cast<int>(idx.size()), name);
        return Variant();
      }
      if (!fv.isArray()) throwError(13);
      *engine_->elementRef(fv, idx.data(), static_cast<int>(idx.size())) = std::move(value);
      return Variant();
    }
    if (args.empty()) return fv;
    std::vector<Variant> idx;
    for (auto* a : args) idx.push_back(*a);
    if (fv.isArray()) return engine_->indexArray(fv, idx.data(), static_cast<int>(idx.size()));
    if (fv.isObject()) {
      if (!fv.obj()) throwError(91);
      Variant keep = fv;
      return engine_->invokeDispId(keep.obj(), kDispIdValue, InvokeKind::MethodOrGet, idx.data(),
                                   static_cast<int>(idx.size()), name);
    }
    throwError(13);
  }
  auto mi = cls_->members.find(name);
  if (mi == cls_->members.end()) throwError(438);
  const auto& ms = mi->second;
  Procedure* p = nullptr;
  if (kind == InvokeKind::PropPut) p = ms.let;
  else if (kind == InvokeKind::PropPutRef) p = ms.set ? ms.set : ms.let;
  else p = ms.method ? ms.method : ms.get;
  if (!p) throwError(438);
  return engine_->callProcedure(p, module_.get(), this, args);
}

}  // namespace vbs
