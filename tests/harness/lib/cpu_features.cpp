/*
 * Gathers what the processor and the kernel each say about AVX-512F, passes both through one-line
 * texts, and compares them. The processor's raw values are collected first and judged separately,
 * so readings parsed from text get the same verdict as this host's. The parsers take back what the
 * formatters write and refuse missing, repeated or extra keys. A value that could not be read
 * stays nullopt and is written as -, distinct from zero.
 */
#include "cpu_features.h"

#include <asm/prctl.h>
#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace ttest {

Regs cpuid(uint32_t leaf, uint32_t subleaf) {
  Regs r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t xgetbv0() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // ECX 0 selects XCR0; its halves come back in EDX and EAX, so EDX 1 and EAX 0xe7 give
  // 0x1000000e7.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

Readings read_here() {
  Readings r;
  r.max_leaf = cpuid(0, 0).eax;
  r.leaf1_ecx = cpuid(1, 0).ecx;
  if ((r.leaf1_ecx & kOsxsave) != 0)
    r.xcr0 = xgetbv0();
  // Intel processors answer a leaf above the maximum with another leaf's data, so these bits mean
  // nothing until usable has checked max_leaf.
  r.leaf7_ebx = cpuid(kExtendedFeaturesLeaf, 0).ebx;
  return r;
}

bool usable(const Readings &r) {
  // The optional is tested before it is dereferenced. Comparing the masked value with the whole
  // mask demands every state bit, where a test for nonzero would accept some.
  return r.max_leaf >= kExtendedFeaturesLeaf && (r.leaf1_ecx & kOsxsave) != 0 && r.xcr0 &&
         (*r.xcr0 & kXcr0Avx512States) == kXcr0Avx512States && (r.leaf7_ebx & kAvx512f) != 0;
}

std::string t_line(bool usable) { return usable ? "9.000000\n" : "1.000000\n"; }

bool avx512f_usable() { return usable(read_here()); }

namespace {

std::string hex(uint64_t v) {
  char b[24];
  (void)std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// "k=v k=v ..." with exactly the keys given, each once; nullopt otherwise.
std::optional<std::map<std::string, std::string>> fields(const std::string &line,
                                                         std::initializer_list<const char *> keys) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string kv;
  while (in >> kv) {
    const size_t eq = kv.find('=');
    // Splits at the first =, so a value may contain more of them. emplace reports false for a
    // repeated key, which makes a=1 a=2 nullopt.
    if (eq == std::string::npos || !f.emplace(kv.substr(0, eq), kv.substr(eq + 1)).second)
      return std::nullopt;
  }
  // Equal counts rule out extra keys, and the loop below rules out missing ones.
  if (f.size() != keys.size())
    return std::nullopt;
  for (const char *k : keys) {
    if (f.count(k) == 0)
      return std::nullopt;
  }
  return f;
}

// A whole number as "0x..." or decimal, or nullopt.
std::optional<uint64_t> number(const std::string &s) {
  if (s.empty())
    return std::nullopt;
  size_t used = 0;
  try {
    const uint64_t v = std::stoull(s, &used, 0);
    // stoull stops at the first character it cannot use: for 12ab it reads 2 of 4, and the text is
    // refused.
    if (used == s.size())
      return v;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

std::optional<uint32_t> number32(const std::string &s) {
  const auto v = number(s);
  // Refused rather than cut down: 0x100000000 would otherwise become 0.
  if (!v || *v > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(*v);
}

} // namespace

std::string format(const Readings &r) {
  return "max_leaf=" + hex(r.max_leaf) + " leaf1_ecx=" + hex(r.leaf1_ecx) +
         " xcr0=" + (r.xcr0 ? hex(*r.xcr0) : "-") + " leaf7_ebx=" + hex(r.leaf7_ebx);
}

std::optional<Readings> parse_readings(const std::string &line) {
  const auto f = fields(line, {"max_leaf", "leaf1_ecx", "xcr0", "leaf7_ebx"});
  if (!f)
    return std::nullopt;
  Readings r;
  const auto max = number32(f->at("max_leaf"));
  const auto ecx = number32(f->at("leaf1_ecx"));
  const auto ebx = number32(f->at("leaf7_ebx"));
  if (!max || !ecx || !ebx)
    return std::nullopt;
  r.max_leaf = *max;
  r.leaf1_ecx = *ecx;
  r.leaf7_ebx = *ebx;
  if (f->at("xcr0") != "-") {
    r.xcr0 = number(f->at("xcr0"));
    // Past the - case, nullopt means malformed text, not an unread register.
    if (!r.xcr0)
      return std::nullopt;
  }
  return r;
}

KernelView kernel_view_here() {
  KernelView k;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0)
      continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w)
      k.cpuinfo_avx512f |= w == "avx512f";
    // Only the first flags line counts, so one processor speaks for all.
    break;
  }
  unsigned long long supp = 0;
  if (syscall(SYS_arch_prctl, ARCH_GET_XCOMP_SUPP, &supp) == 0)
    k.xcomp_supp = supp;
  return k;
}

std::string format(const KernelView &k) {
  return std::string("cpuinfo_avx512f=") + (k.cpuinfo_avx512f ? "1" : "0") +
         " xcomp_supp=" + (k.xcomp_supp ? hex(*k.xcomp_supp) : "-");
}

std::optional<KernelView> parse_kernel_view(const std::string &line) {
  const auto f = fields(line, {"cpuinfo_avx512f", "xcomp_supp"});
  if (!f)
    return std::nullopt;
  const std::string &flag = f->at("cpuinfo_avx512f");
  if (flag != "0" && flag != "1")
    return std::nullopt;
  KernelView k;
  k.cpuinfo_avx512f = flag == "1";
  if (f->at("xcomp_supp") != "-") {
    k.xcomp_supp = number(f->at("xcomp_supp"));
    if (!k.xcomp_supp)
      return std::nullopt;
  }
  return k;
}

std::vector<std::string> disagreements(const Readings &r, const KernelView &k) {
  std::vector<std::string> d;
  const bool yes = usable(r);
  if (k.cpuinfo_avx512f != yes)
    d.push_back(std::string("CPUID/XCR0 say AVX-512F is ") + (yes ? "" : "not ") + "usable (" +
                format(r) + "), /proc/cpuinfo " + (k.cpuinfo_avx512f ? "lists" : "does not list") +
                " avx512f");
  if (k.xcomp_supp) {
    const bool kernel_states = (*k.xcomp_supp & kXcr0Avx512States) == kXcr0Avx512States;
    // An unread XCR0 counts as lacking the states, so it disagrees with a kernel that supports
    // them.
    const bool xcr0_states = r.xcr0 && (*r.xcr0 & kXcr0Avx512States) == kXcr0Avx512States;
    if (kernel_states != xcr0_states)
      d.push_back("XCR0 " + (r.xcr0 ? hex(*r.xcr0) : std::string("unread")) + " and the kernel's " +
                  "supported states " + hex(*k.xcomp_supp) +
                  " disagree about the AVX-512 register states " + hex(kXcr0Avx512States));
  }
  return d;
}

} // namespace ttest
