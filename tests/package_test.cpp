// The executable as a distribution would package it: hardening properties
// read from the ELF file, the one library it needs, and `cmake --install`.
#include "cpu_features.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Reads a built executable by running readelf on it and searching the text with regular
// expressions. Each hardening property is one row of kProperties, a predicate with an optional
// excuse, and both Hardening tests walk that table: on T_EXE a property must hold or be excused,
// on T_UNHARDENED_EXE it must be absent. The Install tests instead work on files: SetUp installs
// the build tree into a temporary prefix of the test's own, under a lock held in the build
// directory, and the test body then runs or renders what landed there.
std::string readelf(const std::string &exe, const std::vector<std::string> &args) {
  std::vector<std::string> argv{READELF};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(exe);
  return ttest::output_of(argv);
}

// The search is unanchored, but "." does not match a newline, so a pattern such as "FLAGS_1.*PIE"
// has to be met within one line of readelf's output.
bool has(const std::string &text, const std::string &pattern) {
  return std::regex_search(text, std::regex(pattern));
}

bool imports(const std::string &exe, const std::string &symbol) {
  return has(readelf(exe, {"--dyn-syms", "-W"}), "UND " + symbol + "@");
}

bool is_clang() { return std::string(T_COMPILER_ID) == "Clang"; }

struct Property {
  // Also becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char *name;
  std::function<bool(const std::string &)> holds;
  // Why the property cannot be had here, checked true before a skip; null
  // when nothing excuses its absence.
  std::function<const char *(const std::string &)> excuse;
};

void PrintTo(const Property &p, std::ostream *os) { *os << p.name; }

// The start-up files that every executable is linked with.
bool crt_has_cet_property() {
  const std::string out = ttest::output_of({T_CXX, "-print-file-name=crt1.o"});
  // The compiler ends the path with a newline, which would otherwise become part of the file name
  // given to readelf.
  const std::string crt1 = out.substr(0, out.find('\n'));
  return has(readelf(crt1, {"-n"}), "x86 feature: .*IBT");
}

const Property kProperties[] = {
    {"PositionIndependent",
     [](const std::string &e) {
       // A shared library is of type DYN too; the PIE flag tells an executable from one.
       return has(readelf(e, {"-h"}), "Type: +DYN") && has(readelf(e, {"-d"}), "FLAGS_1.*PIE");
     },
     nullptr},
    {"RelroSegment", [](const std::string &e) { return has(readelf(e, {"-lW"}), "GNU_RELRO"); },
     nullptr},
    {"ImmediateBinding",
     [](const std::string &e) {
       const std::string d = readelf(e, {"-d"});
       // Immediate binding can be recorded in either dynamic entry, so one is enough. The escaped
       // parentheses keep the first pattern off the FLAGS_1 line.
       return has(d, "\\(FLAGS\\).*BIND_NOW") || has(d, "FLAGS_1.* NOW");
     },
     nullptr},
    {"StackProtector", [](const std::string &e) { return imports(e, "__stack_chk_fail"); },
     nullptr},
    {"FortifiedPrintf",
     [](const std::string &e) { return imports(e, "__printf_chk") && !imports(e, "printf"); },
     [](const std::string &e) -> const char * {
       // Being clang is not enough: the plain import must really be there, or the missing property
       // counts as a failure.
       if (is_clang() && imports(e, "printf"))
         return "clang does not fortify printf: this C library's fortified printf needs "
                "__builtin_va_arg_pack, which clang lacks, so the call stays plain printf";
       return nullptr;
     }},
    {"NonExecutableStack",
     [](const std::string &e) {
       // Five hex columns (offset, two addresses, two sizes) precede the flags. The space after RW
       // matters: an executable stack shows as RWE and must not match.
       return has(readelf(e, {"-lW"}), "GNU_STACK( +0x[0-9a-f]+){5} RW ");
     },
     nullptr},
    {"CetMarks",
     [](const std::string &e) { return has(readelf(e, {"-n"}), "x86 feature: .*IBT.*SHSTK"); },
     [](const std::string &) -> const char * {
       if (!crt_has_cet_property())
         return "the C library's start-up files (crt1.o) carry no IBT/SHSTK property, so the "
                "linker leaves it off the executable although t.cpp is built with "
                "-fcf-protection";
       return nullptr;
     }},
};

class Hardening : public ::testing::TestWithParam<Property> {};

TEST_P(Hardening, Holds) {
  const Property &p = GetParam();
  if (p.holds(T_EXE))
    return;
  // A nullptr in the table makes an empty std::function, and calling one throws, hence the test
  // first.
  const char *why = p.excuse ? p.excuse(T_EXE) : nullptr;
  if (why != nullptr)
    GTEST_SKIP() << p.name << " not given under " << T_COMPILER_ID << ": " << why;
  FAIL() << p.name << " does not hold for " << T_EXE;
}

// Negative control: an unhardened build of the same source must fail each
// property that can be given here.
TEST_P(Hardening, ControlAbsentFromUnhardenedBuild) {
  const Property &p = GetParam();
  // The excuse is asked of the hardened build, since it tells whether this toolchain can give the
  // property at all.
  if (p.excuse && p.excuse(T_EXE) != nullptr)
    GTEST_SKIP() << p.name << " is not given here, so there is nothing to tell apart";
  EXPECT_FALSE(p.holds(T_UNHARDENED_EXE)) << p.name << " seen in a build made without it";
}

INSTANTIATE_TEST_SUITE_P(Elf, Hardening, ::testing::ValuesIn(kProperties),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Linkage, OnlyLibcIsNeeded) {
  const std::string d = readelf(T_EXE, {"-d"});
  std::vector<std::string> needed;
  static const std::regex lib(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), lib); it != std::sregex_iterator(); ++it)
    needed.push_back((*it)[1]);
  // Comparing the whole list also fails when nothing was read.
  EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

// Removes the directory however the test ends.
struct TempDir {
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/t-install-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ignored; // a leftover directory in /tmp is not worth a terminate()
    std::filesystem::remove_all(path, ignored);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path;
};

// `cmake --install` rewrites the build tree's install_manifest.txt, so the
// tests that install, which CTest runs at the same time, take turns.
class InstallLock {
public:
  InstallLock()
      : fd_(open((std::string(T_BUILD_DIR) + "/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0644)) {
    if (fd_.get() < 0 || flock(fd_.get(), LOCK_EX) != 0)
      ttest::fail("locking the build tree for an install");
  }

private:
  ttest::Fd fd_; // closing it lets the next one in
};

class Install : public ::testing::Test {
protected:
  void SetUp() override {
    // Named so that it lives until SetUp returns; an unnamed temporary would release the lock
    // before the install began.
    const InstallLock turn;
    const ttest::Result inst =
        ttest::run(CMAKE_COMMAND,
                   ttest::Launch({CMAKE_COMMAND, "--install", T_BUILD_DIR, "--prefix", dir.path}));
    ASSERT_EQ(inst.exit_code(), 0) << inst.describe();
  }
  const TempDir dir;
};

TEST_F(Install, ProgramRunsFromThePrefix) {
  const std::string exe = dir.path + "/bin/t";
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0) << exe << " was not installed";
  EXPECT_TRUE((st.st_mode & S_IXUSR) != 0);
  const ttest::Result r = ttest::run(exe, ttest::Launch({exe}));
  EXPECT_EQ(r.exit_code(), 0) << r.describe();
  EXPECT_EQ(r.out, ttest::avx512f_usable() ? "9.000000\n" : "1.000000\n");
}

TEST_F(Install, ManualPageRendersWithoutWarnings) {
  if (std::string(T_GROFF).empty())
    GTEST_SKIP() << "groff is not installed (Debian package groff-base): manual page not rendered";
  const std::string page = dir.path + "/share/man/man1/t.1";
  ASSERT_TRUE(std::filesystem::exists(page)) << page << " was not installed";
  // The -P options turn off escape sequences and overstriking in the terminal output, so that bold
  // headings such as "EXIT STATUS" stay searchable as plain text.
  ttest::Launch l({T_GROFF, "-man", "-Tutf8", "-ww", "-P-cbou", page});
  l.env = std::vector<std::string>{"LC_ALL=C.UTF-8"};
  const ttest::Result r = ttest::run(T_GROFF, l);
  EXPECT_EQ(r.exit_code(), 0) << r.describe();
  // groff can warn and still exit 0, so stderr is checked separately.
  EXPECT_EQ(r.err, "") << "groff warned";
  // What a reader must find there.
  for (const char *says : {"9.000000", "1.000000", "EXIT STATUS", "write error", "EXAMPLES"})
    EXPECT_NE(r.out.find(says), std::string::npos) << "the page does not say " << says;
}

} // namespace
