#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tamor::test {

using CsvCells = std::vector<std::string>;
using CsvTable = std::vector<CsvCells>;

// The rows of a report's text: lines cut at "\n", cells at ",", nothing unquoted. A text that
// does not end with "\n" keeps its last line as a row too.
inline CsvTable parseCsv(const std::string& text) {
    CsvTable rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        CsvCells cells;
        size_t cell = start;
        for (size_t i = start; i <= end; ++i) {
            if (i == end || text[i] == ',') {
                cells.emplace_back(text, cell, i - cell);
                cell = i + 1;
            }
        }
        rows.push_back(std::move(cells));
        start = end + 1;
    }
    return rows;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline CsvTable readCsv(const std::string& path) {
    return parseCsv(readText(path));
}

}  // namespace tamor::test
