/*
 * Turns objdump's printed text into instructions and symbols that can be searched. load_image runs
 * objdump twice on an executable, once for code and once for the symbol table, and decode_bytes
 * runs it on a temporary file of raw bytes; both read the code through parse_code. Instructions
 * and symbols are tied by address, which is how Image::body picks out a function's code. Lines
 * that fit neither pattern are skipped, so only an empty code list is an error here.
 */
#include "disasm.h"

#include "run_process.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ttest {
namespace {

// A name the demangler rejects, such as a plain C one, is kept as it is. The cut at the first
// parenthesis turns add16(float*, float const*) into add16, so overloads end up with the same
// name.
std::string demangle(const std::string &name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  std::string out = (status == 0 && d) ? std::string(d.get()) : name;
  const auto paren = out.find('(');
  return paren == std::string::npos ? out : out.substr(0, paren);
}

bool is_prefix_word(const std::string &w) {
  static const char *const kPrefixes[] = {
      "cs",    "ds",   "es",    "fs",  "gs",      "ss",     "lock",   "rep",      "repz",
      "repnz", "repe", "repne", "bnd", "notrack", "data16", "addr32", "xacquire", "xrelease"};
  for (const char *p : kPrefixes) {
    if (w == p)
      return true;
  }
  return w.rfind("rex", 0) == 0;
}

std::vector<Symbol> parse_symbols(const std::string &text) {
  // 0000000000001139 g     F .text	0000000000000016              add16
  static const std::regex line(R"(^([0-9a-f]+) (.)(.)(.)(.)(.)(.)(.) (\S+)\t([0-9a-f]+)\s+(.*)$)");
  std::vector<Symbol> syms;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_match(l, m, line))
      continue;
    Symbol s;
    s.addr = std::stoull(m[1], nullptr, 16);
    s.binding = m[2].str()[0];
    s.function = m[8] == "F";
    s.size = std::stoull(m[10], nullptr, 16);
    std::string name = m[11];
    name = name.substr(name.find_last_of(' ') + 1); // drop ".hidden" and the like
    s.name = name;
    s.demangled = demangle(name);
    syms.push_back(s);
  }
  return syms;
}

std::vector<Insn> parse_code(const std::string &text) {
  static const std::regex header(R"(^[0-9a-f]+ <(.*)>:$)");
  static const std::regex insn(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$)");
  std::vector<Insn> code;
  std::string function;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_match(l, m, header)) {
      function = demangle(m[1]);
      continue;
    }
    if (!std::regex_match(l, m, insn))
      continue;
    Insn i;
    i.addr = std::stoull(m[1], nullptr, 16);
    std::istringstream bytes(m[2]);
    std::string b;
    while (bytes >> b)
      i.bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    i.text = m[3];
    std::istringstream words(i.text);
    std::string w;
    // Stops with w at the first word that is no prefix: "lock cmpxchg ..." gives cmpxchg. A line
    // of prefixes alone keeps its last one, since a failed read at the end leaves w unchanged.
    while (words >> w && is_prefix_word(w)) {
    }
    i.mnemonic = w;
    i.function = function;
    code.push_back(i);
  }
  return code;
}

} // namespace

const Symbol *Image::function(const std::string &name) const {
  for (const Symbol &s : symbols) {
    if (s.function && s.demangled == name)
      return &s;
  }
  return nullptr;
}

std::vector<Insn> Image::body(const Symbol &fn) const {
  std::vector<Insn> out;
  for (const Insn &i : code) {
    // The end is exclusive, so a symbol of size 0 has an empty body.
    if (i.addr >= fn.addr && i.addr < fn.addr + fn.size)
      out.push_back(i);
  }
  return out;
}

Image load_image(const std::string &objdump, const std::string &path) {
  Image img;
  // An x86 instruction has at most 15 bytes, so this width keeps each on one line; a continuation
  // line of bytes would be parsed as another instruction.
  img.code = parse_code(output_of({objdump, "-d", "-w", "--insn-width=15", path}));
  img.symbols = parse_symbols(output_of({objdump, "-t", "-w", path}));
  if (img.code.empty())
    throw std::runtime_error("no code disassembled from " + path);
  return img;
}

static std::string scratch_dir() {
  const char *dir = std::getenv("TMPDIR");
  return dir && *dir == '/' ? dir : "/tmp";
}

std::vector<Insn> decode_bytes(const std::string &objdump, const std::vector<uint8_t> &code) {
  struct TempFile {
    // Only read, never run: any writable scratch will do, $TMPDIR first.
    std::string path = scratch_dir() + "/t-insn-XXXXXX";
    // mkstemp fills in the X's in place, so path must be declared, and thus initialized, before
    // fd.
    int fd = mkstemp(path.data());
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    TempFile() = default;
    ~TempFile() {
      if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
      }
    }
  } file;
  if (file.fd < 0)
    throw std::runtime_error("cannot make a file for the code to decode");
  if (write(file.fd, code.data(), code.size()) != static_cast<ssize_t>(code.size()))
    throw std::runtime_error("cannot write " + file.path);
  // Raw bytes carry no header to name the architecture and no section marked as code, hence -m and
  // -D. Addresses count from 0.
  std::vector<Insn> insns = parse_code(output_of(
      {objdump, "-D", "-b", "binary", "-m", "i386:x86-64", "-w", "--insn-width=15", file.path}));
  if (insns.empty())
    throw std::runtime_error("no code decoded from " + file.path);
  return insns;
}

} // namespace ttest
