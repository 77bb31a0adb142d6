// ZEPClass: the description of a class of business objects.
//
// MINIMAL FORM: only the name and the key count that the text of values
// reads. The class descriptions work replaces it with the full class
// (attributes, keys, foreign keys, properties, the live-object cache).
#ifndef ZEPLIB_ZEPCLASS_H
#define ZEPLIB_ZEPCLASS_H

#include <string>

class ZEPClass {
 public:
  virtual ~ZEPClass() = default;

  const std::string& GetName() const { return name; }
  // No keys until class descriptions can hold them.
  unsigned GetNbKey() const { return 0; }

 protected:
  explicit ZEPClass(const std::string& prmName) : name(prmName) {}

 private:
  std::string name;
};

#endif  // ZEPLIB_ZEPCLASS_H
