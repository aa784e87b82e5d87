// The physics and the driver under the CPU's own glibc dispatch and under
// the one without FMA and AVX2 (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA):
// glibc picks its sin, cos and atan at run time, and the FMA forms can give
// another last bit for a few inputs. The 4000 move_car vectors and the
// five-lap runs of the 13 compiled checkpoint rows must come out the same
// under both, and as the vector table says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::string probe = std::string(RALLOX_BIN_DIR) + "/dispatch_probe";
const std::string vectors = std::string(RALLOX_SOURCE_DIR) + "/tests/core/fixtures/move_car.txt";
const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> probe_lines(const std::vector<std::string>& env) {
  test_support::child_process p;
  test_support::start_options options;
  options.env = env;
  EXPECT_TRUE(p.start(probe, {probe, vectors, data_dir}, data_dir, options));
  EXPECT_EQ(p.wait_exit(120000), 0) << p.err();
  return lines_of(p.out());
}

int count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

TEST(Dispatch, VectorsAndCompiledRowsAreTheSameWithAndWithoutFma) {
  const std::vector<std::string> native = probe_lines({});
  const std::vector<std::string> plain =
      probe_lines({"GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"});
  ASSERT_EQ(count_starting(native, "vector "), 4000);
  ASSERT_EQ(count_starting(native, "row "), 13);
  for (const std::string& l : native) {
    EXPECT_EQ(l.find("differs"), std::string::npos) << l;
    EXPECT_EQ(l.find("no-track"), std::string::npos) << l;
  }
  ASSERT_EQ(plain.size(), native.size());
  int parted = 0;
  for (size_t i = 0; i < native.size(); ++i) {
    if (native[i] == plain[i]) continue;
    if (++parted <= 20) ADD_FAILURE() << "default:  " << native[i] << "\nwithout FMA: " << plain[i];
  }
  EXPECT_EQ(parted, 0);
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("fma"))
    std::printf("(this CPU has no FMA: both runs used one dispatch)\n");
#endif
}

}  // namespace
