// The executable's machine code and symbols as binutils' objdump decodes
// them; instruction boundaries come from the disassembler, never from
// scanning bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ttest {

struct Insn {
  uint64_t addr = 0;
  std::vector<uint8_t> bytes{};
  std::string mnemonic{}; // first word after any prefix words
  std::string text{};     // everything objdump printed after the bytes
  std::string function{}; // symbol the instruction falls under, demangled
};

struct Symbol {
  uint64_t addr = 0;
  uint64_t size = 0;
  char binding = ' '; // 'l' local, 'g' global, 'u' unique, ' ' neither
  bool function = false;
  std::string name;      // as in the symbol table
  std::string demangled; // without a parameter list
};

struct Image {
  std::vector<Insn> code;
  std::vector<Symbol> symbols;

  // The function symbol whose demangled name is `name`, or nullptr.
  [[nodiscard]] const Symbol *function(const std::string &name) const;
  // The instructions inside a function symbol's extent.
  [[nodiscard]] std::vector<Insn> body(const Symbol &fn) const;
};

// Throws std::runtime_error when objdump cannot be run or says nothing.
Image load_image(const std::string &objdump, const std::string &path);

// Raw 64-bit machine code decoded as objdump decodes an executable's; the
// same errors as load_image.
std::vector<Insn> decode_bytes(const std::string &objdump, const std::vector<uint8_t> &code);

} // namespace ttest
