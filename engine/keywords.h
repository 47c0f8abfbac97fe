// What each processing keyword does with one record.
#pragma once

#include <string>
#include <string_view>

#include "record_writer.h"

namespace quondel {

// "strsrc": writes the record once for every position where `a` begins in it,
// overlapping occurrences included. An empty `a` begins at every character.
void searchRecord(std::string_view record, std::string_view a, RecordWriter& out);

// "strcng": for every occurrence of `a`, writes the record with that one
// occurrence replaced by `b`. An empty `a` puts `b` in front of each character.
void replaceRecord(std::string_view record, std::string_view a, std::string_view b,
                   RecordWriter& out);

// "endsep": writes each piece that ends with the separator, separator
// included; the text after the last separator is dropped.
void cutAfterSeparators(std::string_view record, std::string_view separator, RecordWriter& out);

// "chrsep": writes the text strictly between the first and the second
// separator, when there are two.
void textBetweenSeparators(std::string_view record, std::string_view separator, RecordWriter& out);

// "strpls": `a` in front of the record when `side` is "F", behind it when "B".
void affixRecord(std::string_view record, std::string_view a, std::string_view side,
                 RecordWriter& out);

// The same for every record of a span (see RecordReader::nextSpan); records
// that cannot give output are skipped without being split out.
void searchSpan(std::string_view span, std::string_view a, RecordWriter& out);
void replaceSpan(std::string_view span, std::string_view a, std::string_view b, RecordWriter& out);
void cutAfterSeparatorsInSpan(std::string_view span, std::string_view separator, RecordWriter& out);
void textBetweenSeparatorsInSpan(std::string_view span, std::string_view separator,
                                 RecordWriter& out);
void affixSpan(std::string_view span, std::string_view a, std::string_view side, RecordWriter& out);

// True when `s` is exactly one character (code point) long.
bool isOneCharacter(std::string_view s);

}  // namespace quondel
