/*
 * Turns the text of a scale and of an optional keyboard mapping into one frequency per key. Each
 * parser walks its text once through a line reader whose running line number ends up in the error,
 * and stops at the first refusal with no value set. The parsers establish the limits that the
 * arithmetic relies on: a positive period, a map exactly as long as its announced size, and a
 * positive reference frequency. Key frequencies then go from key to scale degree to cents,
 * measured from the reference key, and are finally narrowed to float. A separate search compares
 * such a result with the built-in tunings.
 */
#include "engine/scala_tuning.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace kv30 {

namespace {

// Scala's own limits are far above these; a file past them is no tuning.
constexpr int kMaxScaleNotes = 4096;
// Applied to the description alone, which is the one line whose whole text is kept; from the
// others only the leading word is parsed.
constexpr std::size_t kMaxLineLength = 4096;

// The lines of a Scala file that are not comments, with their line numbers.
class ScalaLines {
 public:
  // Holds a view, not a copy: the text must outlive this reader and the lines it hands out.
  explicit ScalaLines(std::string_view text) : text_(text) {}

  // The next line that does not start with '!'; false at the end of the text.
  bool next(std::string_view& line) {
    while (!text_.empty()) {
      // Comment lines count too, so an error names the line as an editor shows it.
      ++number_;
      const std::size_t end = text_.find('\n');
      // Without a further '\n', `end` is npos and substr takes all the rest, so a last line
      // without a newline is still read. A newline at the very end yields no extra empty line,
      // because the loop then finds no text left.
      line = text_.substr(0, end);
      text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
      // Drops the CR of a CRLF ending, so that a blank line from such a file is really empty.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() != '!') return true;
    }
    return false;
  }
  // 0 before the first call of next; after next has returned false it stays at the last line read.
  int number() const { return number_; }

 private:
  std::string_view text_;
  int number_ = 0;
};

// The text up to the first space or tab after any indentation; empty for a blank line. Whatever
// follows the word is ignored, which lets a value carry a trailing remark.
std::string_view leadingWord(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  return line.substr(start, end - start);
}

bool readWhole(std::string_view word, long long& value) {
  // from_chars takes a '-' but no '+', so a plus sign is removed first.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be consumed: "7" passes, "7x" does not. An empty word and a number too
  // large for long long fail through `error`.
  return error == std::errc() && end == word.data() + word.size();
}

bool readReal(std::string_view word, double& value) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  // from_chars alone would also take "1e3", "inf" and "nan"; the character set admits plain
  // decimal notation only.
  if (word.empty() || word.find_first_not_of("0123456789.-") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

std::string lineReason(int line, const std::string& reason) {
  std::string text = "line ";
  text += std::to_string(line);
  text += ": ";
  text += reason;
  return text;
}

// The pieces one after the other (appended, never "text" + string: GCC 12 warns wrongly there).
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// 'word', for a reason.
std::string quoted(std::string_view word) {
  std::string text(1, '\'');
  text.append(word);
  text += '\'';
  return text;
}

// One pitch line: cents when the value holds a '.', else a ratio p/q or a whole number p.
bool readPitch(std::string_view line, double& cents, std::string& reason) {
  const std::string_view word = leadingWord(line);
  if (word.empty()) {
    reason = "a pitch line is empty";
    return false;
  }
  // The dot alone decides the unit: "2" is the ratio 2/1, 1200 cents, while "2." is 2 cents. Cents
  // may be zero or negative here; the parser checks the sign of the last pitch only.
  if (word.find('.') != std::string_view::npos) {
    if (!readReal(word, cents)) {
      reason = quoted(word) + " is no value in cents";
      return false;
    }
    return true;
  }
  const std::size_t slash = word.find('/');
  long long numerator = 0;
  long long denominator = 1;
  // A word without a slash keeps the denominator 1. "3/" and "3/2/1" both fail, since the part
  // after the first slash must be one whole number.
  const bool read = slash == std::string_view::npos
                        ? readWhole(word, numerator)
                        : readWhole(word.substr(0, slash), numerator) && readWhole(word.substr(slash + 1), denominator);
  if (!read) {
    reason = quoted(word) + " is neither cents (with a '.') nor a ratio";
    return false;
  }
  // Keeps the division and the logarithm below defined.
  if (numerator <= 0 || denominator <= 0) {
    reason = "the ratio " + quoted(word) + " is not positive";
    return false;
  }
  // 3/2 gives 1200 x log2(1.5), about 701.96 cents.
  cents = 1200.0 * std::log2(static_cast<double>(numerator) / static_cast<double>(denominator));
  return true;
}

}  // namespace

ScalaRead<ScalaScale> parseScalaScale(std::string_view text) {
  ScalaRead<ScalaScale> result;
  ScalaLines lines(text);
  auto fail = [&](const std::string& reason) {
    result.error = lineReason(lines.number() == 0 ? 1 : lines.number(), reason);
    return result;
  };
  if (text.find('\0') != std::string_view::npos) return fail("a zero byte: not a text file");
  ScalaScale scale;
  std::string_view line;
  if (!lines.next(line)) return fail("no description line: not a Scala scale");
  if (line.size() > kMaxLineLength) return fail("the description is too long");
  scale.description = std::string(line);
  if (!lines.next(line)) return fail("the number of notes is missing");
  long long count = 0;
  // A count of 0 is accepted and leaves `cents` empty, which degreeCents treats as a scale of 1/1
  // alone.
  if (!readWhole(leadingWord(line), count) || count < 0)
    return fail(quoted(leadingWord(line)) + " is no number of notes");
  if (count > kMaxScaleNotes) return fail(joined({"more than ", std::to_string(kMaxScaleNotes), " notes"}));
  for (long long i = 0; i < count; ++i) {
    if (!lines.next(line))
      return fail(joined({"the scale ends after ", std::to_string(i), " of its ", std::to_string(count), " notes"}));
    double cents = 0.0;
    std::string reason;
    if (!readPitch(line, cents, reason)) return fail(reason);
    scale.cents.push_back(cents);
  }
  // Blank lines after the last pitch are tolerated; any other text means the count is wrong.
  while (lines.next(line))
    if (!leadingWord(line).empty())
      return fail(joined({"more pitches than the ", std::to_string(count), " the scale announces"}));
  // degreeCents adds this value once per repeat, so it must be positive for higher repeats to
  // sound higher. The pitches before it need not be positive or ascending.
  if (!scale.cents.empty() && scale.cents.back() <= 0.0) return fail("the period (the last pitch) is not above 1/1");
  result.value = std::move(scale);
  return result;
}

ScalaRead<KeyboardMapping> parseKeyboardMapping(std::string_view text) {
  ScalaRead<KeyboardMapping> result;
  ScalaLines lines(text);
  auto fail = [&](const std::string& reason) {
    result.error = lineReason(lines.number() == 0 ? 1 : lines.number(), reason);
    return result;
  };
  if (text.find('\0') != std::string_view::npos) return fail("a zero byte: not a text file");
  KeyboardMapping mapping;
  std::string_view line;
  struct Field {
    const char* what;
    int* value;
    long long lowest;
    long long highest;
  };
  // In file order, since the loop reads one line per entry and writes it straight into `mapping`.
  // The bounds are checked on the long long, before the narrowing to int.
  const Field before[] = {{"the map size", &mapping.mapSize, 0, 128},
                          {"the first key", &mapping.firstKey, 0, 127},
                          {"the last key", &mapping.lastKey, 0, 127},
                          {"the middle key", &mapping.middleKey, 0, 127},
                          {"the reference key", &mapping.referenceKey, 0, 127}};
  for (const Field& field : before) {
    if (!lines.next(line)) return fail(joined({field.what, " is missing"}));
    long long value = 0;
    if (!readWhole(leadingWord(line), value) || value < field.lowest || value > field.highest)
      return fail(joined({quoted(leadingWord(line)), " is no value for ", field.what, " (",
                          std::to_string(field.lowest), "..", std::to_string(field.highest), ")"}));
    *field.value = static_cast<int>(value);
  }
  if (mapping.lastKey < mapping.firstKey) return fail("the last key is below the first");
  if (!lines.next(line)) return fail("the reference frequency is missing");
  if (!readReal(leadingWord(line), mapping.referenceFrequency) || mapping.referenceFrequency <= 0.0)
    return fail(quoted(leadingWord(line)) + " is no frequency in Hz");
  if (!lines.next(line)) return fail("the degree of the formal octave is missing");
  long long octave = 0;
  if (!readWhole(leadingWord(line), octave) || octave < 0 || octave > kMaxScaleNotes)
    return fail(quoted(leadingWord(line)) + " is no degree for the formal octave");
  mapping.octaveDegree = static_cast<int>(octave);
  for (int i = 0; i < mapping.mapSize; ++i) {
    // Entries left out at the end of the file are unmapped keys, as Scala reads them.
    if (!lines.next(line)) {
      // Keeps the entries already read and fills up to mapSize, so that the map has its full
      // length on this path too; keyDegree indexes it without a check.
      mapping.map.resize(static_cast<std::size_t>(mapping.mapSize), kUnmappedKey);
      break;
    }
    const std::string_view word = leadingWord(line);
    long long degree = 0;
    if (word == "x" || word == "X") {
      mapping.map.push_back(kUnmappedKey);
    } else if (readWhole(word, degree) && degree >= 0 && degree <= kMaxScaleNotes * 128) {
      mapping.map.push_back(static_cast<int>(degree));
    } else {
      return fail(quoted(word) + " is neither a scale degree nor 'x'");
    }
  }
  while (lines.next(line))
    if (!leadingWord(line).empty())
      return fail(joined({"more map entries than the ", std::to_string(mapping.mapSize), " the mapping announces"}));
  result.value = std::move(mapping);
  return result;
}

namespace {

// Rounds toward minus infinity, where C++ division truncates toward zero. For -1 and 12 the
// quotient is -1, leaving remainder 11, so keys below the middle key get a valid index. `b` must
// not be 0.
long long floorDivide(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Cents of `degree` (any whole number) above degree 0 of the scale.
double degreeCents(const ScalaScale& scale, long long degree) {
  const long long notes = static_cast<long long>(scale.cents.size());
  if (notes == 0) return 0.0;  // a scale of 1/1 alone
  const long long periods = floorDivide(degree, notes);
  const long long step = degree - periods * notes;
  // Degree 0 is not stored, so step s sits at index s - 1. With 12 notes, degree 14 is one period
  // plus cents[1], and degree -1 is minus one period plus cents[10].
  return static_cast<double>(periods) * scale.cents.back() +
         (step == 0 ? 0.0 : scale.cents[static_cast<std::size_t>(step - 1)]);
}

// The degree of `key`, or nullopt for an unmapped key. `placeUnmapped`: an unmapped entry i
// counts as degree i (for the reference key only).
std::optional<long long> keyDegree(const ScalaScale& scale, const KeyboardMapping& mapping, int key,
                                   bool placeUnmapped) {
  const long long offset = key - mapping.middleKey;
  if (mapping.mapSize == 0) return offset;
  // With map size 12 and middle key 60, key 59 has offset -1: octave -1, index 11.
  const long long octaves = floorDivide(offset, mapping.mapSize);
  const long long index = offset - octaves * mapping.mapSize;
  int entry = mapping.map[static_cast<std::size_t>(index)];
  if (entry == kUnmappedKey) {
    if (!placeUnmapped) return std::nullopt;
    entry = static_cast<int>(index);
  }
  // An octave degree of 0 means the scale's own note count. With 7 notes and a map of 12, key 72
  // then lies 7 degrees above key 60, exactly one period.
  const long long octaveDegree =
      mapping.octaveDegree > 0 ? mapping.octaveDegree : static_cast<long long>(scale.cents.size());
  return entry + octaves * octaveDegree;
}

}  // namespace

KeyFrequencies scalaKeyFrequencies(const ScalaScale& scale, const KeyboardMapping& mapping) {
  KeyFrequencies result;
  // The dereference holds because placeUnmapped excludes nullopt. The reference key may lie
  // outside firstKey..lastKey, as that range is tested only in the loop below.
  const double referenceCents =
      degreeCents(scale, *keyDegree(scale, mapping, mapping.referenceKey, /*placeUnmapped=*/true));
  for (int key = 0; key < kKeyCount; ++key) {
    if (key < mapping.firstKey || key > mapping.lastKey) continue;
    const std::optional<long long> degree = keyDegree(scale, mapping, key, false);
    if (!degree) continue;
    // In twelve equal steps with key 69 at 440 Hz, key 60 is 900 cents below the reference: 440 x
    // 2^(-900/1200), about 261.63 Hz.
    result.hz[static_cast<std::size_t>(key)] =
        mapping.referenceFrequency * std::exp2((degreeCents(scale, *degree) - referenceCents) / 1200.0);
  }
  result.key69Reference =
      result.hz[69] > 0.0 ? result.hz[69] : mapping.referenceFrequency * std::exp2((69 - mapping.referenceKey) / 12.0);
  return result;
}

KeyTuning keyTuningFor(const KeyFrequencies& keys) {
  KeyTuning tuning;
  for (std::size_t k = 0; k < tuning.frequency.size(); ++k) {
    const double hz = keys.hz[k];
    // Extreme scales can drive exp2 to infinity or to values beyond use; such a key becomes 0, the
    // same as an unmapped one. The bound also keeps the cast within float range.
    tuning.frequency[k] = std::isfinite(hz) && hz > 0.0 && hz < 1e9 ? static_cast<float>(hz) : 0.0f;
  }
  tuning.referenceA = std::isfinite(keys.key69Reference) && keys.key69Reference > 0.0 && keys.key69Reference < 1e9
                          ? static_cast<float>(keys.key69Reference)
                          : 440.0f;
  return tuning;
}

ScalaRead<KeyTuning> readScalaKeyTuning(std::string_view scale, std::string_view mapping) {
  ScalaRead<KeyTuning> result;
  const auto readScale = parseScalaScale(scale);
  if (!readScale.value) {
    result.error = joined({"scale: ", readScale.error});
    return result;
  }
  // The defaults of this struct are the standard mapping, used as they stand when the mapping text
  // is empty.
  KeyboardMapping keys;
  if (!mapping.empty()) {
    const auto readMapping = parseKeyboardMapping(mapping);
    if (!readMapping.value) {
      result.error = joined({"keyboard mapping: ", readMapping.error});
      return result;
    }
    keys = *readMapping.value;
  }
  result.value = keyTuningFor(scalaKeyFrequencies(*readScale.value, keys));
  return result;
}

int nearestTuningType(const KeyTuning& keys) {
  int nearest = kDefaultTuningType;
  double least = 0.0;
  TuningTable table;
  for (int type = 1; type <= kTuningTypeCount; ++type) {
    computeTuningTable(table, type, 48000.0f);
    double sum = 0.0;
    int count = 0;
    for (int k = kLowestKey; k <= kHighestKey; ++k) {
      const float hz = keys.frequency[static_cast<std::size_t>(k)];
      // Skips keys without a pitch, whose logarithm would not be finite.
      if (hz <= 0.0f) continue;
      const double cents = 1200.0 * std::log2(static_cast<double>(hz) / table.frequency[k]);
      sum += cents * cents;
      ++count;
    }
    // Sums can stand in for means because the same keys are counted for each type. Type 1 sets the
    // first `least`; the strict comparison then lets the lower type win a tie.
    if (count > 0 && (type == 1 || sum < least)) {
      least = sum;
      nearest = type;
    }
  }
  return nearest;
}

}  // namespace kv30
