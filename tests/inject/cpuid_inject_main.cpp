// cpuid_inject: run an executable with altered CPUID/XGETBV answers.
//   cpuid_inject [--dump FILE] [--max-leaf N] [--osxsave 0|1] [--xcr0 V]
//                [--avx512f 0|1] [--vendor STRING] [--timeout SECONDS] EXE
// Unset options leave the base's answer: this processor's, or the dump's.
// Prints the program's output, then what it was told and did on standard
// error. A program still running after the timeout (10 s unless given) is
// killed, and the command says where it stood and exits 2.
#include "cpuid_inject.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int usage() {
  (void)std::fputs("usage: cpuid_inject [--dump FILE] [--max-leaf N] [--osxsave 0|1] [--xcr0 V] "
                   "[--avx512f 0|1] [--vendor STRING] [--timeout SECONDS] EXE\n",
                   stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  try {
    ttest::Conditions c;
    std::string dump;
    std::string exe;
    ttest::Seconds timeout(10);
    for (int i = 1; i < argc; ++i) {
      const std::string opt = argv[i];
      if (opt.rfind("--", 0) != 0) {
        exe = opt;
        continue;
      }
      if (i + 1 >= argc)
        return usage();
      const std::string v = argv[++i];
      if (opt == "--dump")
        dump = v;
      else if (opt == "--max-leaf")
        c.max_leaf = static_cast<uint32_t>(std::stoul(v, nullptr, 0));
      else if (opt == "--osxsave")
        c.osxsave = v == "1";
      else if (opt == "--avx512f")
        c.avx512f = v == "1";
      else if (opt == "--xcr0")
        c.xcr0 = std::stoull(v, nullptr, 0);
      else if (opt == "--vendor")
        c.vendor = v;
      else if (opt == "--timeout")
        timeout = ttest::Seconds(std::stod(v));
      else
        return usage();
    }
    if (exe.empty())
      return usage();
    const ttest::CpuidDump base = dump.empty() ? ttest::CpuidDump{} : ttest::read_cpuid_dump(dump);
    const ttest::Trace t = ttest::run_injected(
        OBJDUMP, exe, ttest::scenario(c, dump.empty() ? nullptr : &base), timeout);
    (void)std::fputs(t.result.out.c_str(), stdout);
    (void)std::fputs(t.result.err.c_str(), stderr);
    (void)std::fprintf(stderr,
                       "cpuid_inject: %d CPUID sites, %d XGETBV sites; asked leaves [%s], "
                       "executed %d XGETBV; entered add16 %d, local_add %d\n%s",
                       t.cpuid_sites, t.xgetbv_sites, t.leaves_asked().c_str(), t.xgetbv_executed(),
                       t.entries("add16"), t.entries("local_add"), t.story().c_str());
    return t.result.exited() ? t.result.exit_code() : 1;
  } catch (const std::exception &e) {
    (void)std::fprintf(stderr, "cpuid_inject: %s\n", e.what());
    return 2;
  }
}
