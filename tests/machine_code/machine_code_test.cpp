// Reads the built executables' machine code, every byte of every executable
// section: nothing above the x86-64 baseline outside the two kernels
// (start-up and, when linked in, the C library included), processor
// identification only in the program's own decision, each kernel exactly
// one 512-bit load, operation and store, and the kernels linked and called
// as the program intends.
#include "baseline_isa.h"
#include "disasm.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ttest::join;

const std::string kObjdump = OBJDUMP;

// What each kernel's source makes of its arguments: the memory it reads,
// by the SysV argument register that points there, and writes (dst).
struct Kernel {
  const char *name;
  const char *op;
  std::set<std::string> reads;
  const char *writes;
};
const Kernel kKernels[] = {{"add16", "vaddps", {"%rdi", "%rsi"}, "%rdi"},
                           {"local_add", "vmulps", {"%rdi"}, "%rdi"}};

// The program's decision, wherever the optimiser left it. It executes
// XGETBV only after CPUID.1 has reported OSXSAVE, which the injection tests
// prove.
bool in_decision(const std::string &fn) { return fn == "main" || fn == "avx512f_usable"; }

bool in_kernel(const ttest::Image &img, uint64_t addr) {
  return std::any_of(std::begin(kKernels), std::end(kKernels), [&](const Kernel &k) {
    const ttest::Symbol *s = img.function(k.name);
    return s != nullptr && addr >= s->addr && addr < s->addr + s->size;
  });
}

std::string where(const ttest::Insn &i) {
  std::ostringstream s;
  s << std::hex << std::showbase << i.addr << " <" << i.function << ">: " << i.text;
  return s.str();
}

std::vector<std::string> baseline_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  for (const ttest::Insn &i : img.code) {
    if (in_kernel(img, i.addr))
      continue;
    const std::string why = ttest::above_baseline(i);
    if (why.empty())
      continue;
    if (i.mnemonic == "xgetbv" && in_decision(i.function))
      continue;
    found.push_back(where(i) + " -- " + why);
  }
  return found;
}

// CPUID and XGETBV anywhere else would be identification that the tests of
// the decision do not judge: a runtime's initialiser in start-up code, say.
std::vector<std::string> identification_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  int cpuid = 0;
  int xgetbv = 0;
  for (const ttest::Insn &i : img.code) {
    if (i.mnemonic != "cpuid" && i.mnemonic != "xgetbv")
      continue;
    if (!in_decision(i.function))
      found.push_back(where(i) + " -- outside the program's decision");
    ++(i.mnemonic == "cpuid" ? cpuid : xgetbv);
  }
  for (const char *runtime : {"__cpu_indicator_init", "__cpu_model"}) {
    const bool present = std::any_of(img.symbols.begin(), img.symbols.end(),
                                     [&](const ttest::Symbol &s) { return s.name == runtime; });
    if (present)
      found.push_back(std::string(runtime) + " is linked in");
  }
  if (cpuid == 0 || xgetbv == 0)
    found.emplace_back("the decision has no CPUID or no XGETBV");
  return found;
}

std::string operands(const std::set<std::string> &regs) {
  std::string s;
  for (const std::string &r : regs)
    s += (s.empty() ? "(" : " and (") + r + ")";
  return s;
}

// Which memory and registers each instruction uses, not only its kind: a
// kernel that loads dst for src has the same shape.
std::vector<std::string> kernel_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  for (const Kernel &k : kKernels) {
    const ttest::Symbol *s = img.function(k.name);
    if (s == nullptr) {
      found.push_back(std::string(k.name) + ": no such function");
      continue;
    }
    std::vector<ttest::Insn> body = img.body(*s);
    if (!body.empty() && body.front().mnemonic == "endbr64")
      body.erase(body.begin());
    // The whole 64 bytes an argument points to, so no displacement.
    const std::string mem = R"(\((%r\w+)\))";
    const std::regex shape[] = {
        std::regex(R"(vmovups\s+)" + mem + R"(,%zmm(\d+))"),
        std::regex(std::string(k.op) + R"(\s+(?:)" + mem + R"(|%zmm(\d+)),%zmm(\d+),%zmm(\d+))"),
        std::regex(R"(vmovups\s+%zmm(\d+),)" + mem),
        std::regex(R"(vzeroupper\s*)"),
        std::regex(R"(ret\s*)"),
    };
    std::smatch m[std::size(shape)];
    bool ok = body.size() == std::size(shape);
    for (size_t n = 0; ok && n < body.size(); ++n)
      ok = std::regex_match(body[n].text, m[n], shape[n]);
    std::string listing;
    for (const ttest::Insn &i : body)
      listing += "\n    " + i.text;
    if (!ok) {
      found.push_back(std::string(k.name) + " is not load, " + k.op +
                      ", store, vzeroupper, ret on zmm registers:" + listing);
      continue;
    }
    const std::string loaded = m[0][2];
    std::set<std::string> read{m[0][1]};
    if (m[1][1].matched)
      read.insert(m[1][1]);
    // One load, so an operation on registers alone has only it to combine.
    const bool combines_loaded = m[1][3] == loaded && (m[1][1].matched || m[1][2] == loaded);
    const std::string written = m[2][2];
    std::string wrong = k.name;
    if (read != k.reads || written != k.writes) {
      wrong += " reads " + operands(read);
      wrong += " and writes (" + written + "), where its source reads ";
      wrong += operands(k.reads) + " and writes (" + k.writes + "):";
    } else if (!combines_loaded || m[2][1] != m[1][4]) {
      wrong += "'s " + std::string(k.op);
      wrong += " does not combine what was loaded, or its result is not what is stored:";
    } else {
      continue;
    }
    found.push_back(wrong + listing);
  }
  return found;
}

// -fcf-protection=full: the functions an indirect branch may reach begin
// with endbr64. local_add, static and only called directly, has none.
std::vector<std::string> cet_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  for (const char *name : {"main", "add16"}) {
    const ttest::Symbol *s = img.function(name);
    const std::vector<ttest::Insn> body = s == nullptr ? std::vector<ttest::Insn>{} : img.body(*s);
    if (body.empty() || body.front().mnemonic != "endbr64")
      found.push_back(std::string(name) + " does not begin with endbr64" +
                      (body.empty() ? "" : ": " + body.front().text));
  }
  return found;
}

std::vector<std::string> linkage_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  const ttest::Symbol *add16 = img.function("add16");
  if (add16 == nullptr || add16->name != "add16" || add16->binding != 'g')
    found.emplace_back("add16 is not a global function under its plain name");
  const ttest::Symbol *local = img.function("local_add");
  if (local == nullptr || local->binding != 'l')
    found.emplace_back("local_add is not a local function");
  const ttest::Symbol *main_fn = img.function("main");
  if (main_fn == nullptr) {
    found.emplace_back("no main");
    return found;
  }
  std::set<uint64_t> called;
  static const std::regex call(R"(call\s+([0-9a-f]+) <.*)");
  for (const ttest::Insn &i : img.body(*main_fn)) {
    std::smatch m;
    if (std::regex_match(i.text, m, call))
      called.insert(std::stoull(m[1], nullptr, 16));
  }
  for (const ttest::Symbol *k : {add16, local}) {
    if (k != nullptr && called.count(k->addr) == 0)
      found.push_back("main does not call " + k->demangled);
  }
  return found;
}

// -fstack-protector-strong, read in the code and not from the imported
// symbol: main stores the canary (its first read of %fs:0x28), and every
// later read compares it, where the next conditional jump, taken or not,
// must reach a call of __stack_chk_fail. A compare whose jump goes nowhere
// would let a smashed stack return.
std::vector<std::string> canary_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  const ttest::Symbol *main_fn = img.function("main");
  if (main_fn == nullptr)
    return {"no main"};
  std::map<uint64_t, const ttest::Insn *> at;
  for (const ttest::Insn &i : img.code)
    at[i.addr] = &i;
  static const std::regex fail_call(R"(call\s+[0-9a-f]+ <__stack_chk_fail(@plt)?>)");
  static const std::regex jump(R"(j\w+\s+([0-9a-f]+) <.*)");
  const auto reaches_fail = [&](uint64_t addr) {
    for (int hops = 0; hops < 4; ++hops) {
      const auto it = at.find(addr);
      if (it == at.end())
        return false;
      std::smatch m;
      if (std::regex_match(it->second->text, fail_call))
        return true;
      if (it->second->mnemonic != "jmp" || !std::regex_match(it->second->text, m, jump))
        return false;
      addr = std::stoull(m[1], nullptr, 16);
    }
    return false;
  };
  const std::vector<ttest::Insn> body = img.body(*main_fn);
  int reads = 0;
  for (size_t n = 0; n < body.size(); ++n) {
    if (body[n].text.find("%fs:0x28") == std::string::npos || reads++ == 0)
      continue;
    const auto next = std::find_if(
        body.begin() + static_cast<std::ptrdiff_t>(n) + 1, body.end(), [](const ttest::Insn &i) {
          return i.mnemonic[0] == 'j' || i.mnemonic == "ret" || i.mnemonic == "call";
        });
    std::smatch m;
    if (next == body.end() || next->mnemonic == "jmp" || next->mnemonic[0] != 'j' ||
        !std::regex_match(next->text, m, jump)) {
      found.push_back("the canary compare " + where(body[n]) +
                      " is followed by no conditional jump" +
                      (next == body.end() ? "" : ", but by " + next->text));
      continue;
    }
    if (!reaches_fail(std::stoull(m[1], nullptr, 16)) &&
        !reaches_fail(next->addr + next->bytes.size()))
      found.push_back("the jump after the canary compare " + where(body[n]) +
                      ", taken or not, reaches no call of __stack_chk_fail: " + next->text);
  }
  if (reads < 2)
    found.emplace_back("main does not store and compare a stack canary (%fs:0x28)");
  return found;
}

// main(argc, argv, envp) is entered with them in %rdi, %rsi and %rdx. t
// takes no input, so no path through main's code may read one of them
// before it is written: a fault that reads an argument or the environment
// shows in behaviour only for the word or the variable a test happens to
// give, but in the code it is a read on every path that passes it. Each
// argument is tracked by the bytes of the register holding it that are
// still what the caller put there, so that a write of %dl leaves the rest
// of %rdx the caller's; and by which register holds it, since an exchange
// moves it unread (clang++ saves %rbx for CPUID in %rsi that way).
constexpr int kArgRegs = 3;
const char *const kArgNames[kArgRegs] = {"%rdi (argc)", "%rsi (argv)", "%rdx (envp)"};
constexpr uint8_t kWhole = 0xFF;
// The general registers by number: the three arguments' first.
constexpr int kGprs = 16;
enum Gpr { kRdi, kRsi, kRdx, kRax, kRbx, kRcx, kRbp, kRsp };

struct ArgAccess {
  int reg = -1;      // its Gpr (8 to 15: %r8 to %r15); -1 for no general register
  uint8_t read = 0;  // the bytes a read of it uses
  uint8_t write = 0; // the bytes a write of it sets (a 32-bit one zero-extends)
};

ArgAccess arg_access(const std::string &reg) {
  static const std::map<std::string, ArgAccess> kAccess = [] {
    std::map<std::string, ArgAccess> a;
    const char *const kNames[][5] = {
        {"rdi", "edi", "di", "dil", ""},  {"rsi", "esi", "si", "sil", ""},
        {"rdx", "edx", "dx", "dl", "dh"}, {"rax", "eax", "ax", "al", "ah"},
        {"rbx", "ebx", "bx", "bl", "bh"}, {"rcx", "ecx", "cx", "cl", "ch"},
        {"rbp", "ebp", "bp", "bpl", ""},  {"rsp", "esp", "sp", "spl", ""}};
    for (int r = 0; r < 8; ++r) {
      a[kNames[r][0]] = {r, 0xFF, 0xFF};
      a[kNames[r][1]] = {r, 0x0F, 0xFF};
      a[kNames[r][2]] = {r, 0x03, 0x03};
      a[kNames[r][3]] = {r, 0x01, 0x01};
      if (*kNames[r][4] != 0)
        a[kNames[r][4]] = {r, 0x02, 0x02};
    }
    for (int r = 8; r < kGprs; ++r) {
      const std::string n = "r" + std::to_string(r);
      a[n] = {r, 0xFF, 0xFF};
      a[n + "d"] = {r, 0x0F, 0xFF};
      a[n + "w"] = {r, 0x03, 0x03};
      a[n + "b"] = {r, 0x01, 0x01};
    }
    return a;
  }();
  const auto it = kAccess.find(reg);
  return it == kAccess.end() ? ArgAccess{} : it->second;
}

// What one instruction does to the general registers: the bytes it reads
// and the bytes it is sure to write, each by register, or the two whose
// values it exchanges unread.
struct ArgEffect {
  uint8_t read[kGprs] = {};
  uint8_t write[kGprs] = {};
  int swap[2] = {-1, -1};
};

// objdump's operands, split at the commas outside parentheses; its comment
// ("# 2004 <...>") left out.
std::vector<std::string> operands_of(const ttest::Insn &i) {
  std::string rest = i.text;
  const auto at = rest.find(i.mnemonic);
  rest = at == std::string::npos ? "" : rest.substr(at + i.mnemonic.size());
  const auto comment = rest.find('#');
  if (comment != std::string::npos)
    rest.resize(comment);
  std::vector<std::string> ops;
  std::string op;
  int depth = 0;
  for (const char c : rest) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (c == ',' && depth == 0) {
      ops.push_back(op);
      op.clear();
    } else if (c != ' ' && c != '\t') {
      op += c;
    }
  }
  if (!op.empty())
    ops.push_back(op);
  return ops;
}

std::vector<std::string> registers_in(const std::string &operand) {
  static const std::regex reg(R"(%([a-z0-9]+))");
  std::vector<std::string> regs;
  for (auto it = std::sregex_iterator(operand.begin(), operand.end(), reg);
       it != std::sregex_iterator(); ++it)
    regs.push_back((*it)[1]);
  return regs;
}

// The width, in bytes, of an instruction's one operand: its register's, or
// the size suffix objdump gives a memory operand.
int operand_width(const ttest::Insn &i, const std::vector<std::string> &ops) {
  static const std::regex r64(R"(^\*?%r(\w+)$)");
  static const std::regex r32(R"(^\*?%(e\w+|r\d+d)$)");
  static const std::regex r16(R"(^\*?%(ax|bx|cx|dx|si|di|bp|sp|r\d+w)$)");
  static const std::regex r8(R"(^\*?%r\d+b$)");
  if (ops.size() == 1 && ops[0][0] == '%') {
    if (std::regex_match(ops[0], r32))
      return 4;
    if (std::regex_match(ops[0], r16))
      return 2;
    if (std::regex_match(ops[0], r64) && !std::regex_match(ops[0], r8))
      return 8;
    return 1;
  }
  switch (i.mnemonic.back()) {
  case 'b':
    return 1;
  case 'w':
    return 2;
  case 'l':
    return 4;
  default:
    return 8;
  }
}

ArgEffect arg_effect(const ttest::Insn &i) {
  ArgEffect e;
  const std::string &m = i.mnemonic;
  const std::vector<std::string> ops = operands_of(i);
  const auto read = [&](int reg, uint8_t bytes) { e.read[reg] |= bytes; };
  const auto write = [&](int reg, uint8_t bytes) { e.write[reg] |= bytes; };
  // Registers objdump does not print. A call clobbers every register the
  // callee need not keep; what it reads is followed into it.
  static const std::regex dx_written(
      R"(cpuid|xgetbv|rdtscp?|rdpmc|rdmsr|rdpkru|cltd|cqto|cdq|cqo)");
  if (m == "cpuid") {
    write(kRax, kWhole);
    write(kRbx, kWhole);
    write(kRcx, kWhole);
  }
  static const std::regex dx_read(
      R"(cmpxchg(8|16)b|mulx|xsetbv|wrmsr|wrpkru|monitorx?|mwaitx?|x(save|rstor)\w*)");
  static const std::regex all_read(R"(syscall|sysenter|int|int1)");
  if (std::regex_match(m, dx_written))
    write(2, kWhole);
  if (m == "cwtd" || m == "cwd")
    write(2, 0x03);
  if (std::regex_match(m, dx_read))
    read(2, kWhole);
  if (m == "maskmovq" || m == "maskmovdqu")
    read(0, kWhole);
  if (std::regex_match(m, all_read)) {
    for (int r = 0; r < kArgRegs; ++r)
      read(r, kWhole);
  }
  if (m.rfind("call", 0) == 0) {
    const int caller_saved[] = {kRdi, kRsi, kRdx, kRax, kRcx, 8, 9, 10, 11};
    for (const int r : caller_saved)
      write(r, kWhole);
  }
  // Two whole registers exchanged: each value moves, neither is used.
  if (m.rfind("xchg", 0) == 0 && ops.size() == 2) {
    const ArgAccess a = arg_access(ops[0].substr(1));
    const ArgAccess b = arg_access(ops[1].substr(1));
    if (ops[0][0] == '%' && ops[1][0] == '%' && a.reg >= 0 && b.reg >= 0 && a.read == kWhole &&
        b.read == kWhole) {
      e.swap[0] = a.reg;
      e.swap[1] = b.reg;
      return e;
    }
  }
  const bool one_operand_mul =
      (m.rfind("mul", 0) == 0 || m.rfind("imul", 0) == 0) && m != "mulx" && ops.size() == 1;
  const bool one_operand_div =
      (m.rfind("div", 0) == 0 || m.rfind("idiv", 0) == 0) && ops.size() == 1;
  if (one_operand_mul || one_operand_div) {
    const int w = operand_width(i, ops);
    const uint8_t bytes = w == 1 ? 0 : w == 2 ? 0x03 : w == 4 ? 0x0F : kWhole;
    if (!one_operand_mul)
      read(2, bytes);
    write(2, w >= 4 ? kWhole : bytes);
  }
  // The explicit operands: every register named is read, but for the
  // destination (the last operand) of an instruction that only writes it.
  static const std::regex pure_write(
      R"(mov[a-z0-9]*|lea[wlq]?|set[a-z]+|pop[wlq]?|cvt\w*|popcnt\w*|lzcnt\w*|tzcnt\w*|rdrand\w*|rdseed\w*|pmovmskb|movmsk\w*|pextr\w*)");
  static const std::regex zeroes(R"((xor|sub|sbb)[bwlq]?)");
  const bool zeroing =
      ops.size() == 2 && ops[0] == ops[1] && ops[0][0] == '%' && std::regex_match(m, zeroes);
  const bool writes_last =
      zeroing || (std::regex_match(m, pure_write) && m.rfind("movs", 0) != 0) ||
      (m.rfind("movs", 0) == 0 && ops.size() == 2 && ops[0].find('(') == std::string::npos) ||
      (m.rfind("imul", 0) == 0 && ops.size() == 3);
  if (m.rfind("nop", 0) == 0)
    return e;
  for (size_t n = 0; n < ops.size(); ++n) {
    const bool dest = n + 1 == ops.size() && ops[n][0] == '%' && writes_last;
    for (const std::string &r : registers_in(ops[n])) {
      const ArgAccess a = arg_access(r);
      if (a.reg < 0)
        continue;
      if (dest)
        write(a.reg, a.write);
      else if (!zeroing)
        read(a.reg, a.read);
    }
  }
  return e;
}

// The general registers each callee t's code may call takes, in SysV
// order, as t calls it (the variadic ones with the arguments t passes:
// printf's double goes in %xmm0): the imports t needs, its kernels, and
// the calls other faults make, so that a call reads only what its callee
// is given. Any other callee is taken to read all six.
const std::map<std::string, int> kCallArity = {{"__printf_chk", 2},
                                               {"printf", 1},
                                               {"fflush", 1},
                                               {"perror", 1},
                                               {"__stack_chk_fail", 0},
                                               {"add16", 2},
                                               {"local_add", 1},
                                               {"ioctl", 3},
                                               {"kill", 2},
                                               {"fcntl", 3},
                                               {"isatty", 1},
                                               {"signal", 2},
                                               {"tcgetattr", 2},
                                               {"tcsetattr", 3},
                                               {"getauxval", 1},
                                               {"puts", 1},
                                               {"getc", 1},
                                               {"getchar", 0},
                                               {"getenv", 1},
                                               {"read", 3},
                                               {"write", 3}};
const int kSysvArgs[] = {kRdi, kRsi, kRdx, kRcx, 8, 9};

// The name a direct call's target goes by: the function symbol at its
// address, demangled, or objdump's `<name@plt>`; "" for an indirect call.
std::string callee_name(const ttest::Image &img, const ttest::Insn &i) {
  static const std::regex direct(R"(^([0-9a-f]+)\s*<([^>@+]+)(@plt)?(\+0x[0-9a-f]+)?>)");
  const std::vector<std::string> ops = operands_of(i);
  std::smatch m;
  if (ops.size() != 1 || !std::regex_search(ops[0], m, direct))
    return "";
  const uint64_t to = std::stoull(m[1], nullptr, 16);
  // Of the names an address has (__stack_chk_fail and its _local alias),
  // the one objdump printed.
  std::string first;
  for (const ttest::Symbol &sym : img.symbols) {
    if (!sym.function || sym.addr != to)
      continue;
    if (sym.name == m[2].str())
      return sym.demangled;
    if (first.empty())
      first = sym.demangled;
  }
  return first.empty() ? m[2].str() : first;
}

// How many of the six argument registers a call hands its callee.
int call_arity(const ttest::Image &img, const ttest::Insn &i) {
  const auto it = kCallArity.find(callee_name(img, i));
  return it == kCallArity.end() ? 6 : it->second;
}

std::string unwritten_names(const uint8_t *written) {
  std::string s;
  for (int r = 0; r < kArgRegs; ++r) {
    if (written[r] != kWhole)
      s += (s.empty() ? "" : ", ") + std::string(kArgNames[r]);
  }
  return s;
}

// Every path from main's entry, in address order, followed through both
// sides of each conditional jump and into each callee, until all three
// registers are written on it; an indirect jump or call before then, or a
// path that leaves the decoded code, cannot be followed and is named. And
// main's code refers to no environ, however the C library names it.
std::vector<std::string> argument_findings(const ttest::Image &img) {
  const ttest::Symbol *main_fn = img.function("main");
  if (main_fn == nullptr)
    return {"no main"};
  std::set<std::string> found;
  static const std::regex environ_ref(R"(<_{0,2}environ\b)");
  for (const ttest::Insn &i : img.body(*main_fn)) {
    if (std::regex_search(i.text, environ_ref))
      found.insert("main refers to the environment: " + where(i));
  }
  std::map<uint64_t, const ttest::Insn *> at;
  for (const ttest::Insn &i : img.code)
    at[i.addr] = &i;
  struct Path {
    uint64_t addr;
    uint8_t written[kArgRegs]; // of each argument, the bytes no longer the caller's
    int holder[kArgRegs];      // the register holding each argument
  };
  std::vector<Path> todo{{main_fn->addr, {0, 0, 0}, {kRdi, kRsi, kRdx}}};
  std::set<std::pair<uint64_t, uint64_t>> seen;
  static const std::regex target(R"(^([0-9a-f]+)(<.*>)?$)");
  while (!todo.empty()) {
    Path p = todo.back();
    todo.pop_back();
    if (p.written[0] == kWhole && p.written[1] == kWhole && p.written[2] == kWhole)
      continue;
    uint64_t key = 0;
    for (int r = 0; r < kArgRegs; ++r)
      key =
          key << 12 | static_cast<uint64_t>(p.written[r]) << 4 | static_cast<uint64_t>(p.holder[r]);
    if (!seen.insert({p.addr, key}).second)
      continue;
    const auto it = at.find(p.addr);
    if (it == at.end()) {
      std::ostringstream s;
      s << "a path from main leaves the decoded code at " << std::hex << std::showbase << p.addr
        << " with " << unwritten_names(p.written) << " unwritten";
      found.insert(s.str());
      continue;
    }
    const ttest::Insn &i = *it->second;
    ArgEffect e = arg_effect(i);
    // A callee whose arity is known reads the registers it is given; an
    // import whose arity is not, all six; a function of t's own is
    // followed into, where its reads are seen.
    const bool call = i.mnemonic.rfind("call", 0) == 0;
    const std::string callee = call ? callee_name(img, i) : "";
    const bool known = kCallArity.count(callee) != 0;
    const bool import = i.text.find("@plt>") != std::string::npos;
    if (call && (known || import)) {
      for (int k = 0; k < call_arity(img, i); ++k)
        e.read[kSysvArgs[k]] |= kWhole;
    }
    for (int r = 0; r < kArgRegs; ++r) {
      if ((e.read[p.holder[r]] & ~p.written[r]) != 0)
        found.insert("main reads " + std::string(kArgNames[r]) + " before writing it: " + where(i));
    }
    Path next = p;
    next.addr = i.addr + i.bytes.size();
    for (int r = 0; r < kArgRegs; ++r) {
      next.written[r] = static_cast<uint8_t>(p.written[r] | e.write[p.holder[r]]);
      if (p.holder[r] == e.swap[0])
        next.holder[r] = e.swap[1];
      else if (p.holder[r] == e.swap[1])
        next.holder[r] = e.swap[0];
    }
    const std::string &m = i.mnemonic;
    const bool jump = m[0] == 'j' || m.rfind("loop", 0) == 0 || m == "xbegin";
    if (call && (known || import)) {
      todo.push_back(next);
      continue;
    }
    if (jump || call) {
      const std::vector<std::string> ops = operands_of(i);
      std::smatch t;
      if (ops.size() != 1 || !std::regex_match(ops[0], t, target)) {
        found.insert("main's path takes an indirect " + m + " with " + unwritten_names(p.written) +
                     " unwritten: " + where(i));
        continue;
      }
      Path to = p;
      to.addr = std::stoull(t[1], nullptr, 16);
      todo.push_back(to);
      if (m == "jmp")
        continue;
    }
    if (m.rfind("ret", 0) == 0 || m == "hlt" || m == "ud2" || m == "int3")
      continue;
    todo.push_back(next);
  }
  return {found.begin(), found.end()};
}

// What the decision asks and what it reads of the answers. Each CPUID of
// the decision asks leaf 0, 1 or 7 (sub-leaf 0), its leaf (and for leaf 7
// its sub-leaf) a constant set before it on every path, so that no leaf is
// computed and none comes from a table or a loop; XGETBV reads XCR0 (ECX a
// constant 0). Of each answer only what the three conditions need is read
// before it is written again: leaf 0's EAX (the highest basic leaf), leaf
// 1's ECX (OSXSAVE), leaf 7's EBX (AVX512F) and XGETBV's EAX (XCR0's states
// 1 to 7); neither g++ nor clang++ reads XGETBV's EDX, which holds none of
// them. So a decision that also looks at the brand string, a vendor, a
// signature or any other field shows here on every path, whatever a test
// answers. Each answer is followed by its register's bytes, as main's
// arguments are: an exchange moves it unread, a write of some bytes leaves
// the others the answer's, and `ret` reads %al, the least of any value
// returned. A call reads the argument registers its callee takes
// (kCallArity; six for one not known), so that an answer handed on where
// CPUID left it, in %rdx or %rcx, is a read; printf's variadic save area,
// which copies all six whatever they hold, is given only what t passes. A
// jump into another function ends the path as a call does.
//
// And of each needed answer only its condition's bits decide: leaf 7's EBX
// bit 16, leaf 1's ECX the OSXSAVE bit, XGETBV's EAX the five states; leaf
// 0's EAX is only compared, unsigned, with the leaf it must reach. Each is
// followed bit by bit (which of its bits each bit of a register still is)
// through the idioms both compilers use: a mask (`and`, `test` with an
// immediate), `bt`, shifts, `not`, copies between registers and
// exchanges. The flags such an instruction sets carry the bits it looked
// at, and a conditional jump, set or move that reads them is a decision on
// those bits; any other read (a compare with a register, a store, a call's
// argument, an add) is a decision on every bit it holds. So a pattern of
// two bytes, a compare with a constant of other bits or a mask wider than
// the condition is named wherever the sweeps of one byte at a time miss it.
struct AnswerHeld {
  uint64_t site;             // the CPUID or XGETBV that gave it
  std::string what;          // "CPUID leaf 1", "XGETBV"
  int reg;                   // its Gpr: kRax, kRbx, kRcx or kRdx
  int needed;                // the one register of that answer the decision reads; -1 for none
  uint32_t bits = 0;         // of the needed register, the bits its condition tests
  bool highest_leaf = false; // leaf 0's EAX: only compared with the leaf needed
};

// The leaves the three conditions ask, each with the register they read.
const std::map<uint32_t, int> kNeededLeaves = {{0, kRax}, {1, kRcx}, {7, kRbx}};
// The bits each condition tests: t.cpp's bit_AVX512F, bit_OSXSAVE and its
// XCR0 states 1, 2, 5, 6 and 7.
constexpr uint32_t kExtendedFeaturesLeafNeeded = 7;
constexpr uint32_t kAvx512fBit = 1U << 16;
constexpr uint32_t kOsxsaveBit = 1U << 27;
constexpr uint32_t kXcr0States = 0xE6;
// Leaf 0's EAX compared with 7 by "below" or "not below", or with 6 by
// "below or equal" or "above": the one condition, leaf 7 reported.

// Of a register, which bits still are an answer's: value bit n is the
// answer's bit n + shift wherever bit n of `bits` is set.
struct Taint {
  int8_t id = -1;
  uint64_t bits = 0;
  int shift = 0;
};

// What the flags were last set from: the answer bits an instruction looked
// at, or leaf 0's EAX compared with a constant.
struct FlagTaint {
  int8_t id = -1;
  uint32_t bits = 0;
  bool compare = false;
  uint64_t bound = 0;
  uint64_t site = 0;
  std::string at;   // where the instruction that set them is
  std::string text; // and what it is
};

uint32_t answer_bits(const Taint &t, uint64_t value_mask) {
  const uint64_t m = t.bits & value_mask;
  const uint64_t a = t.shift >= 0 ? m << t.shift : m >> -t.shift;
  return static_cast<uint32_t>(a);
}

// A register operand's register, the first bit it names and its width.
struct SubReg {
  int reg = -1;
  int off = 0;
  int width = 0;
  [[nodiscard]] uint64_t mask() const {
    return (width == 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1)) << off;
  }
};

SubReg sub_reg(const std::string &operand) {
  if (operand.size() < 2 || operand[0] != '%')
    return {};
  const ArgAccess a = arg_access(operand.substr(1));
  switch (a.read) {
  case kWhole:
    return {a.reg, 0, 64};
  case 0x0F:
    return {a.reg, 0, 32};
  case 0x03:
    return {a.reg, 0, 16};
  case 0x01:
    return {a.reg, 0, 8};
  case 0x02:
    return {a.reg, 8, 8};
  default:
    return {};
  }
}

uint64_t byte_bits(uint8_t bytes) {
  uint64_t m = 0;
  for (int b = 0; b < 8; ++b) {
    if ((bytes >> b & 1U) != 0)
      m |= uint64_t{0xFF} << (8 * b);
  }
  return m;
}

std::string hex(uint64_t v) {
  std::ostringstream s;
  s << std::hex << std::showbase << v;
  return s.str();
}

std::string leaf_name(uint32_t leaf) { return leaf < 10 ? std::to_string(leaf) : hex(leaf); }

std::string place(const ttest::Insn &i) {
  std::ostringstream s;
  s << std::hex << std::showbase << i.addr << " <" << i.function << ">: ";
  return s.str();
}

std::string reg32(int reg) {
  switch (reg) {
  case kRax:
    return "%eax";
  case kRbx:
    return "%ebx";
  case kRcx:
    return "%ecx";
  default:
    return "%edx";
  }
}

// The register an instruction's operand names as a whole, and its width
// in bytes (4 or 8); -1 for anything else.
std::pair<int, int> whole_register(const std::string &operand) {
  if (operand.empty() || operand[0] != '%')
    return {-1, 0};
  const ArgAccess a = arg_access(operand.substr(1));
  if (a.reg < 0 || (a.read != kWhole && a.read != 0x0F))
    return {-1, 0};
  return {a.reg, a.read == kWhole ? 8 : 4};
}

std::optional<uint64_t> immediate(const std::string &operand) {
  if (operand.size() < 2 || operand[0] != '$')
    return std::nullopt;
  try {
    return static_cast<uint64_t>(std::stoll(operand.substr(1), nullptr, 0));
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// Registers an instruction may change, beyond arg_effect's sure writes: its
// register operands but where only read, and what it changes unnamed.
std::set<int> may_write(const ttest::Insn &i, const ArgEffect &e) {
  std::set<int> w;
  for (int r = 0; r < kGprs; ++r) {
    if (e.write[r] != 0)
      w.insert(r);
  }
  const std::string &m = i.mnemonic;
  const std::vector<std::string> ops = operands_of(i);
  static const std::regex only_reads(
      R"((cmp|test|bt)[bwlq]?|push[wlq]?|u?comis[sd]|ptest|j[a-z]+|call\w*|nop\w*)");
  static const std::regex all_written(R"((xchg|xadd|cmpxchg)[bwlq]?)");
  const bool every = std::regex_match(m, all_written);
  if (!std::regex_match(m, only_reads) || every) {
    for (size_t n = 0; n < ops.size(); ++n) {
      const bool memory = ops[n].find('(') != std::string::npos;
      if (ops[n].empty() || ops[n][0] != '%' || memory || (n + 1 != ops.size() && !every))
        continue;
      for (const std::string &r : registers_in(ops[n])) {
        const ArgAccess a = arg_access(r);
        if (a.reg >= 0)
          w.insert(a.reg);
      }
    }
  }
  // What instructions change without naming it.
  const auto also = [&w](std::initializer_list<int> regs) { w.insert(regs); };
  static const std::regex rax_rdx(
      R"(xgetbv|rdtsc|rdpmc|rdmsr|rdpkru|(i?mul|i?div)[bwlq]?|cmpxchg\w*|cltd|cqto|cwtd)");
  if (m == "cpuid")
    also({kRax, kRbx, kRcx, kRdx});
  if (std::regex_match(m, rax_rdx))
    also({kRax, kRdx});
  if (m == "rdtscp")
    also({kRax, kRcx, kRdx});
  if (m == "syscall")
    also({kRax, kRcx, 11});
  if (m == "cltq" || m == "cwtl" || m == "cbtw" || m.rfind("lods", 0) == 0)
    also({kRax});
  if (m.rfind("loop", 0) == 0)
    also({kRcx});
  if (m.rfind("push", 0) == 0 || m.rfind("pop", 0) == 0)
    also({kRsp});
  if (m == "enter" || m == "leave")
    also({kRsp, kRbp});
  // String instructions move their pointers, and under a rep prefix count
  // %rcx down; each names its memory operands, whose registers are read.
  static const std::regex string_op(R"((movs|stos|lods|scas|cmps|ins|outs)[bwlq]?)");
  if (std::regex_match(m, string_op)) {
    w.insert(kRcx);
    if (m.rfind("stos", 0) != 0 && m.rfind("scas", 0) != 0 && m.rfind("ins", 0) != 0)
      w.insert(kRsi);
    if (m.rfind("lods", 0) != 0 && m.rfind("outs", 0) != 0)
      w.insert(kRdi);
  }
  return w;
}

std::vector<std::string> answer_findings(const ttest::Image &img) {
  std::set<std::string> found;
  std::vector<AnswerHeld> answers;
  std::map<std::tuple<uint64_t, std::string, int>, int> answer_ids;
  const auto answer = [&](const ttest::Insn &site, const std::string &what, int reg, int needed,
                          uint32_t bits, bool highest_leaf) {
    const auto key = std::make_tuple(site.addr, what, reg);
    const auto it = answer_ids.find(key);
    if (it != answer_ids.end())
      return static_cast<int8_t>(it->second);
    answers.push_back({site.addr, what, reg, needed, bits, highest_leaf});
    answer_ids[key] = static_cast<int>(answers.size() - 1);
    return static_cast<int8_t>(answers.size() - 1);
  };
  std::set<uint32_t> asked;
  std::set<std::string> entries;
  for (const ttest::Insn &i : img.code) {
    if (i.mnemonic == "cpuid" || i.mnemonic == "xgetbv")
      entries.insert(i.function);
  }
  std::map<uint64_t, const ttest::Insn *> insn_at;
  for (const ttest::Insn &i : img.code)
    insn_at[i.addr] = &i;
  struct Path {
    uint64_t addr;
    std::optional<uint64_t> value[kGprs]; // a constant the register is known to hold
    int8_t holds[kGprs][8];               // of each byte, the answer it still is, or -1
    Taint taint[kGprs];                   // of the needed answers, bit by bit
    FlagTaint flags;
  };
  const auto decides = [&](const std::string &at, const std::string &text, const Taint &t,
                           uint32_t bits) {
    const AnswerHeld &a = answers[t.id];
    const std::string of = reg32(a.reg) + " of " + a.what + " (" + hex(a.site) + ")";
    if (a.highest_leaf)
      found.insert(at + "uses " + of + " otherwise than compared, unsigned, with leaf 7: " + text);
    else if ((bits & ~a.bits) != 0)
      found.insert(at + "decides on bits " + hex(bits) + " of " + of +
                   ", where its condition tests only " + hex(a.bits) + ": " + text);
  };
  static const std::regex flag_reader(
      R"((j|set|cmov)(n?[abceglopsz]|n?[abgl]e|p[eo])[bwlq]?|(adc|sbb|rc[lr])[bwlq]?)");
  static const std::regex flag_setter(
      R"((add|adc|sub|sbb|and|or|xor|cmp|test|neg|inc|dec|sh[lr]|sa[lr]|ro[lr]|rc[lr]|bt[scr]?|bs[fr]|i?mul|i?div|popcnt|lzcnt|tzcnt|andn|u?comis[sd]|ptest|cmpxchg\w*|xadd|sahf|popf\w*|call\w*|syscall)[bwlq]?)");
  static const std::regex below_seven(R"((j|set|cmov)(n?b|n?c|ae|nae)[bwlq]?)");
  static const std::regex below_six(R"((j|set|cmov)(n?be|n?a)[bwlq]?)");
  static const std::regex target(R"(^([0-9a-f]+)(<.*>)?$)");
  for (const std::string &name : entries) {
    const ttest::Symbol *fn = img.function(name);
    if (fn == nullptr) {
      found.insert("CPUID or XGETBV in " + name + ", which is no function symbol");
      continue;
    }
    Path start{fn->addr, {}, {}, {}, {}};
    std::memset(start.holds, -1, sizeof start.holds);
    std::vector<Path> todo{start};
    std::set<std::pair<uint64_t, std::string>> seen;
    while (!todo.empty()) {
      Path p = todo.back();
      todo.pop_back();
      std::string key(reinterpret_cast<const char *>(p.holds), sizeof p.holds);
      for (const auto &v : p.value)
        key += v ? "=" + std::to_string(*v) : "?";
      for (const Taint &t : p.taint)
        key += "t" + std::to_string(t.id) + ":" + std::to_string(t.bits) + ":" +
               std::to_string(t.shift);
      key += "f" + std::to_string(p.flags.id) + ":" + std::to_string(p.flags.bits) + ":" +
             std::to_string(p.flags.bound) + ":" + std::to_string(p.flags.site);
      if (!seen.insert({p.addr, key}).second)
        continue;
      const auto it = insn_at.find(p.addr);
      if (it == insn_at.end()) {
        found.insert("a path of " + name + " leaves the decoded code at " + hex(p.addr));
        continue;
      }
      const ttest::Insn &i = *it->second;
      const std::string &m = i.mnemonic;
      ArgEffect e = arg_effect(i);
      std::set<int> changed = may_write(i, e);
      if (m == "cpuid" || m == "xgetbv") {
        e.read[kRax] |= m == "cpuid" ? 0x0F : 0;
        e.write[kRax] = kWhole;
        e.write[kRdx] = kWhole;
      }
      std::optional<uint32_t> leaf;
      if (m == "cpuid") {
        if (p.value[kRax])
          leaf = static_cast<uint32_t>(*p.value[kRax]);
        if (!leaf) {
          found.insert(place(i) +
                       "asks CPUID of a leaf that is not a constant set before it on "
                       "every path: " +
                       i.text);
        } else if (kNeededLeaves.count(*leaf) == 0) {
          found.insert(place(i) + "asks CPUID leaf " + leaf_name(*leaf) +
                       ", which the decision does not need: " + i.text);
        } else {
          asked.insert(*leaf);
        }
        // A leaf with sub-leaves reads ECX, and one not known might be one.
        if (!leaf || *leaf == 7)
          e.read[kRcx] |= 0x0F;
        const auto &sub = p.value[kRcx];
        if (leaf && *leaf == 7 && (!sub || static_cast<uint32_t>(*sub) != 0))
          found.insert(place(i) +
                       "asks CPUID leaf 7 of a sub-leaf that is not a constant 0: " + i.text);
      }
      if (m == "xgetbv") {
        e.read[kRcx] |= 0x0F;
        const auto &ecx = p.value[kRcx];
        if (!ecx || static_cast<uint32_t>(*ecx) != 0)
          found.insert(place(i) +
                       "executes XGETBV of a register that is not a constant 0 (XCR0): " + i.text);
      }
      if (m.rfind("ret", 0) == 0)
        e.read[kRax] |= 0x01;
      if (m.rfind("call", 0) == 0) {
        for (int k = 0; k < call_arity(img, i); ++k)
          e.read[kSysvArgs[k]] |= kWhole;
      }
      // Reads first, of what the register holds before this instruction.
      for (int r = 0; r < kGprs; ++r) {
        for (int b = 0; b < 8; ++b) {
          const int8_t id = p.holds[r][b];
          if ((e.read[r] >> b & 1U) == 0 || id < 0 || answers[id].reg == answers[id].needed)
            continue;
          const AnswerHeld &a = answers[id];
          found.insert(place(i) + "reads " + reg32(a.reg) + " of " + a.what + " (" + hex(a.site) +
                       "), where the decision needs " +
                       (a.needed < 0 ? std::string("none of it") : "only its " + reg32(a.needed)) +
                       ": " + i.text);
        }
      }
      Path next = p;
      next.addr = i.addr + i.bytes.size();
      const std::vector<std::string> ops = operands_of(i);
      // The needed answers' bits: the flags read, each idiom, every other read.
      if (p.flags.id >= 0 && std::regex_match(m, flag_reader)) {
        const AnswerHeld &a = answers[p.flags.id];
        const std::string of = reg32(a.reg) + " of " + a.what + " (" + hex(a.site) + ")";
        if (p.flags.compare) {
          const bool seven = p.flags.bound == 7 && std::regex_match(m, below_seven);
          const bool six = p.flags.bound == 6 && std::regex_match(m, below_six);
          if (!seven && !six)
            found.insert(p.flags.at + "compares " + of +
                         " otherwise than, unsigned, with leaf 7: " + p.flags.text + "; " + i.text);
        } else {
          decides(p.flags.at, p.flags.text + "; " + i.text, Taint{p.flags.id, 0, 0}, p.flags.bits);
        }
      }
      std::set<int> handled;
      std::optional<FlagTaint> new_flags;
      {
        const SubReg d = ops.empty() ? SubReg{} : sub_reg(ops.back());
        const Taint td = d.reg >= 0 ? p.taint[d.reg] : Taint{};
        const std::optional<uint64_t> imm = ops.size() == 2 ? immediate(ops[0]) : std::nullopt;
        std::string base = m;
        static const std::regex sized(R"((and|or|xor|test|cmp|bt|shr|shl|sal|sar|not)[bwlq])");
        if (std::regex_match(m, sized))
          base.pop_back();
        const uint64_t vmask = d.reg >= 0 ? d.mask() : 0;
        const uint64_t ipos =
            imm ? (d.width == 64 ? *imm : (*imm & ((uint64_t{1} << d.width) - 1)) << d.off) : 0;
        const auto flags_of = [&](const Taint &t, uint64_t mask) {
          return FlagTaint{t.id, answer_bits(t, mask), false, 0, i.addr, place(i), i.text};
        };
        const auto keep = [&](Taint t) {
          if (d.width == 32)
            t.bits &= 0xFFFFFFFFU;
          next.taint[d.reg] = t.bits == 0 ? Taint{} : t;
          handled.insert(d.reg);
        };
        const bool two = ops.size() == 2;
        if (td.id >= 0 && imm && two && (base == "and" || base == "or" || base == "xor")) {
          Taint t = td;
          if (base == "and")
            t.bits = (t.bits & ~vmask) | (t.bits & ipos & vmask);
          else if (base == "or")
            t.bits &= ~(ipos & vmask);
          new_flags = flags_of(t, vmask);
          keep(t);
        } else if (td.id >= 0 && imm && two && base == "test") {
          new_flags = flags_of(td, ipos & vmask);
          handled.insert(d.reg);
        } else if (td.id >= 0 && two && base == "test" && ops[0] == ops[1]) {
          new_flags = flags_of(td, vmask);
          handled.insert(d.reg);
        } else if (td.id >= 0 && imm && two && base == "bt") {
          new_flags = flags_of(td, uint64_t{1} << (d.off + static_cast<int>(*imm % d.width)));
          handled.insert(d.reg);
        } else if (td.id >= 0 && imm && two && base == "cmp") {
          if (answers[td.id].highest_leaf && d.off == 0 && d.width >= 32 &&
              td.bits == 0xFFFFFFFFU && td.shift == 0)
            new_flags = FlagTaint{td.id, 0, true, *imm, i.addr, place(i), i.text};
          else
            new_flags = flags_of(td, vmask);
          handled.insert(d.reg);
        } else if (td.id >= 0 && d.off == 0 && d.width >= 32 && (ops.size() == 1 || (two && imm)) &&
                   (base == "shr" || base == "shl" || base == "sal" ||
                    (base == "sar" && (td.bits >> (d.width - 1) & 1U) == 0))) {
          const int k = static_cast<int>(imm ? *imm % d.width : 1);
          Taint t = td;
          if (base == "shl" || base == "sal") {
            t.bits = (t.bits << k) & vmask;
            t.shift -= k;
          } else {
            t.bits = (t.bits & vmask) >> k;
            t.shift += k;
          }
          new_flags = flags_of(t, vmask);
          keep(t);
        } else if (td.id >= 0 && ops.size() == 1 && base == "not") {
          handled.insert(d.reg);
        } else if (two && d.reg >= 0 && d.off == 0 && d.width >= 32 &&
                   (m == "mov" || m == "movl" || m == "movq" || m == "movzbl" || m == "movzwl" ||
                    m == "movzbq" || m == "movzwq")) {
          const SubReg src = sub_reg(ops[0]);
          if (src.reg >= 0 && p.taint[src.reg].id >= 0) {
            const Taint ts = p.taint[src.reg];
            Taint t{ts.id, (ts.bits & src.mask()) >> src.off, ts.shift + src.off};
            handled.insert(src.reg);
            keep(t);
          }
        }
      }
      for (int r = 0; r < kGprs; ++r) {
        // An exchange moves the bits unread: swapped with the rest below.
        if (p.taint[r].id < 0 || handled.count(r) != 0 || r == e.swap[0] || r == e.swap[1])
          continue;
        if (e.read[r] != 0)
          decides(place(i), i.text, p.taint[r], answer_bits(p.taint[r], byte_bits(e.read[r])));
        if (e.read[r] == 0 && e.write[r] != 0 && e.write[r] != kWhole && changed.count(r) != 0) {
          next.taint[r].bits &= ~byte_bits(e.write[r]);
          if (next.taint[r].bits == 0)
            next.taint[r] = {};
        } else if (e.read[r] != 0 || changed.count(r) != 0 || e.write[r] != 0) {
          next.taint[r] = {};
        }
      }
      if (new_flags) {
        next.flags = *new_flags;
      } else if (std::regex_match(m, flag_setter)) {
        next.flags = {};
      }
      // What the instruction leaves: constants, then the answers' bytes.
      std::optional<std::pair<int, uint64_t>> constant;
      if (ops.size() == 2) {
        const auto [dst, width] = whole_register(ops[1]);
        const auto [src, src_width] = whole_register(ops[0]);
        const uint64_t mask = width == 8 ? ~uint64_t{0} : 0xFFFFFFFFU;
        static const std::regex zeroes(R"((xor|sub)[lq]?)");
        if (dst >= 0 && (m == "mov" || m == "movl" || m == "movq" || m == "movabs")) {
          if (const auto imm = immediate(ops[0]))
            constant = {dst, *imm & mask};
          else if (src >= 0 && src_width == width && p.value[src])
            constant = {dst, *p.value[src] & mask};
        } else if (dst >= 0 && src == dst && std::regex_match(m, zeroes)) {
          constant = {dst, 0};
        }
      }
      for (const int r : changed)
        next.value[r].reset();
      if (constant)
        next.value[constant->first] = constant->second;
      for (int r = 0; r < kGprs; ++r) {
        for (int b = 0; b < 8; ++b) {
          if ((e.write[r] >> b & 1U) != 0)
            next.holds[r][b] = -1;
        }
      }
      if (e.swap[0] >= 0) {
        std::swap(next.value[e.swap[0]], next.value[e.swap[1]]);
        std::swap(next.holds[e.swap[0]], next.holds[e.swap[1]]);
        std::swap(next.taint[e.swap[0]], next.taint[e.swap[1]]);
      }
      if (m == "cpuid" || m == "xgetbv") {
        const std::string what = m == "xgetbv" ? "XGETBV"
                                 : leaf        ? "CPUID leaf " + leaf_name(*leaf)
                                               : "CPUID of an unknown leaf";
        int needed = -1;
        if (m == "xgetbv")
          needed = kRax;
        else if (leaf && kNeededLeaves.count(*leaf) != 0)
          needed = kNeededLeaves.at(*leaf);
        const std::vector<int> regs =
            m == "xgetbv" ? std::vector<int>{kRax, kRdx} : std::vector<int>{kRax, kRbx, kRcx, kRdx};
        uint32_t bits = 0;
        if (m == "xgetbv")
          bits = kXcr0States;
        else if (leaf && *leaf == 1)
          bits = kOsxsaveBit;
        else if (leaf && *leaf == kExtendedFeaturesLeafNeeded)
          bits = kAvx512fBit;
        for (const int r : regs) {
          const int8_t id = answer(i, what, r, needed, bits, leaf && *leaf == 0 && m == "cpuid");
          for (int b = 0; b < 8; ++b)
            next.holds[r][b] = b < 4 ? id : int8_t{-1};
          next.taint[r] = r == needed ? Taint{id, 0xFFFFFFFFU, 0} : Taint{};
        }
      }
      const bool jump = m[0] == 'j' || m.rfind("loop", 0) == 0 || m == "xbegin";
      if (jump) {
        std::smatch t;
        if (ops.size() != 1 || !std::regex_match(ops[0], t, target))
          continue; // an indirect jump: what it reads is its operand's
        Path to = next;
        to.addr = std::stoull(t[1], nullptr, 16);
        // A jump into another function is a call that does not come back
        // (main.cold, split out of main, is main's own).
        const auto into = insn_at.find(to.addr);
        const bool own = into == insn_at.end() || into->second->function == name ||
                         into->second->function.rfind(name + ".", 0) == 0;
        if (own)
          todo.push_back(to);
        if (m == "jmp")
          continue;
      }
      if (m.rfind("ret", 0) == 0 || m == "hlt" || m == "ud2" || m == "int3")
        continue;
      // Past the function's end only after a call that does not return.
      if (next.addr >= fn->addr + fn->size)
        continue;
      todo.push_back(next);
    }
  }
  for (const auto &[leaf, reg] : kNeededLeaves) {
    if (asked.count(leaf) == 0)
      found.insert("no CPUID of the decision asks leaf " + std::to_string(leaf));
  }
  if (entries.empty())
    found.insert("the decision has no CPUID or XGETBV");
  return {found.begin(), found.end()};
}

// A way into the kernel that imports nothing: the kernel's answer to it
// could say no as well as any callee's, and no import list shows it.
bool system_call(const ttest::Insn &i) {
  const std::string &m = i.mnemonic;
  return m == "syscall" || m == "sysenter" || m == "int";
}

// The functions of t's own in a symbol table as objdump -t lists it: the
// local ones a C++ file's symbol heads (t.cpp, or a fault's copy of it by
// another name; the C library and the start files are C and assembly),
// and main and add16. In a build
// whose C library is linked in (it defines __libc_start_main) the other
// global functions are the library's; elsewhere only the start files'
// few, so every other function is t's, however a fault names it.
std::set<std::string> own_functions(const std::string &table) {
  static const std::regex line(R"(^[0-9a-f]+ (.)(.{6}) (\S+)\s+[0-9a-f]+\s+(\S*)$)");
  static const std::set<std::string> start_files = {
      "_start", "_init", "_fini", "_dl_relocate_static_pie", "__libc_csu_init", "__libc_csu_fini"};
  std::set<std::string> own = {"main", "add16"};
  std::set<std::string> others;
  bool linked_in = false;
  bool in_t = false;
  bool in_file = false;
  std::istringstream in(table);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, line))
      continue;
    const std::string flags = m[2];
    const std::string name = m[4];
    if (flags.find('f') != std::string::npos) {
      in_file = true;
      in_t = name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0;
      continue;
    }
    if (flags.find('F') == std::string::npos || m[3] == "*UND*")
      continue;
    if (name == "__libc_start_main")
      linked_in = true;
    if (m[1] == "l" && in_file && in_t)
      own.insert(name);
    else if (m[1] != "l" || !in_file)
      others.insert(name);
  }
  if (!linked_in) {
    for (const std::string &name : others) {
      if (start_files.count(name) == 0)
        own.insert(name);
    }
  }
  return own;
}

// A function symbol of objdump -t's table, and whether a C++ file's symbol
// heads it (t.cpp's locals; the C library and the start files are C and
// assembly).
struct TableFunction {
  uint64_t addr;
  uint64_t size;
  std::string name; // as in the table, mangled
  std::string section;
  bool in_cpp_file;
};

struct FunctionTable {
  std::vector<TableFunction> functions;                // defined ones only
  std::map<std::string, std::vector<uint64_t>> starts; // of each section's symbols, sorted
  bool linked_in = false;                              // defines __libc_start_main
};

FunctionTable function_table(const std::string &table) {
  static const std::regex line(R"(^([0-9a-f]+) (.)(.{6}) (\S+)\s+([0-9a-f]+)\s+(.*)$)");
  FunctionTable out;
  bool in_cpp = false;
  std::istringstream in(table);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, line))
      continue;
    const std::string flags = m[3];
    std::string name = m[6];
    name = name.substr(name.find_last_of(' ') + 1); // drop ".hidden" and the like
    if (flags.find('f') != std::string::npos) {
      in_cpp = name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0;
      continue;
    }
    if (m[4] == "*UND*" || m[4] == "*ABS*")
      continue;
    const uint64_t addr = std::stoull(m[1], nullptr, 16);
    out.starts[m[4]].push_back(addr);
    if (flags.find('F') == std::string::npos)
      continue;
    if (name == "__libc_start_main")
      out.linked_in = true;
    out.functions.push_back(
        {addr, std::stoull(m[5], nullptr, 16), name, m[4], m[2] == "l" && in_cpp});
  }
  for (auto &[section, starts] : out.starts)
    std::sort(starts.begin(), starts.end());
  return out;
}

// Where the C library's code lies in a t that links it in: each function
// the library's own objects define, by the same name and size as the
// tables spell them (a helper of t's by a library function's name is still
// t's), and not one of t.cpp's (its locals, main, add16). An assembly
// function the library gives no size runs to the next symbol of its
// section, and is empty where none follows. In a dynamically linked t
// there is none: the C library is elsewhere. The toolchain's start files,
// whose functions have no size either, make no system call and are not in
// the listing, so every other system call in the file is t's.
std::vector<std::pair<uint64_t, uint64_t>> library_code(const std::string &table,
                                                        const std::string &library) {
  const FunctionTable t = function_table(table);
  if (!t.linked_in)
    return {};
  std::set<std::pair<std::string, uint64_t>> defined;
  for (const TableFunction &f : function_table(library).functions)
    defined.insert({f.name, f.size});
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const TableFunction &f : t.functions) {
    if (f.in_cpp_file || f.name == "main" || f.name == "add16" ||
        defined.count({f.name, f.size}) == 0)
      continue;
    uint64_t end = f.addr + f.size;
    if (f.size == 0) {
      const std::vector<uint64_t> &starts = t.starts.at(f.section);
      const auto next = std::upper_bound(starts.begin(), starts.end(), f.addr);
      end = next == starts.end() ? f.addr : *next;
    }
    ranges.emplace_back(f.addr, end);
  }
  return ranges;
}

// t's own code makes no system call: t asks the processor, not the kernel,
// and a raw one imports nothing the allow-list would name. Every system
// call outside the C library's code is t's, whatever symbol objdump puts
// it under: a C++ helper, a function named as a start file's, code under
// an assembler's local label.
std::vector<std::string>
system_call_findings(const ttest::Image &img,
                     const std::vector<std::pair<uint64_t, uint64_t>> &library) {
  std::set<std::string> found;
  for (const ttest::Insn &i : img.code) {
    if (!system_call(i))
      continue;
    const bool in_library = std::any_of(library.begin(), library.end(), [&i](const auto &r) {
      return i.addr >= r.first && i.addr < r.second;
    });
    if (in_library)
      continue;
    const bool in_extent =
        std::any_of(img.symbols.begin(), img.symbols.end(), [&i](const ttest::Symbol &s) {
          return s.function && i.addr >= s.addr && i.addr < s.addr + s.size;
        });
    found.insert(place(i) + "makes a system call from t's own code, which needs none" +
                 (in_extent ? "" : " (in no function's extent)") + ": " + i.text);
  }
  return {found.begin(), found.end()};
}

// What runs before main: each entry of .preinit_array, .init_array and
// .ctors, from objdump -s -R of those sections. In a PIE an entry is a
// relative relocation's addend, which the linker may or may not also
// write into the section; .ctors's 0 and -1 are its list's ends.
struct InitEntry {
  std::string section;
  uint64_t slot;
  uint64_t target;
};

std::vector<InitEntry> init_entries(const std::string &dump) {
  static const std::regex relative(
      R"(^([0-9a-f]+)\s+R_X86_64_RELATIVE\s+\*ABS\*\+0x([0-9a-f]+)\s*$)");
  static const std::regex head(R"(^Contents of section (\S+):\s*$)");
  static const std::regex row(R"(^ ([0-9a-f]+) (.*)$)");
  std::map<uint64_t, uint64_t> addend;
  std::map<std::string, std::map<uint64_t, uint8_t>> bytes;
  std::string section;
  std::istringstream in(dump);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_match(text, m, relative)) {
      addend[std::stoull(m[1], nullptr, 16)] = std::stoull(m[2], nullptr, 16);
    } else if (std::regex_match(text, m, head)) {
      section = m[1];
    } else if (!section.empty() && std::regex_match(text, m, row)) {
      uint64_t at = std::stoull(m[1], nullptr, 16);
      const std::string pairs = m[2].str().substr(0, m[2].str().find("  "));
      std::string digits;
      for (const char c : pairs) {
        if (c != ' ')
          digits += c;
      }
      for (size_t n = 0; n + 1 < digits.size(); n += 2)
        bytes[section][at++] = static_cast<uint8_t>(std::stoul(digits.substr(n, 2), nullptr, 16));
    }
  }
  std::vector<InitEntry> entries;
  for (const auto &[name, content] : bytes) {
    if (content.empty())
      continue;
    for (uint64_t slot = content.begin()->first; content.count(slot + 7) != 0; slot += 8) {
      uint64_t word = 0;
      for (int k = 7; k >= 0; --k)
        word = word << 8 | content.at(slot + static_cast<uint64_t>(k));
      const auto rel = addend.find(slot);
      if (rel != addend.end())
        word = rel->second;
      if (name == ".ctors" && (word == 0 || word == ~0ULL))
        continue;
      entries.push_back({name, slot, word});
    }
  }
  return entries;
}

// The entries the toolchain's start files bring, in every shipped build
// of both compilers (the static C library adds none): frame_dummy, which
// registers the unwinding tables where a start file needs it.
const std::set<std::string> kToolchainInitEntries = {"frame_dummy"};

// Nothing of t's own runs before main: a constructor could read the
// system, or the envp the C library hands it, into a global the decision
// reads, and main's own arguments would show nothing of it.
std::vector<std::string> init_findings(const ttest::Image &img,
                                       const std::vector<InitEntry> &entries,
                                       const std::set<std::string> &own) {
  std::vector<std::string> found;
  for (const InitEntry &e : entries) {
    std::ostringstream at;
    at << std::hex << std::showbase << e.section << " entry at " << e.slot << " is ";
    const ttest::Symbol *fn = nullptr;
    for (const ttest::Symbol &sym : img.symbols) {
      if (sym.function && sym.addr == e.target)
        fn = &sym;
    }
    if (fn == nullptr) {
      std::ostringstream to;
      to << std::hex << std::showbase << e.target;
      found.push_back(at.str() + to.str() + ", the start of no function");
    } else if (own.count(fn->name) != 0) {
      found.push_back(at.str() + fn->demangled +
                      ", a function of t's own, which runs before main and may decide "
                      "nothing");
    } else if (kToolchainInitEntries.count(fn->name) == 0) {
      found.push_back(at.str() + fn->demangled + ", which is not one of the toolchain's own");
    }
  }
  return found;
}

// Nothing but the three conditions may say no, so nothing that measures
// time is in the file, and from the first CPUID to the kernels' call the
// decision calls nothing: a callee could key a no on anything at all, a
// timing, the kernel's word, a file, and the walk above does not follow it.
// Where the kernels are called elsewhere, the decision's function ends at
// its returns.
std::vector<std::string> timer_and_call_findings(const ttest::Image &img) {
  std::set<std::string> found;
  static const std::regex timer(R"(rdtscp?|rdpmc)");
  for (const ttest::Insn &i : img.code) {
    if (std::regex_match(i.mnemonic, timer))
      found.insert(place(i) +
                   "reads a counter of time or events, which decides nothing t "
                   "promises: " +
                   i.text);
  }
  std::set<std::string> deciders;
  for (const ttest::Insn &i : img.code) {
    if (i.mnemonic == "cpuid")
      deciders.insert(i.function);
  }
  static const std::regex target(R"(^([0-9a-f]+)(<.*>)?$)");
  for (const std::string &name : deciders) {
    const ttest::Symbol *fn = img.function(name);
    if (fn == nullptr)
      continue;
    const std::vector<ttest::Insn> body = img.body(*fn);
    std::map<uint64_t, size_t> at;
    for (size_t n = 0; n < body.size(); ++n)
      at[body[n].addr] = n;
    std::vector<std::vector<size_t>> succ(body.size());
    std::vector<size_t> sinks;
    for (size_t n = 0; n < body.size(); ++n) {
      const ttest::Insn &i = body[n];
      const std::string &m = i.mnemonic;
      if (m.rfind("call", 0) == 0 && callee_name(img, i) == "add16")
        sinks.push_back(n);
      const bool ends = m == "jmp" || m.rfind("ret", 0) == 0 || m == "hlt" || m == "ud2";
      if (!ends && n + 1 < body.size())
        succ[n].push_back(n + 1);
      if (m[0] == 'j') {
        const std::vector<std::string> ops = operands_of(i);
        std::smatch t;
        if (ops.size() == 1 && std::regex_match(ops[0], t, target)) {
          const auto to = at.find(std::stoull(t[1], nullptr, 16));
          if (to != at.end())
            succ[n].push_back(to->second);
        }
      }
    }
    if (sinks.empty()) {
      for (size_t n = 0; n < body.size(); ++n) {
        if (body[n].mnemonic.rfind("ret", 0) == 0)
          sinks.push_back(n);
      }
    }
    std::vector<bool> after(body.size());
    std::vector<size_t> todo;
    for (size_t n = 0; n < body.size(); ++n) {
      if (body[n].mnemonic == "cpuid") {
        after[n] = true;
        todo.push_back(n);
        break;
      }
    }
    while (!todo.empty()) {
      const size_t n = todo.back();
      todo.pop_back();
      for (const size_t s : succ[n]) {
        if (!after[s]) {
          after[s] = true;
          todo.push_back(s);
        }
      }
    }
    std::vector<bool> before(body.size());
    bool grew = true;
    for (const size_t s : sinks)
      before[s] = true;
    while (grew) {
      grew = false;
      for (size_t n = 0; n < body.size(); ++n) {
        for (const size_t s : succ[n]) {
          if (!before[n] && before[s]) {
            before[n] = true;
            grew = true;
          }
        }
      }
    }
    for (size_t n = 0; n < body.size(); ++n) {
      const ttest::Insn &i = body[n];
      const bool sink = std::find(sinks.begin(), sinks.end(), n) != sinks.end();
      if (after[n] && before[n] && !sink && i.mnemonic.rfind("call", 0) == 0)
        found.insert(place(i) + "calls " + callee_name(img, i) +
                     " between the first CPUID and the kernels' call: " + i.text);
      if (after[n] && before[n] && system_call(i))
        found.insert(
            place(i) +
            "makes a system call between the first CPUID and the kernels' call: " + i.text);
    }
  }
  return {found.begin(), found.end()};
}

// The file's executable sections as objdump lists them (objdump -h -w).
struct Section {
  std::string name;
  uint64_t addr;
  uint64_t size;
};

std::vector<Section> code_sections(const std::string &headers) {
  //  8 .text  000043d6  0000000000001030  0000000000001030  00001030  2**4  CONTENTS, ..., CODE
  static const std::regex line(R"(^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s.*\bCODE\b.*$)");
  std::vector<Section> found;
  std::istringstream in(headers);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line))
      found.push_back({m[1], std::stoull(m[3], nullptr, 16), std::stoull(m[2], nullptr, 16)});
  }
  return found;
}

// Every byte of every executable section must be inside a decoded
// instruction, so that the rules here read the whole file: start-up code,
// and in a static build its C library. objdump leaves out runs of zero
// bytes ("...") and anything it cannot place; either is a gap.
std::vector<std::string> coverage_findings(const std::vector<Section> &sections,
                                           const std::vector<ttest::Insn> &code) {
  std::vector<std::string> found;
  if (sections.empty())
    found.emplace_back("no executable section listed");
  for (const Section &s : sections) {
    uint64_t next = s.addr;
    const uint64_t end = s.addr + s.size;
    const auto gap = [&](uint64_t from, uint64_t to) {
      std::ostringstream f;
      f << s.name << ": " << std::dec << to - from << " bytes at " << std::hex << std::showbase
        << from << " not decoded";
      found.push_back(f.str());
    };
    for (const ttest::Insn &i : code) {
      if (i.addr < s.addr || i.addr >= end)
        continue;
      if (i.addr > next)
        gap(next, i.addr);
      next = std::max(next, i.addr + i.bytes.size());
    }
    if (next < end)
      gap(next, end);
  }
  return found;
}

using ttest::Build;

class Shipped : public ::testing::TestWithParam<Build> {
protected:
  ttest::Image img = ttest::load_image(kObjdump, GetParam().path);
};

TEST_P(Shipped, NothingAboveBaselineOutsideKernels) {
  const auto found = baseline_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
  std::set<std::string> functions;
  for (const ttest::Insn &i : img.code)
    functions.insert(i.function);
  std::cout << "[   INFO   ] " << GetParam().name << ": " << img.code.size() << " instructions in "
            << functions.size() << " symbols decoded\n";
}

TEST_P(Shipped, EveryExecutableByteDecoded) {
  const auto sections =
      code_sections(ttest::output_of({kObjdump, "-h", "-w", std::string(GetParam().path)}));
  const auto found = coverage_findings(sections, img.code);
  EXPECT_TRUE(found.empty()) << join(found);
  uint64_t bytes = 0;
  std::string listed;
  for (const Section &s : sections) {
    bytes += s.size;
    listed += " " + s.name;
  }
  std::cout << "[   INFO   ] " << GetParam().name << ": all " << bytes << " bytes of" << listed
            << " read\n";
}

// The same on made-up listings: what objdump leaves out is found.
TEST(Coverage, GapsAreFound) {
  const auto sections = code_sections(
      "  5 .init  00000003  0000000000001000  0000000000001000  00001000  2**0  CONTENTS, ALLOC, "
      "LOAD, READONLY, CODE\n"
      " 12 .rodata  00000040  0000000000002000  0000000000002000  00002000  2**4  CONTENTS, ALLOC, "
      "LOAD, READONLY, DATA\n"
      "  8 .text  00000010  0000000000001010  0000000000001010  00001010  2**4  CONTENTS, ALLOC, "
      "LOAD, READONLY, CODE\n");
  ASSERT_EQ(sections.size(), 2U);
  const auto insn = [](uint64_t addr, size_t n) {
    ttest::Insn i;
    i.addr = addr;
    i.bytes.assign(n, 0x90);
    return i;
  };
  EXPECT_TRUE(coverage_findings(sections, {insn(0x1000, 3), insn(0x1010, 16)}).empty());
  EXPECT_EQ(coverage_findings(sections, {insn(0x1000, 3), insn(0x1010, 4), insn(0x1018, 8)}),
            std::vector<std::string>{".text: 4 bytes at 0x1014 not decoded"});
  EXPECT_EQ(coverage_findings(sections, {insn(0x1010, 15)}),
            (std::vector<std::string>{".init: 3 bytes at 0x1000 not decoded",
                                      ".text: 1 bytes at 0x101f not decoded"}));
  EXPECT_EQ(coverage_findings({}, {insn(0x1000, 3)}),
            std::vector<std::string>{"no executable section listed"});
}

TEST_P(Shipped, IdentificationOnlyInTheDecision) {
  const auto found = identification_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, KernelsAreOne512BitOperationEach) {
  const auto found = kernel_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, IndirectBranchTargetsMarked) {
  const auto found = cet_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, KernelLinkageAndCalls) {
  const auto found = linkage_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, StackCanaryCompareCallsItsFailure) {
  const auto found = canary_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, MainReadsNoArgumentNorTheEnvironment) {
  const auto found = argument_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, DecisionAsksThreeLeavesAndReadsOnlyWhatTheyDecide) {
  const auto found = answer_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, NoTimerAndNoCallInTheDecision) {
  const auto found = timer_and_call_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, NothingOfTsOwnRunsBeforeMain) {
  const std::string path = GetParam().path;
  const auto entries = init_entries(ttest::output_of(
      {kObjdump, "-s", "-R", "-j", ".preinit_array", "-j", ".init_array", "-j", ".ctors", path}));
  const std::set<std::string> own = own_functions(ttest::output_of({kObjdump, "-t", "-w", path}));
  EXPECT_FALSE(entries.empty()) << "no .init_array entry read, where frame_dummy is one";
  const auto found = init_findings(img, entries, own);
  EXPECT_TRUE(found.empty()) << join(found);
  std::string listed;
  for (const InitEntry &e : entries) {
    for (const ttest::Symbol &sym : img.symbols) {
      if (sym.function && sym.addr == e.target)
        listed += " " + e.section + " " + sym.demangled;
    }
  }
  std::cout << "[   INFO   ] " << GetParam().name << ":" << listed << "\n";
}

TEST_P(Shipped, NoSystemCallInTsOwnCode) {
  const std::string path = GetParam().path;
  const std::string table = ttest::output_of({kObjdump, "-t", "-w", path});
  std::string library;
  if (function_table(table).linked_in) {
    std::istringstream objects(T_C_LIBRARY_OBJECTS);
    std::string object;
    while (std::getline(objects, object, ':')) {
      if (!object.empty())
        library += ttest::output_of({kObjdump, "-t", "-w", object});
    }
    ASSERT_FALSE(library.empty()) << path
                                  << " links its C library in, and this tree names none "
                                     "of the library's objects to tell its code from t's";
  }
  const auto ranges = library_code(table, library);
  const auto found = system_call_findings(img, ranges);
  EXPECT_TRUE(found.empty()) << join(found);
  const auto calls = std::count_if(img.code.begin(), img.code.end(), system_call);
  std::cout << "[   INFO   ] " << GetParam().name << ": " << calls << " system calls, "
            << calls - static_cast<long>(found.size()) << " of them in the " << ranges.size()
            << " functions of the C library linked in\n";
}

// t_envflags is t built after -march=native -mavx2 -mpopcnt, as an
// environment's CXXFLAGS would put them: the project's flags must still win.
INSTANTIATE_TEST_SUITE_P(Builds, Shipped,
                         ::testing::Values(Build{"t", ttest::exe_under_test().c_str()},
                                           Build{"t_envflags", T_ENVFLAGS_EXE}),
                         [](const ::testing::TestParamInfo<Build> &i) { return i.param.name; });

// What t may not import: anything that reads the environment, the locale
// or standard input. Its arguments, input, environment and locale are
// promised to change nothing, and a program that never asks cannot be
// swayed by them.
const std::set<std::string> kInputReaders = {"getenv",
                                             "secure_getenv",
                                             "__libc_secure_getenv",
                                             "environ",
                                             "__environ",
                                             "_environ",
                                             "setlocale",
                                             "newlocale",
                                             "uselocale",
                                             "duplocale",
                                             "localeconv",
                                             "nl_langinfo",
                                             "nl_langinfo_l",
                                             "gettext",
                                             "dgettext",
                                             "dcgettext",
                                             "catopen",
                                             "read",
                                             "__read_chk",
                                             "readv",
                                             "pread",
                                             "pread64",
                                             "__pread_chk",
                                             "__pread64_chk",
                                             "fread",
                                             "__fread_chk",
                                             "fread_unlocked",
                                             "__fread_unlocked_chk",
                                             "getchar",
                                             "getchar_unlocked",
                                             "getc",
                                             "_IO_getc",
                                             "getc_unlocked",
                                             "fgetc",
                                             "fgetc_unlocked",
                                             "fgets",
                                             "__fgets_chk",
                                             "fgets_unlocked",
                                             "__fgets_unlocked_chk",
                                             "gets",
                                             "__gets_chk",
                                             "getline",
                                             "getdelim",
                                             "__getdelim",
                                             "getw",
                                             "scanf",
                                             "fscanf",
                                             "vscanf",
                                             "vfscanf",
                                             "__isoc99_scanf",
                                             "__isoc99_fscanf",
                                             "__isoc99_vscanf",
                                             "__isoc99_vfscanf",
                                             "__isoc23_scanf",
                                             "__isoc23_fscanf",
                                             "__isoc23_vscanf",
                                             "__isoc23_vfscanf",
                                             "getwchar",
                                             "getwc",
                                             "fgetwc",
                                             "fgetws",
                                             "wscanf",
                                             "fwscanf",
                                             "__isoc99_wscanf",
                                             "__isoc99_fwscanf",
                                             "__isoc23_wscanf",
                                             "__isoc23_fwscanf"};

// The dynamic symbols named in `objdump -T` output, imported or defined (a
// copy of environ is defined in the executable).
std::vector<std::string> dynamic_symbols(const std::string &table) {
  std::vector<std::string> symbols;
  std::istringstream in(table);
  std::string line;
  static const std::regex symbol(R"(^[0-9a-f]{16} .*\s(\S+)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, symbol))
      symbols.push_back(m[1].str().substr(0, m[1].str().find('@')));
  }
  return symbols;
}

std::vector<std::string> input_reader_findings(const std::string &table) {
  std::vector<std::string> found;
  for (const std::string &name : dynamic_symbols(table)) {
    if (kInputReaders.count(name) != 0)
      found.push_back("imports " + name);
  }
  return found;
}

// A static PIE imports nothing: its C library is inside it, so the same
// readers are looked for among the functions linked in (`objdump -t`).
std::vector<std::string> linked_reader_findings(const std::string &table) {
  std::vector<std::string> found;
  std::istringstream in(table);
  std::string line;
  static const std::regex function(R"(^[0-9a-f]{16} .{6}F \S+\t[0-9a-f]+\s+(?:\.hidden )?(\S+)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, function) && kInputReaders.count(m[1].str()) != 0)
      found.push_back("links in " + m[1].str());
  }
  return found;
}

TEST(Imports, NothingThatReadsEnvironmentLocaleOrInput) {
  const std::string &exe = ttest::exe_under_test();
  const ttest::Result r = ttest::run(kObjdump, ttest::Launch({kObjdump, "-T", exe}));
  if (r.err.find("not a dynamic object") != std::string::npos)
    GTEST_SKIP() << exe << " is static: it imports nothing, and its C library's own start-up "
                 << "reads the environment, so its symbols say nothing of this";
  ASSERT_EQ(r.exit_code(), 0) << r.describe();
  if (dynamic_symbols(r.out).empty() && r.out.find("no symbols") != std::string::npos) {
    const std::string all = ttest::output_of({kObjdump, "-t", "-w", exe});
    ASSERT_NE(all.find(" F .text"), std::string::npos) << "no function read from " << all;
    const auto found = linked_reader_findings(all);
    EXPECT_TRUE(found.empty()) << join(found);
    return;
  }
  ASSERT_FALSE(dynamic_symbols(r.out).empty()) << "no dynamic symbol read from " << r.out;
  const auto found = input_reader_findings(r.out);
  EXPECT_TRUE(found.empty()) << join(found);
}

// What t imports, exactly: its three calls of the C library and the stack
// protector's failure, and what the start-up files of each shipped build
// (the glibc one, the portable one, under g++ or clang++) bring. Read from
// `objdump -T` of those builds; any other symbol, imported or defined (a
// copied variable), is a fault named by its symbol: whatever a new import
// reads, the kernel's auxiliary vector, a clock, a file, it is something
// besides the three conditions. The static t imports nothing, so there
// what main calls is held instead.
const std::set<std::string> kNeededImports = {"__libc_start_main",
                                              "__cxa_finalize",
                                              "__gmon_start__",
                                              "_ITM_deregisterTMCloneTable",
                                              "_ITM_registerTMCloneTable",
                                              "__stack_chk_fail",
                                              "__printf_chk",
                                              "printf",
                                              "fflush",
                                              "perror"};
// main's callees in a static t, by their names in the symbol table, as
// objdump prints them in a call: a C++ helper of t's by a C function's name
// (an overload, `static long fflush(long)`) is another symbol.
const std::set<std::string> kMainCalls = {
    "add16", "_ZL9local_addPf", "printf", "__printf_chk", "fflush", "perror", "__stack_chk_fail"};

std::vector<std::string> unneeded_import_findings(const std::string &table) {
  std::vector<std::string> found;
  for (const std::string &name : dynamic_symbols(table)) {
    if (kNeededImports.count(name) == 0)
      found.push_back("imports " + name + ", which t does not need");
  }
  return found;
}

std::vector<std::string> unneeded_call_findings(const ttest::Image &img) {
  const ttest::Symbol *main_fn = img.function("main");
  if (main_fn == nullptr)
    return {"no main"};
  std::set<std::string> found;
  for (const ttest::Insn &i : img.body(*main_fn)) {
    if (i.mnemonic.rfind("call", 0) != 0)
      continue;
    static const std::regex direct(R"(^[0-9a-f]+\s*<([^>@+]+)(@plt)?>)");
    const std::vector<std::string> ops = operands_of(i);
    std::smatch m;
    const std::string callee =
        ops.size() == 1 && std::regex_search(ops[0], m, direct) ? m[1].str() : "";
    if (kMainCalls.count(callee) == 0)
      found.insert(place(i) + "calls " + (callee.empty() ? "through a pointer" : callee) +
                   ", which t does not need: " + i.text);
  }
  return {found.begin(), found.end()};
}

TEST(Imports, ExactlyWhatItNeeds) {
  const std::string &exe = ttest::exe_under_test();
  const ttest::Result r = ttest::run(kObjdump, ttest::Launch({kObjdump, "-T", exe}));
  if (r.err.find("not a dynamic object") != std::string::npos ||
      (dynamic_symbols(r.out).empty() && r.out.find("no symbols") != std::string::npos)) {
    const auto found = unneeded_call_findings(ttest::load_image(kObjdump, exe));
    EXPECT_TRUE(found.empty()) << join(found);
    return;
  }
  ASSERT_EQ(r.exit_code(), 0) << r.describe();
  ASSERT_FALSE(dynamic_symbols(r.out).empty()) << "no dynamic symbol read from " << r.out;
  const auto found = unneeded_import_findings(r.out);
  EXPECT_TRUE(found.empty()) << join(found);
}

// The allow-list on made-up tables: each shipped build's imports pass, and
// getauxval, a clock, a copied environ are each named.
TEST(Imports, AllowListJudgedOnMadeUpTables) {
  const std::string head = "\nt:     file format elf64-x86-64\n\nDYNAMIC SYMBOL TABLE:\n";
  const std::string gxx =
      head + "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.34) __libc_start_main\n"
             "0000000000000000  w   D  *UND*\t0000000000000000  Base        __gmon_start__\n"
             "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.4)  __stack_chk_fail\n"
             "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) fflush\n"
             "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.3.4) __printf_chk\n"
             "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) perror\n"
             "0000000000000000  w   DF *UND*\t0000000000000000 (GLIBC_2.2.5) __cxa_finalize\n";
  const std::string clang =
      head + "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) printf\n"
             "0000000000000000  w   D  *UND*\t0000000000000000  Base        "
             "_ITM_registerTMCloneTable\n";
  EXPECT_TRUE(unneeded_import_findings(gxx).empty()) << join(unneeded_import_findings(gxx));
  EXPECT_TRUE(unneeded_import_findings(clang).empty()) << join(unneeded_import_findings(clang));
  const struct {
    const char *line;
    const char *finding;
  } faults[] = {
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.16) getauxval",
       "imports getauxval, which t does not need"},
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.17) clock_gettime",
       "imports clock_gettime, which t does not need"},
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) readlink",
       "imports readlink, which t does not need"},
      {"0000000000004010 g    DO .bss\t0000000000000008 (GLIBC_2.2.5) environ",
       "imports environ, which t does not need"},
  };
  for (const auto &f : faults) {
    const auto found = unneeded_import_findings(gxx + f.line + "\n");
    EXPECT_EQ(found, std::vector<std::string>{f.finding}) << f.line;
  }
  // The static form: main's calls.
  ttest::Image img;
  const auto call = [&img](uint64_t at, const std::string &text) {
    ttest::Insn i;
    i.addr = at;
    i.bytes.assign(5, 0x90);
    i.mnemonic = "call";
    i.text = text;
    i.function = "main";
    img.code.push_back(i);
  };
  img.symbols.push_back({0x10, 0x20, 'g', true, "main", "main"});
  call(0x10, "call   1b60 <printf>");
  call(0x15, "call   1820 <fflush>");
  EXPECT_TRUE(unneeded_call_findings(img).empty()) << join(unneeded_call_findings(img));
  // t's local_add and a C++ overload of fflush, each demangled as a name
  // main may call.
  img.symbols.push_back({0x1940, 0x20, 'l', true, "_ZL9local_addPf", "local_add"});
  img.symbols.push_back({0x1a00, 0x20, 'l', true, "_ZL6fflushl", "fflush"});
  call(0x1a, "call   1940 <_ZL9local_addPf>");
  EXPECT_TRUE(unneeded_call_findings(img).empty()) << join(unneeded_call_findings(img));
  call(0x1f, "call   1900 <getauxval>");
  call(0x24, "call   1a00 <_ZL6fflushl>");
  EXPECT_EQ(
      unneeded_call_findings(img),
      (std::vector<std::string>{
          "0x1f <main>: calls getauxval, which t does not need: call   1900 <getauxval>",
          "0x24 <main>: calls _ZL6fflushl, which t does not need: call   1a00 <_ZL6fflushl>"}));
}

// The static form on a made-up table, in objdump -t's form.
TEST(Imports, LinkedInJudgedOnMadeUpTable) {
  const std::string table =
      "0000000000001040 g     F .text\t0000000000000090 main\n"
      "0000000000002000 g     F .text\t0000000000000020 printf\n"
      "0000000000002100 g     F .text\t0000000000000030 .hidden __init_libc\n";
  EXPECT_TRUE(linked_reader_findings(table).empty()) << join(linked_reader_findings(table));
  EXPECT_EQ(
      linked_reader_findings(table + "0000000000002200 g     F .text\t0000000000000040 getenv\n"),
      std::vector<std::string>{"links in getenv"});
  EXPECT_EQ(linked_reader_findings(
                table + "0000000000002300 g     F .text\t0000000000000040 .hidden setlocale\n"),
            std::vector<std::string>{"links in setlocale"});
}

// The same judgement on made-up tables, in objdump's forms.
TEST(Imports, JudgedOnMadeUpTables) {
  const std::string clean =
      "\nt:     file format elf64-x86-64\n\nDYNAMIC SYMBOL TABLE:\n"
      "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.34) __libc_start_main\n"
      "0000000000000000  w   D  *UND*\t0000000000000000  Base        __gmon_start__\n"
      "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.3.4) __printf_chk\n"
      "0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) readlink\n";
  EXPECT_TRUE(input_reader_findings(clean).empty()) << join(input_reader_findings(clean));
  EXPECT_EQ(dynamic_symbols(clean).size(), 4U) << join(dynamic_symbols(clean));
  const struct {
    const char *line;
    const char *finding;
  } faults[] = {
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) getenv", "imports getenv"},
      {"0000000000000000      DF *UND*\t0000000000000000  GLIBC_2.17  secure_getenv",
       "imports secure_getenv"},
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) setlocale",
       "imports setlocale"},
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.2.5) getchar", "imports getchar"},
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.4)  __fgets_chk",
       "imports __fgets_chk"},
      {"0000000000000000      DF *UND*\t0000000000000000 (GLIBC_2.7)  __isoc99_scanf",
       "imports __isoc99_scanf"},
      {"0000000000004010 g    DO .bss\t0000000000000008 (GLIBC_2.2.5) environ", "imports environ"},
      {"0000000000000000      DF *UND*\t0000000000000000 read@GLIBC_2.2.5", "imports read"},
  };
  for (const auto &f : faults) {
    const auto found = input_reader_findings(clean + f.line + "\n");
    EXPECT_EQ(found, std::vector<std::string>{f.finding}) << f.line;
  }
}

// The kernel tests call the very code t ships: the same bytes, function
// for function (the kernels reference nothing outside themselves, so no
// relocation can tell two copies apart).
std::vector<std::string> kernel_copy_findings(const ttest::Image &shipped,
                                              const ttest::Image &copy) {
  std::vector<std::string> found;
  for (const Kernel &k : kKernels) {
    const ttest::Symbol *a = shipped.function(k.name);
    const ttest::Symbol *b = copy.function(k.name);
    if (a == nullptr || b == nullptr) {
      found.push_back(std::string(k.name) + ": missing from one of the two");
      continue;
    }
    const auto bytes = [](const std::vector<ttest::Insn> &body) {
      std::string s;
      for (const ttest::Insn &i : body)
        s += i.text + "\n";
      std::vector<uint8_t> b;
      for (const ttest::Insn &i : body)
        b.insert(b.end(), i.bytes.begin(), i.bytes.end());
      return std::pair{b, s};
    };
    const auto [abytes, atext] = bytes(shipped.body(*a));
    const auto [bbytes, btext] = bytes(copy.body(*b));
    if (abytes != bbytes) {
      std::string f = std::string(k.name) + " differs; shipped:\n";
      f += atext;
      f += "tested:\n";
      f += btext;
      found.push_back(f);
    }
  }
  return found;
}

TEST(KernelTests, RunTheShippedKernels) {
  const auto found = kernel_copy_findings(ttest::load_image(kObjdump, ttest::exe_under_test()),
                                          ttest::load_image(kObjdump, T_KERNEL_TEST_EXE));
  EXPECT_TRUE(found.empty()) << join(found);
}

// Negative controls: the check must reject these.
TEST(Control, KernelsBuiltWithOtherOptionsDiffer) {
  // Without -fcf-protection add16 loses its endbr64 (local_add, called
  // only directly, has none to lose).
  const auto found = kernel_copy_findings(ttest::load_image(kObjdump, ttest::exe_under_test()),
                                          ttest::load_image(kObjdump, T_UNHARDENED_EXE));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().rfind("add16 differs", 0), 0U) << join(found);
}

TEST(Control, UnmarkedBranchTargetsAreRejected) {
  const auto found = cet_findings(ttest::load_image(kObjdump, T_UNHARDENED_EXE));
  ASSERT_EQ(found.size(), 2U) << join(found);
  EXPECT_EQ(found[0].rfind("main does not begin with endbr64", 0), 0U) << found[0];
  EXPECT_EQ(found[1].rfind("add16 does not begin with endbr64", 0), 0U) << found[1];
}

TEST(Control, UnprotectedStackIsRejected) {
  const auto found = canary_findings(ttest::load_image(kObjdump, T_UNHARDENED_EXE));
  EXPECT_EQ(found,
            std::vector<std::string>{"main does not store and compare a stack canary (%fs:0x28)"});
}

// Made-up mains, as objdump lists them: the compare's jump must reach the
// call, taken or not, through jumps.
struct MadeUpCanary {
  const char *what;
  std::vector<std::string> code; // address, then objdump's text
  const char *finding;           // the start of the one finding; nullptr for none
};

void PrintTo(const MadeUpCanary &c, std::ostream *os) { *os << c.what; }

class CanaryCompares : public ::testing::TestWithParam<MadeUpCanary> {};

TEST_P(CanaryCompares, Judged) {
  ttest::Image img;
  for (const std::string &line : GetParam().code) {
    ttest::Insn i;
    i.addr = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
    i.text = line.substr(line.find(' ') + 1);
    i.mnemonic = i.text.substr(0, i.text.find(' '));
    i.bytes.assign(2, 0x90);
    i.function = "main";
    img.code.push_back(i);
  }
  img.symbols.push_back({0x10, 0x20, 'g', true, "main", "main"});
  const auto found = canary_findings(img);
  if (GetParam().finding == nullptr) {
    EXPECT_TRUE(found.empty()) << join(found);
    return;
  }
  ASSERT_EQ(found.size(), 1U) << join(found);
  EXPECT_EQ(found.front().rfind(GetParam().finding, 0), 0U) << found.front();
}

const std::string kStore = "10 mov    %fs:0x28,%rax";
const std::string kCompare = "12 sub    %fs:0x28,%rdx";
const std::string kFail = "40 call   30 <__stack_chk_fail@plt>";

INSTANTIATE_TEST_SUITE_P(
    MadeUp, CanaryCompares,
    ::testing::Values(
        MadeUpCanary{
            "Taken", {kStore, kCompare, "14 jne    40 <main+0x30>", "16 ret", kFail}, nullptr},
        MadeUpCanary{"FallenInto",
                     {kStore, kCompare, "14 je     18 <main+0x8>",
                      "16 call   30 <__stack_chk_fail@plt>", "18 ret"},
                     nullptr},
        MadeUpCanary{"ThroughJump",
                     {kStore, kCompare, "14 jne    20 <main+0x10>", "16 ret",
                      "20 jmp    40 <main+0x30>", kFail},
                     nullptr},
        MadeUpCanary{"JumpElsewhere",
                     {kStore, kCompare, "14 jne    1a <main+0xa>", "16 ret", "1a nop", kFail},
                     "the jump after the canary compare"},
        MadeUpCanary{"NoJump",
                     {kStore, kCompare, "14 nop", "16 ret", kFail},
                     "the canary compare 0x12 <main>: sub    %fs:0x28,%rdx is followed by no "
                     "conditional jump, but by ret"},
        MadeUpCanary{"NeverCompared", {kStore, "12 ret"}, "main does not store and compare"}),
    [](const auto &i) { return std::string(i.param.what); });

// Made-up code from main's entry at 0x10, as objdump lists it: what reads
// an argument register before writing it, on some path, must be named, and
// what writes it first, explicitly or not, must pass.
struct MadeUpMain {
  const char *what;
  std::vector<std::string> code;     // address, then objdump's text
  std::vector<std::string> findings; // the start of each, in order; none for a pass
};

void PrintTo(const MadeUpMain &c, std::ostream *os) { *os << c.what; }

class MainArguments : public ::testing::TestWithParam<MadeUpMain> {};

// main at 0x10 as objdump lists it: each line an address, then the text.
// Each instruction runs up to the next one listed, where that follows
// within a few bytes.
ttest::Image made_up_main(const std::vector<std::string> &code) {
  ttest::Image img;
  for (const std::string &line : code) {
    ttest::Insn i;
    i.addr = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
    i.text = line.substr(line.find(' ') + 1);
    std::istringstream words(i.text);
    words >> i.mnemonic;
    if (i.mnemonic == "rep" || i.mnemonic == "bnd")
      words >> i.mnemonic;
    i.function = "main";
    img.code.push_back(i);
  }
  for (size_t n = 0; n < img.code.size(); ++n) {
    const uint64_t gap = n + 1 < img.code.size() ? img.code[n + 1].addr - img.code[n].addr : 2;
    img.code[n].bytes.assign(gap > 0 && gap <= 4 ? gap : 2, 0x90);
  }
  img.symbols.push_back({0x10, 0x100, 'g', true, "main", "main"});
  return img;
}

TEST_P(MainArguments, Judged) {
  const auto found = argument_findings(made_up_main(GetParam().code));
  ASSERT_EQ(found.size(), GetParam().findings.size()) << join(found);
  for (size_t n = 0; n < found.size(); ++n)
    EXPECT_EQ(found[n].rfind(GetParam().findings[n], 0), 0U) << found[n];
}

const char *const kReadsArgc = "main reads %rdi (argc) before writing it: ";
const char *const kReadsArgv = "main reads %rsi (argv) before writing it: ";
const char *const kReadsEnvp = "main reads %rdx (envp) before writing it: ";

INSTANTIATE_TEST_SUITE_P(
    MadeUp, MainArguments,
    ::testing::Values(
        // g++'s t, shortened: %rsi zeroed, %rdx by CPUID, %rdi on each side
        // of the first jump, before either calls.
        MadeUpMain{"GxxShape",
                   {"10 endbr64", "14 xor    %esi,%esi", "16 mov    %esi,%eax", "18 cpuid",
                    "1a cmp    $0x6,%eax", "1c jbe    30 <main+0x20>", "1e mov    %esi,%ecx",
                    "20 xgetbv", "22 mov    %rsp,%rdi", "24 lea    0x40(%rsp),%rsi",
                    "26 call   60 <add16>", "28 call   60 <add16>", "30 mov    $0x1,%edi",
                    "32 lea    0xec8(%rip),%rsi        # 2004 <_IO_stdin_used+0x4>",
                    "34 call   70 <__printf_chk@plt>", "36 ret", "60 vmovups (%rdi),%zmm0",
                    "62 ret", "70 bnd jmp *0x2fb5(%rip)        # 4000 <__printf_chk@GLIBC_2.3.4>"},
                   {}},
        MadeUpMain{"ArgcCompared",
                   {"10 endbr64", "14 cmp    $0x3,%edi", "16 xor    %edi,%edi",
                    "18 xor    %esi,%esi", "1a xor    %edx,%edx", "1c ret"},
                   {"main reads %rdi (argc) before writing it: 0x14 <main>: cmp    $0x3,%edi"}},
        MadeUpMain{"EnvpDereferenced",
                   {"10 mov    (%rdx),%rax", "12 ret"},
                   {"main reads %rdx (envp) before writing it: 0x10 <main>: mov    (%rdx),%rax"}},
        MadeUpMain{
            "ArgvOnOneSideOfABranch",
            {"10 test   %eax,%eax", "12 je     20 <main+0x10>", "14 xor    %esi,%esi", "16 ret",
             "20 mov    0x8(%rsi),%rax", "22 ret"},
            {"main reads %rsi (argv) before writing it: 0x20 <main>: mov    0x8(%rsi),%rax"}},
        MadeUpMain{"LowByteWrittenWholeRead",
                   {"10 mov    $0x1,%dil", "12 test   %edi,%edi", "14 ret"},
                   {kReadsArgc}},
        MadeUpMain{"LowByteWrittenThenRead",
                   {"10 sete   %dl", "12 movzbl %dl,%edx", "14 mov    %edx,%eax", "16 ret"},
                   {}},
        MadeUpMain{"WrittenByCpuidXgetbvAndCltd",
                   {"10 cpuid", "12 mov    %edx,%eax", "14 xgetbv", "16 cltd",
                    "18 mov    %rdx,%rax", "1a ret"},
                   {}},
        // clang++'s: %rbx kept in %rsi across CPUID, argv in %rbx meanwhile,
        // where CPUID overwrites it.
        MadeUpMain{"ClangCpuidExchange",
                   {"10 xor    %eax,%eax", "12 xchg   %rsi,%rbx", "14 cpuid", "16 xchg   %rsi,%rbx",
                    "18 mov    %esi,%edi", "1a cltd", "1c ret"},
                   {}},
        MadeUpMain{"ExchangedThenRead",
                   {"10 xchg   %rsi,%rbx", "12 mov    (%rbx),%rax", "14 ret"},
                   {"main reads %rsi (argv) before writing it: 0x12 <main>: mov    (%rbx),%rax"}},
        MadeUpMain{"DivideReadsRdx",
                   {"10 xor    %edi,%edi", "12 div    %ecx", "14 ret"},
                   {"main reads %rdx (envp) before writing it: 0x12 <main>: div    %ecx"}},
        MadeUpMain{"StringStoreReadsRdi", {"10 rep stos %rax,%es:(%rdi)", "12 ret"}, {kReadsArgc}},
        MadeUpMain{"SyscallReadsAll",
                   {"10 mov    $0x3c,%eax", "12 syscall", "14 ret"},
                   {kReadsArgc, kReadsEnvp, kReadsArgv}},
        MadeUpMain{"CallClobbers",
                   {"10 call   40 <helper>", "12 mov    (%rsi),%rax", "14 ret", "40 ret"},
                   {}},
        MadeUpMain{"CalleeReadsArgc",
                   {"10 call   40 <helper>", "12 ret", "40 mov    %edi,%eax", "42 ret"},
                   {"main reads %rdi (argc) before writing it: 0x40"}},
        // A call of an import reads the registers its callee takes: the
        // faults of other promises that call ioctl or kill first are not
        // argument reads; puts(argv[0]) still is, and an import whose arity
        // is not known reads all six.
        MadeUpMain{"IoctlFirst",
                   {"10 xor    %edi,%edi", "12 mov    $0x5402,%esi", "14 lea    0x10(%rsp),%rdx",
                    "16 call   90 <ioctl@plt>", "18 ret",
                    "90 bnd jmp *0x2fb5(%rip)        # 4000 <ioctl@GLIBC_2.2.5>"},
                   {}},
        MadeUpMain{"KillFirst",
                   {"10 xor    %edi,%edi", "12 mov    $0x2,%esi", "14 call   90 <kill@plt>",
                    "16 ret", "90 bnd jmp *0x2fb5(%rip)        # 4000 <kill@GLIBC_2.2.5>"},
                   {}},
        MadeUpMain{"PutsArgv0",
                   {"10 mov    (%rsi),%rdi", "13 call   90 <puts@plt>", "15 ret",
                    "90 bnd jmp *0x2fb5(%rip)        # 4000 <puts@GLIBC_2.2.5>"},
                   {"main reads %rsi (argv) before writing it: 0x10 <main>: mov    (%rsi),%rdi"}},
        // puts takes one argument: argc left in %rdi is handed to it, a
        // read, where a table giving puts none would see only a clobber.
        MadeUpMain{"ArgcHandedToPuts",
                   {"10 call   90 <puts@plt>", "12 ret",
                    "90 bnd jmp *0x2fb5(%rip)        # 4000 <puts@GLIBC_2.2.5>"},
                   {"main reads %rdi (argc) before writing it: 0x10 <main>: call   90 <puts@plt>"}},
        MadeUpMain{"ArgvHandedOnUnmoved",
                   {"10 mov    $0x1,%edi", "12 call   90 <kill@plt>", "14 ret"},
                   {"main reads %rsi (argv) before writing it: 0x12 <main>: call"}},
        MadeUpMain{"UnknownImportFirst",
                   {"10 call   90 <getpid@plt>", "12 ret"},
                   {kReadsArgc, kReadsEnvp, kReadsArgv}},
        MadeUpMain{"IndirectCallFirst",
                   {"10 xor    %edi,%edi", "12 call   *%rax", "14 ret"},
                   {"main's path takes an indirect call with %rsi (argv), %rdx (envp) unwritten"}},
        MadeUpMain{"LeavesTheCode",
                   {"10 xor    %edi,%edi", "12 jmp    90 <main+0x80>"},
                   {"a path from main leaves the decoded code at 0x90"}},
        MadeUpMain{"LoopThenArgc",
                   {"10 mov    $0x3,%eax", "12 dec    %eax", "14 jne    12 <main+0x2>",
                    "16 mov    %edi,%ebx", "18 ret"},
                   {kReadsArgc}},
        MadeUpMain{"EnvironCopyRead",
                   {"10 xor    %edi,%edi", "12 xor    %esi,%esi", "14 xor    %edx,%edx",
                    "16 mov    0x2edd(%rip),%rax        # 4020 <environ@GLIBC_2.2.5>", "18 ret"},
                   {"main refers to the environment: 0x16"}},
        MadeUpMain{"EnvironOfAStaticLibrary",
                   {"10 xor    %edi,%edi", "12 xor    %esi,%esi", "14 xor    %edx,%edx",
                    "16 mov    0x2edd(%rip),%rax        # 5020 <__environ>", "18 ret"},
                   {"main refers to the environment: 0x16"}}),
    [](const auto &i) { return std::string(i.param.what); });

// Made-up decisions: g++'s and clang++'s shapes, shortened, and each with
// a line replaced by the lines given: what asks another leaf, a leaf or
// sub-leaf not set as a constant, or reads a register of an answer the
// three conditions do not need, must be named at that instruction; what
// moves an answer unread, overwrites it or leaves it to a call's clobber
// must pass.
const std::vector<std::string> kGxxDecision = {"10 push   %rbx",
                                               "14 xor    %esi,%esi",
                                               "18 mov    %esi,%eax",
                                               "1c cpuid",
                                               "20 cmp    $0x6,%eax",
                                               "24 jbe    60 <main+0x50>",
                                               "28 mov    $0x1,%eax",
                                               "2c cpuid",
                                               "30 and    $0x8000000,%ecx",
                                               "34 je     60 <main+0x50>",
                                               "38 mov    %esi,%ecx",
                                               "3c xgetbv",
                                               "40 and    $0xe6,%eax",
                                               "44 cmp    $0xe6,%rax",
                                               "48 jne    60 <main+0x50>",
                                               "4c mov    $0x7,%eax",
                                               "50 cpuid",
                                               "54 and    $0x10000,%ebx",
                                               "58 je     60 <main+0x50>",
                                               "5c call   90 <add16>",
                                               "60 mov    $0x1,%edi",
                                               "64 call   94 <__printf_chk@plt>",
                                               "68 xor    %eax,%eax",
                                               "6c pop    %rbx",
                                               "70 ret"};
// %rbx kept in %rsi across each CPUID: the answer's EBX ends in %rsi.
const std::vector<std::string> kClangDecision = {"10 push   %rbx",
                                                 "14 xor    %eax,%eax",
                                                 "18 xchg   %rsi,%rbx",
                                                 "1c cpuid",
                                                 "20 xchg   %rsi,%rbx",
                                                 "24 cmp    $0x7,%eax",
                                                 "28 jb     70 <main+0x60>",
                                                 "2c mov    $0x1,%eax",
                                                 "30 xchg   %rsi,%rbx",
                                                 "34 cpuid",
                                                 "38 xchg   %rsi,%rbx",
                                                 "3c test   $0x8000000,%ecx",
                                                 "40 je     70 <main+0x60>",
                                                 "44 xor    %ecx,%ecx",
                                                 "48 xgetbv",
                                                 "4c not    %eax",
                                                 "50 test   $0xe6,%al",
                                                 "54 jne    70 <main+0x60>",
                                                 "58 xor    %ecx,%ecx",
                                                 "5c mov    $0x7,%eax",
                                                 "60 xchg   %rsi,%rbx",
                                                 "64 cpuid",
                                                 "68 xchg   %rsi,%rbx",
                                                 "6c test   $0x10000,%esi",
                                                 "70 lea    0xdb3(%rip),%rdi",
                                                 "74 mov    $0x1,%al",
                                                 "78 call   90 <printf@plt>",
                                                 "7c pop    %rbx",
                                                 "80 ret"};

struct MadeUpDecision {
  const char *what;
  const std::vector<std::string> *shape;
  std::map<std::string, std::vector<std::string>> changes; // by the address of the line replaced
  std::vector<std::string> findings; // the start of each, in order; none for a pass
};

void PrintTo(const MadeUpDecision &c, std::ostream *os) { *os << c.what; }

class DecisionAnswers : public ::testing::TestWithParam<MadeUpDecision> {};

TEST_P(DecisionAnswers, Judged) {
  std::vector<std::string> code;
  for (const std::string &line : *GetParam().shape) {
    const auto changed = GetParam().changes.find(line.substr(0, line.find(' ')));
    if (changed == GetParam().changes.end())
      code.push_back(line);
    else
      code.insert(code.end(), changed->second.begin(), changed->second.end());
  }
  const auto found = answer_findings(made_up_main(code));
  ASSERT_EQ(found.size(), GetParam().findings.size()) << join(found);
  for (size_t n = 0; n < found.size(); ++n)
    EXPECT_EQ(found[n].rfind(GetParam().findings[n], 0), 0U) << found[n];
}

INSTANTIATE_TEST_SUITE_P(
    MadeUp, DecisionAnswers,
    ::testing::Values(
        MadeUpDecision{"AsGxxEmits", &kGxxDecision, {}, {}},
        MadeUpDecision{"AsClangEmits", &kClangDecision, {}, {}},
        MadeUpDecision{
            "ClflushLineSize",
            &kGxxDecision,
            {{"30",
              {"30 shr    $0x8,%ebx", "31 cmp    $0x10,%bl", "32 je     60 <main+0x50>",
               "33 and    $0x8000000,%ecx"}}},
            {"0x30 <main>: reads %ebx of CPUID leaf 1 (0x2c), where the decision needs only its "
             "%ecx: shr    $0x8,%ebx",
             "0x31 <main>: reads %ebx of CPUID leaf 1 (0x2c)"}},
        MadeUpDecision{"SignatureCompared",
                       &kGxxDecision,
                       {{"30",
                         {"30 cmp    $0x50656,%eax", "31 je     60 <main+0x50>",
                          "32 and    $0x8000000,%ecx"}}},
                       {"0x30 <main>: reads %eax of CPUID leaf 1 (0x2c)"}},
        MadeUpDecision{
            "VendorCompared",
            &kGxxDecision,
            {{"20",
              {"20 cmp    $0x756e6547,%ebx", "21 jne    60 <main+0x50>", "22 cmp    $0x6,%eax"}}},
            {"0x20 <main>: reads %ebx of CPUID leaf 0 (0x1c), where the decision "
             "needs only its %eax"}},
        MadeUpDecision{"FeatureFlagsSpilled",
                       &kGxxDecision,
                       {{"30", {"30 mov    %edx,0x8(%rsp)", "31 and    $0x8000000,%ecx"}}},
                       {"0x30 <main>: reads %edx of CPUID leaf 1 (0x2c)"}},
        MadeUpDecision{"BrandLeafAsked",
                       &kGxxDecision,
                       {{"54",
                         {"54 and    $0x10000,%ebx", "55 mov    $0x80000002,%eax", "56 cpuid",
                          "57 cmp    $0x20496850,%ecx"}}},
                       {"0x56 <main>: asks CPUID leaf 0x80000002, which the decision does not "
                        "need",
                        "0x57 <main>: reads %ecx of CPUID leaf 0x80000002 (0x56), where the "
                        "decision needs none of it"}},
        MadeUpDecision{"LeafFromATable",
                       &kGxxDecision,
                       {{"4c", {"4c mov    (%rsp),%eax"}}},
                       {"0x50 <main>: asks CPUID of a leaf that is not a constant set before it "
                        "on every path",
                        "0x54 <main>: reads %ebx of CPUID of an unknown leaf (0x50), where the "
                        "decision needs none of it",
                        "no CPUID of the decision asks leaf 7"}},
        MadeUpDecision{
            "LoopOverLeaves",
            &kGxxDecision,
            {{"4c",
              {"4c mov    $0x7,%r8d", "4d mov    %r8d,%eax", "4e cpuid", "4f add    $0x1,%r8d"}},
             {"50", {"50 cmp    $0x9,%r8d", "51 jne    4d <main+0x3d>", "52 nop"}}},
            {"0x4e <main>: asks CPUID of a leaf that is not a constant",
             "0x4e <main>: reads %ecx of CPUID leaf 7 (0x4e)",
             "0x4e <main>: reads %ecx of CPUID of an unknown leaf (0x4e)",
             "0x54 <main>: reads %ebx of CPUID of an unknown leaf (0x4e)"}},
        MadeUpDecision{
            "LeafSetOnOnePathOnly",
            &kGxxDecision,
            {{"28", {"28 test   %edi,%edi", "29 je     2c <main+0x1c>", "2a mov    $0x1,%eax"}}},
            {"0x2c <main>: asks CPUID of a leaf that is not a constant",
             "0x2c <main>: reads %ecx of CPUID leaf 0 (0x1c)",
             "0x2c <main>: uses %eax of CPUID leaf 0 (0x1c) otherwise than compared",
             "0x30 <main>: reads %ecx of CPUID of an unknown leaf (0x2c)"}},
        MadeUpDecision{"SubleafLeftUnset",
                       &kGxxDecision,
                       {{"4c", {"4c mov    $0x7,%eax", "4d mov    0x8(%rsp),%ecx"}}},
                       {"0x50 <main>: asks CPUID leaf 7 of a sub-leaf that is not a constant 0"}},
        MadeUpDecision{
            "XcrHighHalfRead",
            &kGxxDecision,
            {{"40", {"40 shl    $0x20,%rdx", "41 or     %rdx,%rax", "42 and    $0xe6,%eax"}}},
            {"0x40 <main>: reads %edx of XGETBV (0x3c), where the decision needs only "
             "its %eax",
             "0x41 <main>: decides on bits 0xffffffff of %eax of XGETBV (0x3c), where its "
             "condition tests only 0xe6: or",
             "0x41 <main>: reads %edx of XGETBV (0x3c)"}},
        MadeUpDecision{"Xcr1Asked",
                       &kGxxDecision,
                       {{"38", {"38 mov    $0x1,%ecx"}}},
                       {"0x3c <main>: executes XGETBV of a register that is not a constant 0",
                        "0x50 <main>: asks CPUID leaf 7 of a sub-leaf that is not a constant 0"}},
        MadeUpDecision{"ReturnsAnAnswer",
                       &kGxxDecision,
                       {{"60", {"60 ret"}}},
                       {"0x60 <main>: reads %eax of CPUID leaf 1 (0x2c)",
                        "0x60 <main>: reads %eax of CPUID leaf 7 (0x50)",
                        "0x60 <main>: uses %eax of CPUID leaf 0 (0x1c) otherwise than compared"}},
        MadeUpDecision{"Leaf6ForLeaf7",
                       &kGxxDecision,
                       {{"4c", {"4c mov    $0x6,%eax"}}},
                       {"0x50 <main>: asks CPUID leaf 6, which the decision does not need",
                        "0x54 <main>: reads %ebx of CPUID leaf 6 (0x50), where the decision needs "
                        "none of it",
                        "no CPUID of the decision asks leaf 7"}},
        MadeUpDecision{"KeptAcrossACall",
                       &kGxxDecision,
                       {{"30",
                         {"30 call   94 <fflush@plt>", "31 test   %ebx,%ebx", "32 xor    %esi,%esi",
                          "33 and    $0x8000000,%ecx"}}},
                       {"0x31 <main>: reads %ebx of CPUID leaf 1 (0x2c)"}},
        MadeUpDecision{"ClobberedByACall",
                       &kGxxDecision,
                       {{"5c", {"5c call   90 <add16>", "5e test   %edx,%edx"}}},
                       {}},
        MadeUpDecision{
            "LowByteOverwrittenThenRead",
            &kGxxDecision,
            {{"30", {"30 mov    $0x1,%bl", "31 test   %bl,%bl", "32 and    $0x8000000,%ecx"}}},
            {}},
        MadeUpDecision{
            "LowByteOverwrittenWholeRead",
            &kGxxDecision,
            {{"30", {"30 mov    $0x1,%bl", "31 test   %ebx,%ebx", "32 and    $0x8000000,%ecx"}}},
            {"0x31 <main>: reads %ebx of CPUID leaf 1 (0x2c)"}},
        // Leaf 7's ECX and EDX handed to a function where CPUID left them
        // (its third and fourth arguments), or on the stack: read. The no
        // path's printf, given two, and add16, given two, read none of them.
        MadeUpDecision{"Leaf7RestToAFunction",
                       &kGxxDecision,
                       {{"5c",
                         {"5c xor    %edi,%edi", "5d xor    %esi,%esi", "5e call   98 <many_core>",
                          "5f test   %al,%al"}}},
                       {"0x5e <main>: reads %ecx of CPUID leaf 7 (0x50), where the decision needs "
                        "only its %ebx: call",
                        "0x5e <main>: reads %edx of CPUID leaf 7 (0x50)"}},
        MadeUpDecision{"Leaf7EdxToAnImportOfThreeArguments",
                       &kGxxDecision,
                       {{"5c", {"5c xor    %edi,%edi", "5d call   98 <ioctl@plt>"}}},
                       {"0x5d <main>: reads %edx of CPUID leaf 7 (0x50)"}},
        MadeUpDecision{"Leaf7EcxOnTheStack",
                       &kGxxDecision,
                       {{"5c", {"5c mov    %ecx,(%rsp)", "5d call   90 <add16>"}}},
                       {"0x5c <main>: reads %ecx of CPUID leaf 7 (0x50)"}},
        // Leaf 7's EBX tested for bit 16 alone, in each idiom a compiler
        // uses: pass.
        MadeUpDecision{"Bit16ByBt",
                       &kGxxDecision,
                       {{"54", {"54 bt     $0x10,%ebx", "55 jae    60 <main+0x50>"}}},
                       {}},
        MadeUpDecision{
            "Bit16ByTestThenJump", &kGxxDecision, {{"54", {"54 test   $0x10000,%ebx"}}}, {}},
        MadeUpDecision{"Bit16ByShiftAndMask",
                       &kGxxDecision,
                       {{"54", {"54 shr    $0x10,%ebx", "55 and    $0x1,%ebx"}}},
                       {}},
        MadeUpDecision{"Bit16ByShiftThenByteTest",
                       &kGxxDecision,
                       {{"54", {"54 shr    $0x10,%ebx", "55 test   $0x1,%bl"}}},
                       {}},
        MadeUpDecision{
            "Bit16ByShiftsBothWays",
            &kGxxDecision,
            {{"54", {"54 shl    $0xf,%ebx", "55 shr    $0x1f,%ebx", "56 test   %ebx,%ebx"}}},
            {}},
        MadeUpDecision{"Bit16MaskedThenCompared",
                       &kGxxDecision,
                       {{"54",
                         {"54 and    $0x10000,%ebx", "55 cmp    $0x10000,%ebx",
                          "56 mov    %ebx,0x8(%rsp)", "57 jne    60 <main+0x50>"}}},
                       {}},
        MadeUpDecision{"Bit16CopiedThenTested",
                       &kGxxDecision,
                       {{"54",
                         {"54 mov    %ebx,%eax", "55 not    %eax", "56 test   $0x10000,%eax",
                          "57 sete   %al", "58 test   %al,%al"}}},
                       {}},
        // And refused: a compare with a constant of other bits, a mask wider
        // than the condition, a pair of bytes, a byte compared, the whole
        // register stored or given to a call.
        MadeUpDecision{"WholeEbxCompared",
                       &kGxxDecision,
                       {{"54", {"54 cmp    $0x1c0d0000,%ebx"}}},
                       {"0x54 <main>: decides on bits 0xffffffff of %ebx of "
                        "CPUID leaf 7 (0x50), where its condition tests only 0x10000: cmp"}},
        MadeUpDecision{"MaskWiderThanBit16",
                       &kGxxDecision,
                       {{"54", {"54 and    $0x30000,%ebx"}}},
                       {"0x54 <main>: decides on bits 0x30000 of %ebx of "
                        "CPUID leaf 7 (0x50), where its condition tests only 0x10000: and"}},
        MadeUpDecision{
            "TwoBytesOfEbx",
            &kGxxDecision,
            {{"54",
              {"54 mov    %ebx,%eax", "55 and    $0xfffe0000,%eax", "56 cmp    $0x1c0c0000,%eax",
               "57 je     60 <main+0x50>", "58 and    $0x10000,%ebx"}}},
            {"0x56 <main>: decides on bits 0xfffe0000 of %ebx of "
             "CPUID leaf 7 (0x50), where its condition tests only 0x10000: cmp"}},
        MadeUpDecision{"OneByteOfEbxCompared",
                       &kGxxDecision,
                       {{"54", {"54 shr    $0x10,%ebx", "55 cmp    $0xd,%bl"}}},
                       {"0x55 <main>: decides on bits 0xff0000 of %ebx of "
                        "CPUID leaf 7 (0x50), where its condition tests only 0x10000: cmp"}},
        MadeUpDecision{"WholeEbxStored",
                       &kGxxDecision,
                       {{"54", {"54 mov    %ebx,0x8(%rsp)", "55 and    $0x10000,%ebx"}}},
                       {"0x54 <main>: decides on bits 0xffffffff of %ebx of "
                        "CPUID leaf 7 (0x50), where its condition tests only 0x10000: mov"}},
        MadeUpDecision{
            "WholeEbxToACall",
            &kGxxDecision,
            {{"54",
              {"54 mov    %ebx,%edi", "55 call   98 <perror@plt>", "56 and    $0x10000,%ebx"}}},
            {"0x55 <main>: decides on bits 0xffffffff of %ebx of "
             "CPUID leaf 7 (0x50), where its condition tests only 0x10000: call"}},
        MadeUpDecision{"TwoBytesAfterTheExchange",
                       &kClangDecision,
                       {{"6c",
                         {"6c mov    %esi,%eax", "6d and    $0xfffe0000,%eax",
                          "6e cmp    $0x1c0c0000,%eax", "6f je     70 <main+0x60>"}}},
                       {"0x6e <main>: decides on bits 0xfffe0000 of %ebx of CPUID leaf 7 (0x64)"}},
        MadeUpDecision{
            "Leaf1TwoBits",
            &kGxxDecision,
            {{"30", {"30 test   $0x18000000,%ecx"}}},
            {"0x30 <main>: decides on bits 0x18000000 of %ecx of CPUID leaf 1 (0x2c), where "
             "its condition tests only 0x8000000: test"}},
        MadeUpDecision{"Xcr0MaskWide",
                       &kGxxDecision,
                       {{"40", {"40 and    $0xee,%eax"}}},
                       {"0x44 <main>: decides on bits 0xee of %eax of XGETBV (0x3c), where its "
                        "condition tests only 0xe6: cmp"}},
        MadeUpDecision{
            "HighestLeafSigned",
            &kGxxDecision,
            {{"24", {"24 jle    60 <main+0x50>"}}},
            {"0x20 <main>: compares %eax of CPUID leaf 0 (0x1c) otherwise than, unsigned, "
             "with leaf 7: cmp"}},
        MadeUpDecision{"HighestLeafAtMostSeven",
                       &kGxxDecision,
                       {{"20", {"20 cmp    $0x7,%eax"}}},
                       {"0x20 <main>: compares %eax of CPUID leaf 0 (0x1c)"}},
        MadeUpDecision{"HighestLeafBelowSevenPasses",
                       &kGxxDecision,
                       {{"20", {"20 cmp    $0x7,%eax"}}, {"24", {"24 jb     60 <main+0x50>"}}},
                       {}},
        MadeUpDecision{"HighestLeafOtherBound",
                       &kGxxDecision,
                       {{"20", {"20 cmp    $0xd,%eax"}}},
                       {"0x20 <main>: compares %eax of CPUID leaf 0 (0x1c)"}},
        MadeUpDecision{"HighestLeafTested",
                       &kGxxDecision,
                       {{"20", {"20 test   $0x4,%al"}}},
                       {"0x20 <main>: uses %eax of CPUID leaf 0 (0x1c) otherwise than compared"}},
        MadeUpDecision{"ExchangedAwayThenRead",
                       &kClangDecision,
                       {{"3c",
                         {"3c test   $0x80000,%esi", "3d je     70 <main+0x60>",
                          "3e test   $0x8000000,%ecx"}}},
                       {"0x3c <main>: reads %ebx of CPUID leaf 1 (0x34), where the decision needs "
                        "only its %ecx"}}),
    [](const auto &i) { return std::string(i.param.what); });

// t.cpp with main given argc and argv, and envp too, each left unused: a
// compiler reads no parameter a function ignores, so the check passes, and
// the edits a maintainer makes are told from the faults. A build whose edit
// no longer applies would be t itself, and prove nothing.
// The decision walk on made-up decisions: a system call made between the
// first CPUID and the kernels' call, by any of its instructions, is named
// as a call would be; one after the kernels' call is not in the decision.
struct MadeUpWalk {
  const char *what;
  std::map<std::string, std::vector<std::string>> changes;
  std::vector<std::string> findings;
};

void PrintTo(const MadeUpWalk &c, std::ostream *os) { *os << c.what; }

class DecisionCalls : public ::testing::TestWithParam<MadeUpWalk> {};

TEST_P(DecisionCalls, Judged) {
  std::vector<std::string> code;
  for (const std::string &line : kGxxDecision) {
    const auto changed = GetParam().changes.find(line.substr(0, line.find(' ')));
    if (changed == GetParam().changes.end())
      code.push_back(line);
    else
      code.insert(code.end(), changed->second.begin(), changed->second.end());
  }
  const auto found = timer_and_call_findings(made_up_main(code));
  ASSERT_EQ(found.size(), GetParam().findings.size()) << join(found);
  for (size_t n = 0; n < found.size(); ++n)
    EXPECT_EQ(found[n].rfind(GetParam().findings[n], 0), 0U) << found[n];
}

INSTANTIATE_TEST_SUITE_P(
    MadeUp, DecisionCalls,
    ::testing::Values(
        MadeUpWalk{"AsGxxEmits", {}, {}},
        MadeUpWalk{"SyscallAfterLeaf0",
                   {{"28", {"26 mov    $0xcc,%eax", "27 syscall", "28 mov    $0x1,%eax"}}},
                   {"0x27 <main>: makes a system call between the first CPUID and the kernels' "
                    "call: syscall"}},
        MadeUpWalk{"SysenterBeforeTheKernels",
                   {{"5c", {"5a sysenter", "5c call   90 <add16>"}}},
                   {"0x5a <main>: makes a system call between"}},
        MadeUpWalk{"Int80BeforeXgetbv",
                   {{"38", {"36 int    $0x80", "38 mov    %esi,%ecx"}}},
                   {"0x36 <main>: makes a system call between"}},
        MadeUpWalk{"CallBeforeTheKernels",
                   {{"5c", {"5a call   a0 <slow>", "5c call   90 <add16>"}}},
                   {"0x5a <main>: calls slow between the first CPUID"}},
        MadeUpWalk{"SyscallOnTheNoPathOnly", {{"68", {"66 syscall", "68 xor    %eax,%eax"}}}, {}}),
    [](const ::testing::TestParamInfo<MadeUpWalk> &i) { return std::string(i.param.what); });

// Which functions are t's own, on made-up symbol tables, as the
// constructors' check reads them: a dynamic build's (every function but the
// start files'), a static one's (t.cpp's locals, main and add16, none of the
// C library's).
TEST(SystemCalls, OwnFunctionsFromMadeUpTables) {
  const std::string dynamic =
      "0000000000000000 l    df *ABS*\t0000000000000000              Scrt1.o\n"
      "0000000000000000 l    df *ABS*\t0000000000000000              t.cpp\n"
      "0000000000001280 l     F .text\t0000000000000016              _ZL9local_addPf\n"
      "0000000000000000 l    df *ABS*\t0000000000000000              crtstuff.c\n"
      "0000000000001270 l     F .text\t0000000000000000              frame_dummy\n"
      "0000000000000000 l    df *ABS*\t0000000000000000              \n"
      "00000000000012a0 g     F .text\t000000000000001a              add16\n"
      "00000000000012c0 g     F .text\t0000000000000040              _Z9many_corev\n"
      "0000000000001190 g     F .text\t0000000000000022              _start\n"
      "0000000000001300 g     F .fini\t0000000000000000              .hidden _fini\n"
      "0000000000001080 g     F .text\t0000000000000109              main\n";
  EXPECT_EQ(own_functions(dynamic),
            (std::set<std::string>{"_Z9many_corev", "_ZL9local_addPf", "add16", "main"}));
  const std::string linked_in =
      "0000000000000000 l    df *ABS*\t0000000000000000 t.cpp\n"
      "0000000000001420 l     F .text\t0000000000000016 _ZL9local_addPf\n"
      "0000000000001430 l     F .text\t0000000000000016 _ZL4slowv\n"
      "0000000000000000 l    df *ABS*\t0000000000000000 crtstuff.c\n"
      "0000000000001410 l     F .text\t0000000000000000 frame_dummy\n"
      "0000000000001170 l     F .text\t00000000000001bd _start_c\n"
      "0000000000001050 g     F .text\t0000000000000104 main\n"
      "0000000000001440 g     F .text\t000000000000001a add16\n"
      "0000000000001500 g     F .text\t0000000000000040 syscall\n"
      "0000000000001600 g     F .text\t0000000000000040 __libc_start_main\n";
  EXPECT_EQ(own_functions(linked_in),
            (std::set<std::string>{"_ZL4slowv", "_ZL9local_addPf", "add16", "main"}));
}

// Every system call outside the C library's code is t's, on made-up
// listings: in a C++ helper (slow(), whose symbol is mangled), in a function
// named as a start file's, and under frame_dummy past its extent (top-level
// assembly under a local label, which no symbol names). In a dynamic t
// that is every one; in a static one the library's own pass, by name and
// size (an assembly function of no size up to the next symbol), and a
// helper of t's by a library function's name, but another size, is held.
TEST(SystemCalls, HeldWhereverTheyAre) {
  const std::string t_cpp = "0000000000000000 l    df *ABS*\t0000000000000000 t.cpp\n"
                            "0000000000001200 l     F .text\t0000000000000020 _ZL4slowv\n"
                            "0000000000000000 l    df *ABS*\t0000000000000000 crtstuff.c\n"
                            "0000000000001270 l     F .text\t0000000000000000 frame_dummy\n"
                            "0000000000001300 g     F .text\t0000000000000010 __libc_csu_fini\n"
                            "0000000000001080 g     F .text\t0000000000000109 main\n";
  ttest::Image img;
  const auto insn = [&img](uint64_t at, const char *function, const char *text) {
    ttest::Insn i;
    i.addr = at;
    i.bytes = {0x0f, 0x05};
    i.text = i.mnemonic = text;
    i.function = function;
    img.code.push_back(i);
  };
  insn(0x1100, "main", "nop");
  insn(0x1210, "slow", "syscall");
  insn(0x1278, "frame_dummy", "syscall");
  insn(0x1304, "__libc_csu_fini", "int");
  img.symbols = {{0x1080, 0x109, 'g', true, "main", "main"},
                 {0x1200, 0x20, 'l', true, "_ZL4slowv", "slow"},
                 {0x1270, 0, 'l', true, "frame_dummy", "frame_dummy"},
                 {0x1300, 0x10, 'g', true, "__libc_csu_fini", "__libc_csu_fini"}};
  const std::vector<std::string> own = {
      "0x1210 <slow>: makes a system call from t's own code, which needs none: syscall",
      "0x1278 <frame_dummy>: makes a system call from t's own code, which needs none (in no "
      "function's extent): syscall",
      "0x1304 <__libc_csu_fini>: makes a system call from t's own code, which needs none: int"};
  const std::string dynamic =
      t_cpp + "0000000000000000       F *UND*\t0000000000000000 __libc_start_main@GLIBC_2.34\n";
  const std::string library =
      "In archive libc.a:\n\nsyscall.lo:     file format elf64-x86-64\n\nSYMBOL TABLE:\n"
      "0000000000000000 l    df *ABS*\t0000000000000000 syscall.c\n"
      "0000000000000000 g     F .text\t0000000000000040 syscall\n"
      "0000000000000000 g     F .text\t0000000000000000 .hidden __set_thread_area\n"
      "0000000000000000 g     F .text\t0000000000000040 __libc_start_main\n"
      "0000000000000000 g     F .text\t0000000000000010 getpid\n"
      "0000000000000000 l     F .text\t0000000000000020 _ZL4slowv\n";
  EXPECT_TRUE(library_code(dynamic, library).empty());
  EXPECT_EQ(system_call_findings(img, library_code(dynamic, library)), own);
  const std::string linked_in =
      t_cpp + "0000000000001500 g     F .text\t0000000000000040 syscall\n"
              "0000000000001580 g     F .text\t0000000000000000 .hidden __set_thread_area\n"
              "0000000000001590 g     F .text\t0000000000000040 __libc_start_main\n"
              "0000000000001600 g     F .text\t0000000000000020 getpid\n";
  insn(0x1520, "syscall", "syscall");
  insn(0x1588, "__set_thread_area", "syscall");
  insn(0x1608, "getpid", "syscall");
  img.symbols.push_back({0x1600, 0x20, 'g', true, "getpid", "getpid"});
  std::vector<std::string> held = own;
  held.emplace_back(
      "0x1608 <getpid>: makes a system call from t's own code, which needs none: syscall");
  EXPECT_EQ(library_code(linked_in, library),
            (std::vector<std::pair<uint64_t, uint64_t>>{
                {0x1500, 0x1540}, {0x1580, 0x1590}, {0x1590, 0x15d0}}));
  EXPECT_EQ(system_call_findings(img, library_code(linked_in, library)), held);
}

// The entries run before main, on made-up section tables: g++'s as it is
// (the entry written in the section and relocated), an entry relocated
// over zeroed content, .ctors's ends skipped; a constructor of t.cpp's, one
// of no known start file, one named as a start file's and one that starts
// no function are each named.
TEST(Constructors, JudgedOnMadeUpSectionTables) {
  ttest::Image img = made_up_main({"10 ret"});
  img.symbols.push_back({0x1270, 0x10, 'l', true, "frame_dummy", "frame_dummy"});
  img.symbols.push_back({0x1290, 0x40, 'l', true, "_ZL8from_envPPc", "from_env"});
  img.symbols.push_back({0x1300, 0x40, 'g', true, "register_things", "register_things"});
  img.symbols.push_back({0x1340, 0x40, 'g', true, "__libc_csu_init", "__libc_csu_init"});
  const std::set<std::string> own = {"main", "add16", "_ZL8from_envPPc"};
  const std::string relocs = "DYNAMIC RELOCATION RECORDS\n"
                             "OFFSET           TYPE              VALUE\n"
                             "0000000000003da0 R_X86_64_RELATIVE  *ABS*+0x0000000000001270\n"
                             "0000000000003da8 R_X86_64_RELATIVE  *ABS*+0x0000000000001290\n"
                             "0000000000003fd8 R_X86_64_GLOB_DAT  __libc_start_main@GLIBC_2.34\n";
  const std::string as_gxx = relocs +
                             "\nContents of section .init_array:\n"
                             " 3da0 70120000 00000000                    p.......        \n";
  EXPECT_TRUE(init_findings(img, init_entries(as_gxx), own).empty());
  ASSERT_EQ(init_entries(as_gxx).size(), 1U);
  const std::string own_ctor = relocs +
                               "\nContents of section .init_array:\n"
                               " 3da0 00000000 00000000 00000000 00000000  ................\n";
  EXPECT_EQ(init_findings(img, init_entries(own_ctor), own),
            std::vector<std::string>{".init_array entry at 0x3da8 is from_env, a function of "
                                     "t's own, which runs before main and may decide nothing"});
  const std::string foreign = "Contents of section .preinit_array:\n"
                              " 4000 00130000 00000000                    ........        \n"
                              "Contents of section .ctors:\n"
                              " 4100 ffffffff ffffffff 00140000 00000000  ................\n"
                              " 4110 00000000 00000000                    ........        \n";
  EXPECT_EQ(init_findings(img, init_entries(foreign), own),
            (std::vector<std::string>{
                ".ctors entry at 0x4108 is 0x1400, the start of no function",
                ".preinit_array entry at 0x4000 is register_things, which is not one of the "
                "toolchain's own"}));
  // A constructor of t's named as a start file's, which the set of t's own
  // leaves out: only frame_dummy is the toolchain's.
  const std::string start_file_name =
      "Contents of section .init_array:\n"
      " 3da0 40130000 00000000                    @.......        \n";
  EXPECT_EQ(init_findings(img, init_entries(start_file_name), own),
            std::vector<std::string>{".init_array entry at 0x3da0 is __libc_csu_init, which is "
                                     "not one of the toolchain's own"});
}

TEST(UnusedParameters, AreNotReads) {
  std::istringstream sources(T_MAIN_PARAMETERS_SOURCES);
  std::string source;
  while (std::getline(sources, source, ':')) {
    std::ifstream in(source);
    std::string first;
    ASSERT_TRUE(std::getline(in, first)) << "cannot read " << source;
    EXPECT_NE(first.rfind("// make-mutant: stale", 0), 0U) << source << ": " << first;
  }
  for (const char *exe : {T_MAIN_ARGUMENTS_EXE, T_MAIN_ENVIRONMENT_EXE}) {
    const auto found = argument_findings(ttest::load_image(kObjdump, exe));
    EXPECT_TRUE(found.empty()) << exe << ":\n" << join(found);
  }
}

// t.cpp's add16 made to load dst for src: vaddps %zmm0,%zmm0,%zmm0 has
// the shape of the real thing.
TEST(Control, KernelReadingDstTwiceIsRejected) {
  const auto found = kernel_findings(ttest::load_image(kObjdump, T_READS_DST_EXE));
  ASSERT_EQ(found.size(), 1U) << join(found);
  EXPECT_EQ(found.front().rfind("add16 reads (%rdi) and writes (%rdi), where its source reads "
                                "(%rdi) and (%rsi)",
                                0),
            0U)
      << found.front();
}

// The same rules on made-up kernels, for what no compiler here emits.
struct MadeUpKernel {
  const char *what;
  std::vector<std::string> add16;
  const char *finding; // the start of the one finding; nullptr for none
};

void PrintTo(const MadeUpKernel &k, std::ostream *os) { *os << k.what; }

class KernelOperands : public ::testing::TestWithParam<MadeUpKernel> {};

TEST_P(KernelOperands, Judged) {
  const MadeUpKernel &k = GetParam();
  ttest::Image img;
  uint64_t addr = 0x1000;
  const auto add = [&](const std::string &name, const std::vector<std::string> &body) {
    img.symbols.push_back({.addr = addr,
                           .size = body.size(),
                           .binding = 'g',
                           .function = true,
                           .name = name,
                           .demangled = name});
    for (const std::string &text : body)
      img.code.push_back({.addr = addr++,
                          .mnemonic = text.substr(0, text.find(' ')),
                          .text = text,
                          .function = name});
  };
  add("add16", k.add16);
  add("local_add", {"vmovups (%rdi),%zmm1", "vmulps %zmm1,%zmm1,%zmm0", "vmovups %zmm0,(%rdi)",
                    "vzeroupper", "ret"});
  const auto found = kernel_findings(img);
  if (k.finding == nullptr) {
    EXPECT_TRUE(found.empty()) << join(found);
    return;
  }
  ASSERT_EQ(found.size(), 1U) << join(found);
  EXPECT_EQ(found.front().rfind(k.finding, 0), 0U) << found.front();
}

INSTANTIATE_TEST_SUITE_P(
    MadeUp, KernelOperands,
    ::testing::Values(MadeUpKernel{"AsGccEmits",
                                   {"endbr64", "vmovups (%rsi),%zmm1", "vaddps (%rdi),%zmm1,%zmm0",
                                    "vmovups %zmm0,(%rdi)", "vzeroupper", "ret"},
                                   nullptr},
                      MadeUpKernel{"AsClangEmits",
                                   {"vmovups (%rdi),%zmm0", "vaddps (%rsi),%zmm0,%zmm0",
                                    "vmovups %zmm0,(%rdi)", "vzeroupper", "ret"},
                                   nullptr},
                      MadeUpKernel{"StoresToSrc",
                                   {"vmovups (%rsi),%zmm1", "vaddps (%rdi),%zmm1,%zmm0",
                                    "vmovups %zmm0,(%rsi)", "vzeroupper", "ret"},
                                   "add16 reads (%rdi) and (%rsi) and writes (%rsi)"},
                      MadeUpKernel{"ReadsSrcTwice",
                                   {"vmovups (%rsi),%zmm1", "vaddps (%rsi),%zmm1,%zmm0",
                                    "vmovups %zmm0,(%rdi)", "vzeroupper", "ret"},
                                   "add16 reads (%rsi) and writes (%rdi)"},
                      MadeUpKernel{"ReadsPastDst",
                                   {"vmovups (%rsi),%zmm1", "vaddps 0x40(%rdi),%zmm1,%zmm0",
                                    "vmovups %zmm0,(%rdi)", "vzeroupper", "ret"},
                                   "add16 is not load, vaddps"},
                      MadeUpKernel{"AddsAnUnloadedRegister",
                                   {"vmovups (%rsi),%zmm1", "vaddps (%rdi),%zmm2,%zmm0",
                                    "vmovups %zmm0,(%rdi)", "vzeroupper", "ret"},
                                   "add16's vaddps does not combine what was loaded"},
                      MadeUpKernel{
                          "StoresWhatWasLoaded",
                          {"vmovups (%rsi),%zmm1", "vaddps (%rdi),%zmm1,%zmm0",
                           "vmovups %zmm1,(%rdi)", "vzeroupper", "ret"},
                          "add16's vaddps does not combine what was loaded, or its result is not "
                          "what is stored"}),
    [](const ::testing::TestParamInfo<MadeUpKernel> &i) { return std::string(i.param.what); });

TEST(Control, WholeFileBuiltForAvx2IsRejected) {
  const auto found = baseline_findings(ttest::load_image(kObjdump, T_AVX2_EXE));
  bool in_main = false;
  for (const std::string &f : found)
    in_main |= f.find("<main>") != std::string::npos && f.find("VEX") != std::string::npos;
  EXPECT_TRUE(in_main) << "expected VEX code in main, found:\n" << join(found);
}

// The compiler runtime's feature record is filled by CPUID and XGETBV in
// start-up code.
TEST(Control, RuntimeFeatureRecordIsRejected) {
  const auto found = identification_findings(ttest::load_image(kObjdump, T_RUNTIME_RECORD_EXE));
  const auto seen = [&](const char *what) {
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string &f) { return f.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(seen("<__cpu_indicator_init") || seen("<get_available_features"))
      << "expected CPUID in the runtime's initialiser, found:\n"
      << join(found);
  EXPECT_TRUE(seen("__cpu_model is linked in")) << join(found);
}

// A loop over lanes that may alias needs a run-time overlap test and a
// scalar fallback, so add16 written that way cannot pass. (The squaring loop
// has a single operand, and the optimiser may well make it one vmulps.)
TEST(Control, LoopKernelsAreRejected) {
  const auto found = kernel_findings(ttest::load_image(kObjdump, T_LOOP_EXE));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().rfind("add16 ", 0), 0U) << join(found);
}

TEST(Control, BaselineRulesRejectKnownExtensions) {
  // One encoding from each family the rules name, as a compiler would emit it.
  struct Sample {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  const Sample samples[] = {
      {"vpxor (VEX)", {0xC5, 0xF9, 0xEF, 0xC0}},
      {"vaddps zmm (EVEX)", {0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC1}},
      {"pshufb (0F38)", {0x66, 0x0F, 0x38, 0x00, 0xC1}},
      {"roundss (0F3A)", {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x00}},
      {"popcnt", {0xF3, 0x0F, 0xB8, 0xC0}},
      {"lzcnt", {0xF3, 0x48, 0x0F, 0xBD, 0xC0}},
      {"tzcnt", {0xF3, 0x0F, 0xBC, 0xC0}},
      {"haddps (SSE3)", {0xF2, 0x0F, 0x7C, 0xC1}},
      {"movddup (SSE3)", {0xF2, 0x0F, 0x12, 0xC1}},
      {"fisttp (SSE3)", {0xDF, 0x0C, 0x24}},
      {"cmpxchg16b", {0x48, 0x0F, 0xC7, 0x0F}},
      {"sahf", {0x9E}},
      {"rdrand", {0x0F, 0xC7, 0xF0}},
      {"xgetbv", {0x0F, 0x01, 0xD0}},
      {"xsave", {0x0F, 0xAE, 0x20}},
      {"prefetchw", {0x0F, 0x0D, 0x08}},
      {"rdfsbase", {0xF3, 0x48, 0x0F, 0xAE, 0xC0}},
  };
  for (const Sample &s : samples) {
    ttest::Insn i;
    i.bytes = s.bytes;
    EXPECT_NE(ttest::above_baseline(i), "") << s.what;
  }
  const Sample baseline[] = {
      {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}},
      {"cvtss2sd", {0xF3, 0x0F, 0x5A, 0xC0}},
      {"movups", {0x0F, 0x11, 0x44, 0x24, 0x10}},
      {"bsr", {0x0F, 0xBD, 0xC0}},
      {"cmpxchg8b", {0x0F, 0xC7, 0x0F}},
      {"cpuid", {0x0F, 0xA2}},
      {"nopw", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}},
      {"mfence", {0x0F, 0xAE, 0xF0}},
      {"pop r/m (8F /0)", {0x8F, 0x00}},
  };
  for (const Sample &s : baseline) {
    ttest::Insn i;
    i.bytes = s.bytes;
    EXPECT_EQ(ttest::above_baseline(i), "") << s.what;
  }
}

// Each of the reader's two opinions alone, on code objdump decodes: the
// encoding rules with the mnemonic replaced by "nop", and the mnemonic
// given with the bytes of a NOP. The look-alikes are baseline instructions
// whose names or opcodes resemble ones above it.
struct Sample {
  const char *mnemonic; // as objdump names it
  std::vector<uint8_t> bytes;
  const char *by_encoding; // in the rules' reason; nullptr: the rules pass it
  bool by_mnemonic;
};

void PrintTo(const Sample &s, std::ostream *os) { *os << s.mnemonic; }

class BaselineReader : public ::testing::TestWithParam<Sample> {};

TEST_P(BaselineReader, EachOpinionAlone) {
  const Sample &s = GetParam();
  const std::vector<ttest::Insn> decoded = ttest::decode_bytes(kObjdump, s.bytes);
  ASSERT_EQ(decoded.size(), 1U) << "the sample is not one instruction";
  ttest::Insn whole = decoded.front();
  ASSERT_EQ(whole.mnemonic, s.mnemonic) << whole.text;
  ASSERT_EQ(whole.bytes, s.bytes);

  ttest::Insn encoding = whole;
  encoding.mnemonic = "nop";
  const std::string rules = ttest::above_baseline(encoding);
  if (s.by_encoding == nullptr)
    EXPECT_EQ(rules, "") << "the encoding rules flag " << whole.text;
  else
    EXPECT_NE(rules.find(s.by_encoding), std::string::npos)
        << "the encoding rules say [" << rules << "] of " << whole.text << ", not "
        << s.by_encoding;

  ttest::Insn named = whole;
  named.bytes = {0x90};
  const std::string by_name = ttest::above_baseline(named);
  if (s.by_mnemonic)
    EXPECT_EQ(by_name, whole.mnemonic + " (by mnemonic)")
        << "the mnemonic check passes " << whole.text;
  else
    EXPECT_EQ(by_name, "") << "the mnemonic check flags " << whole.text;

  EXPECT_EQ(ttest::above_baseline(whole).empty(), s.by_encoding == nullptr && !s.by_mnemonic);
}

INSTANTIATE_TEST_SUITE_P(
    Decoded, BaselineReader,
    ::testing::Values(
        // XOP: vector operations, then TBM's bit operations.
        Sample{"vpcmov", {0x8F, 0xE8, 0x78, 0xA2, 0xC2, 0x30}, "XOP", false},
        Sample{"vprotb", {0x8F, 0xE9, 0x78, 0x90, 0xC1}, "XOP", false},
        Sample{"blcfill", {0x8F, 0xE9, 0xF8, 0x01, 0xC8}, "XOP", false},
        Sample{"bextr", {0x8F, 0xEA, 0x78, 0x10, 0xC0, 0x04, 0x00, 0x00, 0x00}, "XOP", true},
        // 3DNow!
        Sample{"pfadd", {0x0F, 0x0F, 0xC1, 0x9E}, "3DNow!", false},
        Sample{"femms", {0x0F, 0x0E}, "3DNow!", false},
        Sample{"prefetch", {0x0F, 0x0D, 0x00}, "PREFETCH", false},
        Sample{"prefetchw", {0x0F, 0x0D, 0x08}, "PREFETCH", true},
        // What t's -mno- options keep out.
        Sample{"popcnt", {0xF3, 0x0F, 0xB8, 0xC0}, "POPCNT", true},
        Sample{"lzcnt", {0xF3, 0x0F, 0xBD, 0xC0}, "LZCNT", true},
        Sample{"tzcnt", {0xF3, 0x0F, 0xBC, 0xC0}, "TZCNT (BMI1)", true},
        Sample{"andn", {0xC4, 0xE2, 0x78, 0xF2, 0xC1}, "(BMI1)", true},
        Sample{"blsr", {0xC4, 0xE2, 0x70, 0xF3, 0xC8}, "(BMI1)", true},
        Sample{"shlx", {0xC4, 0xE2, 0xF9, 0xF7, 0xC1}, "(BMI2)", true},
        Sample{"rorx", {0xC4, 0xE3, 0x7B, 0xF0, 0xC1, 0x07}, "(BMI2)", true},
        Sample{"movbe", {0x0F, 0x38, 0xF0, 0x07}, "MOVBE", true},
        Sample{"sahf", {0x9E}, "SAHF", true}, Sample{"lahf", {0x9F}, "LAHF", true},
        Sample{"cmpxchg16b", {0x48, 0x0F, 0xC7, 0x0F}, "CMPXCHG16B", true},
        Sample{"haddpd", {0x66, 0x0F, 0x7C, 0xC1}, "(SSE3)", true},
        Sample{"movshdup", {0xF3, 0x0F, 0x16, 0xC1}, "(SSE3)", true},
        Sample{"fisttps", {0xDF, 0x0C, 0x24}, "(SSE3)", true},
        Sample{"monitor", {0x0F, 0x01, 0xC8}, "0F 01 register form", true},
        Sample{"crc32", {0xF2, 0x0F, 0x38, 0xF0, 0xC1}, "0F38", true},
        Sample{"vpxor", {0xC5, 0xF9, 0xEF, 0xC0}, "VEX", false},
        // Look-alikes.
        Sample{"andnps", {0x0F, 0x55, 0xC1}, nullptr, false},
        Sample{"pextrw", {0x66, 0x0F, 0xC5, 0xC1, 0x01}, nullptr, false},
        Sample{"bsr", {0x0F, 0xBD, 0xC0}, nullptr, false},
        Sample{"bsf", {0x0F, 0xBC, 0xC0}, nullptr, false},
        Sample{"movhlps", {0x0F, 0x12, 0xC1}, nullptr, false},
        Sample{"movlhps", {0x0F, 0x16, 0xC1}, nullptr, false},
        Sample{"movsd", {0xF2, 0x0F, 0x10, 0xC1}, nullptr, false},
        Sample{"fistps", {0xDF, 0x1C, 0x24}, nullptr, false},
        Sample{"cmpxchg8b", {0x0F, 0xC7, 0x0F}, nullptr, false},
        Sample{"prefetchnta", {0x0F, 0x18, 0x00}, nullptr, false},
        Sample{"pop", {0x8F, 0xC0}, nullptr, false},
        Sample{"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, nullptr, false}),
    [](const ::testing::TestParamInfo<Sample> &i) { return std::string(i.param.mnemonic); });

// fixtures/baseline_idioms.cpp: one function per extension t's -mno- options
// remove. `option` is the -mno- option without "-mno-".
struct Idiom {
  const char *function;
  const char *option;
  const char *mnemonic; // the instruction the idiom becomes, a prefix of objdump's name
  const char *named;    // in the reader's reason
};

const Idiom kIdioms[] = {
    {"idiom_popcnt", "popcnt", "popcnt", "POPCNT"},
    {"idiom_lzcnt", "lzcnt", "lzcnt", "LZCNT"},
    {"idiom_bmi1", "bmi", "andn", "BMI1"},
    {"idiom_bmi2", "bmi2", "shlx", "BMI2"},
    {"idiom_movbe", "movbe", "movbe", "MOVBE"},
    {"idiom_sahf", "sahf", "sahf", "SAHF"},
    {"idiom_cx16", "cx16", "cmpxchg16b", "CMPXCHG16B"},
    {"idiom_sse3_movddup", "sse3", "movddup", "SSE3"},
    {"idiom_sse3_fisttp", "sse3", "fisttp", "SSE3"},
};

void PrintTo(const Idiom &i, std::ostream *os) { *os << i.function; }

// The reader's findings in an object, function by function.
std::map<std::string, std::vector<std::string>> idiom_findings(const ttest::Image &img) {
  std::map<std::string, std::vector<std::string>> found;
  for (const ttest::Insn &i : img.code) {
    const std::string why = ttest::above_baseline(i);
    if (!why.empty())
      found[i.function].push_back(i.text + " -- " + why);
  }
  return found;
}

std::string by_function(const std::map<std::string, std::vector<std::string>> &found) {
  std::string s;
  for (const auto &[fn, lines] : found)
    s += "<" + fn + ">\n" + join(lines);
  return s.empty() ? "  nothing\n" : s;
}

bool names(const std::vector<std::string> &lines, const char *what) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &l) { return l.find(what) != std::string::npos; });
}

// Only g++ expands fmod inline; clang++ calls the library.
bool no_sahf_idiom(const Idiom &i) {
#ifdef __clang__
  return std::string(i.option) == "sahf";
#else
  (void)i;
  return false;
#endif
}
constexpr const char *kNoSahf =
    "clang++ turns no C++ code into SAHF on x86-64 (x87 compares use FUCOMI, fmod is a "
    "library call): -mno-sahf is shown to matter under g++";

// The -mno- options left out one at a time, as variants.cmake built them.
std::map<std::string, std::string> dropped_builds() {
  std::map<std::string, std::string> out;
  std::istringstream in(T_IDIOMS_DROPPED);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    if (eq != std::string::npos)
      out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

struct IdiomBuild {
  const char *name;
  const char *object;
};

void PrintTo(const IdiomBuild &b, std::ostream *os) { *os << b.name; }

class IdiomsWithTsOptions : public ::testing::TestWithParam<IdiomBuild> {};

TEST_P(IdiomsWithTsOptions, NothingAboveBaseline) {
  const auto found = idiom_findings(ttest::load_image(kObjdump, GetParam().object));
  EXPECT_TRUE(found.empty()) << by_function(found);
}

INSTANTIATE_TEST_SUITE_P(Builds, IdiomsWithTsOptions,
                         ::testing::Values(IdiomBuild{"AfterExtensionOptions", T_IDIOMS_T},
                                           IdiomBuild{"AfterNative", T_IDIOMS_NATIVE}),
                         [](const ::testing::TestParamInfo<IdiomBuild> &i) {
                           return std::string(i.param.name);
                         });

class IdiomWithoutOptions : public ::testing::TestWithParam<Idiom> {};

// Without t's -mno- options each idiom becomes its instruction, and the
// reader names the extension.
TEST_P(IdiomWithoutOptions, BecomesItsInstructionAndIsRejected) {
  const Idiom &idiom = GetParam();
  const ttest::Image img = ttest::load_image(kObjdump, T_IDIOMS_NONE);
  const ttest::Symbol *fn = img.function(idiom.function);
  ASSERT_NE(fn, nullptr) << idiom.function << " is not in the object";
  const std::vector<ttest::Insn> body = img.body(*fn);
  const bool becomes = std::any_of(body.begin(), body.end(), [&](const ttest::Insn &i) {
    return i.mnemonic.rfind(idiom.mnemonic, 0) == 0;
  });
  if (!becomes && no_sahf_idiom(idiom))
    GTEST_SKIP() << kNoSahf;
  std::string text;
  for (const ttest::Insn &i : body)
    text += "    " + i.text + "\n";
  EXPECT_TRUE(becomes) << idiom.function << " has no " << idiom.mnemonic << ":\n" << text;
  const auto found = idiom_findings(img);
  const auto it = found.find(idiom.function);
  EXPECT_TRUE(it != found.end() && names(it->second, idiom.named))
      << idiom.function << " is not rejected as " << idiom.named << "; found:\n"
      << by_function(found);
}

INSTANTIATE_TEST_SUITE_P(Control, IdiomWithoutOptions, ::testing::ValuesIn(kIdioms),
                         [](const ::testing::TestParamInfo<Idiom> &i) {
                           return std::string(i.param.function);
                         });

class MnoOption : public ::testing::TestWithParam<std::string> {};

// Each -mno- option keeps out its own extension: left out, exactly its
// idioms are rejected, each naming the extension.
TEST_P(MnoOption, LeftOutLetsItsExtensionIn) {
  const std::string option = GetParam();
  const auto builds = dropped_builds();
  const auto build = builds.find(option);
  ASSERT_TRUE(build != builds.end()) << "no build leaves out -mno-" << option;
  const auto found = idiom_findings(ttest::load_image(kObjdump, build->second));
  bool any = false;
  bool skipped = false;
  for (const Idiom &idiom : kIdioms) {
    const auto it = found.find(idiom.function);
    if (option != idiom.option) {
      EXPECT_TRUE(it == found.end()) << "without -mno-" << option << ":\n" << by_function(found);
      continue;
    }
    any = true;
    if (it == found.end() && no_sahf_idiom(idiom)) {
      skipped = true;
      continue;
    }
    EXPECT_TRUE(it != found.end() && names(it->second, idiom.named))
        << idiom.function << " is not rejected as " << idiom.named << " without -mno-" << option
        << "; found:\n"
        << by_function(found);
  }
  EXPECT_TRUE(any) << "no idiom in fixtures/baseline_idioms.cpp shows what -mno-" << option
                   << " keeps out";
  if (skipped && !HasFailure())
    GTEST_SKIP() << kNoSahf;
}

// Every -mno- option of t's, and every option an idiom needs: a -mno-
// option taken out of t's options leaves its idioms without a build.
std::vector<std::string> mno_options() {
  std::set<std::string> all;
  for (const auto &[option, object] : dropped_builds())
    all.insert(option);
  for (const Idiom &i : kIdioms)
    all.insert(i.option);
  return {all.begin(), all.end()};
}

INSTANTIATE_TEST_SUITE_P(Control, MnoOption, ::testing::ValuesIn(mno_options()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, T_EXE); }
