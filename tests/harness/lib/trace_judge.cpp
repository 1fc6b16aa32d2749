/*
 * Turns the trace of one run into a list of findings, empty when the program behaved. One pass
 * over the events, in their recorded order, checks the CPUID and XGETBV requests and the arrays
 * the kernels were entered with. The expected answer then selects a single branch, which checks
 * the kernel entries and, as far as that branch goes, the output and how the run ended.
 */
#include "trace_judge.h"

#include "x86_bits.h"

#include <csignal>
#include <sstream>

namespace ttest {

namespace {

std::string lanes_text(const std::vector<float> &lanes) {
  std::ostringstream s;
  s << "{";
  for (size_t i = 0; i < lanes.size(); ++i)
    s << (i != 0 ? "," : "") << lanes[i];
  s << "}";
  return s.str();
}

// The 16 lanes a kernel must find at entry: `first`, then zeros. An array
// shorter than 16 floats shows here as lanes of whatever follows it.
void check_lanes(const std::string &what, const std::vector<float> &lanes, float first,
                 std::vector<std::string> &f) {
  std::vector<float> want(16, 0.0F);
  want[0] = first;
  // The vectors' lengths are compared too, so fewer than 16 recorded lanes is a finding even when
  // their values match.
  if (lanes != want)
    f.push_back(what + " held " + lanes_text(lanes) + " at entry, expected " + lanes_text(want));
}

} // namespace

std::vector<std::string> judge(const Trace &t, TraceExpectation v) {
  std::vector<std::string> f;
  bool told_osxsave = false;
  for (const Event &e : t.events) {
    // Leaves from 0x80000000 up are a separate range that the basic maximum does not bound: with a
    // maximum of 6, leaf 7 is reported and 0x80000000 is not.
    if (e.kind == Event::Cpuid && e.leaf > t.max_basic_leaf && e.leaf < 0x80000000U)
      f.push_back("asked leaf " + std::to_string(e.leaf) + " above the highest basic leaf " +
                  std::to_string(t.max_basic_leaf));
    if (e.kind == Event::Cpuid && e.leaf == kExtendedFeaturesLeaf && e.subleaf != 0) {
      std::ostringstream s;
      s << "asked leaf 7 sub-leaf 0x" << std::hex << e.subleaf
        << ", where AVX512F is in sub-leaf 0";
      f.push_back(s.str());
    }
    // The latest leaf 1 answer decides, so an XGETBV is reported before the first such answer and
    // after one with the bit clear.
    if (e.kind == Event::Cpuid && e.leaf == 1)
      told_osxsave = (e.answer.ecx & kOsxsave) != 0;
    if (e.kind == Event::Xgetbv && !told_osxsave)
      f.emplace_back(t.osxsave ? "executed XGETBV before CPUID leaf 1 reported OSXSAVE"
                               : "executed XGETBV although OSXSAVE is clear");
    if (e.kind == Event::Xgetbv && e.ecx != 0) {
      std::ostringstream s;
      s << "executed XGETBV with ECX=0x" << std::hex << e.ecx << ", where XCR0 is ECX=0"
        << (e.raised_gp ? "; it raised #GP" : "");
      f.push_back(s.str());
    }
    if (e.kind == Event::Enter && e.function == "add16") {
      check_lanes("add16's dst", e.dst, 1.0F, f);
      check_lanes("add16's src", e.src, 2.0F, f);
    } else if (e.kind == Event::Enter) {
      check_lanes(e.function + "'s vec", e.dst, 3.0F, f);
    }
  }
  const Result &r = t.result;
  const int add16 = t.entries("add16");
  const int local_add = t.entries("local_add");
  if (!v.yes) {
    if (add16 != 0 || local_add != 0)
      f.emplace_back("entered the kernels where the answer is no");
    for (const std::string &w : verdict(r, {0, t_line(false), ""}))
      f.push_back(w);
  } else if (add16 != 1) {
    // Both 0 and 2 entries end here, and the output is then not compared.
    f.emplace_back("did not enter add16 once where the answer is yes");
  } else if (v.host_runs_kernels) {
    if (local_add != 1)
      f.emplace_back("did not enter local_add once where the answer is yes");
    for (const std::string &w : verdict(r, {0, t_line(true), ""}))
      f.push_back(w);
  } else if (t.add16_first_avx512 == 0) {
    // An address of 0 means none was found, so this must come before the fault address is compared
    // with it.
    f.emplace_back("add16 has no AVX-512 instruction");
  } else if (r.signal() != SIGILL || t.fault_signal != SIGILL || !t.fault ||
             t.fault->addr != t.add16_first_avx512) {
    // Without AVX-512F here, the yes is proven by where the program dies.
    std::ostringstream s;
    s << "did not die of SIGILL at add16's first AVX-512 instruction (0x" << std::hex
      << t.add16_first_avx512 << ")";
    f.push_back(s.str());
  } else if (!r.out.empty() || !r.err.empty()) {
    // The fault is the end only of a program that had nothing to say
    // first: a line before the kernels would reach a user on such a host.
    f.push_back("wrote before add16's SIGILL: stdout [" + r.out + "], stderr [" + r.err + "]");
  }
  // Added only to existing findings, so that an empty list still means a pass.
  if (!f.empty())
    f.push_back("what the program was told and did:\n" + t.story());
  return f;
}

} // namespace ttest
