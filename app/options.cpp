/*
 * Turns the command line into a CommandLine: an action, the ProgramOptions it asks for, or the
 * text of a usage error. The arguments are read left to right; each option is looked up in one
 * table by long name, unambiguous abbreviation or short letter, its value is parsed and stored,
 * and flags are noted on the way. Rules that join several options are checked only after the last
 * argument, so the order in which options are given does not matter to them. Helpers report a bad
 * argument by throwing UsageError, which parseCommandLine catches and turns into the usageError
 * action.
 */
#include "app/options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/report.hpp"
#include "objmeasure/properties.hpp"

namespace objmeasure::program {

namespace {

// One enumerator for each row of optionRules. A new option needs a row there and, if it takes a
// value, a case in applyValue; a plain flag is acted on in the take lambda of parseCommandLine
// instead.
enum class Id {
  help,
  version,
  value,
  region,
  threads,
  format,
  size,
  objects,
  connectivity,
  everyValue,
  minArea,
  maxArea,
  excludeEdges,
  summary,
  labels,
  overlay,
  bits,
  byteOrder,
  threshold,
  properties,
  intensity
};

// The parser relies on takesValue alone to decide whether to consume a value, so a row where it is
// true must have a case in applyValue that stores something.
struct OptionRule {
  Id id;
  std::string_view name;
  char shortName;  // '\0': none
  bool takesValue;
};

// The order of the rows does not affect a lookup, but the names do: a new name that shares its
// start with another makes abbreviations ambiguous that were accepted before.
constexpr OptionRule optionRules[] = {
    {Id::help, "help", 'h', false},
    {Id::version, "version", '\0', false},
    {Id::value, "value", 'v', true},
    {Id::region, "region", 'r', true},
    {Id::threads, "threads", 't', true},
    {Id::format, "format", 'f', true},
    {Id::size, "size", 's', true},
    {Id::objects, "objects", '\0', false},
    {Id::connectivity, "connectivity", '\0', true},
    {Id::everyValue, "every-value", '\0', false},
    {Id::minArea, "min-area", '\0', true},
    {Id::maxArea, "max-area", '\0', true},
    {Id::excludeEdges, "exclude-edges", '\0', false},
    {Id::summary, "summary", '\0', false},
    {Id::labels, "labels", '\0', true},
    {Id::overlay, "overlay", '\0', true},
    {Id::bits, "bits", '\0', true},
    {Id::byteOrder, "byte-order", '\0', true},
    {Id::threshold, "threshold", '\0', true},
    {Id::properties, "properties", '\0', true},
    {Id::intensity, "intensity", '\0', true},
};

// Thrown by the parsing and checking helpers and caught by parseCommandLine, so it does not leave
// this file. The message carries no program name.
struct UsageError {
  std::string message;
};

// A whole decimal integer within [min, max], nothing around it.
template <typename T>
std::optional<T> parseInteger(std::string_view text, T min, T max) {
  // The type T sets a first limit: from_chars reports a number that does not fit T as an error, so
  // 65536 read as uint16_t is refused rather than wrapped. It also takes no leading space or '+',
  // and no '-' when T is unsigned.
  T number{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // Requiring stop == end refuses trailing characters: "12a" parses as 12 but stops one character
  // early. The error is tested before number is compared, as number is not set on failure.
  if (text.empty() || error != std::errc{} || stop != end || number < min || number > max)
    return std::nullopt;
  return number;
}

// Yields one part more than there are separators, empty ones included: "1,,2" gives "1", "" and
// "2", and an empty text gives one empty part. The parts are views into text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t stop = text.find(separator, start);
    // After the last separator stop is npos; stop - start is then still at least the length left,
    // and substr cuts it to the end of the text.
    parts.push_back(text.substr(start, stop - start));
    if (stop == std::string_view::npos) return parts;
    start = stop + 1;
  }
}

// The name of a picture's file, whose ending says its format.
void applyPictureFile(ProgramOptions& options, bool labels, std::string_view text) {
  // Only this copy is lowered, to compare the ending: "Map.PNG" is accepted, and the name is
  // stored as it was typed. Just A to Z are changed, whatever the locale.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool png = lower.ends_with(".png");
  if (labels ? !png && !lower.ends_with(".pgm") : !png)
    throw UsageError{"invalid --" + std::string(labels ? "labels " : "overlay ") +
                     shellQuoted(std::string(text), true) + ": not a name ending in " +
                     (labels ? ".png or .pgm" : ".png")};
  (labels ? options.labelsFile : options.overlayFile) = text;
}

// The names of the catalogue, for the messages that list them.
std::string catalogueNames() {
  // Joined by commas without spaces, the form that --properties itself accepts.
  std::string names;
  for (const Property& p : properties()) names += std::string(names.empty() ? "" : ",") + p.name;
  return names;
}

// The properties of a comma-separated list, each of the catalogue, once.
std::vector<std::string> propertyNames(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string_view part : split(text, ',')) {
    const std::string name(part);
    const auto& all = properties();
    if (std::none_of(all.begin(), all.end(), [&](const Property& p) { return name == p.name; }))
      throw UsageError{
          "invalid --properties " + shellQuoted(std::string(text), true) + ": " +
          (name.empty() ? std::string("an empty name") : "no property " + shellQuoted(name, true)) +
          "; the properties are " + catalogueNames()};
    if (std::find(names.begin(), names.end(), name) != names.end())
      throw UsageError{"invalid --properties " + shellQuoted(std::string(text), true) +
                       ": property " + shellQuoted(name, true) + " given twice"};
    names.push_back(name);
  }
  return names;
}

// Properties are of regions: each object's or each value's, with the
// intensity image beside the image where one is asked for.
void checkProperties(const ProgramOptions& options) {
  // Tested before the early return below, which would otherwise let --intensity pass unnoticed
  // when no properties are asked for.
  if (!options.intensityFile.empty() && options.properties.empty())
    throw UsageError{"option '--intensity' needs '--properties'"};
  if (options.properties.empty()) return;
  if (!options.objects && !options.everyValue)
    throw UsageError{"option '--properties' needs '--objects' or '--every-value'"};
  if (options.summary)
    throw UsageError{"options '--properties' and '--summary' cannot be combined"};
  // The lookup by name relies on propertyNames having admitted only names of the catalogue.
  if (options.intensityFile.empty())
    for (const std::string& name : options.properties)
      if (property(name).needsIntensity)
        throw UsageError{"property " + shellQuoted(name, true) + " needs '--intensity'"};
  if (!options.intensityFile.empty() && options.files.size() > 1)
    throw UsageError{"option '--intensity' takes one FILE, not " +
                     std::to_string(options.files.size())};
}

// Parses the value of one option and stores it, or throws a UsageError that quotes the text and
// says what was wanted. An option given again overwrites what it stored before, so the last one
// counts; nothing here looks at other options.
void applyValue(ProgramOptions& options, const OptionRule& rule, std::string_view text) {
  constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
  constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
  const auto invalid = [&](const std::string& wanted) {
    return UsageError{"invalid --" + std::string(rule.name) + ' ' +
                      shellQuoted(std::string(text), true) + ": " + wanted};
  };
  switch (rule.id) {
    case Id::value: {
      const std::string largest = std::to_string(largestValue);
      // The first ".." splits the range: "10..20" gives 10 and 20, and "7..7" is a range of one
      // value. An open end such as "..20" leaves an empty part, which parseInteger refuses.
      if (const std::size_t dots = text.find(".."); dots != std::string_view::npos) {
        const auto lo = parseInteger<std::uint16_t>(text.substr(0, dots), 0, largestValue);
        const auto hi = parseInteger<std::uint16_t>(text.substr(dots + 2), 0, largestValue);
        if (!lo || !hi) throw invalid("not LO..HI, integers from 0 to " + largest);
        if (*lo > *hi) throw invalid("LO is above HI: no value lies between");
        options.span = ValueSpan{*lo, *hi};
        return;
      }
      const auto v = parseInteger<int>(text, 0, largestValue);
      if (!v) throw invalid("not an integer from 0 to " + largest);
      options.value = static_cast<std::uint16_t>(*v);
      // A single value drops the range of an earlier --value, so "--value=1..3 --value=5" leaves 5
      // and no span. In the reverse order the span is set and value keeps its 5.
      options.span.reset();
      return;
    }
    case Id::threshold: {
      if (text == "otsu") {
        options.threshold = ThresholdChoice{true, 0};
        return;
      }
      const auto t = parseInteger<std::uint16_t>(text, 0, largestValue);
      if (!t) throw invalid("not otsu or an integer from 0 to " + std::to_string(largestValue));
      options.threshold = ThresholdChoice{false, *t};
      return;
    }
    case Id::bits:
      // Compared as text, so another spelling of the same number, such as "08", is refused.
      if (text != "8" && text != "16") throw invalid("not 8 or 16");
      options.rawBits = text == "8" ? 8 : 16;
      return;
    case Id::byteOrder:
      if (text != "little" && text != "big") throw invalid("not little or big");
      options.rawByteOrder = text == "little" ? ByteOrder::little : ByteOrder::big;
      return;
    case Id::threads: {
      const auto n = parseInteger<std::int32_t>(text, 0, int32Max);
      if (!n) throw invalid("not an integer from 0 (one a CPU) to 2147483647");
      options.threads = *n;
      return;
    }
    case Id::region: {
      const auto parts = split(text, ',');
      std::int32_t bounds[4];
      if (parts.size() != 4) throw invalid("not FIRST_ROW,FIRST_COL,LAST_ROW,LAST_COL");
      // The bounds are kept in the order given, first row, first column, last row, last column.
      // Negative numbers are accepted, and how the bounds relate to each other or to an image is
      // not judged here.
      for (std::size_t k = 0; k < 4; ++k) {
        const auto bound = parseInteger<std::int32_t>(parts[k], int32Min, int32Max);
        if (!bound) throw invalid("not FIRST_ROW,FIRST_COL,LAST_ROW,LAST_COL");
        bounds[k] = *bound;
      }
      options.region = ProgramRegion{bounds[0], bounds[1], bounds[2], bounds[3]};
      return;
    }
    case Id::format:
      if (text == "text") {
        options.format = OutputFormat::text;
      } else if (text == "csv") {
        options.format = OutputFormat::csv;
      } else if (text == "json") {
        options.format = OutputFormat::json;
      } else {
        throw invalid("not text, csv or json");
      }
      return;
    case Id::size: {
      const auto parts = split(text, 'x');
      // The count of parts is tested before parts[0] and parts[1] are read: "16" gives one part
      // and "4x5x6" three, and both end in the same message as a zero or a negative size.
      const auto rows =
          parts.size() == 2 ? parseInteger<std::int32_t>(parts[0], 1, int32Max) : std::nullopt;
      const auto cols =
          parts.size() == 2 ? parseInteger<std::int32_t>(parts[1], 1, int32Max) : std::nullopt;
      if (!rows || !cols) throw invalid("not ROWSxCOLS, both from 1 up");
      options.rawSize = ImageSize{*rows, *cols};
      return;
    }
    case Id::connectivity:
      if (text == "4") {
        options.connectivity = Connectivity::four;
      } else if (text == "8") {
        options.connectivity = Connectivity::eight;
      } else {
        throw invalid("not 4 or 8");
      }
      return;
    case Id::minArea:
    case Id::maxArea: {
      const auto n =
          parseInteger<std::uint64_t>(text, 0, std::numeric_limits<std::uint64_t>::max());
      if (!n) throw invalid("not an integer from 0 to 18446744073709551615");
      (rule.id == Id::minArea ? options.filter.minArea : options.filter.maxArea) = *n;
      return;
    }
    case Id::labels:
    case Id::overlay:
      applyPictureFile(options, rule.id == Id::labels, text);
      return;
    case Id::properties:
      options.properties = propertyNames(text);
      return;
    case Id::intensity:
      if (text.empty()) throw invalid("not a FILE");
      options.intensityFile = text;
      return;
    // Flags have takesValue false and so are not passed here. They are listed, with no default
    // case, so that a compiler can warn when a new Id is left out of the switch.
    case Id::help:
    case Id::version:
    case Id::objects:
    case Id::everyValue:
    case Id::excludeEdges:
    case Id::summary:
      return;
  }
}

// The long option that `name` is, or is the start of alone.
const OptionRule& findLong(std::string_view name, std::string_view argument) {
  const OptionRule* found = nullptr;
  int matches = 0;
  for (const OptionRule& rule : optionRules) {
    // An exact name wins at once, even if it were also the start of a longer one. Otherwise every
    // row is counted: "ob" fits objects alone, while "o" fits objects and overlay and is
    // ambiguous.
    if (rule.name == name) return rule;
    if (rule.name.starts_with(name)) {
      found = &rule;
      ++matches;
    }
  }
  if (matches == 1) return *found;
  if (matches > 1)
    throw UsageError{"option " + shellQuoted(std::string(argument), true) + " is ambiguous"};
  throw UsageError{"unknown option " + shellQuoted(std::string(argument), true)};
}

const OptionRule& findShort(char c) {
  // '\0' marks a row without a short name, so it must never count as a match.
  for (const OptionRule& rule : optionRules)
    if (rule.shortName == c && c != '\0') return rule;
  throw UsageError{"unknown option " + shellQuoted(std::string{'-', c}, true)};
}

// The pictures are of one image's objects, and never one file twice.
void checkPictures(const ProgramOptions& options) {
  // Pointers to the two names let one loop apply the same rules to both options without copying
  // the strings.
  for (const auto& [file, name] :
       {std::pair{&options.labelsFile, "--labels"}, std::pair{&options.overlayFile, "--overlay"}}) {
    if (file->empty()) continue;
    if (!options.objects) throw UsageError{"option '" + std::string(name) + "' needs '--objects'"};
    // No FILE at all passes as well as one: it is only with several that one picture name would
    // have to serve more than one image.
    if (options.files.size() > 1)
      throw UsageError{"option '" + std::string(name) + "' takes one FILE, not " +
                       std::to_string(options.files.size())};
  }
  if (!options.labelsFile.empty() && options.labelsFile == options.overlayFile)
    throw UsageError{"options '--labels' and '--overlay' name the same file"};
}

}  // namespace

// Does not throw UsageError: a bad command line comes back with the action usageError and its text
// in error. The options may then be filled only in part, so a caller must look at the action
// first. The same holds for help and version, which return before the remaining arguments are read
// and before the combined checks.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  ProgramOptions& options = line.options;
  // These record that an option was given, whatever its value, for the checks after the loop.
  bool valueGiven = false;
  std::string_view objectOption;  // the first option given that needs --objects
  bool connectivityGiven = false;
  const char* rawLayoutOption = nullptr;  // --bits or --byte-order, the first given
  try {
    // argv[0] is the program's name and is skipped. The index is also moved by nextValue and by
    // the "--" branch, so one pass may consume more than one argument.
    for (int k = 1; k < argc; ++k) {
      const std::string_view argument = argv[k];
      // An option's answer; true when it is --help or --version.
      const auto take = [&](const OptionRule& rule) {
        if (rule.id == Id::objects) options.objects = true;
        if (rule.id == Id::everyValue) options.everyValue = true;
        if (rule.id == Id::value) valueGiven = true;
        if (rule.id == Id::excludeEdges) options.filter.excludeEdges = true;
        if (rule.id == Id::summary) options.summary = true;
        const bool forObjects = rule.id == Id::minArea || rule.id == Id::maxArea ||
                                rule.id == Id::excludeEdges || rule.id == Id::summary;
        // Only the first is kept, so "--summary --min-area=3" without --objects is reported as a
        // fault of --summary. The view is of a name in the static table and outlives the loop.
        if (forObjects && objectOption.empty()) objectOption = rule.name;
        if (rule.id == Id::connectivity) connectivityGiven = true;
        if ((rule.id == Id::bits || rule.id == Id::byteOrder) && rawLayoutOption == nullptr)
          rawLayoutOption = rule.id == Id::bits ? "bits" : "byte-order";
        if (rule.id == Id::help) line.action = CommandLine::Action::help;
        if (rule.id == Id::version) line.action = CommandLine::Action::version;
        return line.action != CommandLine::Action::measure;
      };
      // Takes the next argument whatever it looks like: in "--value --help" the text "--help" is
      // the value, and is refused as not an integer. Moving k keeps the loop from reading it again
      // as an option or a file.
      const auto nextValue = [&](const std::string& shown) -> std::string_view {
        if (k + 1 >= argc) throw UsageError{"option '" + shown + "' needs a value"};
        return argv[++k];
      };
      if (argument == "--") {
        // Everything after "--" is a file, even a name that starts with '-'.
        for (++k; k < argc; ++k) options.files.emplace_back(argv[k]);
        break;
      }
      if (argument.starts_with("--")) {
        const std::size_t equals = argument.find('=');
        // For "--size=4x5" equals is 6 and the name is the 4 characters "size". Without '=' equals
        // is npos, and the huge count is cut to the rest of the argument.
        const std::string_view name = argument.substr(2, equals - 2);
        // "--=..." names no option, though every name starts with "".
        if (name.empty())
          throw UsageError{"unknown option " + shellQuoted(std::string(argument), true)};
        // Only the part before '=' is passed on for messages, so the value is not repeated in
        // them.
        const OptionRule& rule = findLong(name, argument.substr(0, equals));
        const std::string shown = "--" + std::string(rule.name);
        if (equals != std::string_view::npos && !rule.takesValue)
          throw UsageError{"option '" + shown + "' takes no value"};
        // The value is applied before the option is noted, and an empty one after '=' counts as
        // given: "--value=" is refused by the parser rather than taking the next argument.
        if (rule.takesValue)
          applyValue(
              options, rule,
              equals != std::string_view::npos ? argument.substr(equals + 1) : nextValue(shown));
        if (take(rule)) return line;
      } else if (argument.size() > 1 && argument[0] == '-') {
        // A cluster of short options; one that takes a value takes the rest.
        for (std::size_t c = 1; c < argument.size(); ++c) {
          const OptionRule& rule = findShort(argument[c]);
          if (rule.takesValue) {
            applyValue(options, rule,
                       c + 1 < argument.size() ? argument.substr(c + 1)
                                               : nextValue(std::string("-") + argument[c]));
            // The result can be ignored, since neither help nor version takes a value. The break
            // is needed because the rest of the cluster was the value, not more options.
            take(rule);
            break;
          }
          if (take(rule)) return line;
        }
      } else {
        options.files.emplace_back(argument);
      }
    }
    // The layout of raw pixels: nothing to lay out without --size.
    if (rawLayoutOption && !options.rawSize)
      throw UsageError{"option '--" + std::string(rawLayoutOption) + "' needs '--size'"};
    // Big-endian order means nothing for one-byte pixels. Little is let through with 8 bits, and
    // as this runs after the loop, --bits may come before or after --byte-order.
    if (options.rawByteOrder == ByteOrder::big && options.rawBits != 16)
      throw UsageError{"option '--byte-order' needs '--bits=16'"};
    if (options.rawSize && options.files.empty())
      throw UsageError{"option '--size' needs a FILE (16x16-ballRaw.raw is always 16x16)"};
    // Every value is measured at once: there is no one value to measure, or
    // to split into objects.
    if (options.everyValue && options.objects)
      throw UsageError{"options '--every-value' and '--objects' cannot be combined"};
    if (options.everyValue && valueGiven)
      throw UsageError{"options '--every-value' and '--value' cannot be combined"};
    if (options.everyValue && options.threshold)
      throw UsageError{"options '--every-value' and '--threshold' cannot be combined"};
    // A threshold chooses the values: there would be two choices.
    if (valueGiven && options.threshold)
      throw UsageError{"options '--value' and '--threshold' cannot be combined"};
    // Only objects are connected: without them the option would change nothing.
    if (connectivityGiven && !options.objects)
      throw UsageError{"option '--connectivity' needs '--objects'"};
    // The filters and the summary are of the objects: without them they
    // would do nothing.
    if (!objectOption.empty() && !options.objects)
      throw UsageError{"option '--" + std::string(objectOption) + "' needs '--objects'"};
    // Equal bounds pass, and keep objects of exactly that area.
    if (options.filter.minArea > options.filter.maxArea)
      throw UsageError{"--min-area " + std::to_string(options.filter.minArea) +
                       " is above --max-area " + std::to_string(options.filter.maxArea) +
                       ": no object could be kept"};
    checkPictures(options);
    checkProperties(options);
  } catch (const UsageError& error) {
    // Replaces whatever action was set. Other exceptions, such as a failed allocation, are not
    // caught here and reach the caller.
    line.action = CommandLine::Action::usageError;
    line.error = error.message;
  }
  return line;
}

}  // namespace objmeasure::program
