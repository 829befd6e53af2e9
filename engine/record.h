// The result records of the folder programs: one per data file, or per finding of a folder search,
// each printed as one line of text or one JSON object, in a fixed order. Every word of a line is
// derived from the library's one vocabulary (vocabulary/outcome.h, vocabulary/words.h).
#pragma once

#include <lomvik/inf/outcome.h>

#include <string>

namespace lomvik {

struct Record {
  // The file the line is about, as given or found: the data file; the inf file for an orphan;
  // the folder for a folder that could not be read.
  std::string name;
  FileOutcome outcome;
  bool dry_run = false;  // nothing was written; the outcome is what would have been done
};

// How a line ends: with a line feed, or with a NUL (-z), when its name is not escaped either.
enum class LineEnd { newline, nul };

// "NAME: OK", "NAME: created", "NAME: FAILED reason" (with " (dry run)" after what was not done),
// and the line's end.
std::string text_line(const Record& record, LineEnd end = LineEnd::newline);
// The record as one JSON object, and a line feed.
std::string json_line(const Record& record);

}  // namespace lomvik
