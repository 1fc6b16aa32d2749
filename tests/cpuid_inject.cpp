/*
 * Runs a program under ptrace with a breakpoint on each CPUID and XGETBV instruction and on the
 * entries of add16 and local_add. The first two are answered from a scenario and skipped; the
 * kernels are counted and run for real. run_injected finds the sites in the disassembly, shifts
 * them by the load bias once the child has stopped at its exec, and then handles one stop after
 * another until the child ends. scenario() turns conditions into register edits, which
 * answer_cpuid applies in order over a dump's answers or this processor's.
 */
#include "cpuid_inject.h"

#include "x86_bits.h"

#include <elf.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ttest {

uint32_t CpuidDump::max_basic_leaf() const { return answer(0, 0).eax; }

Regs CpuidDump::answer(uint32_t leaf, uint32_t subleaf) const {
  const auto it = leaves.find({leaf, subleaf});
  if (it != leaves.end())
    return it->second;
  // A leaf without sub-leaves ignores ECX, which the caller may not have
  // set: the dump lists such a leaf as sub-leaf 0 alone.
  const auto first = leaves.find({leaf, 0});
  // Keys sort by leaf, then sub-leaf, so {leaf, 0} stands alone exactly when the next key has
  // another leaf. With {1, 0} alone, asking for (1, 9) gives that entry; with {4, 0} and {4, 1}
  // listed, asking for (4, 9) gives zeros.
  const auto next = leaves.upper_bound({leaf, 0});
  const bool single = first != leaves.end() && (next == leaves.end() || next->first.first != leaf);
  return single ? first->second : Regs{};
}

CpuidDump read_cpuid_dump(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  static const std::regex line(
      R"(^CPUID ([0-9A-Fa-f]{8}): ([0-9A-Fa-f]{8})-([0-9A-Fa-f]{8})-([0-9A-Fa-f]{8})-([0-9A-Fa-f]{8})(.*)$)");
  static const std::regex subleaf_mark(R"(\[SL ([0-9A-Fa-f]+)\])");
  CpuidDump d;
  std::string l;
  // The first line is kept as the source whatever it holds and is never parsed as an answer.
  std::getline(in, d.source);
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_match(l, m, line))
      continue;
    // Group 1 is the leaf, groups 2 to 5 are EAX, EBX, ECX and EDX, and group 6 is the tail that
    // may hold the sub-leaf mark. The mark is hexadecimal too: [SL 10] is sub-leaf 16.
    const auto hex = [&](int i) { return static_cast<uint32_t>(std::stoul(m[i], nullptr, 16)); };
    const uint32_t leaf = hex(1);
    const std::string rest = m[6];
    std::smatch sl;
    uint32_t subleaf = 0;
    if (std::regex_search(rest, sl, subleaf_mark))
      subleaf = static_cast<uint32_t>(std::stoul(sl[1], nullptr, 16));
    else if (d.leaves.contains({leaf, 0}))
      continue; // an unmarked later sub-leaf: its number is unknown
    d.leaves[{leaf, subleaf}] = Regs{hex(2), hex(3), hex(4), hex(5)};
  }
  // Leaf 0 carries the highest basic leaf; without it max_basic_leaf() would report 0 as if the
  // processor had said so.
  if (!d.leaves.contains({0, 0}))
    throw std::runtime_error(path + " has no CPUID leaf 0");
  return d;
}

std::string Trace::leaves_asked() const {
  std::string s;
  for (const uint32_t l : leaves) {
    if (!s.empty())
      s += ',';
    s += std::to_string(l);
  }
  return s;
}

Scenario scenario(const Conditions &c, const CpuidDump *base) {
  Scenario s;
  s.base = base;
  // Clearing with ~0U replaces the whole register. The osxsave and avx512f edits below clear one
  // bit instead, so the rest of the register keeps the base's answer.
  if (c.max_leaf)
    s.cpuid.push_back({0, 0, kEax, ~0U, *c.max_leaf});
  if (c.vendor) {
    if (c.vendor->size() != 12)
      throw std::invalid_argument("a vendor string has 12 characters: [" + *c.vendor + "]");
    uint32_t words[3];
    std::memcpy(words, c.vendor->data(), sizeof words);
    // CPUID.0 spells it out in EBX, EDX, ECX.
    s.cpuid.push_back({0, 0, kEbx, ~0U, words[0]});
    s.cpuid.push_back({0, 0, kEdx, ~0U, words[1]});
    s.cpuid.push_back({0, 0, kEcx, ~0U, words[2]});
  }
  if (c.osxsave)
    s.cpuid.push_back({1, 0, kEcx, kOsxsave, *c.osxsave ? kOsxsave : 0});
  if (c.avx512f)
    s.cpuid.push_back({kExtendedFeaturesLeaf, 0, kEbx, kAvx512f, *c.avx512f ? kAvx512f : 0});
  s.xcr0 = c.xcr0;
  return s;
}

namespace {

enum class Site { Cpuid, Xgetbv, Add16, LocalAdd };

struct Breakpoint {
  Site site;
  uint64_t length; // of the instruction it replaces
  long original;   // word at the address before the 0xCC went in
};

// Lowest PT_LOAD address in the file: the load bias is where the kernel
// mapped offset 0 minus this (0 for a fixed-address executable).
uint64_t lowest_load_vaddr(const std::string &exe) {
  std::ifstream f(exe, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!f.read(reinterpret_cast<char *>(&eh), sizeof eh) ||
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(exe + " is not a 64-bit ELF file");
  uint64_t lowest = UINT64_MAX;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    f.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    if (!f.read(reinterpret_cast<char *>(&ph), sizeof ph))
      throw std::runtime_error(exe + ": truncated program headers");
    // Rounded down to a 4 KiB page because the kernel maps whole pages: a segment at 0x400040
    // starts its mapping at 0x400000.
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest)
      lowest = ph.p_vaddr & ~uint64_t{0xFFF};
  }
  return lowest;
}

uint64_t mapped_at(pid_t pid, const std::string &exe) {
  char real[PATH_MAX];
  // The maps file lists resolved absolute paths, so a relative path or a symbolic link would match
  // no line.
  if (realpath(exe.c_str(), real) == nullptr)
    fail("realpath " + exe);
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range;
    std::string perms;
    std::string offset;
    std::string dev;
    std::string inode;
    std::string path;
    in >> range >> perms >> offset >> dev >> inode >> path;
    if (path == real && std::stoull(offset, nullptr, 16) == 0)
      return std::stoull(range.substr(0, range.find('-')), nullptr, 16);
  }
  throw std::runtime_error(exe + " not found in the tracee's mappings");
}

long peek(pid_t pid, uint64_t addr) {
  // PEEKTEXT returns the word itself, and -1 can be valid data. Only errno tells a failure apart,
  // so it is cleared first.
  errno = 0;
  const long word = ptrace(PTRACE_PEEKTEXT, pid, addr, nullptr);
  if (errno != 0)
    fail("PTRACE_PEEKTEXT");
  return word;
}

void poke(pid_t pid, uint64_t addr, long word) {
  if (ptrace(PTRACE_POKETEXT, pid, addr, word) < 0)
    fail("PTRACE_POKETEXT");
}

void arm(pid_t pid, uint64_t addr) {
  const long word = peek(pid, addr);
  // On little-endian x86 the lowest byte of the word is the one at addr: 0x12345678 becomes
  // 0x123456CC and the bytes after it stay as they were.
  poke(pid, addr, static_cast<long>((static_cast<unsigned long>(word) & ~0xFFUL) | 0xCCUL));
}

uint32_t &reg_of(Regs &r, Reg which) {
  switch (which) {
  case kEax:
    return r.eax;
  case kEbx:
    return r.ebx;
  case kEcx:
    return r.ecx;
  default:
    return r.edx;
  }
}

// Answers are computed from the base and the scenario alone, whatever the
// program asked before: a leaf above the reported maximum still gets an
// answer, so a program that ignored the maximum would be caught.
Regs answer_cpuid(const Scenario &s, uint32_t leaf, uint32_t subleaf) {
  Regs r = s.base != nullptr ? s.base->answer(leaf, subleaf) : cpuid(leaf, subleaf);
  for (const CpuidEdit &e : s.cpuid) {
    // Leaves 0 and 1 have no sub-leaves, so an edit of them holds whatever the program left in
    // ECX. An edit of leaf 7 applies only when its sub-leaf was asked for.
    if (e.leaf == leaf && (e.subleaf == subleaf || leaf == 0 || leaf == 1)) {
      uint32_t &v = reg_of(r, e.reg);
      // Each edit works on the result of the one before, so where two touch the same bits the
      // later wins.
      v = (v & ~e.clear) | e.set;
    }
  }
  return r;
}

uint64_t answer_xgetbv(const Scenario &s, uint32_t ecx) {
  if (s.xcr0)
    return *s.xcr0;
  // Where nothing can say, the full AVX-512 set is the answer most likely
  // to mislead a program that should not have asked.
  if (s.base != nullptr) {
    const Regs d = s.base->answer(0xD, 0);
    const uint64_t listed = (static_cast<uint64_t>(d.edx) << 32) | d.eax;
    // Zero means the dump does not list leaf 0xD, not that the processor has no states.
    return listed != 0 ? listed : kXcr0AllZmm;
  }
  // XGETBV would fault in this process without OSXSAVE, so the host is asked first; only register
  // 0 can be read here.
  const bool real = (cpuid(1, 0).ecx & kOsxsave) != 0;
  return real && ecx == 0 ? xgetbv0() : kXcr0AllZmm;
}

} // namespace

Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario) {
  const Image img = load_image(objdump, exe);
  std::map<uint64_t, Breakpoint> sites; // by link-time address
  Trace t;
  for (const Insn &i : img.code) {
    if (i.mnemonic == "cpuid") {
      sites[i.addr] = {Site::Cpuid, i.bytes.size(), 0};
      ++t.cpuid_sites;
    } else if (i.mnemonic == "xgetbv") {
      sites[i.addr] = {Site::Xgetbv, i.bytes.size(), 0};
      ++t.xgetbv_sites;
    }
  }
  for (auto [name, site] : {std::pair{"add16", Site::Add16}, {"local_add", Site::LocalAdd}}) {
    const Symbol *s = img.function(name);
    if (s == nullptr)
      throw std::runtime_error(exe + " has no function " + name);
    // The length stays 0 because a kernel's first instruction is executed, not skipped.
    sites[s->addr] = {site, 0, 0};
  }

  Launch launch({exe});
  launch.traced = true;
  const Child child = start(exe, launch);
  const pid_t pid = child.pid;

  // Stopped at the exec: the executable is mapped, nothing of it has run.
  int status = wait_for(pid);
  if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP)
    throw std::runtime_error("tracee did not stop at exec");
  // Should this process exit early, the kernel kills the tracee with it.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL);
  // Mapped at 0x555555554000 with a lowest address of 0, the bias is 0x555555554000; mapped at
  // 0x400000 with a lowest address of 0x400000, it is 0.
  const uint64_t bias = mapped_at(pid, exe) - lowest_load_vaddr(exe);
  std::map<uint64_t, Breakpoint> live; // by run-time address
  for (auto &[addr, bp] : sites) {
    // The word has to be read before arm() overwrites it, and copied into live only after that,
    // since the loop restores it from there.
    bp.original = peek(pid, addr + bias);
    arm(pid, addr + bias);
    live[addr + bias] = bp;
  }

  std::map<uint64_t, const Insn *> by_addr;
  for (const Insn &i : img.code)
    by_addr[i.addr] = &i;
  // Records a fault without swallowing it: the signal is still delivered on the next continue. The
  // address goes back to link time to find the instruction, and a later fault replaces an earlier
  // one.
  const auto note_fault = [&](int sig) {
    if (sig != SIGILL && sig != SIGSEGV && sig != SIGBUS)
      return;
    user_regs_struct r{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &r) < 0)
      fail("PTRACE_GETREGS");
    t.fault_signal = sig;
    const auto at = by_addr.find(r.rip - bias);
    if (at != by_addr.end())
      t.fault = *at->second;
    else
      t.fault = Insn{r.rip - bias, {}, "", "", "outside the executable"};
  };

  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, pid, nullptr, deliver) < 0)
      fail("PTRACE_CONT");
    deliver = 0;
    status = wait_for(pid);
    if (WIFEXITED(status) || WIFSIGNALED(status))
      break;
    if (WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
      note_fault(deliver);
      continue;
    }
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) < 0)
      fail("PTRACE_GETREGS");
    // The trap leaves RIP just past the one-byte 0xCC, so the breakpoint is one byte back.
    const uint64_t at = regs.rip - 1;
    const auto hit = live.find(at);
    // A SIGTRAP that no breakpoint here caused belongs to the program and is passed on.
    if (hit == live.end()) {
      deliver = SIGTRAP;
      continue;
    }
    const Breakpoint &bp = hit->second;
    if (bp.site == Site::Cpuid) {
      const auto leaf = static_cast<uint32_t>(regs.rax);
      const Regs r = answer_cpuid(scenario, leaf, static_cast<uint32_t>(regs.rcx));
      t.leaves.push_back(leaf);
      regs.rax = r.eax;
      regs.rbx = r.ebx;
      regs.rcx = r.ecx;
      regs.rdx = r.edx;
      // Resuming past the replaced instruction means the breakpoint never has to be lifted: a
      // two-byte CPUID at 0x1000 continues at 0x1002.
      regs.rip = at + bp.length;
    } else if (bp.site == Site::Xgetbv) {
      ++t.xgetbv_executed;
      const uint64_t v = answer_xgetbv(scenario, static_cast<uint32_t>(regs.rcx));
      // XGETBV returns its value in EDX:EAX, so 0xE7 gives RAX 0xE7 and RDX 0.
      regs.rax = v & 0xFFFFFFFFU;
      regs.rdx = v >> 32;
      regs.rip = at + bp.length;
    } else {
      ++(bp.site == Site::Add16 ? t.add16_entries : t.local_add_entries);
      // Execute the real first instruction, then re-arm for the next
      // entry. On a processor without AVX-512F the program faults here or
      // just after, as it would untraced.
      poke(pid, at, bp.original);
      regs.rip = at;
      if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) < 0 ||
          ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) < 0)
        fail("single-stepping a kernel entry");
      status = wait_for(pid);
      // The program died during the step. This leaves the outer loop, as there is no process left
      // to re-arm, and status already holds its end.
      if (!WIFSTOPPED(status))
        break;
      arm(pid, at);
      // The step ended in another signal, such as SIGILL from the kernel's first instruction; it
      // is kept for the next continue.
      if (WSTOPSIG(status) != SIGTRAP) {
        deliver = WSTOPSIG(status);
        note_fault(deliver);
      }
      continue;
    }
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) < 0)
      fail("PTRACE_SETREGS");
  }

  t.result = collect(child, status);
  return t;
}

} // namespace ttest
