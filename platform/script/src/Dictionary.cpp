// Scripting.Dictionary: keys in insertion order, items of any type.
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "Engine.h"
#include "vbs/Ops.h"

namespace vbs {

namespace {

constexpr int32_t kElementNotFound = 32811;

class KeyEnumerator : public Enumerator {
 public:
  explicit KeyEnumerator(std::vector<Variant> keys) : keys_(std::move(keys)) {}
  bool Next(Variant& out) override {
    if (i_ >= keys_.size()) return false;
    out = keys_[i_++];
    return true;
  }

 private:
  std::vector<Variant> keys_;
  size_t i_ = 0;
};

class Dictionary : public Object {
 public:
  std::string TypeName() const override { return "Dictionary"; }

  int32_t GetDispId(const std::string& name) override {
    static const char* const names[] = {"item", "add", "exists", "items", "keys", "remove", "removeall",
                                        "count", "comparemode", "key"};
    std::string l = name;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 10; ++i)
      if (l == names[i]) return i;
    return kDispIdUnknown;
  }

  int32_t Invoke(int32_t id, InvokeKind kind, Variant* a, int argc, Variant& result, ExcepInfo&) override {
    const bool put = kind == InvokeKind::PropPut || kind == InvokeKind::PropPutRef;
    switch (id) {
      case 0:  // Item
        if (put) {
          if (argc != 2) throwError(450);
          std::string k = norm(a[0]);
          auto it = index_.find(k);
          if (it == index_.end()) insert(k, a[0], a[1]);
          else entries_[it->second].second = a[1];
          return 0;
        } else {
          if (argc != 1) throwError(450);
          std::string k = norm(a[0]);
          auto it = index_.find(k);
          // Reading a missing key adds it with an Empty item.
          if (it == index_.end()) insert(k, a[0], Variant());
          else result = entries_[it->second].second;
          return 0;
        }
      case 1: {  // Add
        if (argc != 2) throwError(450);
        std::string k = norm(a[0]);
        if (index_.count(k)) throwError(457);
        insert(k, a[0], a[1]);
        return 0;
      }
      case 2:  // Exists
        if (argc != 1) throwError(450);
        result = Variant::boolean(index_.count(norm(a[0])) != 0);
        return 0;
      case 3:
      case 4: {  // Items, Keys
        if (argc != 0) throwError(450);
        auto arr = std::make_shared<Array>();
        arr->bounds.push_back({0, static_cast<int32_t>(entries_.size())});
        for (auto& e : entries_) arr->data.push_back(id == 3 ? e.second : e.first);
        result = Variant::array(std::move(arr));
        return 0;
      }
      case 5: {  // Remove
        if (argc != 1) throwError(450);
        auto it = index_.find(norm(a[0]));
        if (it == index_.end()) throwError(kElementNotFound, "Element not found");
        size_t pos = it->second;
        index_.erase(it);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (auto& [k, i] : index_)
          if (i > pos) --i;
        return 0;
      }
      case 6:  // RemoveAll
        entries_.clear();
        index_.clear();
        return 0;
      case 7:  // Count
        result = Variant::lng(static_cast<int32_t>(entries_.size()));
        return 0;
      case 8:  // CompareMode
        if (put) {
          if (argc != 1) throwError(450);
          int32_t m = toLong(a[0].isObject() ? Variant() : a[0]);
          if (m < 0 || !entries_.empty()) throwError(5);
          textMode_ = m == 1;
        } else {
          result = Variant::lng(textMode_ ? 1 : 0);
        }
        return 0;
      case 9: {  // Key (put only): renames a key
        if (!put || argc != 2) throwError(put ? 450 : 438);
        std::string oldK = norm(a[0]), newK = norm(a[1]);
        auto it = index_.find(oldK);
        if (it == index_.end()) throwError(kElementNotFound, "Element not found");
        if (index_.count(newK)) throwError(457);
        size_t pos = it->second;
        index_.erase(it);
        index_[newK] = pos;
        entries_[pos].first = a[1];
        return 0;
      }
      default: return static_cast<int32_t>(0x80020003u);
    }
  }

  std::unique_ptr<Enumerator> NewEnum() override {
    std::vector<Variant> keys;
    keys.reserve(entries_.size());
    for (auto& e : entries_) keys.push_back(e.first);
    return std::make_unique<KeyEnumerator>(std::move(keys));
  }

 private:
  // The lookup form of a key: numbers compare by value whatever their
  // subtype, strings by text (case folded in text mode), objects by identity.
  std::string norm(const Variant& k) const {
    switch (k.type()) {
      case vtEmpty: return "e";
      case vtNull: return "z";
      case vtString: {
        if (!textMode_) return "s" + k.s();
        std::string s = "s" + k.s();
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
      }
      case vtObject: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "o%p", k.obj() ? k.obj()->Identity() : nullptr);
        return buf;
      }
      default: {
        if (k.isArray()) throwError(13);
        char buf[40];
        std::snprintf(buf, sizeof buf, "n%.17g", toDouble(k));
        return buf;
      }
    }
  }

  void insert(const std::string& k, const Variant& key, const Variant& item) {
    index_[k] = entries_.size();
    entries_.emplace_back(key, item);
  }

  std::vector<std::pair<Variant, Variant>> entries_;
  std::unordered_map<std::string, size_t> index_;
  bool textMode_ = false;
};

}  // namespace

ObjectPtr createDictionary() { return ObjectPtr(new Dictionary()); }

}  // namespace vbs
