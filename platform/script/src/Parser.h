// Compiles a block of VBScript source into a Program (lexer + parser).
#pragma once

#include <memory>
#include <string>

#include "Ast.h"

namespace vbs {

// A compile error of the language, with its position in the block.
struct CompileError {
  int number = 0;
  std::string description;
  int line = 0;  // 1-based
  int column = 0;
  std::string sourceLine;
};

// Names the parser must refuse to redefine with Const (the predefined
// constants); answers true for such a name (lower case).
using IsPredefinedFn = bool (*)(const std::string& lowerName);

// Parses the whole block or throws CompileError.
std::unique_ptr<Program> compileProgram(const std::string& source, IsPredefinedFn isPredefined);
// Parses one expression (for Eval); throws CompileError.
std::unique_ptr<Program> compileExpression(const std::string& source, IsPredefinedFn isPredefined);

}  // namespace vbs
