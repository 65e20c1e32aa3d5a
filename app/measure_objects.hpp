#pragma once

// The connected objects of one file (--objects): the rows are read into
// memory, then split into objects by the library.

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "image/grey_file.hpp"
#include "objmeasure/objects.hpp"

namespace objmeasure {

struct ObjectsResult {
  std::string file;  // as given; "-" is standard input
  ImageSize size;
  std::uint8_t value;
  ProgramRegion region;
  std::vector<Object> objects;  // in the order of their first pixels
};

// Throw FileFailure, as measureFile and measureFixedFile do.
ObjectsResult measureObjectsInFile(const std::string& file, const ProgramOptions& options);
ObjectsResult measureObjectsInFixedFile(const ProgramOptions& options);

// Object k (from 1) of each file: the text line
//   Object K: area N, centroid (x,y) = (X, Y), rows R1..R2, columns C1..C2
// after the line "Objects of ROWSxCOLS image: N"; a CSV row (objectsCsvHeader
// first) or a JSON line for each object.
std::string objectsText(const ObjectsResult& result);
std::string objectsCsvHeader();
std::string objectsCsv(const ObjectsResult& result);
std::string objectsJson(const ObjectsResult& result);

}  // namespace objmeasure
