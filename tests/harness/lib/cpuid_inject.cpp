#include "cpuid_inject.h"

#include "baseline_isa.h"
#include "x86_bits.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace ttest {

std::string Trace::leaves_asked() const {
  std::string s;
  for (const Event &e : events) {
    if (e.kind != Event::Cpuid)
      continue;
    if (!s.empty())
      s += ',';
    s += std::to_string(e.leaf);
  }
  return s;
}

int Trace::xgetbv_executed() const {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [](const Event &e) { return e.kind == Event::Xgetbv; }));
}

int Trace::entries(const std::string &kernel) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Event &e) {
    return e.kind == Event::Enter && e.function == kernel;
  }));
}

std::string Trace::story() const {
  std::ostringstream s;
  s << std::hex;
  for (const Event &e : events) {
    switch (e.kind) {
    case Event::Cpuid:
      s << "    CPUID leaf 0x" << e.leaf << "." << e.subleaf << " -> " << e.answer.eax << " "
        << e.answer.ebx << " " << e.answer.ecx << " " << e.answer.edx << "\n";
      break;
    case Event::Xgetbv:
      s << "    XGETBV " << e.ecx << " -> ";
      if (e.raised_gp)
        s << "#GP\n";
      else
        s << "0x" << e.value << "\n";
      break;
    case Event::Enter:
      s << "    entered " << e.function << std::dec;
      for (const auto *lanes : {&e.dst, &e.src}) {
        if (lanes->empty())
          continue;
        s << (lanes == &e.dst ? " dst" : " src");
        for (const float x : *lanes)
          s << " " << x;
      }
      s << std::hex << "\n";
      break;
    }
  }
  if (fault)
    s << "    " << strsignal(fault_signal) << " at 0x" << fault->addr << " <" << fault->function
      << "> " << fault->text << "\n";
  s << "    ended: " << result.describe() << "\n";
  return s.str();
}

namespace {

// Main: its entry, where the copies that run one scenario after another
// are made.
enum class Site { Cpuid, Xgetbv, Add16, LocalAdd, Main };

struct Breakpoint {
  Site site;
  // Of the instruction it replaces; at a kernel's entry, that of an
  // endbr64 there, which does nothing and is stepped over by moving past
  // it, or 0: the instruction is executed.
  uint64_t length;
  uint8_t original = 0; // the byte that the 0xCC replaced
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
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest)
      lowest = ph.p_vaddr & ~uint64_t{0xFFF};
  }
  return lowest;
}

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::ostringstream maps;
  maps << in.rdbuf();
  return maps.str();
}

// A line of a maps file: start-end perms offset dev inode, then the path,
// the rest of the line, spaces and all.
struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  bool writable = false;
  bool anonymous = false; // of no file: its pages start as zeros
  uint64_t offset = 0;
  std::string path;
  std::string line;
};

std::vector<Mapping> mappings_in(const std::string &maps) {
  std::vector<Mapping> all;
  std::istringstream lines(maps);
  std::string line;
  while (std::getline(lines, line)) {
    Mapping m;
    std::istringstream in(line);
    std::string range;
    std::string perms;
    std::string offset;
    std::string dev;
    std::string inode;
    if (!(in >> range >> perms >> offset >> dev >> inode))
      continue;
    std::getline(in >> std::ws, m.path);
    m.anonymous = inode == "0";
    m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    m.writable = perms.size() > 1 && perms[1] == 'w';
    m.offset = std::stoull(offset, nullptr, 16);
    m.line = line;
    all.push_back(m);
  }
  return all;
}

} // namespace

std::optional<uint64_t> mapping_start(const std::string &maps, const std::string &path) {
  for (const Mapping &m : mappings_in(maps))
    if (m.path == path && m.offset == 0)
      return m.start;
  return std::nullopt;
}

namespace {

uint64_t mapped_at(pid_t pid, const std::string &exe) {
  char real[PATH_MAX];
  if (realpath(exe.c_str(), real) == nullptr)
    fail("realpath " + exe);
  const auto at = mapping_start(maps_of(pid), real);
  if (!at)
    throw std::runtime_error(exe + " not found in the tracee's mappings");
  return *at;
}

// Data is a pointer for some requests and a number for others; ptrace
// takes either.
template <typename Data>
void trace_op(__ptrace_request op, pid_t pid, Data data, const char *what) {
  if (ptrace(op, pid, nullptr, data) < 0)
    fail(what);
}

long peek(pid_t pid, uint64_t addr) {
  errno = 0;
  const long word = ptrace(PTRACE_PEEKTEXT, pid, addr, nullptr);
  if (errno != 0)
    fail("PTRACE_PEEKTEXT");
  return word;
}

// Writes one byte of the tracee's code, leaving its neighbours as they
// are now (another breakpoint among them stays armed); returns the old one.
uint8_t put_byte(pid_t pid, uint64_t addr, uint8_t byte) {
  const auto word = static_cast<unsigned long>(peek(pid, addr));
  const auto changed = (word & ~0xFFUL) | byte;
  if (ptrace(PTRACE_POKETEXT, pid, addr, changed) < 0)
    fail("PTRACE_POKETEXT");
  return static_cast<uint8_t>(word & 0xFF);
}

constexpr uint8_t kInt3 = 0xCC;

// The 16 floats (64 bytes, one zmm register) at `addr` in the tracee: what
// a kernel loads from and stores to there. Empty where that memory cannot
// be read (a test program may pass anything), which no judge accepts.
std::vector<float> lanes_at(pid_t pid, uint64_t addr) {
  std::vector<float> lanes(16);
  const iovec local{lanes.data(), lanes.size() * sizeof(float)};
  // An address in the tracee, never dereferenced here.
  const iovec remote{reinterpret_cast<void *>(addr), // NOLINT(performance-no-int-to-ptr)
                     local.iov_len};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(local.iov_len))
    return lanes;
  // Where the kernel allows no such read, word by word.
  for (size_t i = 0; i < lanes.size(); i += 2) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, addr + i * sizeof(float), nullptr);
    if (errno != 0)
      return {};
    std::memcpy(&lanes[i], &word, sizeof word);
  }
  return lanes;
}

user_regs_struct get_regs(pid_t pid) {
  user_regs_struct r{};
  trace_op(PTRACE_GETREGS, pid, &r, "PTRACE_GETREGS");
  return r;
}

} // namespace

uint64_t first_avx512_insn(const Image &img, const std::string &function) {
  const Symbol *s = img.function(function);
  if (s == nullptr)
    return 0;
  for (const Insn &i : img.body(*s)) {
    if (is_evex(i))
      return i.addr;
  }
  return 0;
}

namespace {

// Every CPUID and XGETBV of the executable, and the entries of its two
// kernels, by link-time address; the instruction sites counted into `t`.
std::map<uint64_t, Breakpoint> find_sites(const Image &img, const std::string &exe, Trace &t) {
  std::map<uint64_t, Breakpoint> sites;
  for (const Insn &i : img.code) {
    if (i.mnemonic == "cpuid") {
      sites[i.addr] = {Site::Cpuid, i.bytes.size()};
      ++t.cpuid_sites;
    } else if (i.mnemonic == "xgetbv") {
      sites[i.addr] = {Site::Xgetbv, i.bytes.size()};
      ++t.xgetbv_sites;
    }
  }
  for (auto [name, site] : {std::pair{"add16", Site::Add16}, {"local_add", Site::LocalAdd}}) {
    const Symbol *s = img.function(name);
    if (s == nullptr)
      throw std::runtime_error(exe + " has no function " + name);
    const std::vector<Insn> body = img.body(*s);
    const bool marker = !body.empty() && body.front().mnemonic == "endbr64";
    sites[s->addr] = {site, marker ? body.front().bytes.size() : 0};
  }
  return sites;
}

Launch traced_launch(const std::string &exe, Output out) {
  Launch launch({exe});
  launch.out = out;
  return launch;
}

Launch traced(Launch launch) {
  // In a job, t is the child of a stand-in shell, not of this process,
  // and could be traced only by attaching to it.
  if (launch.job)
    throw std::invalid_argument("a job's program is the stand-in shell's child, not traced here");
  launch.traced = true;
  return launch;
}

// The program started under ptrace, waited for against its deadline, and
// read by run-time address.
class Tracee {
public:
  Tracee(const Image &img, const std::string &exe, Seconds timeout, const Launch &launch)
      : exe_(exe), timeout_(timeout), deadline_(after(timeout)), child_(exe, traced(launch)) {
    for (const Insn &i : img.code)
      by_addr_[i.addr] = &i;
  }

  ~Tracee() {
    if (copy_ > 0 && !copy_ended_) {
      kill(copy_, SIGKILL);
      int status = 0;
      while (waitpid(copy_, &status, __WALL) < 0 && errno == EINTR) {
      }
    }
  }
  Tracee(const Tracee &) = delete;
  Tracee &operator=(const Tracee &) = delete;
  Tracee(Tracee &&) = delete;
  Tracee &operator=(Tracee &&) = delete;

  [[nodiscard]] pid_t pid() const { return copy_ > 0 ? copy_ : child_.pid(); }
  [[nodiscard]] pid_t program_pid() const { return child_.pid(); }

  // From now on the stops are those of `copy`, a copy the program made of
  // itself (0: the program's own again), with a deadline of its own.
  void follow(pid_t copy) {
    copy_ = copy;
    copy_ended_ = false;
    deadline_ = after(timeout_);
  }

  // The copy followed is to run again, with a deadline of its own.
  void restart() { deadline_ = after(timeout_); }

  // The copy followed is done with: killed where it still stands, reaped,
  // and the stops are the program's own again.
  void drop_copy() {
    if (copy_ > 0 && !copy_ended_) {
      kill(copy_, SIGKILL);
      int status = 0;
      while (waitpid(copy_, &status, __WALL) == copy_ || errno == EINTR) {
        if (WIFEXITED(status) || WIFSIGNALED(status))
          break;
      }
    }
    copy_ = 0;
    copy_ended_ = false;
  }

  [[nodiscard]] Insn insn_at(uint64_t rip) const {
    const auto at = by_addr_.find(rip - bias_);
    return at != by_addr_.end() ? *at->second
                                : Insn{rip - bias_, {}, "", "", "outside the executable"};
  }

  // The next stop or the end; past the deadline the tracee is stopped
  // where it stands, and the throw says where that is.
  int next() {
    if (copy_ > 0) {
      if (const auto st = wait_pid_until(copy_, __WALL, deadline_)) {
        copy_ended_ = WIFEXITED(*st) || WIFSIGNALED(*st);
        return *st;
      }
    } else if (const auto st = child_.wait_until(deadline_)) {
      return *st;
    }
    std::string where = "it did not stop to say where";
    if (kill(pid(), SIGSTOP) != 0)
      fail("kill SIGSTOP to a tracee past its deadline");
    const auto st = copy_ > 0 ? wait_pid_until(copy_, __WALL, after(Seconds(2)))
                              : child_.wait_until(after(Seconds(2)));
    if (st && WIFSTOPPED(*st)) {
      const Insn i = insn_at(get_regs(pid()).rip);
      std::ostringstream s;
      s << "it stood at 0x" << std::hex << i.addr << " <" << i.function << "> " << i.text;
      where = s.str();
    }
    throw std::runtime_error(exe_ + " did not end within " + seconds_text(timeout_) + " s; " +
                             where);
  }

  // Stopped at the exec: the executable is mapped, nothing of it has run.
  // Each site gets its breakpoint; returned by run-time address.
  std::map<uint64_t, Breakpoint> arm(const std::map<uint64_t, Breakpoint> &sites) {
    const int status = next();
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP)
      throw std::runtime_error("tracee did not stop at exec");
    trace_op(PTRACE_SETOPTIONS, pid(), long{PTRACE_O_EXITKILL}, "PTRACE_SETOPTIONS");
    bias_ = mapped_at(pid(), exe_) - lowest_load_vaddr(exe_);
    std::map<uint64_t, Breakpoint> live;
    for (const auto &[addr, site] : sites) {
      Breakpoint bp = site;
      bp.original = put_byte(pid(), addr + bias_, kInt3);
      live[addr + bias_] = bp;
    }
    return live;
  }

  [[nodiscard]] Result collect(int status) { return child_.collect(status); }

  void stand_in_for_kernels() { stand_in_ = true; }
  [[nodiscard]] bool stands_in_for_kernels() const { return stand_in_; }

private:
  bool stand_in_ = false;
  std::string exe_;
  Seconds timeout_;
  Clock::time_point deadline_;
  Child child_;
  pid_t copy_ = 0;
  bool copy_ended_ = false;
  uint64_t bias_ = 0;
  std::map<uint64_t, const Insn *> by_addr_;
};

// A fault the program takes, as the trace keeps it.
void note_fault(const Tracee &p, int sig, Trace &t) {
  if (sig != SIGILL && sig != SIGSEGV && sig != SIGBUS)
    return;
  t.fault_signal = sig;
  t.fault = p.insn_at(get_regs(p.pid()).rip);
}

// A CPUID at `at`: the scenario's answer in its registers, past the
// instruction.
Event answer_cpuid_at(user_regs_struct &regs, uint64_t at, const Breakpoint &bp,
                      const Scenario &scenario) {
  Event e;
  e.kind = Event::Cpuid;
  e.leaf = static_cast<uint32_t>(regs.rax);
  e.subleaf = static_cast<uint32_t>(regs.rcx);
  e.answer = answer_cpuid(scenario, e.leaf, e.subleaf);
  regs.rax = e.answer.eax;
  regs.rbx = e.answer.ebx;
  regs.rcx = e.answer.ecx;
  regs.rdx = e.answer.edx;
  regs.rip = at + bp.length;
  return e;
}

// An XGETBV at `at`: the scenario's value past the instruction, or, where
// the scenario has none for that register, #GP as the kernel reports it:
// SIGSEGV from the kernel at the XGETBV itself, which a handler that
// returns would run again. Returns the signal to deliver, 0 for none.
long answer_xgetbv_at(const Tracee &p, user_regs_struct &regs, uint64_t at, const Breakpoint &bp,
                      const Scenario &scenario, Trace &t) {
  Event e;
  e.kind = Event::Xgetbv;
  e.ecx = static_cast<uint32_t>(regs.rcx);
  const auto value = answer_xgetbv(scenario, e.ecx);
  if (!value) {
    e.raised_gp = true;
    t.events.push_back(e);
    regs.rip = at;
    trace_op(PTRACE_SETREGS, p.pid(), &regs, "PTRACE_SETREGS");
    siginfo_t gp{};
    gp.si_signo = SIGSEGV;
    gp.si_code = SI_KERNEL;
    trace_op(PTRACE_SETSIGINFO, p.pid(), &gp, "PTRACE_SETSIGINFO");
    t.fault_signal = SIGSEGV;
    t.fault = p.insn_at(at);
    return SIGSEGV;
  }
  e.value = *value;
  regs.rax = e.value & 0xFFFFFFFFU;
  regs.rdx = e.value >> 32;
  regs.rip = at + bp.length;
  t.events.push_back(e);
  trace_op(PTRACE_SETREGS, p.pid(), &regs, "PTRACE_SETREGS");
  return 0;
}

// A kernel's entry as the trace keeps it: at its first instruction the
// arguments are still where the call put them, whatever the function goes
// on to do with them.
Event entry_of(const Tracee &p, const user_regs_struct &regs, const Breakpoint &bp) {
  Event e;
  e.kind = Event::Enter;
  e.function = bp.site == Site::Add16 ? "add16" : "local_add";
  e.dst = lanes_at(p.pid(), regs.rdi);
  if (bp.site == Site::Add16)
    e.src = lanes_at(p.pid(), regs.rsi);
  return e;
}

// A kernel's entry at `at`: its real first instruction is executed, then
// the breakpoint re-armed for the next entry; an endbr64 there, which does
// nothing where it is reached by a direct call, is passed over instead. On
// a processor without AVX-512F the program faults here or just after, as
// it would untraced.
// `status` is the wait status after the step; returns the signal to
// deliver, 0 for none.
long step_over_entry(Tracee &p, user_regs_struct &regs, uint64_t at, const Breakpoint &bp,
                     int &status, Trace &t) {
  t.events.push_back(entry_of(p, regs, bp));
  if (bp.length != 0) {
    regs.rip = at + bp.length;
    trace_op(PTRACE_SETREGS, p.pid(), &regs, "PTRACE_SETREGS");
    return 0;
  }
  put_byte(p.pid(), at, bp.original);
  regs.rip = at;
  trace_op(PTRACE_SETREGS, p.pid(), &regs, "PTRACE_SETREGS");
  trace_op(PTRACE_SINGLESTEP, p.pid(), 0L, "PTRACE_SINGLESTEP");
  status = p.next();
  if (!WIFSTOPPED(status))
    return 0;
  put_byte(p.pid(), at, kInt3);
  if (WSTOPSIG(status) == SIGTRAP)
    return 0;
  note_fault(p, WSTOPSIG(status), t);
  return WSTOPSIG(status);
}

// A kernel stood in for at its entry, for a program told yes on a processor
// that could not run it: the 16 lanes at its first operand are given what
// the kernel makes of them (add16: the sum of both operands' lanes, lane by
// lane; local_add: each lane squared), rounded to single precision as the
// instructions round, and the kernel returns, as its ret would. Everything
// of the program but the kernels' own instructions runs as it would.
void stand_in_for_kernel(const Tracee &p, user_regs_struct &regs, const Breakpoint &bp, Trace &t) {
  const Event e = entry_of(p, regs, bp);
  t.events.push_back(e);
  if (e.dst.empty() || (bp.site == Site::Add16 && e.src.empty()))
    throw std::runtime_error(e.function + ", stood in for, was given memory that cannot be read");
  std::vector<float> lanes = e.dst;
  for (size_t i = 0; i < lanes.size(); ++i)
    lanes[i] = bp.site == Site::Add16 ? e.dst[i] + e.src[i] : e.dst[i] * e.dst[i];
  for (size_t i = 0; i < lanes.size(); i += 2) {
    long word = 0;
    std::memcpy(&word, &lanes[i], sizeof word);
    if (ptrace(PTRACE_POKEDATA, p.pid(), regs.rdi + i * sizeof(float), word) < 0)
      fail("PTRACE_POKEDATA of a stood-in kernel's result");
  }
  errno = 0;
  const long back = ptrace(PTRACE_PEEKDATA, p.pid(), regs.rsp, nullptr);
  if (errno != 0)
    fail("PTRACE_PEEKDATA of a stood-in kernel's return address");
  regs.rip = static_cast<uint64_t>(back);
  regs.rsp += sizeof(long);
  trace_op(PTRACE_SETREGS, p.pid(), &regs, "PTRACE_SETREGS");
}

// The disassembly of a file, made once for as long as the file stays the
// same: its two objdump runs were most of each traced run, and a test
// traces the same executable hundreds of times.
const Image &image_of(const std::string &objdump, const std::string &exe) {
  using Key = std::tuple<std::string, std::string, dev_t, ino_t, off_t, time_t, long>;
  static std::map<Key, Image> images;
  struct stat st {};
  if (stat(exe.c_str(), &st) != 0)
    throw std::runtime_error(exe + ": " + std::strerror(errno));
  const Key key = std::make_tuple(objdump, exe, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                  st.st_mtim.tv_nsec);
  const auto it = images.find(key);
  if (it != images.end())
    return it->second;
  return images.emplace(key, load_image(objdump, exe)).first->second;
}

} // namespace

namespace {

// How a traced run ended: the program's end (the status as waitpid gives
// it); in a copy that runs one scenario after another, its exit_group
// (or exit) system call, held at its entry, after everything the program
// does on its way out (exit handlers, destructors, the streams flushed)
// and before the kernel ends it (the status of that exit); or a fault the
// program has no handler for, left undelivered (the status of the death
// it would be).
struct RunEnd {
  enum How { Ended, Exiting, Died } how = Ended;
  int status = 0;
};

bool is_fault(long sig) { return sig == SIGILL || sig == SIGSEGV || sig == SIGBUS; }

// Whether the program has a handler for `sig` (SigCgt in its status): a
// fault it takes is then its own to handle, not its end.
bool catches(pid_t pid, long sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1U) != 0;
  }
  throw std::runtime_error("no SigCgt in the status of process " + std::to_string(pid));
}

// The system calls of a copy's run, as far as they matter to putting it
// back: whether it asked anything that changes what the kernel keeps for
// it beyond its memory, its mappings, its break and its registers (a
// signal's disposition, a descriptor, a limit), which no rewind puts
// back: such a copy is replaced.
struct Calls {
  long kept = -1;         // the first call that changed the kernel's state, or -1
  bool mapped = false;    // it mapped, unmapped or changed a mapping
  bool exit_held = false; // its exit_group, held, made the break's reset
};

// Calls that leave nothing behind in the kernel but what a rewind puts
// back (the break) or what a whole run leaves too (what was written, at
// the end of a file the copies share). A copy makes them untraced, by the
// filter it is given at its start.
constexpr long kLeavesNothing[] = {
    SYS_brk,       SYS_write,         SYS_writev,       SYS_fstat,  SYS_newfstatat,  SYS_statx,
    SYS_getrandom, SYS_getpid,        SYS_gettid,       SYS_getuid, SYS_geteuid,     SYS_getgid,
    SYS_getegid,   SYS_clock_gettime, SYS_gettimeofday, SYS_uname,  SYS_rt_sigreturn};

// Calls that change the mappings, traced so that the rewind compares them
// with the start's only where one was made.
bool maps_something(long nr) {
  return nr == SYS_mmap || nr == SYS_munmap || nr == SYS_mprotect || nr == SYS_mremap ||
         nr == SYS_madvise;
}

bool leaves_nothing(long nr, const user_regs_struct &r) {
  // isatty's question changes nothing.
  return std::find(std::begin(kLeavesNothing), std::end(kLeavesNothing), nr) !=
             std::end(kLeavesNothing) ||
         (nr == SYS_ioctl && r.rsi == TCGETS);
}

// Every stop of a traced run answered, from where it stands to its end.
// `rewindable`: the run is a copy's, to be run again from main's entry;
// the calls its filter traces are stopped at, so that its exit_group is
// held at its entry (its end, everything before it run), and a fault it has no
// handler for ends it there too, as the kernel would end the program,
// without the program's going. `calls` says what it asked.
RunEnd trace_to_end(Tracee &p, const std::map<uint64_t, Breakpoint> &live, const Scenario &scenario,
                    Trace &t, bool rewindable, Calls *calls = nullptr) {
  // A whole run is not filtered, and asks nothing to be kept.
  Calls whole;
  Calls &asked = calls != nullptr ? *calls : whole;
  long deliver = 0;
  const auto ends_here = [&](long sig) {
    return rewindable && is_fault(sig) && !catches(p.pid(), sig);
  };
  for (;;) {
    trace_op(PTRACE_CONT, p.pid(), deliver, "PTRACE_CONT");
    deliver = 0;
    int status = p.next();
    if (WIFEXITED(status) || WIFSIGNALED(status))
      return {RunEnd::Ended, status};
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      // A call the copy's filter does not let by untraced, at its entry.
      const user_regs_struct regs = get_regs(p.pid());
      const auto nr = static_cast<long>(regs.orig_rax);
      if (nr == SYS_exit_group || nr == SYS_exit)
        return {RunEnd::Exiting, static_cast<int>(regs.rdi & 0xFF) << 8};
      if (maps_something(nr))
        asked.mapped = true;
      else if (!leaves_nothing(nr, regs) && asked.kept < 0)
        asked.kept = nr;
      continue;
    }
    if (status >> 16 != 0) {
      // A copy that made a process or a thread: that is the kernel's to
      // keep, and no rewind undoes it.
      if (asked.kept < 0)
        asked.kept = SYS_clone;
      continue;
    }
    if (WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
      note_fault(p, WSTOPSIG(status), t);
      if (ends_here(deliver))
        return {RunEnd::Died, static_cast<int>(deliver)};
      continue;
    }
    user_regs_struct regs = get_regs(p.pid());
    const uint64_t at = regs.rip - 1;
    const auto hit = live.find(at);
    if (hit == live.end()) {
      deliver = SIGTRAP;
      continue;
    }
    const Breakpoint &bp = hit->second;
    if (bp.site == Site::Cpuid) {
      t.events.push_back(answer_cpuid_at(regs, at, bp, scenario));
      trace_op(PTRACE_SETREGS, p.pid(), &regs, "PTRACE_SETREGS");
    } else if (bp.site == Site::Xgetbv) {
      deliver = answer_xgetbv_at(p, regs, at, bp, scenario, t);
    } else if (p.stands_in_for_kernels()) {
      stand_in_for_kernel(p, regs, bp, t);
    } else {
      deliver = step_over_entry(p, regs, at, bp, status, t);
      if (!WIFSTOPPED(status))
        return {RunEnd::Ended, status};
    }
    if (deliver != 0 && ends_here(deliver))
      return {RunEnd::Died, static_cast<int>(deliver)};
  }
}

} // namespace

Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario,
                   Seconds timeout, Output out) {
  Launch launch = traced_launch(exe, out);
  launch.timeout = timeout;
  return run_injected(objdump, exe, scenario, launch, Kernels::Run);
}

Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario,
                   const Launch &launch, Kernels kernels) {
  const Image &img = image_of(objdump, exe);
  Trace t;
  t.max_basic_leaf = answer_cpuid(scenario, 0, 0).eax;
  t.osxsave = (answer_cpuid(scenario, 1, 0).ecx & kOsxsave) != 0;
  t.add16_first_avx512 = first_avx512_insn(img, "add16");
  const std::map<uint64_t, Breakpoint> sites = find_sites(img, exe, t);

  Tracee p(img, exe, launch.timeout, launch);
  if (kernels == Kernels::StoodIn)
    p.stand_in_for_kernels();
  const std::map<uint64_t, Breakpoint> live = p.arm(sites);
  const RunEnd end = trace_to_end(p, live, scenario, t, false);
  t.result = p.collect(end.status);
  return t;
}

namespace {

// One of the program's output streams (a regular file the copies share),
// opened here once, and read on from where the last copy's writing ended.
class Written {
public:
  Written(pid_t program, int fd) {
    const std::string path = "/proc/" + std::to_string(program) + "/fd/" + std::to_string(fd);
    file_.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file_.get() < 0)
      fail("open " + path);
  }

  // What was written since the last call.
  std::string since() {
    std::string s;
    char buf[4096];
    ssize_t n = 0;
    while ((n = pread(file_.get(), buf, sizeof buf, from_)) > 0) {
      s.append(buf, static_cast<size_t>(n));
      from_ += n;
    }
    return s;
  }

private:
  Fd file_;
  off_t from_ = 0;
};

// Stopped at main's entry, the program copies itself there by a clone
// system call written over main's first bytes: the copy's parent is this
// process (CLONE_PARENT), so that it is reaped here, and it is traced from
// birth. The program is left stopped after the call, its bytes restored;
// the copy is followed, stopped at main's entry with its registers as
// `entry` and its code as the program's.
void copy_at_entry(Tracee &p, const user_regs_struct &entry, long word) {
  const long with_syscall = (word & ~0xFFFFL) | 0x050F; // syscall: 0f 05
  if (ptrace(PTRACE_POKETEXT, p.pid(), entry.rip, with_syscall) < 0)
    fail("PTRACE_POKETEXT");
  user_regs_struct r = entry;
  r.rax = SYS_clone;
  r.rdi = CLONE_PARENT | SIGCHLD;
  r.rsi = 0; // the same stack, copied
  r.rdx = 0;
  r.r10 = 0;
  r.r8 = 0;
  trace_op(PTRACE_SETREGS, p.pid(), &r, "PTRACE_SETREGS");
  trace_op(PTRACE_SINGLESTEP, p.pid(), 0L, "PTRACE_SINGLESTEP");
  int status = p.next();
  const int forked = SIGTRAP | (PTRACE_EVENT_FORK << 8);
  const int cloned = SIGTRAP | (PTRACE_EVENT_CLONE << 8);
  if (!WIFSTOPPED(status) || ((status >> 8) != forked && (status >> 8) != cloned))
    throw std::runtime_error("the program did not copy itself at main's entry: status " +
                             std::to_string(status));
  unsigned long copy = 0;
  trace_op(PTRACE_GETEVENTMSG, p.pid(), &copy, "PTRACE_GETEVENTMSG");
  trace_op(PTRACE_SINGLESTEP, p.pid(), 0L, "PTRACE_SINGLESTEP");
  status = p.next();
  if (!WIFSTOPPED(status))
    throw std::runtime_error("the program ended while copying itself");
  if (ptrace(PTRACE_POKETEXT, p.pid(), entry.rip, word) < 0)
    fail("PTRACE_POKETEXT");
  p.follow(static_cast<pid_t>(copy));
  status = p.next();
  if (!WIFSTOPPED(status))
    throw std::runtime_error("a copy of the program did not stop at its start");
  if (ptrace(PTRACE_POKETEXT, p.pid(), entry.rip, word) < 0)
    fail("PTRACE_POKETEXT");
  user_regs_struct start = entry;
  trace_op(PTRACE_SETREGS, p.pid(), &start, "PTRACE_SETREGS");
}

// A stopped copy's registers, general, and the vector and x87 state as the
// kernel saves it, to be put back for each scenario it runs.
struct Registers {
  user_regs_struct gprs{};
  std::vector<uint8_t> xstate;
};

Registers registers_of(pid_t pid) {
  Registers r;
  r.gprs = get_regs(pid);
  r.xstate.resize(size_t{64} * 1024);
  iovec v{r.xstate.data(), r.xstate.size()};
  if (ptrace(PTRACE_GETREGSET, pid, NT_X86_XSTATE, &v) < 0)
    fail("PTRACE_GETREGSET NT_X86_XSTATE");
  r.xstate.resize(v.iov_len);
  return r;
}

void set_registers(pid_t pid, Registers &r) {
  trace_op(PTRACE_SETREGS, pid, &r.gprs, "PTRACE_SETREGS");
  iovec v{r.xstate.data(), r.xstate.size()};
  if (ptrace(PTRACE_SETREGSET, pid, NT_X86_XSTATE, &v) < 0)
    fail("PTRACE_SETREGSET NT_X86_XSTATE");
}

// A system call made by the stopped copy at `at` (main's entry, whose
// code is the copy's own): the call written over its first bytes, stepped
// through, the bytes put back. Returns what the call returned; the
// registers are left for the caller to set.
long call_in(Tracee &p, uint64_t at, long word, long nr, uint64_t a1, uint64_t a2,
             uint64_t a3 = 0) {
  if (ptrace(PTRACE_POKETEXT, p.pid(), at, (word & ~0xFFFFL) | 0x050F) < 0)
    fail("PTRACE_POKETEXT");
  user_regs_struct r = get_regs(p.pid());
  r.rip = at;
  r.rax = static_cast<uint64_t>(nr);
  r.orig_rax = ~uint64_t{0};
  r.rdi = a1;
  r.rsi = a2;
  r.rdx = a3;
  r.r10 = 0;
  r.r8 = 0;
  r.r9 = 0;
  trace_op(PTRACE_SETREGS, p.pid(), &r, "PTRACE_SETREGS");
  trace_op(PTRACE_SINGLESTEP, p.pid(), 0L, "PTRACE_SINGLESTEP");
  const int status = p.next();
  if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP)
    throw std::runtime_error("a copy of the program did not stop after system call " +
                             std::to_string(nr) + ": status " + std::to_string(status));
  if (ptrace(PTRACE_POKETEXT, p.pid(), at, word) < 0)
    fail("PTRACE_POKETEXT");
  return static_cast<long>(get_regs(p.pid()).rax);
}

// The size of the copy's address space, cheap to read: a mapping made,
// or the stack grown, shows in it.
std::string vm_size_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::string pages;
  in >> pages;
  return pages;
}

constexpr size_t kPage = 4096;

// A copy as it stood at main's entry: its registers, its break, its
// mappings, and the bytes of every writable one (data, bss, heap, stacks,
// the C library's and the dynamic linker's), which are all that a run of
// main can change in its memory; the rest is read-only, or the copy's own
// code, which only this process writes.
struct Snapshot {
  Registers regs;
  uint64_t brk = 0;
  std::string maps;
  std::string vm_size;         // in pages, as statm gives it
  std::vector<iovec> writable; // in the copy
  std::vector<bool> anonymous; // of each: a page never touched reads as zeros
  std::vector<uint8_t> bytes;  // theirs, one after another
  std::unique_ptr<Fd> pagemap; // the copy's, which says which pages it has
  // Where each rewind reads them, kept from one to the next: a buffer this
  // size made afresh costs its pages' faults each time, most of a case.
  std::vector<uint8_t> now;
};

std::vector<iovec> local_for(const std::vector<iovec> &remote, std::vector<uint8_t> &bytes) {
  size_t size = 0;
  for (const iovec &v : remote)
    size += v.iov_len;
  bytes.resize(size);
  std::vector<iovec> local;
  size_t at = 0;
  for (const iovec &v : remote) {
    local.push_back({bytes.data() + at, v.iov_len});
    at += v.iov_len;
  }
  return local;
}

// The kernel moves at most IOV_MAX pieces a call, and may stop short.
void move_memory(pid_t pid, const std::vector<iovec> &remote, std::vector<uint8_t> &bytes,
                 bool write) {
  const std::vector<iovec> local = local_for(remote, bytes);
  for (size_t n = 0; n < remote.size(); n += IOV_MAX) {
    const size_t count = std::min<size_t>(IOV_MAX, remote.size() - n);
    size_t want = 0;
    for (size_t m = n; m < n + count; ++m)
      want += remote[m].iov_len;
    const ssize_t moved = write ? process_vm_writev(pid, &local[n], count, &remote[n], count, 0)
                                : process_vm_readv(pid, &local[n], count, &remote[n], count, 0);
    if (moved != static_cast<ssize_t>(want))
      fail(std::string(write ? "process_vm_writev" : "process_vm_readv") +
           " of a copy's writable mappings");
  }
}

// The copy's filter: the calls that leave nothing behind are let by, the
// rest stop it (PTRACE_EVENT_SECCOMP) at their entry: its exit, held there
// to end its scenario, and any other, which the copy's replacement undoes.
// Without it each system call would stop the copy twice, and a case cost
// three times as many stops.
std::vector<sock_filter> copy_filter() {
  const auto n = static_cast<uint8_t>(std::size(kLeavesNothing));
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, n + 1));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (uint8_t i = 0; i < n; ++i)
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(kLeavesNothing[i]),
                         static_cast<uint8_t>(n - i), 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return f;
}

// Given to the copy at its start, by its own calls: written to its stack
// below the red zone, and the bytes there put back.
void give_filter(Tracee &p, uint64_t entry, long word, uint64_t rsp) {
  std::vector<sock_filter> f = copy_filter();
  const size_t code = f.size() * sizeof(sock_filter);
  const uint64_t at = (rsp - 128 - code - sizeof(sock_fprog) - 16) & ~uint64_t{15};
  std::vector<uint8_t> bytes(code + sizeof(sock_fprog));
  // An address in the copy, never dereferenced here.
  const std::vector<iovec> there{{reinterpret_cast<void *>(at), // NOLINT(performance-no-int-to-ptr)
                                  bytes.size()}};
  std::vector<uint8_t> kept;
  move_memory(p.pid(), there, kept, false);
  const sock_fprog prog{static_cast<unsigned short>(f.size()),
                        // The filter's address in the copy.
                        reinterpret_cast<sock_filter *>(at)}; // NOLINT(performance-no-int-to-ptr)
  std::memcpy(bytes.data(), f.data(), code);
  std::memcpy(bytes.data() + code, &prog, sizeof prog);
  move_memory(p.pid(), there, bytes, true);
  const long privs = call_in(p, entry, word, SYS_prctl, PR_SET_NO_NEW_PRIVS, 1);
  const long given =
      privs != 0 ? privs
                 : call_in(p, entry, word, SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, at + code);
  if (given != 0)
    throw std::runtime_error(std::string("a copy of the program could not be given its filter: ") +
                             (privs != 0 ? "prctl" : "seccomp") + " returned " +
                             std::to_string(given));
  move_memory(p.pid(), there, kept, true);
}

// Every writable byte of the copy into `bytes`, one mapping after another.
// Of an anonymous mapping only the pages it has are read, the others being
// zeros (a read would give it the page): a stack of 132 KiB holds a few.
void read_writable(pid_t pid, Snapshot &s, std::vector<uint8_t> &bytes) {
  size_t total = 0;
  for (const iovec &v : s.writable)
    total += v.iov_len;
  bytes.assign(total, 0);
  std::vector<iovec> local;
  std::vector<iovec> remote;
  std::vector<uint64_t> entries;
  size_t at = 0;
  const auto add = [&](uint64_t addr, size_t len) {
    if (!remote.empty() &&
        reinterpret_cast<uint64_t>(remote.back().iov_base) + remote.back().iov_len == addr) {
      remote.back().iov_len += len;
      local.back().iov_len += len;
      return;
    }
    // An address in the copy, never dereferenced here.
    remote.push_back({reinterpret_cast<void *>(addr), len}); // NOLINT(performance-no-int-to-ptr)
    local.push_back({bytes.data() + at, len});
  };
  for (size_t m = 0; m < s.writable.size(); ++m) {
    const auto start = reinterpret_cast<uint64_t>(s.writable[m].iov_base);
    const size_t len = s.writable[m].iov_len;
    if (!s.anonymous[m]) {
      add(start, len);
      at += len;
      continue;
    }
    entries.resize(len / kPage);
    const auto want = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
    if (pread(s.pagemap->get(), entries.data(), static_cast<size_t>(want),
              static_cast<off_t>(start / kPage * sizeof(uint64_t))) != want)
      fail("reading a copy's pagemap");
    for (size_t page = 0; page < entries.size(); ++page, at += kPage) {
      // Present, or swapped out.
      if ((entries[page] >> 62) != 0)
        add(start + page * kPage, kPage);
    }
  }
  for (size_t n = 0; n < remote.size(); n += IOV_MAX) {
    const size_t count = std::min<size_t>(IOV_MAX, remote.size() - n);
    size_t len = 0;
    for (size_t m = n; m < n + count; ++m)
      len += remote[m].iov_len;
    if (process_vm_readv(pid, &local[n], count, &remote[n], count, 0) != static_cast<ssize_t>(len))
      fail("process_vm_readv of a copy's writable mappings");
  }
}

Snapshot snapshot_of(Tracee &p, uint64_t entry, long word) {
  Snapshot s;
  s.regs = registers_of(p.pid());
  give_filter(p, entry, word, s.regs.gprs.rsp);
  s.brk = static_cast<uint64_t>(call_in(p, entry, word, SYS_brk, 0, 0));
  set_registers(p.pid(), s.regs);
  s.maps = maps_of(p.pid());
  s.vm_size = vm_size_of(p.pid());
  for (const Mapping &m : mappings_in(s.maps)) {
    if (!m.writable)
      continue;
    // An address in the copy, never dereferenced here.
    s.writable.push_back({reinterpret_cast<void *>(m.start), // NOLINT(performance-no-int-to-ptr)
                          m.end - m.start});
    s.anonymous.push_back(m.anonymous);
  }
  const std::string pagemap = "/proc/" + std::to_string(p.pid()) + "/pagemap";
  s.pagemap = std::make_unique<Fd>(open(pagemap.c_str(), O_RDONLY | O_CLOEXEC));
  if (s.pagemap->get() < 0)
    fail("open " + pagemap);
  read_writable(p.pid(), s, s.bytes);
  return s;
}

// The copy, at the end of a scenario, put back as it stood at main's
// entry: its break, the mappings it made since unmapped, every writable
// byte written back, its registers. False where that cannot be done (a
// mapping of its start changed): the copy is to be replaced. Throws where
// the memory read back is not the snapshot's.
bool rewind(Tracee &p, Snapshot &s, uint64_t entry, long word, const Calls &calls) {
  if (!calls.exit_held &&
      static_cast<uint64_t>(call_in(p, entry, word, SYS_brk, s.brk, 0)) != s.brk)
    return false;
  // The mappings as they were at the start, unless a call changed them or
  // the stack grew; a mapping made since is unmapped.
  std::string maps = calls.mapped || vm_size_of(p.pid()) != s.vm_size ? maps_of(p.pid()) : s.maps;
  if (maps != s.maps) {
    const std::vector<Mapping> before = mappings_in(s.maps);
    for (const Mapping &m : mappings_in(maps)) {
      const bool kept = std::any_of(before.begin(), before.end(),
                                    [&](const Mapping &b) { return b.line == m.line; });
      const bool overlaps = std::any_of(before.begin(), before.end(), [&](const Mapping &b) {
        return b.start < m.end && m.start < b.end;
      });
      if (kept)
        continue;
      if (overlaps || call_in(p, entry, word, SYS_munmap, m.start, m.end - m.start) != 0)
        return false;
    }
    maps = maps_of(p.pid());
    if (maps != s.maps)
      return false;
  }
  // Every writable byte read as it is now; the pages that differ from the
  // snapshot's written back and read again. So each rewind holds the whole
  // of the copy's writable memory to the snapshot, byte for byte, and
  // writes only what the scenario changed.
  std::vector<uint8_t> &now = s.now;
  read_writable(p.pid(), s, now);
  std::vector<iovec> changed;
  std::vector<size_t> changed_at; // in the snapshot's bytes
  size_t at = 0;
  for (const iovec &v : s.writable) {
    const auto start = reinterpret_cast<uint64_t>(v.iov_base);
    for (size_t off = 0; off < v.iov_len; off += kPage) {
      const size_t len = std::min(kPage, v.iov_len - off);
      if (std::memcmp(now.data() + at + off, s.bytes.data() + at + off, len) == 0)
        continue;
      if (!changed.empty() &&
          reinterpret_cast<uint64_t>(changed.back().iov_base) + changed.back().iov_len ==
              start + off) {
        changed.back().iov_len += len;
      } else {
        // An address in the copy, never dereferenced here.
        changed.push_back(
            {reinterpret_cast<void *>(start + off), // NOLINT(performance-no-int-to-ptr)
             len});
        changed_at.push_back(at + off);
      }
    }
    at += v.iov_len;
  }
  std::vector<uint8_t> back;
  for (size_t n = 0; n < changed.size(); ++n) {
    const auto *from = s.bytes.data() + changed_at[n];
    back.insert(back.end(), from, from + changed[n].iov_len);
  }
  const std::vector<uint8_t> written = back;
  move_memory(p.pid(), changed, back, true);
  move_memory(p.pid(), changed, back, false);
  if (back != written) {
    const auto differ = std::mismatch(back.begin(), back.end(), written.begin());
    std::ostringstream say;
    say << "a copy's writable memory, written back, reads otherwise: byte " << std::dec
        << (differ.first - back.begin()) << " of the " << back.size() << " written";
    throw std::runtime_error(say.str());
  }
  Registers regs = s.regs;
  set_registers(p.pid(), regs);
  return true;
}

} // namespace

std::vector<Trace> run_injected_each(const std::string &objdump, const std::string &exe,
                                     const std::vector<Scenario> &scenarios, Seconds timeout) {
  const Image &img = image_of(objdump, exe);
  Trace proto;
  proto.add16_first_avx512 = first_avx512_insn(img, "add16");
  std::map<uint64_t, Breakpoint> sites = find_sites(img, exe, proto);
  const Symbol *main_fn = img.function("main");
  if (main_fn == nullptr)
    throw std::runtime_error(exe + " has no function main");
  sites[main_fn->addr] = {Site::Main, 0};

  Tracee p(img, exe, timeout, traced_launch(exe, Output::Capture));
  std::map<uint64_t, Breakpoint> live = p.arm(sites);
  // The copies are traced from birth, their system calls told apart from
  // breakpoints.
  trace_op(PTRACE_SETOPTIONS, p.pid(),
           long{PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACECLONE |
                PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACESECCOMP},
           "PTRACE_SETOPTIONS");
  trace_op(PTRACE_CONT, p.pid(), 0L, "PTRACE_CONT");
  const int status = p.next();
  user_regs_struct entry{};
  if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP)
    entry = get_regs(p.pid());
  const auto at_main = live.find(entry.rip - 1);
  if (at_main == live.end() || at_main->second.site != Site::Main)
    throw std::runtime_error(exe + " did not reach main first: " + p.insn_at(entry.rip).text);
  entry.rip = at_main->first;
  put_byte(p.pid(), entry.rip, at_main->second.original);
  live.erase(at_main);
  const long word = peek(p.pid(), entry.rip);

  std::vector<Trace> traces;
  traces.reserve(scenarios.size());
  Written out(p.program_pid(), 1);
  Written err(p.program_pid(), 2);
  std::optional<Snapshot> at_entry;
  for (const Scenario &told : scenarios) {
    if (!at_entry) {
      copy_at_entry(p, entry, word);
      at_entry = snapshot_of(p, entry.rip, word);
    }
    p.restart();
    Trace t = proto;
    t.max_basic_leaf = answer_cpuid(told, 0, 0).eax;
    t.osxsave = (answer_cpuid(told, 1, 0).ecx & kOsxsave) != 0;
    Calls calls;
    const RunEnd end = trace_to_end(p, live, told, t, true, &calls);
    t.result.status = end.status;
    t.result.out = out.since();
    t.result.err = err.since();
    traces.push_back(std::move(t));
    if (end.how == RunEnd::Exiting) {
      // The exit not made: in its place the call puts the break back where
      // it stood at main's entry, and the copy stops on its return.
      user_regs_struct r = get_regs(p.pid());
      r.orig_rax = SYS_brk;
      r.rdi = at_entry->brk;
      trace_op(PTRACE_SETREGS, p.pid(), &r, "PTRACE_SETREGS");
      trace_op(PTRACE_SYSCALL, p.pid(), 0L, "PTRACE_SYSCALL");
      const int st = p.next();
      if (!WIFSTOPPED(st) || WSTOPSIG(st) != (SIGTRAP | 0x80))
        throw std::runtime_error(
            "a copy of the program did not return from its exit held: status " +
            std::to_string(st));
      calls.exit_held = get_regs(p.pid()).rax == at_entry->brk;
    }
    if (end.how == RunEnd::Ended || calls.kept >= 0 ||
        !rewind(p, *at_entry, entry.rip, word, calls)) {
      p.drop_copy();
      at_entry.reset();
    }
  }
  return traces;
}

} // namespace ttest
