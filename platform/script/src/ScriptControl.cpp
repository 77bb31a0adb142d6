// The Script Control API over the engine.
#include "vbs/ScriptControl.h"

#include <algorithm>
#include <cctype>

#include "Engine.h"
#include "comrt/safearray.h"
#include "vbs/ComBridge.h"

namespace vbs {

namespace {

[[noreturn]] void controlFail(Engine& e, int32_t number, const std::string& description) {
  e.error.Clear();
  e.error.Number = number;
  e.error.Source = "ScriptControl";
  e.error.Description = description;
  int32_t hr = number > 0 && number < 65536 ? static_cast<int32_t>(0x800A0000u | static_cast<uint32_t>(number)) : number;
  throw ControlError(hr, description, e.error.Source);
}

// Run's arguments were no values a script can hold.
[[noreturn]] void argumentsUnreadable(Engine& e, const std::string& name, const RuntimeError& err) {
  controlFail(e, err.number, "The arguments of '" + name + "' cannot be read: " + err.description);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Module& facadeOf(Engine* e, ModuleImpl* m) { return e->facade(m); }

}  // namespace

// ---------------------------------------------------------------- Module

const std::string& Module::Name() const { return impl_->name; }
void Module::AddCode(const std::string& code) { engine_->addCode(impl_, code); }
Variant Module::Eval(const std::string& expression) { return engine_->eval(impl_, expression); }
void Module::ExecuteStatement(const std::string& statements) { engine_->addCode(impl_, statements); }
Variant Module::Run(const std::string& name, const std::vector<Variant>& args) { return engine_->run(impl_, name, args); }

// The host's arguments become the procedure's own values straight from the
// array's storage: no intermediate script array, no second copy, and for the
// few arguments of an exit no heap block either.
com::Variant Module::Run(const std::string& name, SAFEARRAY* args) {
  const VARIANT* items = nullptr;  // the array's own storage (null when empty)
  bool accessed = false;           // its data is locked until the values are read
  size_t count = 0;
  std::vector<Variant> converted;  // an array of another element type
  auto cannotRead = [&](const RuntimeError& e) { argumentsUnreadable(*engine_, name, e); };
  if (args) {
    try {
      if (SafeArrayGetDim(args) != 1) throwError(5);
      VARTYPE vt = VT_EMPTY;
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayGetVartype(args, &vt)) && vt == VT_VARIANT &&
          SUCCEEDED(SafeArrayAccessData(args, &data))) {
        // One dimension: its bound holds the number of values.
        accessed = true;
        items = static_cast<const VARIANT*>(data);
        count = args->rgsabound[0].cElements;
      } else {
        Variant all = fromVARIANT([&] {
          VARIANT v;
          VariantInit(&v);
          v.vt = VT_ARRAY | VT_VARIANT;
          v.parray = args;
          return v;
        }());
        converted = all.arr().data;
        count = converted.size();
      }
    } catch (const RuntimeError& e) {
      cannotRead(e);
    }
  }
  // The array is unlocked once its values are read, whichever way that ends.
  struct Unlock {
    SAFEARRAY* locked;
    void Now() {
      if (locked) SafeArrayUnaccessData(locked);
      locked = nullptr;
    }
    ~Unlock() { Now(); }
  } unlock{accessed ? args : nullptr};
  // Each value is made in place from its item.
  LocalValues<8> values(accessed ? count : 0, [&](size_t i) -> Variant {
    try {
      return fromVARIANT(items[i]);
    } catch (const RuntimeError& e) {
      unlock.Now();
      argumentsUnreadable(*engine_, name, e);
    }
  });
  unlock.Now();
  Variant r = engine_->run(impl_, name, accessed ? values.data() : converted.data(), count);
  com::Variant out;
  toVARIANT(r, &out);
  return out;
}

std::vector<ProcedureInfo> Module::Procedures() const {
  std::vector<ProcedureInfo> out;
  for (Procedure* p : impl_->procOrder) {
    ProcedureInfo info;
    info.Name = p->text;
    info.NumArgs = static_cast<int>(p->params.size());
    info.HasReturnValue = p->kind == ProcKind::Function;
    out.push_back(std::move(info));
  }
  return out;
}

// ---------------------------------------------------------------- ModuleCollection

long ModuleCollection::Count() const { return static_cast<long>(engine_->modules.size()); }

Module& ModuleCollection::Item(long index) {
  if (index < 1 || index > Count()) controlFail(*engine_, 9, "Subscript out of range: module " + std::to_string(index));
  return facadeOf(engine_, engine_->modules[static_cast<size_t>(index - 1)].get());
}

Module& ModuleCollection::Item(const std::string& name) {
  for (auto& m : engine_->modules)
    if (m->name == name) return facadeOf(engine_, m.get());
  controlFail(*engine_, 9, "No module named '" + name + "'");
}

Module& ModuleCollection::Add(const std::string& name) {
  engine_->error.Clear();
  if (name.empty()) controlFail(*engine_, 5, "A module needs a name");
  for (auto& m : engine_->modules)
    if (m->name == name) controlFail(*engine_, 457, "A module named '" + name + "' already exists");
  return facadeOf(engine_, engine_->addModule(name));
}

// ---------------------------------------------------------------- ScriptControl

ScriptControl::ScriptControl() : engine_(std::make_unique<Engine>()), modules_(engine_.get()) {}
ScriptControl::~ScriptControl() = default;

const std::string& ScriptControl::Language() const { return engine_->language; }

void ScriptControl::SetLanguage(const std::string& language) {
  engine_->error.Clear();
  if (lower(language) != "vbscript")
    controlFail(*engine_, 5, "Unknown script language '" + language + "': only VBScript is available");
  engine_->language = "VBScript";
}

bool ScriptControl::AllowUI() const { return engine_->allowUI; }
void ScriptControl::SetAllowUI(bool allow) { engine_->allowUI = allow; }
bool ScriptControl::UseSafeSubset() const { return engine_->useSafeSubset; }
void ScriptControl::SetUseSafeSubset(bool safe) { engine_->useSafeSubset = safe; }
long ScriptControl::Timeout() const { return engine_->timeoutMs; }

void ScriptControl::SetTimeout(long ms) {
  engine_->error.Clear();
  if (ms < -1) controlFail(*engine_, 380, "Invalid time-out " + std::to_string(ms) + " ms: use -1 (none) or more");
  engine_->timeoutMs = ms;
}

void ScriptControl::SetInterrupt(std::shared_ptr<Interrupt> interrupt) { engine_->interrupt = std::move(interrupt); }

// ---------------------------------------------------------------- Interrupt

namespace {
int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
}  // namespace

void Interrupt::Request(std::chrono::milliseconds grace) {
  const int64_t due =
      SteadyNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace).count();
  int64_t current = due_.load(std::memory_order_relaxed);
  // Only an earlier time replaces the one that stands; "always" stays.
  while ((current == kNone || (current != kAlways && due < current)) &&
         !due_.compare_exchange_weak(current, due, std::memory_order_relaxed)) {
  }
  // Taken and let go at once: a waiter that read the old time before this
  // is waiting by now, and is woken.
  { std::lock_guard<std::mutex> guard(waitMutex_); }
  requested_.notify_all();
}

void Interrupt::RequestAlways() {
  due_.store(kAlways, std::memory_order_relaxed);
  { std::lock_guard<std::mutex> guard(waitMutex_); }
  requested_.notify_all();
}

// Sleeps until the time that stands falls due or the end of the wait,
// whichever comes first, and looks again whenever a request comes.
bool Interrupt::WaitDue(std::chrono::milliseconds prmLongest) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + prmLongest;
  std::unique_lock<std::mutex> lock(waitMutex_);
  for (;;) {
    const int64_t current = due_.load(std::memory_order_relaxed);
    if (current == kAlways) return true;
    const Clock::time_point now = Clock::now();
    if (current != kNone && now.time_since_epoch().count() >= current) return true;
    if (now >= end) return false;
    Clock::time_point until = end;
    if (current != kNone) until = std::min(until, Clock::time_point(Clock::duration(current)));
    requested_.wait_until(lock, until);
  }
}

bool Interrupt::Take() {
  int64_t current = due_.load(std::memory_order_relaxed);
  for (;;) {
    if (current == kNone) return false;
    if (current == kAlways) return true;
    if (SteadyNow() < current) return false;
    // Taken unless it changed meanwhile (withdrawn, or made "always").
    if (due_.compare_exchange_weak(current, kNone, std::memory_order_relaxed)) return true;
  }
}

void ScriptControl::SetOutStream(std::ostream* out) { engine_->out = out; }

void ScriptControl::AddObject(const std::string& name, Variant object, bool addMembers) {
  engine_->error.Clear();
  if (name.empty()) controlFail(*engine_, 5, "A named object needs a name");
  if (!object.isObject() || !object.obj()) controlFail(*engine_, 424, "Object required for '" + name + "'");
  std::string key = lower(name);
  if (engine_->namedItems.count(key)) controlFail(*engine_, 457, "An object named '" + name + "' was already added");
  auto sym = std::make_unique<Symbol>();
  sym->kind = Symbol::NamedItem;
  sym->text = name;
  sym->value = std::move(object);
  // Its members are also globals: LogMsg.RaiseError as RaiseError alone.
  if (addMembers) engine_->globalMemberObjects.push_back(sym->value.objPtr());
  engine_->namedItems.emplace(key, std::move(sym));
  engine_->namesChanged();
}

void ScriptControl::AddObject(const std::string& name, IDispatch* object, bool addMembers) {
  AddObject(name, object ? Variant::object(wrapDispatch(object)) : Variant::nothing(), addMembers);
}

ModuleCollection& ScriptControl::Modules() { return modules_; }
ErrorInfo& ScriptControl::Error() { return engine_->error; }
std::vector<ProcedureInfo> ScriptControl::Compile(const std::string& code) { return engine_->compile(code); }
void ScriptControl::Reset() { engine_->reset(); }

void ScriptControl::AddCode(const std::string& code) { Modules().Item(1).AddCode(code); }
Variant ScriptControl::Eval(const std::string& expression) { return Modules().Item(1).Eval(expression); }
void ScriptControl::ExecuteStatement(const std::string& statements) { Modules().Item(1).ExecuteStatement(statements); }
Variant ScriptControl::Run(const std::string& name, const std::vector<Variant>& args) {
  return Modules().Item(1).Run(name, args);
}
// The control's own procedures are the Global module's, always the first.
com::Variant ScriptControl::Run(const std::string& name, SAFEARRAY* args) {
  return engine_->facade(engine_->globalModule()).Run(name, args);
}

}  // namespace vbs
