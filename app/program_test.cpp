// The program with arguments: files of each format, the options, the three
// output formats, several files and their errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support/platform.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes readBytes(const std::filesystem::path& path) { return bytesOf(readWholeFile(path)); }

// A P5 file of rows x cols pixels.
Bytes pgm(std::int32_t rows, std::int32_t cols, const Bytes& pixels) {
  // A PGM header gives the width first: pgm(4, 6, blob) writes 6 4, though the program reports
  // 4x6.
  Bytes file = bytesOf("P5\n" + std::to_string(cols) + ' ' + std::to_string(rows) + "\n255\n");
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// 4 rows, 6 columns: five pixels of 0 (centroid 1.8, 1.6), two of 7.
const Bytes blob{9, 9, 9, 9, 9, 7, 9, 0, 0, 9, 9, 7, 9, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};

// Ends each line, the last included, with the platform's lineEnd, as the program does; no strings
// give an empty text.
std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + lineEnd;
  return text;
}

constexpr bool pngBuilt = OBJMEASURE_PNG_BUILT;
constexpr bool tiffBuilt = OBJMEASURE_TIFF_BUILT;
// What a build without libtiff says of every TIFF file.
const std::string noTiff =
    "a TIFF file, and this objmeasure was built without TIFF support (no libtiff)";

// A usage error is one line: the reason, then where to read more.
const std::string usageHint = " (see 'objmeasure --help')";

// The csv headers: one number a column, the region's and box's ends named.
const std::string csvHead =
    "file,page,rows,cols,value,region_first_row,region_first_col,region_last_row,region_last_col,"
    "area,"
    "x,y";
const std::string csvObjectHead =
    csvHead + ",object,box_first_row,box_first_col,box_last_row,box_last_col";

// Runs the program in the test's folder, so files are named without a path and appear so in the
// output and the errors.
RunResult run(const TempDir& folder, const std::vector<std::string>& args) {
  return runProgram(OBJMEASURE_PATH, folder.path(), {.args = args});
}

// GoogleTest builds a new fixture for each test, so files that one test adds or overwrites in
// folder are not seen by the next. The same pixels are there twice: blob.pgm carries its size,
// while blob.raw needs --size.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("blob.pgm", pgm(4, 6, blob));
    folder.write("blob.raw", blob);
  }
  TempDir folder;
};

TEST_F(Program, PrintsEachFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases{
      {{"blob.pgm"}, lines({"Area of 4x6 image is: 5", "Centroid is (x,y) = (1.800, 1.600)"})},
      {{"--format=csv", "blob.pgm"},
       lines({csvHead, R"(blob.pgm,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002)"})},
      {{"--format=json", "blob.pgm"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[0,0,3,5],"area":5,)"
            R"("x":1.79999995,"y":1.60000002})"})},
      // No pixel of the value: -1 in text, nothing in CSV, null in JSON.
      {{"--value=1", "blob.pgm"},
       lines({"Area of 4x6 image is: 0", "Centroid is (x,y) = (-1.000, -1.000)"})},
      {{"-v1", "-fcsv", "blob.pgm"}, lines({csvHead, R"(blob.pgm,0,4,6,1,0,0,3,5,0,,)"})},
      {{"-v", "1", "-f", "json", "blob.pgm"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":1,"region":[0,0,3,5],"area":0,)"
            R"("x":null,"y":null})"})},
      {{"--value", "7", "blob.pgm"},
       lines({"Area of 4x6 image is: 2", "Centroid is (x,y) = (5.000, 0.500)"})},
      {{"--region=2,0,3,5", "blob.pgm"},
       lines({"Area of 4x6 image is: 3", "Centroid is (x,y) = (2.000, 2.000)"})},
      {{"-r", "1,2,2,2", "-f", "csv", "blob.pgm"},
       lines({csvHead, R"(blob.pgm,0,4,6,0,1,2,2,2,2,2,1.5)"})},
      // An empty region is valid whatever its bounds.
      {{"--region=5,0,-1,99", "-fjson", "blob.pgm"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[5,0,-1,99],"area":0,)"
            R"("x":null,"y":null})"})},
      {{"--size=4x6", "blob.raw"},
       lines({"Area of 4x6 image is: 5", "Centroid is (x,y) = (1.800, 1.600)"})},
      {{"-s", "6x4", "blob.raw"},
       lines({"Area of 6x4 image is: 5", "Centroid is (x,y) = (1.800, 2.400)"})},
      {{"--threads=4", "blob.pgm"},
       lines({"Area of 4x6 image is: 5", "Centroid is (x,y) = (1.800, 1.600)"})},
      {{"--threads=0", "blob.pgm"},
       lines({"Area of 4x6 image is: 5", "Centroid is (x,y) = (1.800, 1.600)"})},
      // Options after the files, abbreviated, and -- before a file that
      // looks like an option.
      {{"blob.pgm", "--val=7", "--form", "csv"},
       lines({csvHead, R"(blob.pgm,0,4,6,7,0,0,3,5,2,5,0.5)"})},
      {{"--", "-v"}, ""},
  };
  std::filesystem::copy_file(folder.path() / "blob.pgm", folder.path() / "-v");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult result = run(folder, c.args);
    const std::string expected =
        c.out.empty() ? lines({"Area of 4x6 image is: 5", "Centroid is (x,y) = (1.800, 1.600)"})
                      : c.out;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Four objects of 0 with eight neighbours, five with four: the pixels at
// (0,0) and (1,1) touch only at a corner.
const Bytes fourObjects{0, 9, 9, 0, 0, 9, 9,  //
                        9, 0, 9, 9, 0, 9, 9,  //
                        9, 9, 9, 9, 9, 9, 0,  //
                        0, 0, 9, 9, 9, 9, 0,  //
                        9, 9, 9, 9, 9, 9, 9};

TEST_F(Program, GivesARowForEachObject) {
  folder.write("o.pgm", pgm(5, 7, fourObjects));
  folder.write("o.raw", fourObjects);
  std::string plain = "P2 7 5 255\n";
  for (const unsigned char p : fourObjects) plain += std::to_string(p) + ' ';
  folder.write("plain.pgm", bytesOf(plain));
  const std::string csvEight =
      lines({csvObjectHead, R"(F,0,5,7,0,0,0,4,6,2,0.5,0.5,1,0,0,1,1)",
             R"(F,0,5,7,0,0,0,4,6,3,3.66666675,0.333333343,2,0,3,1,4)",
             R"(F,0,5,7,0,0,0,4,6,2,6,2.5,3,2,6,3,6)", R"(F,0,5,7,0,0,0,4,6,2,0.5,3,4,3,0,3,1)"});
  // Streamed, mapped (with threads), plain, raw: the same objects.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"o.pgm"}, {"--threads=2", "o.pgm"}, {"plain.pgm"}, {"-s5x7", "o.raw"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> all{"--objects", "-fcsv"};
    all.insert(all.end(), args.begin(), args.end());
    std::string expected = csvEight;
    for (std::size_t at; (at = expected.find("\nF,")) != std::string::npos;)
      expected.replace(at + 1, 1, args.back());
    const RunResult result = run(folder, all);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(
      run(folder, {"--objects", "--connectivity=4", "o.pgm"}).out,
      lines({"Objects of 5x7 image: 5",
             "Object 1: area 1, centroid (x,y) = (0.000, 0.000), rows 0 to 0, columns 0 to 0",
             "Object 2: area 3, centroid (x,y) = (3.667, 0.333), rows 0 to 1, columns 3 to 4",
             "Object 3: area 1, centroid (x,y) = (1.000, 1.000), rows 1 to 1, columns 1 to 1",
             "Object 4: area 2, centroid (x,y) = (6.000, 2.500), rows 2 to 3, columns 6 to 6",
             "Object 5: area 2, centroid (x,y) = (0.500, 3.000), rows 3 to 3, columns 0 to 1"}));
  // Within a region, in the image's indices.
  EXPECT_EQ(
      run(folder, {"--objects", "-fjson", "-r2,0,4,6", "o.pgm"}).out,
      lines(
          {R"({"file":"o.pgm","page":0,"rows":5,"cols":7,"maxval":255,"value":0,"region":[2,0,4,6],"area":2,)"
           R"("x":6,"y":2.5,"object":1,"box":[2,6,3,6]})",
           R"({"file":"o.pgm","page":0,"rows":5,"cols":7,"maxval":255,"value":0,"region":[2,0,4,6],"area":2,)"
           R"("x":0.5,"y":3,"object":2,"box":[3,0,3,1]})"}));
  // No object: a count of 0 in text, no row in JSON.
  EXPECT_EQ(run(folder, {"--objects", "-v1", "o.pgm"}).out, lines({"Objects of 5x7 image: 0"}));
  EXPECT_EQ(run(folder, {"--objects", "-v1", "-fjson", "o.pgm"}).out, "");
  const RunResult wrong = run(folder, {"--objects", "--connectivity=6", "o.pgm"});
  EXPECT_EQ(wrong.err, lines({"objmeasure: invalid --connectivity '6': not 4 or 8" + usageHint}));
  EXPECT_EQ(wrong.status, 2);
}

// Objects of 0 on 9, in the order of their first pixels: A (area 3, on the
// top and left borders), B (1, top and right), C (5), D (1), E (2).
const Bytes filterPicture{0, 0, 9, 9, 9, 9, 9, 0,  //
                          0, 9, 9, 0, 0, 9, 9, 9,  //
                          9, 9, 9, 0, 0, 0, 9, 9,  //
                          9, 0, 9, 9, 9, 9, 9, 9,  //
                          9, 9, 9, 9, 9, 0, 0, 9,  //
                          9, 9, 9, 9, 9, 9, 9, 9};

// The filters come before the numbers: the objects kept are 1..n. The
// summary is of the objects kept.
TEST_F(Program, FiltersTheObjectsAndSumsThemUp) {
  folder.write("f.pgm", pgm(6, 8, filterPicture));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases{
      {{"--min-area=2"},
       lines({"Objects of 6x8 image: 3",
              "Object 1: area 3, centroid (x,y) = (0.333, 0.333), rows 0 to 1, columns 0 to 1",
              "Object 2: area 5, centroid (x,y) = (3.800, 1.600), rows 1 to 2, columns 3 to 5",
              "Object 3: area 2, centroid (x,y) = (5.500, 4.000), rows 4 to 4, columns 5 to 6"})},
      {{"--exclude-edges", "--max-area=2", "-fcsv"},
       lines({csvObjectHead, "f.pgm,0,6,8,0,0,0,5,7,1,1,3,1,3,1,3,1",
              "f.pgm,0,6,8,0,0,0,5,7,2,5.5,4,2,4,5,4,6"})},
      {{"--min-area=5", "--max-area=5", "-fjson"},
       lines(
           {R"({"file":"f.pgm","page":0,"rows":6,"cols":8,"maxval":255,"value":0,"region":[0,0,5,7],"area":5,)"
            R"("x":3.79999995,"y":1.60000002,"object":1,"box":[1,3,2,5]})"})},
      {{"--min-area=6"}, lines({"Objects of 6x8 image: 0"})},
      // The region's border: A and E (its last row) lie on it, C and D not.
      {{"--exclude-edges", "-r0,0,4,6"},
       lines({"Objects of 6x8 image: 2",
              "Object 1: area 5, centroid (x,y) = (3.800, 1.600), rows 1 to 2, columns 3 to 5",
              "Object 2: area 1, centroid (x,y) = (1.000, 3.000), rows 3 to 3, columns 1 to 1"})},
      {{"--summary"},
       lines({"Summary of 6x8 image: objects 5, total area 12, mean area 2.400, area fraction "
              "0.250"})},
      {{"--summary", "--min-area=2", "-fcsv"},
       lines({"file,page,rows,cols,value,region_first_row,region_first_col,region_last_row,"
              "region_last_col,objects,total_area,mean_area,area_fraction",
              "f.pgm,0,6,8,0,0,0,5,7,3,10,3.3333333333333335,0.20833333333333334"})},
      // The fraction of the region's 4 x 6 pixels.
      {{"--summary", "-r1,1,4,6", "-fcsv"},
       lines({"file,page,rows,cols,value,region_first_row,region_first_col,region_last_row,"
              "region_last_col,objects,total_area,mean_area,area_fraction",
              "f.pgm,0,6,8,0,1,1,4,6,3,8,2.6666666666666665,0.3333333333333333"})},
      {{"--summary", "--exclude-edges", "-r0,0,4,6", "-fjson"},
       lines(
           {R"({"file":"f.pgm","page":0,"rows":6,"cols":8,"maxval":255,"value":0,"region":[0,0,4,6],"objects":2,)"
            R"("total_area":6,"mean_area":3,"area_fraction":0.17142857142857143})"})},
      // No object: no mean; an empty region: no fraction either.
      {{"--summary", "-v1"},
       lines({"Summary of 6x8 image: objects 0, total area 0, mean area -, area fraction "
              "0.000"})},
      {{"--summary", "-r5,0,-1,99", "-fjson"},
       lines(
           {R"({"file":"f.pgm","page":0,"rows":6,"cols":8,"maxval":255,"value":0,"region":[5,0,-1,99],"objects":0,)"
            R"("total_area":0,"mean_area":null,"area_fraction":null})"})},
      {{"--summary", "-r5,0,-1,99", "-fcsv", "--threads=2"},
       lines({"file,page,rows,cols,value,region_first_row,region_first_col,region_last_row,"
              "region_last_col,objects,total_area,mean_area,area_fraction",
              "f.pgm,0,6,8,0,5,0,-1,99,0,0,,"})},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--objects"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("f.pgm");
    std::string shown;
    for (const std::string& arg : args) shown += arg + ' ';
    SCOPED_TRACE(shown);
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // A row a file, one header.
  folder.write("o.pgm", pgm(5, 7, fourObjects));
  EXPECT_EQ(run(folder, {"--objects", "--summary", "-fcsv", "f.pgm", "o.pgm"}).out,
            lines({"file,page,rows,cols,value,region_first_row,region_first_col,region_last_row,"
                   "region_last_col,objects,total_area,mean_area,area_fraction",
                   "f.pgm,0,6,8,0,0,0,5,7,5,12,2.4,0.25",
                   "o.pgm,0,5,7,0,0,0,4,6,4,9,2.25,"
                   "0.2571428571428571"}));
  EXPECT_EQ(run(folder, {"--objects", "--summary", "--connectivity=4", "f.pgm", "o.pgm"}).out,
            lines({"==> f.pgm <==",
                   ("Summary of 6x8 image: objects 5, total area 12, mean area 2.400, area "
                    "fraction 0.250"),
                   "", "==> o.pgm <==",
                   ("Summary of 5x7 image: objects 5, total area 9, mean area 1.800, area "
                    "fraction 0.257")}));
}

// blob's values: 0 (five pixels), 7 (two, at column 5 of rows 0 and 1) and
// 9 (the other 17: column sum 60 - 9 - 10 = 41, row sum 36 - 8 - 1 = 27).
TEST_F(Program, GivesARowForEachValuePresent) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string csvAll = lines({csvHead, R"(blob.pgm,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002)",
                                    R"(blob.pgm,0,4,6,7,0,0,3,5,2,5,0.5)",
                                    R"(blob.pgm,0,4,6,9,0,0,3,5,17,2.41176462,1.58823526)"});
  const std::vector<Case> cases{
      {{"--every-value", "blob.pgm"},
       lines({"Values of 4x6 image: 3", "Value 0: area 5, centroid (x,y) = (1.800, 1.600)",
              "Value 7: area 2, centroid (x,y) = (5.000, 0.500)",
              "Value 9: area 17, centroid (x,y) = (2.412, 1.588)"})},
      {{"--every-value", "-fcsv", "blob.pgm"}, csvAll},
      // Mapped with threads, and abbreviated: the same rows.
      {{"--every", "-t2", "-fcsv", "blob.pgm"}, csvAll},
      {{"--every-value", "-fjson", "blob.pgm"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[0,0,3,5],"area":5,)"
            R"("x":1.79999995,"y":1.60000002})",
            R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":7,"region":[0,0,3,5],"area":2,)"
            R"("x":5,"y":0.5})",
            R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":9,"region":[0,0,3,5],"area":17,)"
            R"("x":2.41176462,"y":1.58823526})"})},
      // A region without 0: only the values in it, in the image's indices.
      {{"--every-value", "-r0,3,1,5", "-s4x6", "blob.raw"},
       lines({"Values of 4x6 image: 2", "Value 7: area 2, centroid (x,y) = (5.000, 0.500)",
              "Value 9: area 4, centroid (x,y) = (3.500, 0.500)"})},
      {{"--every-value", "-r0,3,1,5", "-fcsv", "blob.pgm"},
       lines({csvHead, R"(blob.pgm,0,4,6,7,0,3,1,5,2,5,0.5)",
              R"(blob.pgm,0,4,6,9,0,3,1,5,4,3.5,0.5)"})},
      // An empty region: no value, no row.
      {{"--every-value", "-r5,0,-1,99", "blob.pgm"}, lines({"Values of 4x6 image: 0"})},
      {{"--every-value", "-r5,0,-1,99", "-fjson", "blob.pgm"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + ' ';
    SCOPED_TRACE(shown);
    const RunResult result = run(folder, c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// blob's values 0 (5 pixels), 7 (2) and 9 (17) as ranges and thresholds.
// Otsu's threshold of the whole of blob is 0 (the split {0} | {7, 9} has
// the between-class variance 5 x 19 x (167 / 19)^2, above 7 x 17 x 7^2 of
// {0, 7} | {9}), so its object is 1..255; of rows 0-1, columns 3-5 (four
// 9s, two 7s) it is 7, and the object 8..255.
TEST_F(Program, MeasuresARangeOfValuesOrAThreshold) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string rangeHead =
      "file,page,rows,cols,value_lo,value_hi,region_first_row,region_first_col,region_last_row,"
      "region_last_col,area,x,y";
  const std::string thresholdHead =
      "file,page,rows,cols,value_lo,value_hi,threshold,region_first_row,region_first_col,"
      "region_last_row,region_last_col,area,x,y";
  const std::string boxHead = ",object,box_first_row,box_first_col,box_last_row,box_last_col";
  const std::vector<Case> cases{
      {{"--value=0..7"},
       lines({"Values 0 to 7", "Area of 4x6 image is: 7", "Centroid is (x,y) = (2.714, 1.286)"})},
      {{"--value=7..9", "-fcsv"},
       lines({rangeHead, "blob.pgm,0,4,6,7,9,0,0,3,5,19,2.68421054,1.47368419"})},
      // One value as a range, and the last --value given is the one.
      {{"-v", "3", "--value=9..9", "-fcsv"},
       lines({rangeHead, "blob.pgm,0,4,6,9,9,0,0,3,5,17,2.41176462,1.58823526"})},
      {{"--value=0..7", "--value=7"},
       lines({"Area of 4x6 image is: 2", "Centroid is (x,y) = (5.000, 0.500)"})},
      {{"--value=1..6", "-fjson"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":[1,6],"region":[0,0,3,5],)"
            R"("area":0,"x":null,"y":null})"})},
      {{"--threshold=8", "-fjson"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":[8,255],"threshold":8,)"
            R"("region":[0,0,3,5],"area":17,"x":2.41176462,"y":1.58823526})"})},
      {{"--threshold=0"},
       lines({"Values 0 to 255 (threshold 0)", "Area of 4x6 image is: 24",
              "Centroid is (x,y) = (2.500, 1.500)"})},
      {{"--threshold=otsu", "-fcsv"},
       lines({thresholdHead, "blob.pgm,0,4,6,1,255,0,0,0,3,5,19,2.68421054,1.47368419"})},
      {{"--threshold=otsu", "-r0,3,1,5"},
       lines({"Values 8 to 255 (Otsu's threshold 7)", "Area of 4x6 image is: 4",
              "Centroid is (x,y) = (3.500, 0.500)"})},
      // Mapped on threads: the same.
      {{"--threshold=otsu", "-r0,3,1,5", "-t2", "-fcsv"},
       lines({thresholdHead, "blob.pgm,0,4,6,8,255,7,0,3,1,5,4,3.5,0.5"})},
      {{"--objects", "--threshold=1"},
       lines({"Values 1 to 255 (threshold 1)", "Objects of 4x6 image: 1",
              "Object 1: area 19, centroid (x,y) = (2.684, 1.474), rows 0 to 3, columns 0 to 5"})},
      {{"--objects", "--value=7..7", "-fcsv"},
       lines({rangeHead + boxHead, "blob.pgm,0,4,6,7,7,0,0,3,5,2,5,0.5,1,0,5,1,5"})},
      // The threshold of the region's pixels: the 9s of rows 0-1, columns
      // 3-4, one object.
      {{"--objects", "--threshold=otsu", "-r0,3,1,5", "-fjson"},
       lines(
           {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":[8,255],"threshold":7,)"
            R"("region":[0,3,1,5],"area":4,"x":3.5,"y":0.5,"object":1,"box":[0,3,1,4]})"})},
      {{"--objects", "--summary", "--threshold=otsu", "-fcsv"},
       lines({"file,page,rows,cols,value_lo,value_hi,threshold,region_first_row,region_first_col,"
              "region_last_row,region_last_col,objects,total_area,mean_area,area_fraction",
              "blob.pgm,0,4,6,1,255,0,0,0,3,5,1,19,19,0.7916666666666666"})},
      {{"--objects", "--summary", "--value=0..8"},
       lines({"Values 0 to 8",
              "Summary of 4x6 image: objects 2, total area 7, mean area 3.500, "
              "area fraction 0.292"})},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("blob.pgm");
    std::string shown;
    for (const std::string& arg : args) shown += arg + ' ';
    SCOPED_TRACE(shown);
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // Each file's own threshold; a region without a pixel has none, and the
  // other files are still measured.
  folder.write("two.pgm", pgm(1, 4, {10, 10, 200, 200}));
  const RunResult each = run(folder, {"--threshold=otsu", "-fcsv", "blob.pgm", "two.pgm"});
  EXPECT_EQ(each.out,
            lines({thresholdHead, "blob.pgm,0,4,6,1,255,0,0,0,3,5,19,2.68421054,1.47368419",
                   "two.pgm,0,1,4,11,255,10,0,0,0,3,2,2.5,0"}));
  const RunResult none = run(folder, {"--threshold=otsu", "-r0,0,-1,3", "blob.pgm", "two.pgm"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            lines({"objmeasure: cannot measure blob.pgm: Otsu's threshold needs a pixel, and "
                   "the region holds none",
                   "objmeasure: cannot measure two.pgm: Otsu's threshold needs a pixel, and "
                   "the region holds none"}));
  EXPECT_EQ(none.status, 1);
}

// The properties of fourObjects' four objects and of blob's three values,
// as scikit-image's regionprops_table gives them of the same labels (the
// objects': label(mask, connectivity=2); the values': blob itself, value 0
// as the label of its mask) and of blob x 3 as the intensity image. Where
// its digits differ, in the last places of inertia_tensor of 9 (it gives
// 3.0657439446366777 and -0.28719723183391), these are of the exact sums.
TEST_F(Program, GivesTheRegionPropertiesOfEachObjectOrValue) {
  folder.write("o.pgm", pgm(5, 7, fourObjects));
  Bytes tripled = blob;
  for (unsigned char& p : tripled) p = static_cast<unsigned char>(p * 3);
  folder.write("blob3.pgm", pgm(4, 6, tripled));
  const std::string shape =
      "--properties=label,bbox,slice,centroid_local,eccentricity,orientation,euler_number,"
      "perimeter";
  EXPECT_EQ(
      run(folder, {"--objects", "-fcsv", shape, "o.pgm"}).out,
      lines({csvObjectHead +
                 ",label,bbox-0,bbox-1,bbox-2,bbox-3,slice,centroid_local-0,centroid_local-1,"
                 "eccentricity,orientation,euler_number,perimeter",
             ("o.pgm,0,5,7,0,0,0,4,6,2,0.5,0.5,1,0,0,1,1,1,0,0,2,2,\"0:2,0:2\",0.5,0.5,1,"
              "-0.7853981633974483,1,0"),
             ("o.pgm,0,5,7,0,0,0,4,6,3,3.66666675,0.333333343,2,0,3,1,4,2,0,3,2,5,\"0:2,3:5\","
              "0.3333333333333333,0.6666666666666666,0.816496580927726,-0.7853981633974483,1,"
              "3.414213562373095"),
             "o.pgm,0,5,7,0,0,0,4,6,2,6,2.5,3,2,6,3,6,3,2,6,4,7,\"2:4,6:7\",0.5,0,1,0,1,0",
             ("o.pgm,0,5,7,0,0,0,4,6,2,0.5,3,4,3,0,3,1,4,3,0,4,2,\"3:4,0:2\",0,0.5,1,"
              "1.5707963267948966,1,0")}));
  // Text, with the filters first: the objects kept are numbered 1..n.
  EXPECT_EQ(run(folder, {"--objects", "--min-area=3", "--properties=label,bbox,slice,area",
                         "--intensity=o.pgm", "o.pgm"})
                .out,
            lines({"Objects of 5x7 image: 1",
                   "Object 1: area 3, centroid (x,y) = (3.667, 0.333), rows 0 to 1, columns 3 to "
                   "4; label 1, bbox (0, 3, 2, 5), slice (0:2, 3:5)"}));
  const std::string weightedProperties =
      "--properties=label,inertia_tensor,perimeter_crofton,intensity_mean,centroid_weighted";
  EXPECT_EQ(
      run(folder,
          {"--every-value", "-fjson", "--intensity=blob3.pgm", weightedProperties, "blob.pgm"})
          .out,
      lines(
          {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[0,0,3,5],)"
           R"("area":5,"x":1.79999995,"y":1.60000002,"label":0,)"
           R"("inertia_tensor":[[0.56,-0.12],[-0.12,0.24]],"perimeter_crofton":7.814513387875811,)"
           R"("intensity_mean":0,"centroid_weighted":[null,null]})",
           R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":7,"region":[0,0,3,5],)"
           R"("area":2,"x":5,"y":0.5,"label":7,"inertia_tensor":[[0,-0],[-0,0.25]],)"
           R"("perimeter_crofton":4.577635959271528,"intensity_mean":21,)"
           R"("centroid_weighted":[0.5,5]})",
           R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":9,"region":[0,0,3,5],)"
           R"("area":17,"x":2.41176462,"y":1.58823526,"label":9,)"
           R"("inertia_tensor":[[3.065743944636678,-0.28719723183391005],)"
           R"([-0.28719723183391005,1.5363321799307958]],"perimeter_crofton":25.10962126543682,)"
           R"("intensity_mean":27,"centroid_weighted":[1.588235294117647,2.411764705882353]})"}));
  // scikit-image's NaN (the weighted centroid of intensities of 0): an
  // empty field in csv, nan in text.
  const std::vector<std::string> weighted{"--every-value", "--intensity=blob3.pgm",
                                          "--properties=centroid_weighted,intensity_min",
                                          "blob.pgm"};
  std::vector<std::string> csv = weighted;
  csv.push_back("-fcsv");
  EXPECT_EQ(run(folder, csv).out,
            lines({csvHead + ",centroid_weighted-0,centroid_weighted-1,intensity_min",
                   "blob.pgm,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002,,,0",
                   "blob.pgm,0,4,6,7,0,0,3,5,2,5,0.5,0.5,5,21",
                   "blob.pgm,0,4,6,9,0,0,3,5,17,2.41176462,1.58823526,1.588235294117647,"
                   "2.411764705882353,27"}));
  EXPECT_EQ(run(folder, weighted).out,
            lines({"Values of 4x6 image: 3",
                   "Value 0: area 5, centroid (x,y) = (1.800, 1.600); centroid_weighted (nan, "
                   "nan), intensity_min 0",
                   "Value 7: area 2, centroid (x,y) = (5.000, 0.500); centroid_weighted (0.5, 5), "
                   "intensity_min 21",
                   "Value 9: area 17, centroid (x,y) = (2.412, 1.588); centroid_weighted "
                   "(1.58824, 2.41176), intensity_min 27"}));
  // No object: the header alone, no scan.
  EXPECT_EQ(run(folder, {"--objects", "-v1", "-fcsv", "--properties=moments_hu", "o.pgm"}).out,
            lines({csvObjectHead + ",moments_hu-0,moments_hu-1,moments_hu-2,moments_hu-3,"
                                   "moments_hu-4,moments_hu-5,moments_hu-6"}));
  // An intensity image of another size, or that cannot be read: the file
  // is not measured.
  const RunResult other =
      run(folder, {"--objects", "--properties=intensity_mean", "--intensity=o.pgm", "blob.pgm"});
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, lines({"objmeasure: cannot measure blob.pgm: the intensity image o.pgm is "
                              "5x7, the image 4x6"}));
  EXPECT_EQ(other.status, 1);
  const RunResult missing = run(
      folder, {"--every-value", "--properties=intensity_max", "--intensity=none.pgm", "blob.pgm"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, lines({"objmeasure: cannot open none.pgm: No such file or directory"}));
  EXPECT_EQ(missing.status, 1);
}

// Every name that --properties takes (its error lists them) is in --help.
TEST_F(Program, NamesEveryPropertyInItsHelp) {
  const RunResult wrong = run(folder, {"--objects", "--properties=nothing"});
  const std::string listed = "; the properties are ";
  const std::size_t at = wrong.err.find(listed);
  ASSERT_NE(at, std::string::npos) << wrong.err;
  const std::string names = wrong.err.substr(
      at + listed.size(), wrong.err.find(' ', at + listed.size()) - at - listed.size());
  std::string help = run(folder, {"--help"}).out;
  for (char& c : help)
    if (c == '\n' || c == '\r' || c == ',' || c == ';') c = ' ';
  int count = 0;
  for (std::size_t start = 0; start <= names.size(); ++count) {
    const std::size_t stop = std::min(names.find(',', start), names.size());
    const std::string name = names.substr(start, stop - start);
    EXPECT_NE(help.find(' ' + name + ' '), std::string::npos) << name;
    start = stop + 1;
  }
  EXPECT_EQ(count, 31);
}

// Bands of 256 rows of 4096 columns, each value's sums moved to their rows:
// rows 0 to 299 are 1, rows 300 to 599 are 2.
TEST_F(Program, AddsEachValueOverTheBands) {
  // The change of value at row 300 falls inside the second band (rows 256 to 511), so that band
  // adds to both values and each value is spread over two bands.
  Bytes pixels(std::size_t{600} * 4096, 1);
  std::fill(pixels.begin() + 300 * 4096, pixels.end(), std::uint8_t{2});
  folder.write("tall.pgm", pgm(600, 4096, pixels));
  // 300 rows of 4096 are 1228800 pixels. x is the middle of columns 0 to 4095; y is the middle of
  // rows 0 to 299, and of 300 to 599. A band's sums added without the row it starts at would pull
  // y down.
  const std::string expected = lines(
      {"Values of 600x4096 image: 2", "Value 1: area 1228800, centroid (x,y) = (2047.500, 149.500)",
       "Value 2: area 1228800, centroid (x,y) = (2047.500, 449.500)"});
  for (const char* threads : {"-t1", "-t3"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(run(folder, {"--every-value", threads, "tall.pgm"}).out, expected);
  }
}

TEST_F(Program, RefusesEveryValueWithOneValue) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string withObjects =
      "objmeasure: options '--every-value' and '--objects' cannot be combined";
  const std::string withValue =
      "objmeasure: options '--every-value' and '--value' cannot be combined";
  const std::vector<Case> cases{
      {{"--every-value", "--objects", "blob.pgm"}, withObjects},
      {{"--objects", "--every-value", "blob.pgm"}, withObjects},
      {{"--every-value", "-v7", "blob.pgm"}, withValue},
      // The default value, given: still one value.
      {{"--value=0", "--every-value"}, withValue},
      {{"blob.pgm", "--every-value", "-fcsv", "-v", "9"}, withValue},
      {{"--every-value=1", "blob.pgm"}, "objmeasure: option '--every-value' takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult result = run(folder, c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lines({c.err + usageHint}));
    EXPECT_EQ(result.status, 2);
  }
}

// The fixed file, with options: its own rules, the other formats.
TEST_F(Program, MeasuresTheFixedFileWhenGivenNoFile) {
  std::filesystem::copy_file(SAMPLE_PATH, folder.path() / "16x16-ballRaw.raw");
  const RunResult json = run(folder, {"--format=json"});
  EXPECT_EQ(
      json.out,
      lines({R"({"file":"16x16-ballRaw.raw","page":0,"rows":16,"cols":16,"maxval":255,"value":0,)"
             R"("region":[0,0,15,15],"area":69,"x":9,"y":6})"}));
  EXPECT_EQ(json.status, 0);
  // The pixels of 255 in the top half, counted here.
  const Bytes sample = readBytes(SAMPLE_PATH);
  std::uint64_t n = 0, xs = 0, ys = 0;
  for (std::size_t k = 0; k < 128; ++k)
    if (sample[k] == 255) {
      ++n;
      xs += k % 16;
      ys += k / 16;
    }
  char expected[100];
  std::snprintf(
      expected, sizeof expected, "Centroid is (x,y) = (%3.3f, %3.3f)",
      static_cast<double>(static_cast<float>(static_cast<double>(xs) / static_cast<double>(n))),
      static_cast<double>(static_cast<float>(static_cast<double>(ys) / static_cast<double>(n))));
  const RunResult text = run(folder, {"--value=255", "--region=0,0,7,15"});
  EXPECT_EQ(text.out, lines({"Area of 16x16 image is: " + std::to_string(n), expected}));
  // Short: the rest is 0.
  folder.write("16x16-ballRaw.raw", Bytes(16, 1));
  EXPECT_EQ(run(folder, {"-fcsv"}).out,
            lines({csvHead, R"(16x16-ballRaw.raw,0,16,16,0,0,0,15,15,240,7.5,8)"}));
}

// A PNG where the build has libpng; otherwise a refusal that says why.
TEST_F(Program, ReadsPngOrNamesTheMissingSupport) {
  std::filesystem::copy_file(PNG_FIXTURE, folder.path() / "blob.png");
  const RunResult result = run(folder, {"-fcsv", "blob.png"});
  if (pngBuilt) {
    EXPECT_EQ(result.out, lines({csvHead, R"(blob.png,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002)"}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  } else {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lines({"objmeasure: cannot read blob.png: a PNG file, and this "
                                 "objmeasure was built without PNG support (no libpng)"}));
    EXPECT_EQ(result.status, 1);
  }
}

TEST_F(Program, HeadsEachReportWithItsNameWhenGivenSeveralFiles) {
  folder.write("zero.pgm", pgm(1, 2, {0, 0}));
  const RunResult text = run(folder, {"blob.pgm", "zero.pgm"});
  EXPECT_EQ(text.out, lines({"==> blob.pgm <==", "Area of 4x6 image is: 5",
                             "Centroid is (x,y) = (1.800, 1.600)", "", "==> zero.pgm <==",
                             "Area of 1x2 image is: 2", "Centroid is (x,y) = (0.500, 0.000)"}));
  EXPECT_EQ(text.status, 0);
  const RunResult csv = run(folder, {"-fcsv", "zero.pgm", "blob.pgm", "zero.pgm"});
  EXPECT_EQ(csv.out, lines({csvHead, R"(zero.pgm,0,1,2,0,0,0,0,1,2,0.5,0)",
                            R"(blob.pgm,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002)",
                            R"(zero.pgm,0,1,2,0,0,0,0,1,2,0.5,0)"}));
}

// As wc does: each file that fails is named on standard error, the others
// are measured, and the status says that one failed.
// One page of a TIFF written here: uncompressed grey, one strip, in the
// byte order asked for.
struct TiffPageOf {
  std::int32_t rows;
  std::int32_t cols;
  int bits;                            // 8 or 16
  std::vector<std::uint16_t> samples;  // rows x cols
};

// A TIFF of the pages, little-endian ("II") or big-endian ("MM"): each
// page's IFD of nine entries, then its strip.
Bytes tiffOf(const std::vector<TiffPageOf>& pages, bool big = false) {
  Bytes file;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      const int shift = big ? 8 * (bytes - 1 - k) : 8 * k;
      file.push_back(static_cast<unsigned char>(value >> shift & 0xff));
    }
  };
  file = big ? bytesOf(std::string("MM\0*", 4)) : bytesOf(std::string("II*\0", 4));
  put(8, 4);  // the first IFD
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const TiffPageOf& page = pages[p];
    const auto ifd = static_cast<std::uint32_t>(file.size());
    const std::uint32_t entries = 9;
    const std::uint32_t strip = ifd + 2 + 12 * entries + 4;
    const std::uint32_t bytes =
        static_cast<std::uint32_t>(page.samples.size()) * static_cast<std::uint32_t>(page.bits / 8);
    put(entries, 2);
    const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
      put(tag, 2);
      put(type, 2);
      put(1, 4);
      if (type == 3) {  // SHORT, left-justified in the field
        put(value, 2);
        put(0, 2);
      } else {
        put(value, 4);
      }
    };
    entry(256, 4, static_cast<std::uint32_t>(page.cols));
    entry(257, 4, static_cast<std::uint32_t>(page.rows));
    entry(258, 3, static_cast<std::uint32_t>(page.bits));
    entry(259, 3, 1);  // no compression
    entry(262, 3, 1);  // MinIsBlack
    entry(273, 4, strip);
    entry(277, 3, 1);
    entry(278, 4, static_cast<std::uint32_t>(page.rows));
    entry(279, 4, bytes);
    put(p + 1 < pages.size() ? strip + bytes : 0, 4);  // the next IFD
    for (const std::uint16_t sample : page.samples) put(sample, page.bits / 8);
  }
  return file;
}

// Each page of a TIFF is an image: a heading of its own in text, its number
// in csv and json; a value above 255 is warned of on an 8-bit page.
TEST_F(Program, MeasuresEachPageOfATiffAsAnImage) {
  if (!tiffBuilt) {
    folder.write("m.tif", tiffOf({{1, 1, 8, {0}}}));
    EXPECT_EQ(run(folder, {"m.tif"}).err, lines({"objmeasure: cannot read m.tif: " + noTiff}));
    GTEST_SKIP() << "built without TIFF support";
  }
  const Bytes pages = tiffOf({{2, 3, 8, {0, 5, 5, 0, 0, 5}}, {2, 2, 16, {5, 300, 300, 65535}}});
  const Bytes bigPages =
      tiffOf({{2, 3, 8, {0, 5, 5, 0, 0, 5}}, {2, 2, 16, {5, 300, 300, 65535}}}, true);
  folder.write("m.tif", pages);
  folder.write("b.tif", bigPages);
  for (const char* name : {"m.tif", "b.tif"}) {
    SCOPED_TRACE(name);
    const RunResult text = run(folder, {"-v5", name});
    EXPECT_EQ(text.out,
              lines({"==> " + std::string(name) + "[page 0] <==", "Area of 2x3 image is: 3",
                     "Centroid is (x,y) = (1.667, 0.333)", "",
                     "==> " + std::string(name) + "[page 1] <==", "Area of 2x2 image is: 1",
                     "Centroid is (x,y) = (0.000, 0.000)"}));
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.status, 0);
  }
  const RunResult csv = run(folder, {"-fcsv", "--value=300", "m.tif", "blob.pgm"});
  EXPECT_EQ(csv.out,
            lines({csvHead, "m.tif,0,2,3,300,0,0,1,2,0,,", "m.tif,1,2,2,300,0,0,1,1,2,0.5,0.5",
                   "blob.pgm,0,4,6,300,0,0,3,5,0,,"}));
  EXPECT_EQ(csv.err, lines({"objmeasure: warning: no pixel of m.tif can have value 300: its "
                            "pixels are of 8 bits, 0..255",
                            "objmeasure: warning: no pixel of blob.pgm can have value 300: its "
                            "pixels are of 8 bits, 0..255"}));
  const RunResult json = run(folder, {"-fjson", "--value=65535", "--objects", "b.tif"});
  EXPECT_EQ(json.out, lines({R"({"file":"b.tif","page":1,"rows":2,"cols":2,"maxval":65535,)"
                             R"("value":65535,"region":[0,0,1,1],"area":1,"x":1,"y":1,"object":1,)"
                             R"("box":[1,1,1,1]})"}));
  EXPECT_EQ(json.status, 0);
  // Pictures are of one image.
  const RunResult pictures = run(folder, {"--objects", "--labels=l.pgm", "m.tif"});
  EXPECT_EQ(pictures.out, "");
  EXPECT_EQ(pictures.err, lines({"objmeasure: cannot measure m.tif: it holds 2 pages, and "
                                 "--labels and --overlay are pictures of one image"}));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "l.pgm"));
}

// 16-bit raw pixels: little-endian unless told, in every format as 8-bit
// ones are; the options that lay them out need --size.
TEST_F(Program, Measures16BitRawPixelsInEitherByteOrder) {
  folder.write("w.raw", Bytes{0x2c, 0x01, 0x01, 0x2c, 0x2c, 0x01, 0xff, 0xff});
  EXPECT_EQ(run(folder, {"-fcsv", "-s2x2", "--bits=16", "-v300", "w.raw"}).out,
            lines({csvHead, "w.raw,0,2,2,300,0,0,1,1,2,0,0.5"}));
  EXPECT_EQ(run(folder, {"-fcsv", "-s2x2", "--bits=16", "--byte-order=big", "-v300", "w.raw"}).out,
            lines({csvHead, "w.raw,0,2,2,300,0,0,1,1,1,1,0"}));
  const RunResult odd = run(folder, {"-s3x2", "--bits=16", "w.raw"});
  EXPECT_EQ(odd.err, lines({"objmeasure: cannot read w.raw: the file holds 8 bytes; --size 3x2 "
                            "--bits=16 needs 12"}));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"--bits=16", "w.raw"}, "option '--bits' needs '--size'"},
      {{"--byte-order=big", "-s2x2", "w.raw"}, "option '--byte-order' needs '--bits=16'"},
      {{"--bits=12", "-s2x2", "w.raw"}, "invalid --bits '12': not 8 or 16"},
      {{"--byte-order=middle", "-s2x2", "--bits=16", "w.raw"},
       "invalid --byte-order 'middle': not little or big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult result = run(folder, c.args);
    EXPECT_EQ(result.err, lines({"objmeasure: " + c.err + usageHint}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
}

// A malformed header of each format: one line that says what is wrong,
// nothing written for the file, and the other files still measured.
TEST_F(Program, RefusesAMalformedHeaderOfEachFormatAndMeasuresTheOthers) {
  if (!tiffBuilt) GTEST_SKIP() << "built without TIFF support";
  const Bytes good = tiffOf({{2, 2, 16, {1, 2, 3, 4}}});
  Bytes noStrip = good;
  noStrip.resize(noStrip.size() - 8);  // the strip's pixels cut off
  Bytes badBits = good;
  badBits[8 + 2 + 2 * 12 + 8] = 12;  // BitsPerSample 12
  struct Case {
    std::string name;
    Bytes file;
    std::string err;  // after "cannot read NAME: "
  };
  const std::vector<Case> cases{
      {"a.pgm", bytesOf("P5 2 2 70000\n"), "bad PGM header: maxval above 65535"},
      {"b.pgm", bytesOf("P5 2 2 1000\n") + Bytes{0, 1, 3, 0xe9, 0, 0, 0, 0},
       "bad PGM: sample 1001 above the maxval 1000"},
      {"c.pgm", bytesOf("P2 2 2 65535\n1 2 65536 4\n"),
       "bad PGM: sample 65536 above the maxval 65535"},
      {"d.pgm", bytesOf("P5 2 2 65535\n") + Bytes{0, 1, 0, 2, 0},
       "truncated PGM: 2 of the 4 "
       "pixels of a 2x2 image"},
      {"e.tif", bytesOf(std::string("II*\0", 4)) + Bytes{8, 0, 0, 0}, ""},
      {"f.tif", noStrip, ""},
      {"g.tif", badBits,
       "a 12-bit TIFF; only grey TIFF files of 1 to 16 bits are measured: convert it with: "
       "convert in.tif -alpha off -colorspace Gray -depth 16 -define quantum:format=unsigned "
       "out.tif"},
  };
  std::vector<std::string> args{"-fcsv"};
  for (const Case& c : cases) {
    folder.write(c.name, c.file);
    args.push_back(c.name);
  }
  folder.write("z.tif", good);
  args.push_back("z.tif");
  const RunResult result = run(folder, args);
  EXPECT_EQ(result.out, lines({csvHead, "z.tif,0,2,2,0,0,0,1,1,0,,"}));
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> errors;
  for (std::size_t at = 0, next; (next = result.err.find('\n', at)) != std::string::npos;
       at = next + 1)
    errors.push_back(result.err.substr(at, next - at));
  ASSERT_EQ(errors.size(), cases.size()) << result.err;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const std::string start = "objmeasure: cannot read " + cases[k].name + ": ";
    EXPECT_EQ(errors[k].rfind(start + (cases[k].err.empty() ? "bad TIFF: " : cases[k].err), 0), 0u)
        << errors[k];
  }
}

TEST_F(Program, MeasuresTheOtherFilesWhenOneFails) {
  folder.write("bad.pgm", bytesOf("P5\n3 2\n255\n\1\2"));
  folder.write("colour.ppm", bytesOf("P6\n1 1\n255\n\1\2\3"));
  std::filesystem::create_directory(folder.path() / "folder");
  const RunResult result = run(folder, {"missing.pgm", "blob.pgm", "bad.pgm", "colour.ppm",
                                        "--format=json", "folder", "blob.raw"});
  EXPECT_EQ(
      result.out,
      lines(
          {R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[0,0,3,5],"area":5,)"
           R"("x":1.79999995,"y":1.60000002})"}));
  EXPECT_EQ(
      result.err,
      lines({"objmeasure: cannot open missing.pgm: No such file or directory",
             ("objmeasure: cannot read bad.pgm: truncated PGM: 2 of the 6 pixels of a 2x3 "
              "image"),
             ("objmeasure: cannot read colour.ppm: a PPM (colour netpbm) file; only PGM, "
              "PNG, TIFF and raw pixels are read: convert it with: ppmtopgm in.ppm | pamdepth 255 "
              "> out.pgm"),
             "objmeasure: " + folderAsFileFailureOf("folder"),
             ("objmeasure: cannot read blob.raw: neither a PGM (P5, P2), a PNG nor a TIFF file; "
              "for raw pixels give --size ROWSxCOLS")}));
  EXPECT_EQ(result.status, 1);
}

// Each format that is not read, told by its first bytes, gets its name and
// the command that converts it; only a file that could be raw pixels gets
// the advice of --size.
TEST_F(Program, NamesEachFormatItDoesNotReadWithTheCommandThatConvertsIt) {
  const std::string magick = "convert it with: convert in.";
  const std::string toPng = " -alpha off -colorspace Gray -depth 8 -define png:bit-depth=8 out.png";
  const std::string notRead = " file; only PGM, PNG, TIFF and raw pixels are read: ";
  struct Case {
    std::string name;
    Bytes start;
    std::string err;  // after "cannot read NAME: "
  };
  const Bytes zeros(12, 0);
  const std::vector<Case> cases{
      // A TIFF file is read: one that starts so and goes no further is bad.
      {"a.tif", bytesOf(std::string("II*\0", 4)) + zeros,
       tiffBuilt ? "bad TIFF: no image directory can be read" : noTiff},
      {"b.tif", bytesOf(std::string("MM\0*", 4)) + zeros,
       tiffBuilt ? "bad TIFF: no image directory can be read" : noTiff},
      {"a.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0} + zeros, "a JPEG" + notRead + magick + "jpg" + toPng},
      {"a.bmp", bytesOf("BM") + Bytes{0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36},
       "a BMP" + notRead + magick + "bmp" + toPng},
      {"a.gif", bytesOf("GIF89a") + zeros, "a GIF" + notRead + magick + "gif" + toPng},
      {"b.gif", bytesOf("GIF87a") + zeros, "a GIF" + notRead + magick + "gif" + toPng},
      {"a.webp", bytesOf("RIFF") + Bytes{8, 0, 0, 0} + bytesOf("WEBPVP8 "),
       "a WebP" + notRead + magick + "webp" + toPng},
      {"a.ppm", bytesOf("P6\n1 1\n255\n") + Bytes{1, 2, 3},
       "a PPM (colour netpbm)" + notRead +
           "convert it with: ppmtopgm in.ppm | pamdepth 255 > out.pgm"},
      {"b.ppm", bytesOf("P3 1 1 255 1 2 3\n"),
       "a PPM (colour netpbm)" + notRead +
           "convert it with: ppmtopgm in.ppm | pamdepth 255 > out.pgm"},
      {"a.pbm", bytesOf("P4\n8 1\n") + Bytes{0x0F},
       "a PBM (bitmap netpbm)" + notRead + "convert it with: pamdepth 255 in.pbm > out.pgm"},
      {"b.pbm", bytesOf("P1\n2 1\n0 1\n"),
       "a PBM (bitmap netpbm)" + notRead + "convert it with: pamdepth 255 in.pbm > out.pgm"},
      {"a.pam", bytesOf("P7\nWIDTH 1\n"),
       "a PAM (netpbm)" + notRead +
           "convert it with: pamtopnm in.pam | ppmtopgm | pamdepth 255 > out.pgm"},
      // Starts of those formats that go no further could be raw pixels.
      {"c.raw", bytesOf("BM") + Bytes{0x3A, 0, 0, 0, 1, 0, 0, 0, 0x36},
       "neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give --size ROWSxCOLS"},
      {"d.raw", bytesOf("P6x"),
       "neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give --size ROWSxCOLS"},
      {"e.raw", bytesOf("RIFF") + Bytes{8, 0, 0, 0} + bytesOf("WAVE"),
       "neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give --size ROWSxCOLS"},
      {"f.raw", Bytes{0xFF, 0xD8},
       "neither a PGM (P5, P2), a PNG nor a TIFF file; for raw pixels give --size ROWSxCOLS"},
      {"empty", {}, "the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write(c.name, c.start);
    const RunResult result = run(folder, {c.name});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lines({"objmeasure: cannot read " + c.name + ": " + c.err}));
    EXPECT_EQ(result.status, 1);
  }
}

// Files of each such format made by ImageMagick where it is installed (its
// netpbm files of 16 bits where it is built so): the command that the
// message names makes a file that the program measures, with the white
// square of the picture as 255.
TEST_F(Program, ConvertsEachFormatItDoesNotReadAsItsMessageSays) {
  const std::string square = "-size 40x30 xc:black -fill white -draw 'rectangle 10,5 19,14'";
  struct Made {
    std::string file;
    std::string make;  // run in the folder; fails where its tool is missing
    bool lossy;        // a JPEG's square is not exactly 255
  };
  const std::vector<Made> made{
      // A colour PNG, whose message is the PNG reader's.
      {"in.png", "convert " + square + " -define png:color-type=2 in.png", false},
      {"in.tif", "convert " + square + " in.tif", false},
      {"in.jpg", "convert " + square + " in.jpg", true},
      {"in.bmp", "convert " + square + " -type TrueColor in.bmp", false},
      {"in.gif", "convert " + square + " in.gif", false},
      {"in.webp", "convert " + square + " -define webp:lossless=true in.webp", false},
      {"in.ppm", "convert " + square + " -colorspace sRGB -type TrueColor ppm:in.ppm", false},
      {"in.pbm", "convert " + square + " pbm:in.pbm", false},
      {"in.pam", "convert " + square + " -type TrueColor pam:in.pam", false},
  };
  bool any = false;
  for (const Made& m : made) {
    SCOPED_TRACE(m.file);
    const std::string in = "cd '" + folder.path().string() + "' && ";
    std::filesystem::remove(folder.path() / "out.png");
    std::filesystem::remove(folder.path() / "out.pgm");
    std::filesystem::remove(folder.path() / "out.tif");
    if (std::system((in + m.make + " 2>/dev/null").c_str()) != 0) continue;
    const RunResult refused = run(folder, {m.file});
    EXPECT_EQ(refused.status, 1);
    if (!pngBuilt && m.file == "in.png") {
      EXPECT_EQ(refused.err, lines({"objmeasure: cannot read in.png: a PNG file, and this "
                                    "objmeasure was built without PNG support (no libpng)"}));
      continue;
    }
    if (!tiffBuilt && m.file == "in.tif") {
      EXPECT_EQ(refused.err, lines({"objmeasure: cannot read in.tif: " + noTiff}));
      continue;
    }
    const std::size_t at = refused.err.find("convert it with: ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    std::string command = refused.err.substr(at + 17);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
      command.pop_back();
    if (std::system((in + command + " 2>/dev/null").c_str()) != 0) continue;  // its tool is missing
    any = true;
    // A TIFF is made a 16-bit grey TIFF, where white is 65535.
    const std::string out = std::filesystem::exists(folder.path() / "out.png")   ? "out.png"
                            : std::filesystem::exists(folder.path() / "out.tif") ? "out.tif"
                                                                                 : "out.pgm";
    // Without png:bit-depth=8 ImageMagick writes this picture of two greys
    // as a 1-bit PNG: 8-bit grey is what the message promises.
    if (out == "out.png") {
      const Bytes written = readBytes(folder.path() / out);
      ASSERT_GT(written.size(), 25U);
      EXPECT_EQ(int{written[24]}, 8) << "bit depth, " << command;
      EXPECT_EQ(int{written[25]}, 0) << "colour type, " << command;
    }
    // A build without libpng measures the PNG as ImageMagick turns it into
    // a PGM: that the PNG's pixels are right is checked all the same.
    std::string measured = out;
    if (out == "out.png" && !pngBuilt) {
      measured = "png-as.pgm";
      ASSERT_EQ(std::system((in + "convert out.png -depth 8 pgm:" + measured).c_str()), 0);
    }
    const RunResult read = run(folder, {"-fcsv", out == "out.tif" ? "-v65535" : "-v255", measured});
    EXPECT_EQ(read.err, "") << command;
    if (m.lossy)
      EXPECT_EQ(read.status, 0) << command;
    else
      EXPECT_EQ(read.out,
                lines({csvHead, measured + ",0,30,40," + (out == "out.tif" ? "65535" : "255") +
                                    ",0,0,29,39,100,14.5,9.5"}))
          << command;
  }
  if (!any) GTEST_SKIP() << "neither ImageMagick (convert) nor netpbm found";
}

#ifdef TRUNCATE_PROBE_PATH
// A mapped file that another program truncates while it is measured would
// end the process with SIGBUS: it is to be reported in one line instead,
// and the next file still measured. The probe truncates the file as soon
// as it has mapped it.
TEST_F(Program, ReportsAFileTruncatedWhileItIsMapped) {
  struct Case {
    std::vector<std::string> args;  // the truncated file first, then a whole one
    std::string out;
  };
  const std::string blobRow =
      R"("page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[0,0,3,5],"area":5,)"
      R"("x":1.79999995,"y":1.60000002)";
  const std::vector<Case> cases{
      {{"--threads=2", "shrinking.pgm", "blob.pgm"}, R"({"file":"blob.pgm",)" + blobRow + "}"},
      {{"--threads=0", "--every-value", "--region=1,1,2,3", "shrinking.pgm", "blob.pgm"},
       std::string(
           R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":0,"region":[1,1,2,3],)"
           R"("area":5,"x":1.79999995,"y":1.60000002})") +
           lineEnd +
           R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":9,"region":[1,1,2,3],"area":1,)"
           R"("x":3,"y":1})"},
      {{"--objects", "shrinking.pgm", "blob.pgm"},
       R"({"file":"blob.pgm",)" + blobRow + R"(,"object":1,"box":[1,1,2,3]})"},
      {{"--objects", "--size=4x6", "--threads=3", "shrinking.raw", "blob.raw"},
       R"({"file":"blob.raw",)" + blobRow + R"(,"object":1,"box":[1,1,2,3]})"},
  };
  for (const Case& c : cases) {
    const std::string& shrinking = c.args[c.args.size() - 2];
    SCOPED_TRACE(c.args.front() + " " + shrinking);
    folder.write(shrinking, shrinking.ends_with(".raw") ? blob : pgm(4, 6, blob));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--format=json");
    setenv("OBJMEASURE_TRUNCATE_ON_MAP", (folder.path() / shrinking).c_str(), 1);
    const RunResult result = runProgram(TRUNCATE_PROBE_PATH, folder.path(), {.args = args});
    unsetenv("OBJMEASURE_TRUNCATE_ON_MAP");
    ASSERT_EQ(std::filesystem::file_size(folder.path() / shrinking), 0U)
        << "the probe did not truncate the file it mapped";
    EXPECT_EQ(result.err, lines({"objmeasure: cannot read " + shrinking +
                                 ": the file was truncated while it was read"}));
    EXPECT_EQ(result.out, lines({c.out}));
    EXPECT_EQ(result.status, 1);
  }
}

// Nor is a picture made of what a truncated mapping held.
TEST_F(Program, WritesNoPictureOfAFileTruncatedWhileItIsMapped) {
  folder.write("shrinking.pgm", pgm(4, 6, blob));
  setenv("OBJMEASURE_TRUNCATE_ON_MAP", (folder.path() / "shrinking.pgm").c_str(), 1);
  const RunResult result =
      runProgram(TRUNCATE_PROBE_PATH, folder.path(),
                 {.args = {"--objects", "--labels=labels.pgm", "shrinking.pgm"}});
  unsetenv("OBJMEASURE_TRUNCATE_ON_MAP");
  EXPECT_EQ(
      result.err,
      lines({"objmeasure: cannot read shrinking.pgm: the file was truncated while it was read"}));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "labels.pgm"));
}
#endif

TEST_F(Program, RefusesARegionOrSizeThatDoesNotFit) {
  // pgm writes a header for 24 pixels; taking off the last byte leaves 23.
  Bytes shortPgm = pgm(4, 6, blob);
  shortPgm.pop_back();
  folder.write("short.pgm", shortPgm);
  // A maxval of 7 with blob's pixels behind it, whose first is already 9.
  Bytes above = bytesOf("P5\n6 4\n7\n");
  above.insert(above.end(), blob.begin(), blob.end());
  folder.write("above.pgm", above);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Both ends of a region count, so in a 4x6 image the last valid row is 3 and the last column 5:
  // 0,0,4,5 and 0,0,3,6 each go one too far. A raw file has to match --size exactly; 23x1 is
  // refused though the 24 bytes would cover it. The runs with threads must give the same messages
  // as those without.
  const std::vector<Case> cases{
      {{"--region=0,0,4,5", "blob.pgm"},
       "cannot measure blob.pgm: the region 0,0,4,5 is not inside the 4x6 image"},
      {{"--region=-1,0,3,5", "blob.pgm"},
       "cannot measure blob.pgm: the region -1,0,3,5 is not inside the 4x6 image"},
      {{"--region=0,0,3,6", "blob.pgm"},
       "cannot measure blob.pgm: the region 0,0,3,6 is not inside the 4x6 image"},
      {{"--size=5x5", "blob.raw"},
       "cannot read blob.raw: the file holds 24 bytes; --size 5x5 needs 25"},
      {{"--size=23x1", "blob.raw"},
       "cannot read blob.raw: the file holds 24 bytes; --size 23x1 needs 23"},
      // With threads, files are mapped: only when they are whole.
      {{"--threads=2", "--size=23x1", "blob.raw"},
       "cannot read blob.raw: the file holds 24 bytes; --size 23x1 needs 23"},
      {{"--threads=2", "--size=5x5", "blob.raw"},
       "cannot read blob.raw: the file holds 24 bytes; --size 5x5 needs 25"},
      {{"--threads=2", "above.pgm"}, "cannot read above.pgm: bad PGM: sample 9 above the maxval 7"},
      {{"--threads=2", "short.pgm"},
       "cannot read short.pgm: truncated PGM: 23 of the 24 pixels of a 4x6 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Tried in each format because the CSV header must not be printed either when no file could be
    // measured: out stays empty.
    for (const char* format : {"text", "csv", "json"}) {
      std::vector<std::string> args = c.args;
      args.push_back(std::string("--format=") + format);
      const RunResult result = run(folder, args);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, lines({"objmeasure: " + c.err}));
      EXPECT_EQ(result.status, 1);
    }
  }
}

TEST_F(Program, RefusesAWrongCommandLineWithStatus2AndNoOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"--csv", "blob.pgm"}, "unknown option '--csv'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-xh"}, "unknown option '-x'"},  // in order: -h would have answered
      {{"--v=1"}, "option '--v' is ambiguous"},
      {{"--=1"}, "unknown option '--=1'"},  // no name, not the start of every one
      {{"--value=65536"}, "invalid --value '65536': not an integer from 0 to 65535"},
      {{"--value=-1"}, "invalid --value '-1': not an integer from 0 to 65535"},
      {{"--value="}, "invalid --value '': not an integer from 0 to 65535"},
      {{"-v", "0x10"}, "invalid --value '0x10': not an integer from 0 to 65535"},
      {{"blob.pgm", "--value"}, "option '--value' needs a value"},
      {{"-v"}, "option '-v' needs a value"},
      {{"--threads=-1"}, "invalid --threads '-1': not an integer from 0 (one a CPU) to 2147483647"},
      {{"--threads=2147483648"},
       "invalid --threads '2147483648': not an integer from 0 (one a CPU) to 2147483647"},
      {{"--format=xml"}, "invalid --format 'xml': not text, csv or json"},
      {{"--format=CSV"}, "invalid --format 'CSV': not text, csv or json"},
      {{"--region=1,2,3"}, "invalid --region '1,2,3': not FIRST_ROW,FIRST_COL,LAST_ROW,LAST_COL"},
      {{"--region=1,2,3,4,5"},
       "invalid --region '1,2,3,4,5': not FIRST_ROW,FIRST_COL,LAST_ROW,LAST_COL"},
      {{"--region=1,2,3,x"},
       "invalid --region '1,2,3,x': not FIRST_ROW,FIRST_COL,LAST_ROW,LAST_COL"},
      {{"--region=1,2,3,2147483648"},
       "invalid --region '1,2,3,2147483648': not FIRST_ROW,FIRST_COL,LAST_ROW,LAST_COL"},
      {{"--size=0x5", "blob.raw"}, "invalid --size '0x5': not ROWSxCOLS, both from 1 up"},
      {{"--size=5", "blob.raw"}, "invalid --size '5': not ROWSxCOLS, both from 1 up"},
      {{"--size=5X5", "blob.raw"}, "invalid --size '5X5': not ROWSxCOLS, both from 1 up"},
      {{"--size=4x6"}, "option '--size' needs a FILE (16x16-ballRaw.raw is always 16x16)"},
      {{"--help=yes"}, "option '--help' takes no value"},
      // The filters and the summary are of the objects alone.
      {{"--min-area=2", "blob.pgm"}, "option '--min-area' needs '--objects'"},
      {{"--max-area=2", "blob.pgm"}, "option '--max-area' needs '--objects'"},
      {{"--exclude-edges", "--summary"}, "option '--exclude-edges' needs '--objects'"},
      {{"--summary", "--every-value"}, "option '--summary' needs '--objects'"},
      {{"--objects", "--min-area=x"},
       "invalid --min-area 'x': not an integer from 0 to 18446744073709551615"},
      {{"--objects", "--max-area=-1"},
       "invalid --max-area '-1': not an integer from 0 to 18446744073709551615"},
      {{"--objects", "--min-area=18446744073709551616"},
       "invalid --min-area '18446744073709551616': not an integer from 0 to 18446744073709551615"},
      {{"--objects", "--min-area=3", "--max-area=2"},
       "--min-area 3 is above --max-area 2: no object could be kept"},
      {{"--objects", "--summary=1"}, "option '--summary' takes no value"},
      {{"--objects", "--m=1"}, "option '--m' is ambiguous"},
      // Options that would change nothing.
      {{"--connectivity=4", "blob.pgm"}, "option '--connectivity' needs '--objects'"},
      {{"blob.pgm", "--connectivity", "8"}, "option '--connectivity' needs '--objects'"},
      {{"--every-value", "--connectivity=4"}, "option '--connectivity' needs '--objects'"},
      // Ranges and thresholds.
      {{"--value=1.."}, "invalid --value '1..': not LO..HI, integers from 0 to 65535"},
      {{"--value=..3"}, "invalid --value '..3': not LO..HI, integers from 0 to 65535"},
      {{"--value=1..65536"}, "invalid --value '1..65536': not LO..HI, integers from 0 to 65535"},
      {{"--value=1...3"}, "invalid --value '1...3': not LO..HI, integers from 0 to 65535"},
      {{"--value=1-3"}, "invalid --value '1-3': not an integer from 0 to 65535"},
      {{"--value=9..3"}, "invalid --value '9..3': LO is above HI: no value lies between"},
      {{"--threshold=65536"},
       "invalid --threshold '65536': not otsu or an integer from 0 to 65535"},
      {{"--threshold=Otsu"}, "invalid --threshold 'Otsu': not otsu or an integer from 0 to 65535"},
      {{"--threshold="}, "invalid --threshold '': not otsu or an integer from 0 to 65535"},
      {{"--threshold"}, "option '--threshold' needs a value"},
      {{"--threshold=otsu", "--value=3"}, "options '--value' and '--threshold' cannot be combined"},
      {{"-v1..2", "--threshold=4", "blob.pgm"},
       "options '--value' and '--threshold' cannot be combined"},
      {{"--every-value", "--threshold=otsu"},
       "options '--every-value' and '--threshold' cannot be combined"},
      {{"--every-value", "--value=1..3"},
       "options '--every-value' and '--value' cannot be combined"},
      {{"--th=1"}, "option '--th' is ambiguous"},
      // Region properties.
      {{"--properties=area"}, "option '--properties' needs '--objects' or '--every-value'"},
      {{"--objects", "--properties=area,area"},
       "invalid --properties 'area,area': property 'area' given twice"},
      {{"--objects", "--properties=bbox,intensity_mean"},
       "property 'intensity_mean' needs '--intensity'"},
      {{"--every-value", "--properties=moments_weighted_hu", "blob.pgm"},
       "property 'moments_weighted_hu' needs '--intensity'"},
      {{"--intensity=blob.pgm", "--objects"}, "option '--intensity' needs '--properties'"},
      {{"--objects", "--summary", "--properties=label"},
       "options '--properties' and '--summary' cannot be combined"},
      {{"--objects", "--properties=label", "--intensity=blob.pgm", "blob.pgm", "blob.pgm"},
       "option '--intensity' takes one FILE, not 2"},
      {{"--objects", "--intensity="}, "invalid --intensity '': not a FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = run(folder, c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lines({"objmeasure: " + c.err + usageHint}));
    EXPECT_EQ(result.status, 2);
  }
}

TEST_F(Program, AnswersHelpAsSoonAsItComes) {
  // --he is enough, as no other name begins so. In the last case 3 is used up as the value of -v,
  // -h answers, and --bad is never read.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"blob.pgm", "--help"}, {"--he"}, {"-v", "3", "-h", "--bad"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult result = run(folder, args);
    // The usage line has 39 characters; the 40th is the first of the line end, CR or LF, and shows
    // that the line stops there.
    EXPECT_EQ(result.out.substr(0, 40),
              "Usage: objmeasure [OPTION]... [FILE]..." + std::string(lineEnd).substr(0, 1));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(Program, ReadsStandardInput) {
  const RunResult result = runProgram(
      OBJMEASURE_PATH, folder.path(),
      {.args = {"-f", "csv", "-", "blob.pgm", "-"}, .stdinFile = folder.path() / "blob.pgm"});
  EXPECT_EQ(result.out, lines({csvHead, R"(-,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002)",
                               R"(blob.pgm,0,4,6,0,0,0,3,5,5,1.79999995,1.60000002)"}));
  // Read to its end by the first -, standard input is empty the second time.
  EXPECT_EQ(result.err, lines({"objmeasure: cannot read standard input: the file is empty"}));
  EXPECT_EQ(result.status, 1);
  // Bytes that text mode would change (CR LF, 0x1A) arrive as they are.
  folder.write("bytes.raw", {13, 10, 26, 0});
  const RunResult raw = runProgram(
      OBJMEASURE_PATH, folder.path(),
      {.args = {"-s", "2x2", "-v", "26", "-"}, .stdinFile = folder.path() / "bytes.raw"});
  EXPECT_EQ(raw.out, lines({"Area of 2x2 image is: 1", "Centroid is (x,y) = (0.000, 1.000)"}));
}

TEST_F(Program, QuotesAndEscapesFileNames) {
  if (!anyArgumentPasses) GTEST_SKIP() << "these names cannot be passed here";
  const std::string odd = "a,b \"c\"\n\xC3\xA9\xFF.pgm";
  std::filesystem::copy_file(folder.path() / "blob.pgm", folder.path() / odd);
  EXPECT_EQ(run(folder, {"-fcsv", odd}).out,
            lines({csvHead,
                   "\"a,b \"\"c\"\"\n\xC3\xA9\xFF.pgm\",0,4,6,0,0,0,3,5,5,1.79999995,1.60000002"}));
  EXPECT_EQ(
      run(folder, {"-fjson", odd}).out,
      lines({"{\"file\":\"a,b \\\"c\\\"\\n\xC3\xA9\\ufffd.pgm\",\"page\":0,\"rows\":4,\"cols\":6,"
             "\"maxval\":255,\"value\":0,\"region\":[0,0,3,5],\"area\":5,\"x\":1.79999995,"
             "\"y\":1.60000002}"}));
}

// Each reason for quoting a csv field alone in a name, so that a check that
// misses one shows; a name with none of them (a space, a semicolon, a tab)
// goes out as it is.
TEST_F(Program, QuotesACsvFieldForEachReasonAlone) {
  if (!anyArgumentPasses) GTEST_SKIP() << "these names cannot be passed here";
  const std::string results = ",0,4,6,0,0,0,3,5,5,1.79999995,1.60000002";
  const std::pair<std::string, std::string> cases[] = {
      {"comma,.pgm", "\"comma,.pgm\""},
      {"quote\".pgm", "\"quote\"\".pgm\""},
      {"line\nfeed.pgm", "\"line\nfeed.pgm\""},
      {"carriage\rreturn.pgm", "\"carriage\rreturn.pgm\""},
      {"none; \t.pgm", "none; \t.pgm"},
  };
  for (const auto& [name, field] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(folder.path() / "blob.pgm", folder.path() / name);
    EXPECT_EQ(run(folder, {"-fcsv", name}).out, lines({csvHead, field + results}));
  }
}

// Larger than one band of the stream: the bands' sums add up exactly.
TEST_F(Program, MeasuresAnImageOfManyBandsExactly) {
  const std::int32_t rows = 1500;
  const std::int32_t cols = 1999;
  Bytes pixels(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  std::uint64_t count = 0;
  std::uint64_t xSum = 0;
  std::uint64_t ySum = 0;
  std::uint32_t state = 7;
  for (std::int32_t i = 0; i < rows; ++i)
    for (std::int32_t j = 0; j < cols; ++j) {
      state = state * 1103515245u + 12345u;
      const auto p = static_cast<unsigned char>((state >> 24) % 3);
      pixels[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
             static_cast<std::size_t>(j)] = p;
      if (p == 2 && i >= 100 && i <= 1400 && j >= 3 && j <= 1990) {
        ++count;
        xSum += static_cast<std::uint64_t>(j);
        ySum += static_cast<std::uint64_t>(i);
      }
    }
  folder.write("big.pgm", pgm(rows, cols, pixels));
  folder.write("big.raw", pixels);
  // Maxval 254: checked sample by sample, so streamed, never mapped.
  Bytes checked = bytesOf("P5 1999 1500 254\n");
  checked.insert(checked.end(), pixels.begin(), pixels.end());
  folder.write("checked.pgm", checked);
  const auto x = static_cast<float>(static_cast<double>(xSum) / static_cast<double>(count));
  const auto y = static_cast<float>(static_cast<double>(ySum) / static_cast<double>(count));
  char expected[200];
  std::snprintf(expected, sizeof expected, "%.9g,%.9g", static_cast<double>(x),
                static_cast<double>(y));
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"big.pgm"},
                                                {"--threads=3", "big.pgm"},
                                                {"--size=1500x1999", "big.raw"},
                                                {"-t2", "--size=1500x1999", "big.raw"},
                                                {"checked.pgm"},
                                                {"--threads=2", "checked.pgm"}}) {
    std::vector<std::string> args{"-fcsv", "-v2", "-r100,3,1400,1990"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string file = extra.back();
    SCOPED_TRACE(extra.back());
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.out, lines({csvHead, file + ",0,1500,1999,2,100,3,1400,1990," +
                                              std::to_string(count) + ',' + expected}));
    EXPECT_EQ(result.status, 0);
  }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The peak resident memory of one run of the program, in KiB: the run is
// made from a process of its own, so that no other run of the tests counts.
long peakKiBOf(const TempDir& folder, const std::vector<std::string>& args) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    long kib = -1;
    try {
      run(folder, args);
      rusage usage{};
      if (getrusage(RUSAGE_CHILDREN, &usage) == 0) kib = usage.ru_maxrss;
    } catch (...) {
    }
    _exit(write(ends[1], &kib, sizeof kib) == sizeof kib ? 0 : 1);
  }
  close(ends[1]);
  long kib = -1;
  if (child < 0 || read(ends[0], &kib, sizeof kib) != sizeof kib) kib = -1;
  close(ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return kib;
}
#endif

// A PNG chunk: its length, type, data and checksum (CRC-32, as zlib has it).
Bytes pngChunk(const std::string& type, const Bytes& data) {
  Bytes chunk;
  const auto put32 = [&chunk](std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk.push_back(static_cast<unsigned char>(n >> shift));
  };
  // The length counts the data alone, without the type and the checksum.
  put32(static_cast<std::uint32_t>(data.size()));
  for (const char c : type) chunk.push_back(static_cast<unsigned char>(c));
  for (const unsigned char byte : data) chunk.push_back(byte);
  std::uint32_t crc = 0xFFFFFFFFu;
  // Starts at 4 because the checksum covers the type and the data but not the length.
  for (std::size_t k = 4; k < chunk.size(); ++k) {
    crc ^= chunk[k];
    // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(~crc);
  return chunk;
}

// An 8-bit grey PNG header of `rows` x `cols` pixels, and a start of its
// data that holds none of them.
Bytes pngPromising(std::uint32_t rows, std::uint32_t cols, bool interlaced) {
  Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto c = [&](int shift) { return static_cast<unsigned char>(cols >> shift); };
  const auto r = [&](int shift) { return static_cast<unsigned char>(rows >> shift); };
  const Bytes ihdr{c(24),
                   c(16),
                   c(8),
                   c(0),
                   r(24),
                   r(16),
                   r(8),
                   r(0),
                   8,
                   0,
                   0,
                   0,
                   static_cast<unsigned char>(interlaced)};
  // A zlib stream that opens a stored block of 65535 bytes and ends there.
  return file + pngChunk("IHDR", ihdr) +
         pngChunk("IDAT", {0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}) + pngChunk("IEND", {});
}

// A little-endian TIFF whose header claims `rows` x `cols` grey pixels of
// `bits` in one strip, or one tile, of that size, stored in `compression`,
// and whose strip or tile holds only `data`.
Bytes tiffPromising(std::uint32_t rows, std::uint32_t cols, std::uint32_t bits,
                    std::uint32_t compression, bool tiled, const Bytes& data) {
  std::vector<std::array<std::uint32_t, 3>> entries{{256, 4, cols}, {257, 4, rows},
                                                    {258, 3, bits}, {259, 3, compression},
                                                    {262, 3, 1},    {277, 3, 1}};
  const auto count = static_cast<std::uint32_t>(entries.size()) + (tiled ? 4 : 3);
  const std::uint32_t at = 8 + 2 + 12 * count + 4;  // the data, after the IFD
  const auto size = static_cast<std::uint32_t>(data.size());
  if (tiled)
    entries.insert(entries.end(), {{322, 4, cols}, {323, 4, rows}, {324, 4, at}, {325, 4, size}});
  else
    entries.insert(entries.begin() + 5, {{273, 4, at}});
  if (!tiled) entries.insert(entries.end(), {{278, 4, rows}, {279, 4, size}});
  Bytes file = bytesOf(std::string("II*\0", 4));
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) file.push_back(static_cast<unsigned char>(value >> 8 * k));
  };
  put(8, 4);
  put(count, 2);
  for (const auto& [tag, type, value] : entries) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    put(value, type == 3 ? 2 : 4);
    if (type == 3) put(0, 2);
  }
  put(0, 4);
  return file + data;
}

// A header may promise far more pixels than its file holds: the program
// takes memory for the pixels as their bytes arrive, not for the promise,
// and reports the short file.
TEST_F(Program, TakesNoMemoryForPixelsAFileDoesNotHold) {
  constexpr std::uint32_t side = 32768;  // 1 GiB of pixels
  folder.write("big.pgm", bytesOf("P5 32768 32768 255\n") + Bytes{0});
  folder.write("big.png", pngPromising(side, side, false));
  folder.write("interlaced.png", pngPromising(side, side, true));
  // libpng takes memory for rows of the width as it starts: 2 GiB a row.
  constexpr std::uint32_t widest = 2147483647;
  folder.write("wide.png", pngPromising(1, widest, false));
  folder.write("wide-interlaced.png", pngPromising(1, widest, true));
  folder.write("big16.pgm", bytesOf("P5 32768 32768 65535\n") + Bytes{0, 1, 2});
  // A TIFF of one pixel whose header claims 32768 x 32768 in one strip.
  Bytes bigTiff = tiffOf({{1, 1, 16, {7}}});
  for (const std::size_t at : {18u, 30u, 102u}) {  // width, length, rows a strip
    bigTiff[at] = 0x00;
    bigTiff[at + 1] = 0x80;
  }
  folder.write("big.tif", bigTiff);
  bigTiff[54] = 8;  // the same, its strip (two bytes) said to be deflated
  folder.write("deflated.tif", bigTiff);
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool png;
  };
  const std::string pngError = " bad PNG: Not enough image data";
  const std::vector<Case> cases{
      {{"--objects", "big.pgm"},
       "cannot read big.pgm: truncated PGM: 1 of the 1073741824 pixels of a 32768x32768 image",
       false},
      // One row of a GiB is a band of its own.
      {{"--size=1x1073741824", "blob.raw"},
       "cannot read blob.raw: the file holds 24 bytes; --size 1x1073741824 needs 1073741824",
       false},
      {{"--objects", "big16.pgm"},
       "cannot read big16.pgm: truncated PGM: 1 of the 1073741824 pixels of a 32768x32768 image",
       false},
      // Its strip, cut by libtiff into strips of a row, or its deflated
      // strip, checked against the bytes the file holds of it first.
      {{"big.tif"},
       "cannot read big.tif: bad TIFF: strip 0 holds 2 bytes, too few for its 65536 bytes of "
       "pixels",
       false},
      {{"--objects", "big.tif"},
       "cannot read big.tif: bad TIFF: strip 0 holds 2 bytes, too few for its 65536 bytes of "
       "pixels",
       false},
      {{"deflated.tif"},
       "cannot read deflated.tif: bad TIFF: strip 0 holds 2 bytes, too few for its 2147483648 "
       "bytes of pixels",
       false},
      {{"--objects", "deflated.tif"},
       "cannot read deflated.tif: bad TIFF: strip 0 holds 2 bytes, too few for its 2147483648 "
       "bytes of pixels",
       false},
      {{"--objects", "big.png"}, "cannot read big.png:" + pngError, true},
      {{"interlaced.png"}, "cannot read interlaced.png:" + pngError, true},
      {{"wide.png"}, "cannot read wide.png:" + pngError, true},
      {{"--objects", "wide-interlaced.png"}, "cannot read wide-interlaced.png:" + pngError, true},
  };
  for (const Case& c : cases) {
    if (c.png && !pngBuilt) continue;
    if (c.args.back().ends_with(".tif") && !tiffBuilt) continue;
    SCOPED_TRACE(c.args.back());
    const RunResult result = run(folder, c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lines({"objmeasure: " + c.err}));
    EXPECT_EQ(result.status, 1);
    // The peak memory of a child process is read with POSIX calls;
    // AddressSanitizer keeps what is freed (up to 256 MiB) from reuse.
    // (ThreadSanitizer's calloc writes its zeros: no buffer is taken for a
    // TIFF's strip before the file is known to be able to fill it.)
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
    const long kib = peakKiBOf(folder, c.args);
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, 256 * 1024) << "KiB at the peak, for a file of a few bytes";
#endif
  }
}

// A header that promises more pixels than memory could hold, with
// --objects, which holds them all: the short file is what is reported, as
// without --objects, not a lack of memory.
TEST_F(Program, ReportsAShortFileWhoseHeaderPromisesMoreThanMemoryHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers end a program that asks for 2^62 bytes";
#endif
  folder.write("huge.pgm", bytesOf("P5 2147483647 2147483647 255\n") + Bytes{0});
  folder.write("huge-plain.pgm", bytesOf("P2 2147483647 2147483647 255\n0 0"));
  // 2147483647 squared, just under 2^62: it fits a signed 64-bit integer, so the count can be
  // reported exactly.
  const std::string promise = " of the 4611686014132420609 pixels of a 2147483647x2147483647 image";
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path stdinFile;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"huge.pgm"}, {}, "cannot read huge.pgm: truncated PGM: 1" + promise},
      {{"-"}, folder.path() / "huge.pgm", "cannot read standard input: truncated PGM: 1" + promise},
      {{"huge-plain.pgm"}, {}, "cannot read huge-plain.pgm: truncated PGM: 2" + promise},
      {{"--size=2147483647x2147483647", "blob.raw"},
       {},
       "cannot read blob.raw: the file holds 24 bytes; --size 2147483647x2147483647 needs "
       "4611686014132420609"},
  };
  for (const Case& c : cases) {
    // Both runs share one expected error, so holding the whole image for --objects must not change
    // what is reported.
    for (const bool objects : {false, true}) {
      std::vector<std::string> args = c.args;
      if (objects) args.insert(args.begin(), "--objects");
      SCOPED_TRACE(args.front() + " " + args.back());
      const RunResult result =
          runProgram(OBJMEASURE_PATH, folder.path(), {.args = args, .stdinFile = c.stdinFile});
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, lines({"objmeasure: " + c.err}));
      EXPECT_EQ(result.status, 1);
    }
  }
}

// A PGM's maxval is its white: its samples are measured scaled to 0..255,
// and a value that no sample can read as is warned of, the results still
// printed.
TEST_F(Program, ScalesSmallMaxvalsAndWarnsOfAValueNoSampleCanHave) {
  folder.write("m1.pgm", bytesOf("P5 3 1 1\n") + Bytes{0, 1, 1});
  folder.write("m3.pgm", bytesOf("P2 4 1 3\n0 1 2 3\n"));
  folder.write("m100.pgm", bytesOf("P5 3 1 100\n") + Bytes{1, 50, 100});
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string noRow = R"("region":[0,0,0,2],"area":0,"x":null,"y":null})";
  const std::vector<Case> cases{
      {{"-v255", "m1.pgm"},
       R"({"file":"m1.pgm","page":0,"rows":1,"cols":3,"maxval":1,"value":255,)"
       R"("region":[0,0,0,2],"area":2,"x":1.5,"y":0})",
       ""},
      {{"-v1", "m1.pgm"},
       R"({"file":"m1.pgm","page":0,"rows":1,"cols":3,"maxval":1,"value":1,)" + noRow,
       "no pixel of m1.pgm can have value 1: its samples 0..1 read as 0, 255"},
      {{"-v170", "m3.pgm"},
       R"({"file":"m3.pgm","page":0,"rows":1,"cols":4,"maxval":3,"value":170,)"
       R"("region":[0,0,0,3],"area":1,"x":2,"y":0})",
       ""},
      {{"-v2", "m3.pgm"},
       R"({"file":"m3.pgm","page":0,"rows":1,"cols":4,"maxval":3,"value":2,)"
       R"("region":[0,0,0,3],"area":0,"x":null,"y":null})",
       "no pixel of m3.pgm can have value 2: its samples 0..3 read as 0, 85, 170, 255"},
      {{"-v3", "m100.pgm"},
       R"({"file":"m100.pgm","page":0,"rows":1,"cols":3,"maxval":100,"value":3,)"
       R"("region":[0,0,0,2],"area":1,"x":0,"y":0})",
       ""},
      {{"-v4", "m100.pgm"},
       R"({"file":"m100.pgm","page":0,"rows":1,"cols":3,"maxval":100,"value":4,)" + noRow,
       "no pixel of m100.pgm can have value 4: its samples 0..100 read as 0, 3, 5, ..., 255"},
      {{"-v128", "--objects", "m100.pgm"},
       R"({"file":"m100.pgm","page":0,"rows":1,"cols":3,"maxval":100,"value":128,"region":[0,0,0,2],)"
       R"("area":1,"x":1,"y":0,"object":1,"box":[0,1,0,1]})",
       ""},
      {{"-v1", "--objects", "--summary", "m1.pgm"},
       R"({"file":"m1.pgm","page":0,"rows":1,"cols":3,"maxval":1,"value":1,"region":[0,0,0,2],)"
       R"("objects":0,"total_area":0,"mean_area":null,"area_fraction":0})",
       "no pixel of m1.pgm can have value 1: its samples 0..1 read as 0, 255"},
      // Every value: none asked for.
      {{"--every-value", "m1.pgm"},
       R"({"file":"m1.pgm","page":0,"rows":1,"cols":3,"maxval":1,"value":0,"region":[0,0,0,2],)"
       R"("area":1,"x":0,"y":0})" +
           std::string(lineEnd) +
           R"({"file":"m1.pgm","page":0,"rows":1,"cols":3,"maxval":1,"value":255,"region":[0,0,0,2],)"
           R"("area":2,"x":1.5,"y":0})",
       ""},
      // Ranges and thresholds: warned of when no level lies in them.
      {{"-v2..2", "m3.pgm"},
       R"({"file":"m3.pgm","page":0,"rows":1,"cols":4,"maxval":3,"value":[2,2],)"
       R"("region":[0,0,0,3],"area":0,"x":null,"y":null})",
       "no pixel of m3.pgm can have a value in 2..2: its samples 0..3 read as 0, 85, 170, 255"},
      {{"-v80..90", "m3.pgm"},
       R"({"file":"m3.pgm","page":0,"rows":1,"cols":4,"maxval":3,"value":[80,90],)"
       R"("region":[0,0,0,3],"area":1,"x":1,"y":0})",
       ""},
      {{"-v200..400", "m100.pgm"},
       R"({"file":"m100.pgm","page":0,"rows":1,"cols":3,"maxval":100,"value":[200,400],)"
       R"("region":[0,0,0,2],"area":1,"x":2,"y":0})",
       ""},
      {{"--threshold=300", "m100.pgm"},
       R"({"file":"m100.pgm","page":0,"rows":1,"cols":3,"maxval":100,"value":[300,255],)"
       R"("threshold":300,)" +
           noRow,
       "no pixel of m100.pgm can have a value of 300 or above: its samples 0..100 read as 0, 3, "
       "5, ..., 255"},
      {{"-v256..400", "blob.pgm"},
       R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":[256,400],)"
       R"("region":[0,0,3,5],"area":0,"x":null,"y":null})",
       "no pixel of blob.pgm can have a value in 256..400: its pixels are of 8 bits, 0..255"},
      // Otsu's threshold lies among the file's own levels: 0 of 0, 255, 255.
      {{"--threshold=otsu", "m1.pgm"},
       R"({"file":"m1.pgm","page":0,"rows":1,"cols":3,"maxval":1,"value":[1,255],)"
       R"("threshold":0,"region":[0,0,0,2],"area":2,"x":1.5,"y":0})",
       ""},
      // A file of 255 levels: every value can be.
      {{"-v1", "blob.pgm"},
       R"({"file":"blob.pgm","page":0,"rows":4,"cols":6,"maxval":255,"value":1,)"
       R"("region":[0,0,3,5],"area":0,"x":null,"y":null})",
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-fjson"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.out, lines({c.out}));
    EXPECT_EQ(result.err, c.err.empty() ? "" : lines({"objmeasure: warning: " + c.err}));
    EXPECT_EQ(result.status, 0);
  }
}

// Files of 1, 2 and 4 bits and of small maxvals, as ImageMagick and netpbm
// write them where installed (a 0/255 mask is a 1-bit PNG): read as
// scikit-image and OpenCV read them, the square of white (or of grey 50%)
// at its value on 0..255.
TEST_F(Program, ReadsLowBitDepthsAsTheMainDecodersDo) {
  const std::string white = "convert -size 40x30 xc:black -fill white -draw 'rectangle 10,5 19,14'";
  const std::string grey = "convert -size 40x30 xc:black -fill gray50 -draw 'rectangle 10,5 19,14'";
  struct Made {
    std::string make;  // run in the folder; fails where its tool is missing
    std::string file;
    int maxval;
    int value;  // the square's
  };
  const std::vector<Made> made{
      {white + " mask.png", "mask.png", 1, 255},
      {white + " -depth 8 sq.pgm && pnmtopng sq.pgm > pnm.png", "pnm.png", 1, 255},
      {white + " -depth 8 sq.pgm && pamdepth 1 sq.pgm > m1.pgm", "m1.pgm", 1, 255},
      {white + " -depth 8 sq.pgm && pamdepth 100 sq.pgm > m100.pgm", "m100.pgm", 100, 255},
      {grey + " -depth 2 g2.png", "g2.png", 3, 85},
      {grey + " -depth 4 g4.png", "g4.png", 15, 119},
  };
  bool any = false;
  for (const Made& m : made) {
    SCOPED_TRACE(m.make);
    if (std::system(
            ("cd '" + folder.path().string() + "' && (" + m.make + ") 2>/dev/null").c_str()) != 0)
      continue;
    const RunResult result = run(folder, {"-fjson", "-v" + std::to_string(m.value), m.file});
    if (m.file.ends_with(".png") && !pngBuilt) continue;
    any = true;
    EXPECT_EQ(result.out,
              lines({R"({"file":")" + m.file + R"(","page":0,"rows":30,"cols":40,"maxval":)" +
                     std::to_string(m.maxval) + R"(,"value":)" + std::to_string(m.value) +
                     R"(,"region":[0,0,29,39],"area":100,"x":14.5,"y":9.5})"}));
    EXPECT_EQ(result.err, "");
    // The sample as stored is no value of the file.
    const RunResult stored = run(folder, {"-v1", m.file});
    EXPECT_EQ(stored.out,
              lines({"Area of 30x40 image is: 0", "Centroid is (x,y) = (-1.000, -1.000)"}));
    EXPECT_TRUE(stored.err.starts_with("objmeasure: warning: no pixel of " + m.file +
                                       " can have value 1: its samples 0.." +
                                       std::to_string(m.maxval) + " read as 0, "))
        << stored.err;
  }
  if (!any) GTEST_SKIP() << "neither ImageMagick (convert) nor netpbm (pnmtopng, pamdepth) found";
}

// What the program says of a file too small for its header does not hang
// on how much memory the system gives: the file is refused before any
// memory is taken for the pixels it promises; from a pipe, when the bytes
// that one row needs at the least are not there.
TEST_F(Program, SaysTheSameOfAShortFileUnderAnyMemoryLimit) {
  if (!posixLimitsAvailable) GTEST_SKIP() << "the platform cannot limit the address space";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
#endif
  folder.write("wide.png", pngPromising(1, 2147483647, false));
  folder.write("wide-interlaced.png", pngPromising(1, 2147483647, true));
  folder.write("tall.png", pngPromising(2147483647, 1, true));
  // TIFF files of 32768 x 32768 pixels (a strip or tile of 1 or 2 GiB) or
  // of a row of 2^31 - 1, their one strip or tile of a few bytes.
  constexpr std::uint32_t side = 32768;
  constexpr std::uint32_t widest = 2147483647;
  const Bytes deflated{0x78, 0x01, 0x01, 0x02, 0x00, 0xfd, 0xff, 0x07, 0x00};
  const Bytes lzw{0x80, 0x01, 0xe0};
  const Bytes packBits{0x00, 0x07};
  const Bytes stored{0x07, 0x00};
  folder.write("deflated.tif", tiffPromising(side, side, 16, 8, false, deflated));
  folder.write("lzw.tif", tiffPromising(side, side, 8, 5, false, lzw));
  folder.write("packbits.tif", tiffPromising(side, side, 16, 32773, false, packBits));
  folder.write("bits.tif", tiffPromising(side, side, 1, 8, false, deflated));
  folder.write("stored.tif", tiffPromising(side, side, 16, 1, false, stored));
  folder.write("wide.tif", tiffPromising(1, widest, 16, 8, false, deflated));
  folder.write("tile.tif", tiffPromising(side, side, 16, 1, true, stored));
  folder.write("deflated-tile.tif", tiffPromising(side, side, 16, 8, true, deflated));
  folder.write("lzw-tile.tif", tiffPromising(side, side, 8, 5, true, lzw));
  struct Case {
    std::string file;
    bool piped;
    std::string err;  // after "cannot read FILE: "
  };
  const std::string pngError = "bad PNG: Not enough image data";
  const auto tooFew = [](const std::string& chunk, int held, std::uint64_t want) {
    return "bad TIFF: " + chunk + " 0 holds " + std::to_string(held) + " bytes, too few for its " +
           std::to_string(want) + " bytes of pixels";
  };
  const std::vector<Case> cases{
      {"wide.png", false, pngError},
      {"wide-interlaced.png", false, pngError},
      {"tall.png", false, pngError},
      {"wide.png", true, pngError},
      {"wide-interlaced.png", true, pngError},
      {"deflated.tif", false, tooFew("strip", 9, 2147483648)},
      {"deflated.tif", true, tooFew("strip", 9, 2147483648)},
      {"lzw.tif", false, tooFew("strip", 3, 1073741824)},
      {"packbits.tif", false, tooFew("strip", 2, 2147483648)},
      {"bits.tif", false, tooFew("strip", 9, 134217728)},
      // libtiff cuts an uncompressed strip into strips of a row.
      {"stored.tif", false, tooFew("strip", 2, 65536)},
      {"stored.tif", true, tooFew("strip", 2, 65536)},
      {"wide.tif", false, tooFew("strip", 9, 4294967294)},
      {"tile.tif", false, tooFew("tile", 2, 2147483648)},
      {"deflated-tile.tif", false, tooFew("tile", 9, 2147483648)},
      {"lzw-tile.tif", true, tooFew("tile", 3, 1073741824)},
  };
  for (const Case& c : cases) {
    if (c.piped && emulator != nullptr) continue;  // the shell is the host's
    if (c.file.ends_with(".png") ? !pngBuilt : !tiffBuilt) continue;
    for (const bool objects : {false, true}) {
      for (const std::uint64_t kib : std::vector<std::uint64_t>{0, 4 << 20, 1 << 20, 256 << 10}) {
        SCOPED_TRACE(c.file + (c.piped ? " piped" : "") + (objects ? " --objects" : "") +
                     ", KiB of address space " + std::to_string(kib));
        const std::string option = objects ? "--objects" : "--every-value";
        const RunResult result =
            c.piped ? runProgram("/bin/sh", folder.path(),
                                 {.args = {"-c", "cat " + c.file + " | '" + OBJMEASURE_PATH + "' " +
                                                     option + " -"},
                                  .addressSpaceKiB = kib})
                    : runProgram(OBJMEASURE_PATH, folder.path(),
                                 {.args = {option, c.file}, .addressSpaceKiB = kib});
        EXPECT_EQ(result.err,
                  lines({"objmeasure: cannot read " +
                         (c.piped ? std::string("standard input") : c.file) + ": " + c.err}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
      }
    }
  }
}

// The objects of a file take memory in proportion to their number, and
// little each: the 524288 objects of a 1024x1024 checkerboard (4-connected,
// a pixel each) are found, filtered, summed and written in 16 MiB (the
// program and its pixels) and 160 bytes of address space an object: the
// scan's table of provisional labels (48 bytes each, doubled as it grows)
// and the program's record of each (32 bytes). A row of the report held
// for each object, or the text of all of them, takes twice that.
TEST_F(Program, TakesLittleMemoryForEachObject) {
  if (!posixLimitsAvailable) GTEST_SKIP() << "the platform cannot limit the address space";
  // qemu-user's reserved address space (-R) holds about twice what the
  // program takes natively (150 MiB here for 80): it measures the emulator.
  if (emulator != nullptr)
    GTEST_SKIP() << "under an emulator the address space is the emulator's, not the program's";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
#endif
  constexpr std::size_t side = 1024;
  Bytes pixels(side * side);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = (k / side + k % side) % 2 ? 255 : 0;
  folder.write("board.pgm", pgm(side, side, pixels));
  constexpr std::uint64_t objects = side * side / 2;
  const std::uint64_t kib = (16 << 10) + objects * 160 / 1024;
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
    std::string lastLine;
    std::size_t lines;
  };
  const std::string each = "Summary of 1024x1024 image: objects ";
  const std::vector<Case> cases{
      {{},
       "Objects of 1024x1024 image: 524288",
       "Object 524288: area 1, centroid (x,y) = (1023.000, 1023.000), rows 1023 to 1023, columns "
       "1023 to 1023",
       objects + 1},
      {{"--format=csv"},
       csvObjectHead,
       "board.pgm,0,1024,1024,0,0,0,1023,1023,1,1023,1023,524288,1023,1023,1023,1023",
       objects + 1},
      {{"--format=json"},
       R"({"file":"board.pgm","page":0,"rows":1024,"cols":1024,"maxval":255,"value":0,"region":[0,0,1023,)"
       R"(1023],"area":1,"x":0,"y":0,"object":1,"box":[0,0,0,0]})",
       R"({"file":"board.pgm","page":0,"rows":1024,"cols":1024,"maxval":255,"value":0,"region":[0,0,1023,)"
       R"(1023],"area":1,"x":1023,"y":1023,"object":524288,"box":[1023,1023,1023,1023]})",
       objects},
      {{"--exclude-edges"},
       "Objects of 1024x1024 image: 522242",
       "Object 522242: area 1, centroid (x,y) = (1022.000, 1022.000), rows 1022 to 1022, columns "
       "1022 to 1022",
       522242 + 1},
      {{"--summary", "--exclude-edges"},
       each + "522242, total area 522242, mean area 1.000, area fraction 0.498",
       each + "522242, total area 522242, mean area 1.000, area fraction 0.498",
       1},
      {{"--summary", "--min-area=2"},
       each + "0, total area 0, mean area -, area fraction 0.000",
       each + "0, total area 0, mean area -, area fraction 0.000",
       1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--objects", "--connectivity=4", "board.pgm"};
    args.insert(args.begin(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& arg : args) shown += ' ' + arg;
    SCOPED_TRACE("objmeasure" + shown);
    const RunResult result =
        runProgram(OBJMEASURE_PATH, folder.path(), {.args = args, .addressSpaceKiB = kib});
    ASSERT_EQ(result.err, "");
    ASSERT_EQ(result.status, 0);
    const std::size_t lines =
        static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n'));
    EXPECT_EQ(lines, c.lines);
    ASSERT_TRUE(result.out.ends_with("\n"));
    const std::size_t lastStart = result.out.rfind('\n', result.out.size() - 2) + 1;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.firstLine);
    EXPECT_EQ(result.out.substr(lastStart, result.out.size() - 1 - lastStart), c.lastLine);
  }
}

// The properties of the objects take memory for the values asked alone:
// those of the objects' scan (label, box, centroid, ...) no more than the
// objects without properties and their values (8 bytes each), the others
// the label image, the scan's sums of a few pieces and their values, not a
// record of every sum of every object (1768 bytes each) nor every value.
TEST_F(Program, TakesMemoryForTheValuesOfThePropertiesAsked) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the peak memory is read with POSIX calls, and the sanitizers keep what is freed";
#else
  if (emulator != nullptr)
    GTEST_SKIP() << "under an emulator the memory is the emulator's, not the program's";
  constexpr std::size_t side = 1024;
  Bytes pixels(side * side);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = (k / side + k % side) % 2 ? 255 : 0;
  folder.write("board.pgm", pgm(side, side, pixels));
  constexpr long objects = side * side / 2;  // 4-connected, a pixel each
  const std::vector<std::string> each{"--objects", "--connectivity=4", "-fcsv", "-v255",
                                      "board.pgm"};
  const long without = peakKiBOf(folder, each);
  ASSERT_GT(without, 0);
  struct Case {
    std::string properties;
    long bytesAnObject;  // at most, beyond the objects' own
  };
  const std::vector<Case> cases{
      // 8 values each; the scan's sums of them would be 1768 bytes.
      {"label,bbox,centroid,extent", 8 * 8 + 16},
      {"slice,centroid_local,equivalent_diameter_area,area_bbox", 8 * 8 + 16},
      // The label image (4 bytes a pixel), the scan's sums and 7 values.
      {"moments_hu", 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    std::vector<std::string> args = each;
    args.insert(args.begin(), "--properties=" + c.properties);
    const long kib = peakKiBOf(folder, args);
    ASSERT_GT(kib, 0);
    EXPECT_LT(kib, without + 4 * 1024 + objects * c.bytesAnObject / 1024)
        << "KiB at the peak, " << without << " without properties";
  }
#endif
}

// A raw file longer than --size is refused at its first byte too many, not
// read through to count its bytes: a regular file's length is its size, and
// of a device or a pipe only "more than" is known. Run under timeout(1): a
// program that reads /dev/zero to its end never ends.
TEST_F(Program, RefusesARawFileAtItsFirstByteTooMany) {
  if (emulator != nullptr || std::system("timeout 1 true 2>/dev/null") != 0)
    GTEST_SKIP() << "no timeout(1) to bound the runs with";
  const std::filesystem::path sparse = folder.path() / "sparse.raw";
  folder.write("sparse.raw", {});
  std::error_code error;
  std::filesystem::resize_file(sparse, std::uint64_t{1} << 40, error);  // 1 TiB of holes
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path stdinFile;
    std::string err;
  };
  std::vector<Case> cases{
      {{"-s", "4x4", "-"},
       "/dev/zero",
       "cannot read standard input: the file holds more than 16 bytes; --size 4x4 needs 16"},
      {{"-s", "2x2", "--objects", "-"},
       "/dev/zero",
       "cannot read standard input: the file holds more than 4 bytes; --size 2x2 needs 4"},
  };
  if (!error)
    cases.push_back({{"-s", "2x2", "sparse.raw"},
                     {},
                     "cannot read sparse.raw: the file holds 1099511627776 bytes; --size 2x2 "
                     "needs 4"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"20", OBJMEASURE_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result =
        runProgram("/usr/bin/timeout", folder.path(), {.args = args, .stdinFile = c.stdinFile});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, lines({"objmeasure: " + c.err}));
    EXPECT_EQ(result.status, 1) << "124: timed out";
  }
}

// No byte of a name or of a file reaches the terminal as it is: names are
// quoted as coreutils quote them, a control byte written $'\ooo'; a
// byte of a file is shown by its code.
TEST_F(Program, QuotesWhatMessagesShowOfNamesAndBytes) {
  if (!anyArgumentPasses) GTEST_SKIP() << "these names cannot be passed here";
  folder.write("escape.pgm", bytesOf("P5\n1 1\n25\x1b[31mRED\n"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::string missing = ": No such file or directory";
  const std::vector<Case> cases{
      {{"escape.pgm"},
       "cannot read escape.pgm: bad PGM header: maxval followed by byte 0x1b where whitespace "
       "belongs",
       1},
      {{"plain-name_1.2,x@y:%+"}, "cannot open plain-name_1.2,x@y:%+" + missing, 1},
      {{"a b.pgm"}, "cannot open 'a b.pgm'" + missing, 1},
      {{"it's"}, "cannot open 'it'\\''s'" + missing, 1},
      {{"'"}, "cannot open \\'" + missing, 1},
      {{"\x1b[31mred"}, "cannot open $'\\033''[31mred'" + missing, 1},
      {{"a\nb\tc\r"}, "cannot open 'a'$'\\n''b'$'\\t''c'$'\\r'" + missing, 1},
      {{"\x7f\x01"}, "cannot open $'\\177\\001'" + missing, 1},
      // UTF-8 shows as it is, but not a C1 control (U+009B, a CSI) nor a
      // byte that is not UTF-8.
      {{"\xC3\xA9t\xC3\xA9"}, "cannot open '\xC3\xA9t\xC3\xA9'" + missing, 1},
      {{"\xC2\x9B"
        "2J"},
       "cannot open $'\\302\\233''2J'" + missing,
       1},
      {{"\xFF.pgm"}, "cannot open $'\\377''.pgm'" + missing, 1},
      {{"--region=0,0,9,9", "a b.raw"},
       "cannot measure 'a b.raw': the region 0,0,9,9 is not inside the 4x6 image",
       1},
      // The command line's words in its usage errors.
      {{"--value=\x1b[2J"}, "invalid --value $'\\033''[2J': not an integer from 0 to 65535", 2},
      {{"--format=it's"}, "invalid --format 'it'\\''s': not text, csv or json", 2},
      {{"--\x1b"}, "unknown option '--'$'\\033'", 2},
      {{"-\x1b"}, "unknown option '-'$'\\033'", 2},
  };
  std::filesystem::copy_file(folder.path() / "blob.raw", folder.path() / "a b.raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = c.args;
    if (c.args.front().starts_with("--region")) args.insert(args.begin(), "-s4x6");
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.status == 2 ? lines({"objmeasure: " + c.err + usageHint})
                                        : lines({"objmeasure: " + c.err}));
    EXPECT_EQ(result.status, c.status);
  }
}

// Files made by netpbm and ImageMagick, where installed, measured through
// the program: pgmmake's flat grey, and ImageMagick's disc drawn on white.
TEST_F(Program, MeasuresFilesOfOtherTools) {
  struct Made {
    std::string commands;            // run in the folder; fail where the tool is missing
    std::vector<std::string> files;  // what they make
    std::string row;                 // the csv row of each, after its name
  };
  const std::vector<Made> made = {
      {"pgmmake 0 5 3 > black.pgm && pnmtopng black.pgm > black.png",
       {"black.pgm", "black.png"},
       ",0,3,5,0,0,0,2,4,15,2,1"},
      {"convert -size 40x30 xc:white -fill black -draw 'rectangle 10,5 19,14' "
       "-colorspace Gray -depth 8 box.pgm && convert box.pgm box.png",
       {"box.pgm", "box.png"},
       ",0,30,40,0,0,0,29,39,100,14.5,9.5"},
  };
  bool any = false;
  for (const Made& m : made) {
    const std::string command = "cd '" + folder.path().string() + "' && " + m.commands;
    if (std::system((command + " 2>/dev/null").c_str()) != 0) continue;
    any = true;
    for (const std::string& name : m.files) {
      SCOPED_TRACE(name);
      const RunResult result = run(folder, {"-fcsv", name});
      if (name.ends_with(".png") && result.err.find("without PNG support") != std::string::npos)
        continue;
      EXPECT_EQ(result.out, lines({csvHead, name + m.row}));
    }
  }
  if (!any) GTEST_SKIP() << "neither netpbm (pgmmake, pnmtopng) nor ImageMagick (convert) found";
}

}  // namespace

namespace {

// What docs/program.md and the manual page show is what the program does.
TEST(ProgramDocs, ShowWhatTheProgramPrints) {
  const TempDir folder;
  std::filesystem::copy_file(SAMPLE_PATH, folder.path() / "16x16-ballRaw.raw");
  const std::string doc = readWholeFile(PROGRAM_DOC);
  const std::string manual = readWholeFile(PROGRAM_MANUAL);
  // The docs' lines end in LF, the program's on Windows in CR LF.
  const auto unixLines = [](std::string text) {
    std::erase(text, '\r');
    return text;
  };
  EXPECT_NE(doc.find("```\n" + unixLines(run(folder, {"--help"}).out) + "```\n"), std::string::npos)
      << "the help in the doc";
  struct Example {
    std::vector<std::string> args;
    std::string shown;  // the command as the docs show it
  };
  const std::vector<Example> examples{
      {{}, "$ objmeasure\n"},
      {{"--size=16x16", "--value=255", "--format=csv", "16x16-ballRaw.raw"},
       "$ objmeasure --size=16x16 --value=255 --format=csv 16x16-ballRaw.raw\n"},
      {{"--format=json"}, "$ objmeasure --format=json\n"},
      {{"--objects"}, "$ objmeasure --objects\n"},
      {{"--objects", "--format=csv", "--value=255", "--connectivity=4"},
       "$ objmeasure --objects --format=csv --value=255 --connectivity=4\n"},
      {{"--objects", "--summary", "--format=csv", "--value=255", "--connectivity=4"},
       "$ objmeasure --objects --summary --format=csv --value=255 --connectivity=4\n"},
      {{"--every-value", "--format=csv"}, "$ objmeasure --every-value --format=csv\n"},
      {{"--threshold=otsu"}, "$ objmeasure --threshold=otsu\n"},
      {{"--threshold=otsu", "--format=json"}, "$ objmeasure --threshold=otsu --format=json\n"},
      {{"--objects", "--properties=bbox,eccentricity,perimeter,euler_number"},
       "$ objmeasure --objects --properties=bbox,eccentricity,perimeter,euler_number\n"},
      {{"--objects", "--value=255", "--properties=bbox,eccentricity,perimeter,euler_number",
        "--format=csv"},
       "$ objmeasure --objects --value=255 --properties=bbox,eccentricity,perimeter,euler_number "
       "--format=csv\n"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.shown);
    const std::string out = unixLines(run(folder, e.args).out);
    EXPECT_NE(doc.find(e.shown + out), std::string::npos) << "in docs/program.md:\n" << out;
    // The manual's roff escapes its minus signs.
    std::string roff;
    for (const char c : e.shown + out) {
      if (c == '-') roff += '\\';
      roff += c;
    }
    if (e.args.size() != 1) {
      EXPECT_NE(manual.find(roff), std::string::npos) << "in the manual:\n" << roff;
    }
  }
}

}  // namespace
