#pragma once

// What the program prints: one record a result, written as text, CSV or
// JSON Lines. A file gives one record today; measurements that give a row
// per value or per object add records of the same kind.

#include <cstdint>
#include <optional>
#include <string>

#include "app/options.hpp"
#include "image/grey_file.hpp"
#include "objmeasure/measure.hpp"

namespace objmeasure {

struct ResultRow {
  std::string file;  // as given; "-" is standard input
  ImageSize size;
  std::uint8_t value;
  ProgramRegion region;
  Moments parts;  // exact: the area is parts.count
};

struct Centroid {
  float x;
  float y;
};

// As the library's global centroid has it: the library's mean, rounded to
// float; none without a matching pixel.
std::optional<Centroid> centroidOf(const ResultRow& row);

// The two lines of the report:
//   Area of ROWSxCOLS image is: N
//   Centroid is (x,y) = (X, Y)      (-1.000 for both without a pixel)
std::string textReport(const ResultRow& row);

// What text output puts before each report when several files are measured.
std::string textHeading(const std::string& file, bool first);

std::string csvHeader();
std::string csvRow(const ResultRow& row);
std::string jsonRow(const ResultRow& row);

// A file's name as the heading and error messages show it.
std::string displayName(const std::string& file);

}  // namespace objmeasure
