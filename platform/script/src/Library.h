// The second tier of the built-in library: number formatting, Escape and
// Unescape, the engine's version, VBScript.RegExp and the text-file part of
// Scripting.FileSystemObject.
#pragma once

#include <string>

#include "vbs/Variant.h"

namespace vbs {

class Engine;
struct Builtin;

// A built-in function of this tier by its lower-case name, or null.
const Builtin* findLibraryBuiltin(const std::string& lowerName);
// An object of this tier by its lower-case ProgID ("vbscript.regexp",
// "scripting.filesystemobject"), or null when the ProgID is not ours.
// Raises 429 for file access when the control runs the safe subset.
ObjectPtr createLibraryObject(Engine& e, const std::string& lowerProgId);

// True when o is a procedure reference from GetRef (RegExp.Replace calls
// it for each match instead of expanding a replacement text).
bool isProcedureRef(const Object* o);

// A fresh VBScript.RegExp (what `New RegExp` makes).
ObjectPtr createRegExp();
// A fresh Scripting.FileSystemObject.
ObjectPtr createFileSystemObject();

// The plain value of an argument: an object is read through its default
// member (errors 91 for Nothing, 438 when it has none).
Variant plainValue(const Variant& v);
// Lower-case ASCII form of a member name.
std::string lowerName(const std::string& name);

}  // namespace vbs
