// The static t, built against musl: one static PIE that needs no loader and
// no library, hardened as far as musl allows, and printing this host's line
// with an empty environment, chrooted into a root that holds only itself,
// and in a musl root (Debian's musl and busybox-static unpacked), where the
// glibc t fails as the README says. The program under test is given as
// --exe; its controls are the host-glibc t and t built without hardening.
#include "cpu_features.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"
#include "test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

using ttest::matches;

namespace {

namespace fs = std::filesystem;

const std::string &kExe = ttest::exe_under_test();
// The glibc t that the musl root must refuse: this tree's shipped one, or
// --glibc-exe PATH (the control gives the static t).
std::string &glibc_exe() {
  static std::string exe = T_GLIBC_EXE;
  return exe;
}

std::string expected_line() { return ttest::t_line(ttest::avx512f_usable()); }

std::string tool(const char *path, const std::vector<std::string> &args, const std::string &exe) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(exe);
  return ttest::output_of(argv);
}

// One fact of the file as readelf or objdump shows it, and what it must be.
struct Fact {
  const char *name;
  std::string (*read)(const std::string &exe);
  const char *want;
};

const Fact kFacts[] = {
    {"ElfType",
     [](const std::string &e) { return matches(tool(READELF, {"-h"}, e), R"(Type:\s+(\S+))"); },
     "DYN "},
    // No PT_INTERP: the kernel starts it without any loader.
    {"NoLoader",
     [](const std::string &e) {
       return matches(tool(READELF, {"-l", "-W"}, e), R"(\s(INTERP)\s)");
     },
     ""},
    {"NoLibrary",
     [](const std::string &e) {
       return matches(tool(READELF, {"-d", "-W"}, e), R"(\(NEEDED\).*\[(.*)\])");
     },
     ""},
    {"NoGlibcSymbol",
     [](const std::string &e) {
       return matches(tool(READELF, {"--dyn-syms", "-W"}, e), R"(@@?(GLIBC_[A-Za-z0-9_.]+))");
     },
     ""},
    // Relocated by itself at start, then its RELRO made read-only: nothing
    // is bound late.
    {"BindNow",
     [](const std::string &e) {
       return matches(tool(READELF, {"-d", "-W"}, e), R"(\((FLAGS(?:_1)?)\)\s+(?:Flags: )?(.*))");
     },
     "FLAGS BIND_NOW FLAGS_1 NOW PIE "},
    {"RelroSegment",
     [](const std::string &e) {
       return matches(tool(READELF, {"-l", "-W"}, e), R"(\s(GNU_RELRO)\s)");
     },
     "GNU_RELRO "},
    {"StackNotExecutable",
     [](const std::string &e) {
       return matches(tool(READELF, {"-l", "-W"}, e), R"(GNU_STACK(?:\s+0x[0-9a-f]+){5}\s+(\S+))");
     },
     "RW "},
    // main holds an array, so -fstack-protector-strong checks its canary.
    {"StackProtector",
     [](const std::string &e) {
       return matches(tool(OBJDUMP, {"-d", "-w", "--disassemble=main"}, e),
                      R"(call\s+[0-9a-f]+ <(__stack_chk_fail)(?:@plt)?>)");
     },
     "__stack_chk_fail "},
};

void PrintTo(const Fact &f, std::ostream *os) { *os << f.name; }

class Static : public ::testing::TestWithParam<Fact> {};

TEST_P(Static, Holds) {
  const Fact &f = GetParam();
  EXPECT_EQ(f.read(kExe), f.want) << f.name << " of " << kExe;
}

INSTANTIATE_TEST_SUITE_P(Elf, Static, ::testing::ValuesIn(kFacts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Runs, EmptyEnvironment) {
  ttest::Launch launch({kExe});
  launch.env = std::vector<std::string>{};
  const ttest::Result r = ttest::run(kExe, launch);
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << kExe << " under env -i:\n" << ttest::join(wrong);
  std::cout << "[   INFO   ] with an empty environment " << kExe << " printed " << r.out;
}

// A root of its own under the build tree (a noexec /tmp would stop what
// is run there), removed with everything in it.
class Root : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "chroot needs root; this run is uid " << geteuid();
    std::string templ = std::string(T_SCRATCH) + "/root.XXXXXX";
    fs::create_directories(T_SCRATCH);
    ASSERT_NE(mkdtemp(templ.data()), nullptr) << "cannot make a root under " << T_SCRATCH;
    dir = templ;
  }
  void TearDown() override {
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  void put(const std::string &from, const std::string &as) const {
    fs::copy_file(from, dir + as);
    fs::permissions(dir + as, fs::perms(0755));
  }
  // ARGS run inside the root with an empty environment. A chroot this
  // process may not make (a container without CAP_SYS_CHROOT) skips.
  ttest::Result in_root(const std::vector<std::string> &args) {
    std::vector<std::string> argv{T_CHROOT, dir};
    argv.insert(argv.end(), args.begin(), args.end());
    ttest::Launch launch(argv);
    launch.env = std::vector<std::string>{};
    ttest::Result r = ttest::run(T_CHROOT, launch);
    if (r.err.rfind("chroot: cannot change root directory", 0) == 0)
      refused = r.err;
    return r;
  }
  std::string dir;
  std::string refused;
};

TEST_F(Root, HoldingOnlyTheFile) {
  put(kExe, "/t");
  const ttest::Result r = in_root({"/t"});
  if (!refused.empty())
    GTEST_SKIP() << refused;
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << kExe << " alone in a root:\n" << ttest::join(wrong);
  std::cout << "[   INFO   ] in a root holding only " << kExe << " it printed " << r.out;
}

// Debian's musl and busybox-static, unpacked, and /bin/sh made busybox's:
// a system without glibc as a container image gives one.
class MuslRoot : public Root {
protected:
  void SetUp() override {
    if (!fs::exists(std::string(T_MUSL_ROOT) + "/lib/ld-musl-x86_64.so.1"))
      GTEST_SKIP() << "no musl root at " << T_MUSL_ROOT << ": " << T_MUSL_WHY;
    Root::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    fs::copy(T_MUSL_ROOT, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_symlink("busybox", dir + "/bin/sh");
  }
};

TEST_F(MuslRoot, PrintsThisHostsLine) {
  put(kExe, "/t");
  const ttest::Result r = in_root({"/bin/sh", "-c", "/t"});
  if (!refused.empty())
    GTEST_SKIP() << refused;
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << kExe << " started by busybox's sh in a musl root:\n"
                             << ttest::join(wrong);
  std::cout << "[   INFO   ] in a musl root " << kExe << " printed " << r.out;
}

// What the README tells a user of such a system: the glibc tarball's t is
// "not found" by the shell, its loader being absent, and refused by musl's
// loader, which lacks glibc's symbols.
TEST_F(MuslRoot, GlibcTNotFoundByTheShell) {
  put(glibc_exe(), "/t");
  const ttest::Result r = in_root({"/bin/sh", "-c", "/t"});
  if (!refused.empty())
    GTEST_SKIP() << refused;
  const auto wrong = ttest::verdict(r, {127, "", "/bin/sh: /t: not found\n"});
  EXPECT_TRUE(wrong.empty()) << glibc_exe() << " started by busybox's sh in a musl root:\n"
                             << ttest::join(wrong);
  std::cout << "[   INFO   ] in a musl root the glibc t: " << r.err;
}

// The release's glibc t is g++'s, whose fortified printf is __printf_chk.
// clang++ does not fortify printf, and its glibc t imports only names musl
// has too, so musl's loader runs it: that build says nothing of the release.
TEST_F(MuslRoot, GlibcTRefusedByMuslsLoader) {
  if (std::string(T_COMPILER_ID) != "GNU")
    GTEST_SKIP() << "this tree's glibc t is built by " << T_COMPILER_ID
                 << ", which does not fortify printf: musl's loader runs it. The release's is "
                    "g++'s, judged in the g++ tree";
  put(glibc_exe(), "/t");
  const ttest::Result r = in_root({"/lib/ld-musl-x86_64.so.1", "/t"});
  if (!refused.empty())
    GTEST_SKIP() << refused;
  const auto wrong =
      ttest::verdict(r, {127, "", "Error relocating /t: __printf_chk: symbol not found\n"});
  EXPECT_TRUE(wrong.empty()) << glibc_exe() << " through musl's loader:\n" << ttest::join(wrong);
  std::cout << "[   INFO   ] through musl's loader the glibc t: " << r.err;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--glibc-exe" && i + 1 < argc)
      glibc_exe() = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  rest.push_back(nullptr);
  return ttest::exe_main(static_cast<int>(rest.size()) - 1, rest.data(), nullptr);
}
