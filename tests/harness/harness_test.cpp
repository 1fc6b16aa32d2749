// The child's standard streams are the ones the case asks for, however the
// test program itself was started: run also with its own stdin, or stdin
// and stdout, closed (tests/harness/runners/with-streams-closed), when the harness's own
// descriptors take those numbers.
#include "run_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StreamCase {
  const char *name;
  ttest::Input in;
  const char *in_bytes;
  ttest::Output out;
  const char *err; // what the fixture says it was given
  const char *captured;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

const StreamCase kStreamCases[] = {
    {"EmptyIn", ttest::Input::Empty, "", ttest::Output::Capture, "0=[] 1=open", "out"},
    {"BytesIn", ttest::Input::Bytes, "abc\n", ttest::Output::Capture, "0=[abc\n] 1=open", "out"},
    {"ClosedIn", ttest::Input::Closed, "", ttest::Output::Capture, "0=closed 1=open", "out"},
    {"ClosedOut", ttest::Input::Bytes, "x", ttest::Output::Closed, "0=[x] 1=closed", ""},
    {"BothClosed", ttest::Input::Closed, "", ttest::Output::Closed, "0=closed 1=closed", ""},
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, ChildGetsWhatTheCaseSays) {
  const StreamCase &c = GetParam();
  ttest::Launch l({T_STREAM_REPORT});
  l.in = c.in;
  l.in_bytes = c.in_bytes;
  l.out = c.out;
  const ttest::Result r = ttest::run(T_STREAM_REPORT, l);
  EXPECT_EQ(r.exit_code(), 0) << r.describe();
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.captured);
}

INSTANTIATE_TEST_SUITE_P(Child, Streams, ::testing::ValuesIn(kStreamCases),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
