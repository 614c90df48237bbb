// Build step for QUARNEL_CAPABILITIES: checks a capability file with the
// program's own reader and writes it as a C++ constant. A faulty file stops
// the build with a message naming the file, the member and the fault.
//
//   quarnel-capabilities <file.json> <out.cpp> <constant name>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "context/capability_file.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quarnel-capabilities <file.json> <out.cpp> <constant name>\n";
    return 2;
  }
  const std::string file = argv[1];
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": cannot be read\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  if (auto set = quarnel::context::read_capability_file(json); !set) {
    std::cerr << file << ": " << set.error() << "\n";
    return 1;
  }
  const std::string delimiter = "__qcap__";
  if (json.find(")" + delimiter) != std::string::npos) {
    std::cerr << file << ": contains the raw-string delimiter )" << delimiter << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from " << file << " by quarnel-capabilities; do not edit.\n"
      << "#include <string_view>\n\nnamespace quarnel::context {\n\n"
      << "extern const std::string_view " << argv[3] << ";\n"
      << "const std::string_view " << argv[3] << " = R\"" << delimiter << "(" << json << ")" << delimiter
      << "\";\n\n}  // namespace quarnel::context\n";
  std::ifstream existing(argv[2], std::ios::binary);
  std::stringstream old;
  old << existing.rdbuf();
  if (existing && old.str() == out.str()) return 0;  // unchanged: nothing rebuilds
  std::ofstream(argv[2], std::ios::binary) << out.str();
  return 0;
}
