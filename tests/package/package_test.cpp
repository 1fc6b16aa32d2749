// The executable as a distribution would package it: hardening properties
// read from the ELF file, the one library it needs, and `cmake --install`.
#include "cpu_features.h"
#include "findings.h"
#include "run_process.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readelf(const std::string &exe, const std::vector<std::string> &args) {
  std::vector<std::string> argv{READELF};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(exe);
  return ttest::output_of(argv);
}

bool has(const std::string &text, const std::string &pattern) {
  return std::regex_search(text, std::regex(pattern));
}

bool imports(const std::string &exe, const std::string &symbol) {
  return has(readelf(exe, {"--dyn-syms", "-W"}), "UND " + symbol + "@");
}

// The code, not only the import: main itself calls __stack_chk_fail, where
// its canary compare leads (machine_code_test follows each compare's jump).
bool main_calls(const std::string &exe, const std::string &symbol) {
  return has(ttest::output_of({OBJDUMP, "-d", "-w", "--disassemble=main", exe}),
             R"(call\s+[0-9a-f]+ <)" + symbol + "@plt>");
}

bool is_clang() { return std::string(T_COMPILER_ID) == "Clang"; }

struct Property {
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
  const std::string crt1 = out.substr(0, out.find('\n'));
  return has(readelf(crt1, {"-n"}), "x86 feature: .*IBT");
}

const Property kProperties[] = {
    {"PositionIndependent",
     [](const std::string &e) {
       return has(readelf(e, {"-h"}), "Type: +DYN") && has(readelf(e, {"-d"}), "FLAGS_1.*PIE");
     },
     nullptr},
    {"RelroSegment", [](const std::string &e) { return has(readelf(e, {"-lW"}), "GNU_RELRO"); },
     nullptr},
    {"ImmediateBinding",
     [](const std::string &e) {
       const std::string d = readelf(e, {"-d"});
       return has(d, "\\(FLAGS\\).*BIND_NOW") || has(d, "FLAGS_1.* NOW");
     },
     nullptr},
    {"StackProtector",
     [](const std::string &e) {
       return imports(e, "__stack_chk_fail") && main_calls(e, "__stack_chk_fail");
     },
     nullptr},
    {"FortifiedPrintf",
     [](const std::string &e) { return imports(e, "__printf_chk") && !imports(e, "printf"); },
     [](const std::string &e) -> const char * {
       if (is_clang() && imports(e, "printf"))
         return "clang does not fortify printf: this C library's fortified printf needs "
                "__builtin_va_arg_pack, which clang lacks, so the call stays plain printf";
       return nullptr;
     }},
    {"NonExecutableStack",
     [](const std::string &e) {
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
  const char *why = p.excuse ? p.excuse(T_EXE) : nullptr;
  if (why != nullptr)
    GTEST_SKIP() << p.name << " not given under " << T_COMPILER_ID << ": " << why;
  FAIL() << p.name << " does not hold for " << T_EXE;
}

// Negative control: an unhardened build of the same source must fail each
// property that can be given here.
TEST_P(Hardening, ControlAbsentFromUnhardenedBuild) {
  const Property &p = GetParam();
  if (p.excuse && p.excuse(T_EXE) != nullptr)
    GTEST_SKIP() << p.name << " is not given here, so there is nothing to tell apart";
  EXPECT_FALSE(p.holds(T_UNHARDENED_EXE)) << p.name << " seen in a build made without it";
}

INSTANTIATE_TEST_SUITE_P(Elf, Hardening, ::testing::ValuesIn(kProperties),
                         [](const auto &i) { return std::string(i.param.name); });

std::vector<std::string> needed_of(const std::string &exe) {
  const std::string d = readelf(exe, {"-d"});
  std::vector<std::string> needed;
  static const std::regex lib(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), lib); it != std::sregex_iterator(); ++it)
    needed.push_back((*it)[1]);
  return needed;
}

std::string joined(const std::vector<std::string> &names) {
  std::string all;
  for (const std::string &n : names)
    all += (all.empty() ? "" : " ") + n;
  return all;
}

// t calls only the C library: every other library named is one more that
// must be found and mapped before main, on every system the package lands
// on. The portable t is held to these by portable_test (SameAsT/Needed).
TEST(Linkage, OnlyLibcIsNeeded) {
  EXPECT_EQ(joined(needed_of(T_EXE)), "libc.so.6") << T_EXE << " needs more than the C library";
}

// Negative control: t linked without -Wl,--as-needed. clang++ names
// libstdc++, libm and libgcc_s on the link line although t uses none of
// them, and each then lands in DT_NEEDED; g++ names none that t does not
// use, so there the flag changes nothing, which is said rather than passed.
TEST(Linkage, ControlWithoutAsNeededNeedsMore) {
  const std::string needed = joined(needed_of(T_WITHOUT_AS_NEEDED_EXE));
  if (needed == "libc.so.6")
    GTEST_SKIP() << "without -Wl,--as-needed, " << T_COMPILER_ID << "'s t needs [" << needed
                 << "] alone: the flag changes nothing under this compiler";
  EXPECT_NE(needed, "libc.so.6");
  std::cout << "[   INFO   ] without -Wl,--as-needed, " << T_COMPILER_ID << "'s t needs [" << needed
            << "], where OnlyLibcIsNeeded wants [libc.so.6]\n";
}

// Scratch for what the tests install, unpack and run: in the build tree,
// which can run t, where a /tmp mounted noexec could not. Removed however
// the test ends.
struct TempDir {
  TempDir() {
    std::string tmpl = std::string(T_BUILD_DIR) + "/package-scratch.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
      ttest::fail("mkdtemp under " + std::string(T_BUILD_DIR));
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ignored; // a leftover directory is not worth a terminate()
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path;
};

// `cmake --install` rewrites the build tree's install_manifest.txt, so the
// tests that install, which CTest runs at the same time, take turns. The
// waits are bounded, all of one run's together, by T_TURN_WITHIN seconds
// (600 unless set, as release-check's --turn-within): a turn held by
// something that never lets go is named with the lock, where a blocking
// wait sat silent until the test's timeout killed it. Polled, since a
// blocked flock cannot be given up.
class InstallLock {
public:
  InstallLock() : fd_(open(path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_.get() < 0)
      ttest::fail("opening " + path());
    const double bound = turn_within();
    const auto began = std::chrono::steady_clock::now();
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - began;
      if (errno != EWOULDBLOCK)
        ttest::fail("locking " + path());
      if (waited_ + waited.count() >= bound)
        throw std::runtime_error("the tree's install turn (" + path() + ") was not had within " +
                                 std::to_string(static_cast<long>(bound - waited_)) + " s" +
                                 (waited_ > 0 ? ", what was left of T_TURN_WITHIN=" +
                                                    std::to_string(static_cast<long>(bound))
                                              : std::string()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waited_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

private:
  static std::string path() { return std::string(T_BUILD_DIR) + "/install.lock"; }
  static double turn_within() {
    const char *given = std::getenv("T_TURN_WITHIN");
    return given != nullptr && *given != '\0' ? std::strtod(given, nullptr) : 600;
  }
  static inline double waited_ = 0; // this run's waits so far
  ttest::Fd fd_;                    // closing it lets the next one in
};

using ttest::slurp;

std::string expected_line() { return ttest::t_line(ttest::avx512f_usable()); }

// An installed or unpacked t must answer as t does.
void expect_runs(const std::string &exe) {
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0) << exe << " is not there";
  EXPECT_TRUE((st.st_mode & S_IXUSR) != 0) << exe;
  const auto wrong =
      ttest::verdict(ttest::run(exe, ttest::Launch({exe})), {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << exe << ":\n" << ttest::join(wrong);
}

// The date of the change log's newest entry, "## 1.0 (2026-12-18)": the
// release's date, which the page's .TH line must carry.
std::string release_date() {
  std::smatch m;
  const std::string log = slurp(T_CHANGELOG);
  if (!std::regex_search(log, m, std::regex(R"((^|\n)## [0-9.]+ \(([0-9-]+)\)\n)")))
    return "(no dated entry in " + std::string(T_CHANGELOG) + ")";
  return m[2];
}

// What is wrong with a manual page's text as man shows it: groff on it,
// every warning on, and what a reader must find there.
std::vector<std::string> page_faults(const std::string &page) {
  std::vector<std::string> found;
  ttest::Launch l({T_GROFF, "-man", "-Tutf8", "-ww", "-P-cbou"});
  l.env = std::vector<std::string>{"LC_ALL=C.UTF-8"};
  l.in = ttest::Input::Bytes;
  l.in_bytes = page;
  const ttest::Result r = ttest::run(T_GROFF, l);
  if (r.exit_code() != 0)
    found.push_back("groff failed: " + r.describe());
  if (!r.err.empty())
    found.push_back("groff warned: " + r.err);
  std::smatch th;
  const std::string date = release_date();
  if (!std::regex_search(page, th, std::regex(R"((^|\n)\.TH +\S+ +\S+ +"?([^" \n]*))")) ||
      th[2] != date)
    found.push_back("the .TH date is [" + (th.empty() ? std::string() : th[2].str()) +
                    "], not the change log's " + date);
  else if (r.out.find(date) == std::string::npos)
    found.push_back("the rendered page does not show the date " + date);
  const std::string version = std::string("t ") + T_VERSION;
  for (const std::string &says :
       {std::string("9.000000"), std::string("1.000000"), std::string("EXIT STATUS"),
        std::string("write error"), std::string("141"), std::string("SIGPIPE"),
        std::string("EXAMPLES"), std::string("NOTES"), std::string("SEE ALSO"),
        std::string("lscpu(1)"), std::string("proc(5)"), version})
    if (r.out.find(says) == std::string::npos)
      found.push_back("the page does not say " + says);
  return found;
}

std::string page_text(const std::string &page_gz) {
  return ttest::output_of({T_GZIP, "-dc", page_gz});
}

void expect_page_renders(const std::string &page_gz) {
  if (std::string(T_GROFF).empty())
    GTEST_SKIP() << "groff is not installed (Debian package groff-base): manual page not rendered";
  ASSERT_TRUE(std::filesystem::exists(page_gz)) << page_gz << " is not there";
  const auto found = page_faults(page_text(page_gz));
  EXPECT_TRUE(found.empty()) << page_gz << ":\n" << ttest::join(found);
}

// Each package's files, wherever it roots them; the .deb adds Debian's
// change log, which the install, the tarballs and the .rpm leave out.
const std::string kDocDir = std::string("share/doc/") + T_PACKAGE_NAME + "/";
const std::vector<std::string> kPackaged = {"bin/t", "share/man/man1/t.1.gz", kDocDir + "copyright",
                                            kDocDir + "CHANGELOG.md"};
const std::string kDebianLog = kDocDir + "changelog.gz";

// Installs under a prefix with a space in it, as a user's home may have.
class Install : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directory(prefix);
    const InstallLock turn;
    const ttest::Result inst =
        ttest::run(CMAKE_COMMAND,
                   ttest::Launch({CMAKE_COMMAND, "--install", T_BUILD_DIR, "--prefix", prefix}));
    ASSERT_EQ(inst.exit_code(), 0) << inst.describe();
    // Read while the turn lasts: the next install rewrites it.
    manifest = slurp(std::string(T_BUILD_DIR) + "/install_manifest.txt");
  }
  const TempDir dir;
  const std::string prefix = dir.path + "/my prefix";
  std::string manifest;
};

TEST_F(Install, ProgramRunsFromThePrefix) { expect_runs(prefix + "/bin/t"); }

TEST_F(Install, ManualPageRendersWithoutWarnings) {
  expect_page_renders(prefix + "/share/man/man1/t.1.gz");
}

// The page check on the installed page with one fault each: it must name it.
TEST_F(Install, ControlFaultyPagesAreRefused) {
  if (std::string(T_GROFF).empty())
    GTEST_SKIP() << "groff is not installed (Debian package groff-base): no page to refuse";
  const std::string page = page_text(prefix + "/share/man/man1/t.1.gz");
  ASSERT_TRUE(page_faults(page).empty()) << ttest::join(page_faults(page));
  const std::string date = release_date();
  const std::string th = ".TH T 1 " + date;
  ASSERT_NE(page.find(th), std::string::npos) << "no [" << th << "] in the page";
  struct Case {
    const char *what;
    std::string from, to, says;
  };
  for (const Case &c :
       std::vector<Case>{{"a .TH date other than the change log's", th, ".TH T 1 2026-01-01",
                          "the .TH date is [2026-01-01], not the change log's " + date},
                         {"a macro groff does not know", "\n.SH NAME\n", "\n.SH NAME\n.XX\n",
                          "groff warned: "}}) {
    std::string faulty = page;
    faulty.replace(faulty.find(c.from), c.from.size(), c.to);
    const auto found = page_faults(faulty);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [&](const std::string &f) { return f.rfind(c.says, 0) == 0; }))
        << c.what << ": not refused with [" << c.says << "...]; found:\n"
        << ttest::join(found);
  }
}

// What the README gives for uninstalling: every file the manifest names
// goes, under a prefix with a space in it too.
TEST_F(Install, UninstallRemovesEveryFile) {
  for (const std::string &f : kPackaged)
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + f)) << f << " was not installed";
  const std::string list = dir.path + "/manifest";
  std::ofstream(list) << manifest;
  const ttest::Result r = ttest::run(
      "/bin/sh", ttest::Launch({"/bin/sh", "-c", R"(xargs -d '\n' rm -f -- < "$0")", list}));
  ASSERT_EQ(r.exit_code(), 0) << r.describe();
  std::filesystem::remove(list);
  for (const auto &e : std::filesystem::recursive_directory_iterator(prefix))
    EXPECT_FALSE(e.is_regular_file()) << e.path() << " is left after uninstalling";
}

// The packages built from this tree, each unpacked into a root of its own
// and its t run from there; the .deb also read by lintian.
// The .deb's dependencies come from dpkg-shlibdeps (Debian package
// dpkg-dev); without it only the tarball can be made.
const bool kCanMakeDeb = !std::string(T_DPKG_SHLIBDEPS).empty();

// cpack makes no package of a t that needs glibc above 2.17: where this
// tree has no portable t, there is none to test.
constexpr const char *kNoPackagesWhy = T_NO_PACKAGES_WHY;

class Packages : public ::testing::Test {
protected:
  void SetUp() override {
    if (*kNoPackagesWhy != '\0')
      GTEST_SKIP() << kNoPackagesWhy;
    const InstallLock turn; // packing installs into a staging tree first
    const ttest::Result r =
        ttest::run(T_CPACK, ttest::Launch({T_CPACK, "--config",
                                           std::string(T_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                                           dir.path, "-G", generators}));
    ASSERT_EQ(r.exit_code(), 0) << r.describe();
  }

  [[nodiscard]] std::string file(const std::string &name) const { return dir.path + "/" + name; }
  const TempDir dir;
  std::string generators = kCanMakeDeb ? "TGZ;DEB" : "TGZ";
};

// The tests of the .deb, which are skipped where it cannot be made.
class Deb : public Packages {
protected:
  void SetUp() override {
    if (!kCanMakeDeb)
      GTEST_SKIP() << "dpkg-shlibdeps is not installed (Debian package dpkg-dev): no .deb made";
    Packages::SetUp();
  }
};

constexpr const char *kTarball = T_PACKAGE_NAME "-" T_VERSION "-x86_64.tar.gz";
constexpr const char *kDeb = T_PACKAGE_NAME "_" T_VERSION "_amd64.deb";

TEST_F(Packages, TarballRunsWhereverItIsUnpacked) {
  const std::string root = file("root with space");
  std::filesystem::create_directory(root);
  const ttest::Result r =
      ttest::run(T_TAR, ttest::Launch({T_TAR, "-xzf", file(kTarball), "-C", root}));
  ASSERT_EQ(r.exit_code(), 0) << r.describe();
  const std::string top = root + "/" T_PACKAGE_NAME "-" T_VERSION "-x86_64/";
  for (const std::string &f : kPackaged)
    EXPECT_TRUE(std::filesystem::exists(top + f)) << f << " is not in " << kTarball;
  EXPECT_FALSE(std::filesystem::exists(top + kDebianLog)) << kTarball << " holds " << kDebianLog;
  expect_runs(top + "bin/t");
  expect_page_renders(top + "share/man/man1/t.1.gz");
}

TEST_F(Deb, RunsFromItsRoot) {
  if (std::string(T_DPKG_DEB).empty())
    GTEST_SKIP() << "dpkg-deb is not installed: the .deb cannot be unpacked";
  const std::string root = file("root");
  const ttest::Result r =
      ttest::run(T_DPKG_DEB, ttest::Launch({T_DPKG_DEB, "-x", file(kDeb), root}));
  ASSERT_EQ(r.exit_code(), 0) << r.describe();
  for (const std::string &f : kPackaged)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root) / "usr" / f))
        << f << " is not in " << kDeb;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root) / "usr" / kDebianLog))
      << kDebianLog << " is not in " << kDeb;
  expect_runs(root + "/usr/bin/t");
  const std::string control = ttest::output_of({T_DPKG_DEB, "-f", file(kDeb)});
  EXPECT_NE(control.find("Package: " T_PACKAGE_NAME "\n"), std::string::npos) << control;
  EXPECT_NE(control.find("Version: " T_VERSION "\n"), std::string::npos) << control;
  EXPECT_NE(control.find("Depends: libc6"), std::string::npos) << control;
}

// lintian leaves its databases (mldbm-*) in $TMPDIR: it is given one in the
// test's scratch, which goes with the test.
ttest::Result lintian(const std::string &scratch, const std::string &deb) {
  const std::string tmp = scratch + "/lintian-tmp";
  std::filesystem::create_directory(tmp);
  ttest::Launch l({T_LINTIAN, "--fail-on", "error,warning", deb});
  std::vector<std::string> env{"TMPDIR=" + tmp};
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0)
      env.emplace_back(*e);
  l.env = env;
  return ttest::run(T_LINTIAN, l);
}

TEST_F(Deb, IsLintianClean) {
  if (std::string(T_LINTIAN).empty())
    GTEST_SKIP() << "lintian is not installed (Debian package lintian): the .deb not checked";
  const ttest::Result r = lintian(dir.path, file(kDeb));
  EXPECT_EQ(r.exit_code(), 0) << r.describe();
  for (const char *level : {"E: ", "W: "})
    EXPECT_EQ(r.out.find(level), std::string::npos) << r.out;
}

// The .rpm is made by rpmbuild (Debian package rpm), and installed by rpm.
const bool kCanMakeRpm = !std::string(T_RPMBUILD).empty();
constexpr const char *kRpm = T_PACKAGE_NAME "-" T_VERSION "-1.x86_64.rpm";

class Rpm : public Packages {
protected:
  void SetUp() override {
    if (!kCanMakeRpm)
      GTEST_SKIP() << "rpmbuild is not installed (Debian package rpm): no .rpm made";
    generators = "RPM";
    Packages::SetUp();
  }
};

// Every regular file under `root`, relative to it.
std::vector<std::string> files_under(const std::string &root) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    if (!e.is_directory())
      out.push_back(std::filesystem::relative(e.path(), root).string());
  return out;
}

// Installed by rpm into a scratch root under `scratch`, `installed` called
// on that root, removed again: what rpm -e left of the package. rpm --root
// chroots into the root, which needs root (checked by the callers). The
// scratch root's database holds no glibc package, so the install takes
// --nodeps (the .rpm's Requires are release-check's to judge), and the
// database is named, since this rpm would keep it under $HOME.
std::vector<std::string> rpm_leftovers(const std::string &scratch, const std::string &package,
                                       const std::function<void(const std::string &)> &installed) {
  const std::string root = scratch + "/rpm root";
  std::filesystem::create_directory(root);
  const std::string db = "/var/lib/rpm";
  const auto rpm = [&](const std::vector<std::string> &args) {
    std::vector<std::string> argv{T_RPM, "--root", root, "--dbpath", db};
    argv.insert(argv.end(), args.begin(), args.end());
    return ttest::run(T_RPM, ttest::Launch(argv));
  };
  // rpm -i splits a package's name at its spaces: from a build tree whose
  // path holds one, the name relative to this directory (in that tree)
  // holds none.
  std::string named = std::filesystem::relative(package).string();
  if (named.empty() || named.find_first_of(" \t'\"") != std::string::npos)
    named = package;
  const ttest::Result in = rpm({"-i", "--nodeps", named});
  if (in.exit_code() != 0)
    return {"rpm -i failed: " + in.describe()};
  installed(root);
  const ttest::Result out = rpm({"-e", T_PACKAGE_NAME});
  if (out.exit_code() != 0)
    return {"rpm -e failed: " + out.describe()};
  std::vector<std::string> left;
  for (const std::string &f : files_under(root))
    if (f.rfind(db.substr(1) + "/", 0) != 0)
      left.push_back(f);
  if (std::filesystem::exists(root + "/usr/share/doc/" T_PACKAGE_NAME))
    left.emplace_back("usr/share/doc/" T_PACKAGE_NAME "/");
  return left;
}

const char *rpm_root_skip() {
  if (std::string(T_RPM).empty())
    return "rpm is not installed (Debian package rpm): the .rpm not installed";
  if (geteuid() != 0)
    return "rpm --root chroots into the scratch root, which needs root";
  return nullptr;
}

TEST_F(Rpm, InstallsIntoARootRunsAndRemovesToTheLastFile) {
  if (const char *why = rpm_root_skip())
    GTEST_SKIP() << why;
  const std::vector<std::string> left =
      rpm_leftovers(dir.path, file(kRpm), [](const std::string &root) {
        for (const std::string &f : kPackaged)
          EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root) / "usr" / f))
              << f << " was not installed from " << kRpm;
        expect_runs(root + "/usr/bin/t");
      });
  EXPECT_TRUE(left.empty()) << "left after rpm -e:\n" << ttest::join(left);
}

// The control: the same package made without owning its directory under
// share/doc must be seen leaving it behind.
TEST_F(Rpm, ControlUnownedDirectoryIsLeft) {
  if (const char *why = rpm_root_skip())
    GTEST_SKIP() << why;
  const std::string broken = file("broken");
  {
    // The file system's directories, as the package leaves them, and its own.
    const std::string unowned = std::string("CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION=") +
                                "/usr/share/man;/usr/share/man/man1;/usr/share/doc/" +
                                T_PACKAGE_NAME;
    const InstallLock turn;
    const ttest::Result r =
        ttest::run(T_CPACK, ttest::Launch({T_CPACK, "--config",
                                           std::string(T_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                                           broken, "-G", "RPM", "-D", unowned}));
    ASSERT_EQ(r.exit_code(), 0) << r.describe();
  }
  EXPECT_EQ(rpm_leftovers(dir.path, broken + "/" + kRpm, [](const std::string &) {}),
            std::vector<std::string>{"usr/share/doc/" T_PACKAGE_NAME "/"});
}

// The control: the same package rebuilt without its copyright file must
// be flagged, so the check above can fail.
TEST_F(Deb, ControlWithoutCopyrightIsFlagged) {
  if (std::string(T_LINTIAN).empty() || std::string(T_DPKG_DEB).empty())
    GTEST_SKIP() << "lintian or dpkg-deb is not installed: nothing to flag";
  const std::string root = file("broken");
  ASSERT_EQ(ttest::run(T_DPKG_DEB, ttest::Launch({T_DPKG_DEB, "-R", file(kDeb), root})).exit_code(),
            0);
  std::filesystem::remove(root + "/usr/share/doc/" T_PACKAGE_NAME "/copyright");
  const std::string md5sums = root + "/DEBIAN/md5sums";
  std::string sums = slurp(md5sums);
  const size_t at = sums.find("/copyright\n");
  ASSERT_NE(at, std::string::npos) << sums;
  sums.erase(sums.rfind('\n', at) + 1, at + 11 - (sums.rfind('\n', at) + 1));
  std::ofstream(md5sums, std::ios::trunc) << sums;
  const std::string deb = file("broken.deb");
  const ttest::Result b =
      ttest::run(T_DPKG_DEB, ttest::Launch({T_DPKG_DEB, "--root-owner-group", "-b", root, deb}));
  ASSERT_EQ(b.exit_code(), 0) << b.describe();
  const ttest::Result r = lintian(dir.path, deb);
  EXPECT_NE(r.exit_code(), 0) << r.describe();
  EXPECT_NE(r.out.find("no-copyright-file"), std::string::npos) << r.out;
}

} // namespace
