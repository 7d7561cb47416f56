// An aligned table for people: a header row in capitals and columns padded
// to their widest cell (counted in characters, not bytes).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vexaport::cli {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Writes every row; the last column is not padded.
  void Print(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace vexaport::cli
