// The portable t, built against Debian 11's C library (glibc 2.31): it needs
// no versioned glibc symbol above GLIBC_2.17, prints this host's line under
// that old library and under the host's own, and is hardened as t is.
// The program under test is given as --exe; its controls are the
// host-glibc t, which needs GLIBC_2.34, and t built without hardening.
#include "cpu_features.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using ttest::matches;

namespace {

const std::string &kExe = ttest::exe_under_test();
// The highest glibc version a binary for every glibc in service may need.
const std::vector<int> kCeiling{2, 17};
const std::string kCeilingName = "GLIBC_2.17";

// {2, 3, 4} for "GLIBC_2.3.4"; nullopt for a name that is no numbered
// release (GLIBC_PRIVATE, GLIBC_ABI_DT_RELR), which no old glibc provides.
std::optional<std::vector<int>> glibc_version(const std::string &name) {
  static const std::regex numbered("GLIBC_([0-9]+(\\.[0-9]+)*)");
  std::smatch m;
  if (!std::regex_match(name, m, numbered))
    return std::nullopt;
  std::vector<int> v;
  std::istringstream parts(m[1].str());
  std::string part;
  while (std::getline(parts, part, '.'))
    v.push_back(std::stoi(part));
  return v;
}

// Compared number by number: 2.2.5 is below 2.17, as text it would not be.
bool above_ceiling(const std::string &name) {
  const auto v = glibc_version(name);
  return !v || *v > kCeiling;
}

// What an executable needs from glibc, as readelf shows it: each versioned
// symbol ("__printf_chk@GLIBC_2.3.4") from --dyn-syms, and each version the
// .gnu.version_r section asks for, from -V (a version may be needed with no
// symbol of it, as GLIBC_ABI_DT_RELR is).
struct Needs {
  std::vector<std::pair<std::string, std::string>> symbols; // name, version
  std::vector<std::string> versions;
};

Needs needs_of(const std::string &dyn_syms, const std::string &version_info) {
  Needs n;
  static const std::regex sym("\\s([^\\s@]+)@@?(GLIBC_[A-Za-z0-9_.]+)");
  for (auto it = std::sregex_iterator(dyn_syms.begin(), dyn_syms.end(), sym);
       it != std::sregex_iterator(); ++it)
    n.symbols.emplace_back((*it)[1].str(), (*it)[2].str());
  static const std::regex need("Name: (GLIBC_[A-Za-z0-9_.]+)");
  for (auto it = std::sregex_iterator(version_info.begin(), version_info.end(), need);
       it != std::sregex_iterator(); ++it)
    n.versions.push_back((*it)[1].str());
  return n;
}

// Everything above the ceiling, each named; a reading with no glibc
// version at all is a reading that failed, not a pass.
std::vector<std::string> above_ceiling_findings(const Needs &n) {
  std::vector<std::string> found;
  if (n.symbols.empty() && n.versions.empty())
    found.emplace_back("no versioned glibc symbol read: the reading is empty");
  for (const auto &[name, version] : n.symbols)
    if (above_ceiling(version))
      found.push_back(
          std::string(name).append("@").append(version).append(" is above ").append(kCeilingName));
  for (const std::string &version : n.versions)
    if (above_ceiling(version))
      found.push_back(
          std::string(version).append(" is needed (.gnu.version_r), above ").append(kCeilingName));
  return found;
}

std::string readelf(const std::string &exe, const std::vector<std::string> &args) {
  std::vector<std::string> argv{READELF};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(exe);
  return ttest::output_of(argv);
}

Needs needs_of_file(const std::string &exe) {
  return needs_of(readelf(exe, {"--dyn-syms", "-W"}), readelf(exe, {"-V", "-W"}));
}

struct CeilingCase {
  const char *name;
  const char *dyn_syms;
  const char *version_info;
  std::vector<std::string> findings;
};

void PrintTo(const CeilingCase &c, std::ostream *os) { *os << c.name; }

// readelf's own line formats, cut down.
const CeilingCase kCeilingCases[] = {
    {.name = "OldReleasesOnly",
     .dyn_syms = "   1: 0 0 FUNC GLOBAL DEFAULT UND __stack_chk_fail@GLIBC_2.4 (2)\n"
                 "   2: 0 0 FUNC GLOBAL DEFAULT UND __libc_start_main@GLIBC_2.2.5 (3)\n"
                 "   3: 0 0 FUNC GLOBAL DEFAULT UND __printf_chk@GLIBC_2.3.4 (4)\n",
     .version_info = "  0x0010:   Name: GLIBC_2.4  Flags: none  Version: 2\n",
     .findings = {}},
    {.name = "AtTheCeiling",
     .dyn_syms = "   1: 0 0 FUNC GLOBAL DEFAULT UND clock_gettime@GLIBC_2.17 (2)\n",
     .version_info = "",
     .findings = {}},
    {.name = "OneAbove",
     .dyn_syms = "   1: 0 0 FUNC GLOBAL DEFAULT UND secure_getenv@GLIBC_2.18 (2)\n",
     .version_info = "",
     .findings = {"secure_getenv@GLIBC_2.18 is above GLIBC_2.17"}},
    {.name = "NewStartUp",
     .dyn_syms = "   1: 0 0 FUNC GLOBAL DEFAULT UND __libc_start_main@GLIBC_2.34 (3)\n"
                 "   2: 0 0 FUNC GLOBAL DEFAULT UND perror@GLIBC_2.2.5 (2)\n",
     .version_info = "  0x0010:   Name: GLIBC_2.34  Flags: none  Version: 3\n",
     .findings = {"__libc_start_main@GLIBC_2.34 is above GLIBC_2.17",
                  "GLIBC_2.34 is needed (.gnu.version_r), above GLIBC_2.17"}},
    {.name = "VersionWithoutSymbol",
     .dyn_syms = "   1: 0 0 FUNC GLOBAL DEFAULT UND perror@GLIBC_2.2.5 (2)\n",
     .version_info = "  0x0020:   Name: GLIBC_ABI_DT_RELR  Flags: none  Version: 4\n",
     .findings = {"GLIBC_ABI_DT_RELR is needed (.gnu.version_r), above GLIBC_2.17"}},
    {.name = "PrivateVersion",
     .dyn_syms = "   1: 0 0 OBJECT GLOBAL DEFAULT UND _dl_argv@GLIBC_PRIVATE (5)\n",
     .version_info = "",
     .findings = {"_dl_argv@GLIBC_PRIVATE is above GLIBC_2.17"}},
    {.name = "NothingRead",
     .dyn_syms = "",
     .version_info = "",
     .findings = {"no versioned glibc symbol read: the reading is empty"}},
};

class Ceiling : public ::testing::TestWithParam<CeilingCase> {};

TEST_P(Ceiling, NamesWhatIsAbove) {
  const CeilingCase &c = GetParam();
  EXPECT_EQ(above_ceiling_findings(needs_of(c.dyn_syms, c.version_info)), c.findings);
}

INSTANTIATE_TEST_SUITE_P(Readings, Ceiling, ::testing::ValuesIn(kCeilingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Symbols, NoneAboveGlibc217) {
  const Needs n = needs_of_file(kExe);
  const auto found = above_ceiling_findings(n);
  EXPECT_TRUE(found.empty()) << kExe << " needs more than every glibc in service has:\n"
                             << ttest::join(found);
  std::set<std::string> versions;
  for (const auto &s : n.symbols)
    versions.insert(s.second);
  std::string highest;
  for (const std::string &v : versions)
    if (highest.empty() || glibc_version(highest) < glibc_version(v))
      highest = v;
  std::cout << "[   INFO   ] " << kExe << " needs " << n.symbols.size()
            << " versioned glibc symbols, the highest version " << highest << "\n";
}

std::string expected_line() { return ttest::t_line(ttest::usable(ttest::read_here())); }

class OldGlibc : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(loader()))
      GTEST_SKIP() << "no old glibc at " << T_SYSROOT << ": " << T_PORTABLE_WHY;
  }
  static std::string libs() { return std::string(T_SYSROOT) + "/lib/x86_64-linux-gnu"; }
  static std::string loader() { return std::string(T_SYSROOT) + "/lib64/ld-linux-x86-64.so.2"; }
};

// The sysroot's own loader and C library, asked for by path, so that
// nothing of the host's glibc takes part; the environment is empty so that
// no LD_ variable can change that.
TEST_F(OldGlibc, PrintsThisHostsLine) {
  ttest::Launch release({loader(), "--library-path", libs(), libs() + "/libc.so.6"});
  release.env = std::vector<std::string>{};
  const ttest::Result version = ttest::run(loader(), release);
  ASSERT_NE(version.out.find("release version 2.31"), std::string::npos) << version.out;

  ttest::Launch list({loader(), "--library-path", libs(), "--list", kExe});
  list.env = std::vector<std::string>{};
  const ttest::Result mapped = ttest::run(loader(), list);
  EXPECT_NE(mapped.out.find("libc.so.6 => " + libs() + "/libc.so.6"), std::string::npos)
      << "libc.so.6 is not the old one:\n"
      << mapped.out;

  ttest::Launch launch({loader(), "--library-path", libs(), kExe});
  launch.env = std::vector<std::string>{};
  const ttest::Result r = ttest::run(loader(), launch);
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << kExe << " under glibc 2.31:\n" << ttest::join(wrong);
  std::cout << "[   INFO   ] under glibc 2.31 " << kExe << " printed " << r.out;
}

TEST(HostGlibc, PrintsThisHostsLine) {
  ttest::Launch launch({kExe});
  launch.env = std::vector<std::string>{};
  const ttest::Result r = ttest::run(kExe, launch);
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << kExe << " under this host's glibc:\n" << ttest::join(wrong);
  const ttest::Result v = ttest::run("/usr/bin/ldd", ttest::Launch({"ldd", "--version"}));
  std::cout << "[   INFO   ] under the host's glibc (" << v.out.substr(0, v.out.find('\n')) << ") "
            << kExe << " printed " << r.out;
}

// t's hardening as the ELF file shows it, property by property: the portable
// t must be built as t is, only against another C library.
struct Feature {
  const char *name;
  std::string (*read)(const std::string &exe);
};

// Without the version: that is what differs on purpose.
std::string imported_names(const std::string &exe) {
  std::set<std::string> names;
  for (const auto &s : needs_of_file(exe).symbols)
    names.insert(s.first);
  std::string all;
  for (const std::string &n : names)
    all += n + " ";
  return all;
}

const Feature kFeatures[] = {
    {"ElfType",
     [](const std::string &e) { return matches(readelf(e, {"-h"}), "Type:\\s+(\\S+)"); }},
    {"DynamicFlags",
     [](const std::string &e) {
       return matches(readelf(e, {"-d", "-W"}), R"(\((FLAGS(?:_1)?)\)\s+(?:Flags: )?(.*))");
     }},
    {"Needed",
     [](const std::string &e) {
       return matches(readelf(e, {"-d", "-W"}), R"(\(NEEDED\).*\[(.*)\])");
     }},
    {"RelroSegment",
     [](const std::string &e) {
       return matches(readelf(e, {"-l", "-W"}), "\\s(GNU_RELRO)\\s");
     }},
    {"StackFlags",
     [](const std::string &e) {
       return matches(readelf(e, {"-l", "-W"}), R"(GNU_STACK(?:\s+0x[0-9a-f]+){5}\s+(\S+))");
     }},
    {"ImportedSymbols", imported_names},
};

void PrintTo(const Feature &f, std::ostream *os) { *os << f.name; }

class Hardening : public ::testing::TestWithParam<Feature> {};

TEST_P(Hardening, SameAsT) {
  const Feature &f = GetParam();
  const std::string want = f.read(T_EXE);
  EXPECT_FALSE(want.empty()) << f.name << ": nothing read from " << T_EXE;
  EXPECT_EQ(f.read(kExe), want) << f.name << " of " << kExe << " differs from t's";
}

INSTANTIATE_TEST_SUITE_P(Elf, Hardening, ::testing::ValuesIn(kFeatures),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, nullptr); }
