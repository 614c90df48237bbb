// The IDNA table for characters newer than the installed ICU is checked in
// (src/support/idna_newer_unicode.inc) so that the program builds without Node.js.
// This runs its generator again with the node on the PATH and checks that the
// checked-in table is exactly what the generator writes, but for the versions of
// Node.js and ICU named in its first line.
//
// Only a node whose Unicode is at least the table's can write it again; an older one
// would drop characters. Without such a node the check skips and says what it found,
// in CI too: there is then nothing to compare, and building never needs node. A node
// with a newer Unicode writes a newer table, and the failure says to regenerate.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

namespace {

const std::filesystem::path kGenerator = QUARNEL_IDNA_GENERATOR;
const std::filesystem::path kTable = QUARNEL_IDNA_TABLE;

struct CommandRun {
  int status;
  std::string output;
};

CommandRun run(const std::string& command) {
  CommandRun result{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    result.output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "17.0" as {17, 0}; nullopt for anything else.
std::optional<std::pair<int, int>> unicode_version(const std::string& text) {
  std::smatch match;
  if (!std::regex_match(text, match, std::regex(R"((\d+)\.(\d+))"))) return std::nullopt;
  return std::pair{std::stoi(match[1]), std::stoi(match[2])};
}

std::string table_unicode_version(const std::string& table) {
  std::smatch match;
  if (!std::regex_search(table, match, std::regex(R"re(kNewerUnicodeVersion = "([0-9.]+)")re"))) return {};
  return match[1];
}

// The table with the versions of the tools that wrote it left out of its first line.
std::string without_tool_versions(const std::string& table) {
  return std::regex_replace(table, std::regex(R"(\(ICU [^,)\n]+, Node\.js [^)\n]+\))"), "(ICU, Node.js)",
                            std::regex_constants::format_first_only);
}

// Line number (from 1) and text of the first line where the two differ.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected), b(actual);
  std::string line_a, line_b;
  for (int number = 1;; ++number) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_b = static_cast<bool>(std::getline(b, line_b));
    if (!more_a && !more_b) return "the line ends differ";
    if (!more_a || !more_b || line_a != line_b) {
      return "line " + std::to_string(number) + ": checked in \"" + (more_a ? line_a : "<end>") +
             "\", generated \"" + (more_b ? line_b : "<end>") + "\"";
    }
  }
}

TEST(IdnaTable, CheckedInTableIsWhatTheGeneratorWrites) {
  const std::string table = read(kTable);
  const std::string table_version = table_unicode_version(table);
  const auto needed = unicode_version(table_version);
  ASSERT_TRUE(needed) << kTable << " names no Unicode version (kNewerUnicodeVersion)";

  if (run("command -v node >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "node is not installed; checking the table needs Node.js with Unicode " << table_version
                 << " or later";
  }
  const CommandRun versions = run("node -p \"process.version + ' ' + process.versions.unicode\" 2>/dev/null");
  std::istringstream words(versions.output);
  std::string node_version, node_unicode;
  words >> node_version >> node_unicode;
  const auto found = unicode_version(node_unicode);
  ASSERT_TRUE(versions.status == 0 && found) << "node did not say its Unicode version: " << versions.output;
  if (*found < *needed) {
    GTEST_SKIP() << "node " << node_version << " has Unicode " << node_unicode
                 << "; checking the table needs "
                 << "Node.js with Unicode " << table_version << " or later";
  }

  const std::filesystem::path out =
      std::filesystem::path(testing::TempDir()) / ("idna_table_" + std::to_string(::getpid()) + ".inc");
  const CommandRun generated = run("node " + quoted(kGenerator) + " " + quoted(out) + " 2>&1");
  const std::string written = read(out);
  std::filesystem::remove(out);
  ASSERT_EQ(generated.status, 0) << generated.output;

  const std::string expected = without_tool_versions(table);
  const std::string actual = without_tool_versions(written);
  EXPECT_TRUE(expected == actual)
      << "node " << node_version << " (Unicode " << node_unicode
      << ") writes a different table; regenerate it from the top of the tree with\n"
      << "  node src/support/idna.generate.mjs src/support/idna_newer_unicode.inc\n"
      << "First difference, " << first_difference(expected, actual);
}

}  // namespace
