// README's "Limits" table and config/limits.h cannot disagree: each row of
// the table is listed here with the figures its constants give, written as
// README writes them, and every row of the table must be listed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "config/limits.h"

namespace {

// 1440 -> "1,440".
std::string Count(int64_t n) {
  // Commas go in front of each digit that has a multiple of three digits from itself to the end.
  // For 1440 the digit at i = 1 has 4 - 1 = 3 left, so the comma comes before the first 4. The i >
  // 0 test keeps 144000 from starting with a comma.
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
std::string Seconds(int64_t n) { return Count(n) + " s"; }
std::string Size(int64_t bytes) { return config::FormatSize(bytes); }

// The four cells of a README row in column order. Figures are looked for in fallback and past, and
// variable holds the environment variable or a dash.
struct TableRow {
  std::string limit, fallback, variable, past;
};

// Splits on every bar and trims spaces only, so "| a | b |" gives "a" and "b". A cell is stored
// when its closing bar is met, which means text after the last bar is dropped.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts at 1 to step over the opening bar, which would otherwise add an empty first cell and
  // shift the columns.
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
      // A cell of spaces alone has no first non-space, so it becomes "" and still counts as a
      // column.
      cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The rows of the table under "## Limits", header and rule left out.
std::vector<TableRow> ReadmeLimits() {
  // If the file can't be opened, the first getline fails and the result is empty, which the test
  // reports before it looks at any row.
  std::ifstream in(std::string(VENNICK_SOURCE) + "/README.md");
  std::vector<TableRow> rows;
  std::string line;
  bool section = false;
  bool header = true;
  while (std::getline(in, line)) {
    // Each second-level heading decides anew whether the section is the wanted one, so the next
    // "## " ends it. A "### " heading does not match the prefix and leaves the section as it was.
    if (line.rfind("## ", 0) == 0) section = line == "## Limits";
    if (!section || line.rfind("| ", 0) != 0) continue;
    if (header) {  // the header row; the |---| rule below it does not start "| "
      header = false;
      continue;
    }
    std::vector<std::string> c = Cells(line);
    // Only rows of exactly four cells are kept. A listed limit whose row has lost or gained a bar
    // is therefore reported as having no row.
    if (c.size() == 4) rows.push_back({c[0], c[1], c[2], c[3]});
  }
  return rows;
}

// figure occurs in text, not as the tail of a longer number ("5 s" is not
// found in "15 s").
bool HasFigure(const std::string& text, const std::string& figure) {
  // The search goes on one character after a rejected match, so a figure that first appears as the
  // tail of a longer number can still be found later in the text.
  for (size_t at = text.find(figure); at != std::string::npos; at = text.find(figure, at + 1)) {
    if (at == 0) return true;
    // The comma and the point count as part of a number too: "440 s" is not accepted inside "1,440
    // s", nor "5 MiB" inside "1.5 MiB".
    char before = text[at - 1];
    if (!(before >= '0' && before <= '9') && before != ',' && before != '.') return true;
  }
  return false;
}

// Checks both directions: each case must find its row and figures in README, and each row read
// from README must have been claimed by a case. A new limit therefore needs a README row and an
// entry here, with the row's opening words repeated exactly.
TEST(ReadmeLimits, EachRowStatesItsConstants) {
  struct Case {
    const char* limit;                 // the start of the row's first cell
    std::vector<std::string> figures;  // in the default column or the "past it" text
    const char* variable;              // "" when the row has none
  };
  // The memory bound of a parsed page is derived from the HTML size and not a constant of its own,
  // so changing either factor changes the figure README must show.
  const int64_t tree = config::kHtmlTreeFactor * config::kDefaultMaxHtml;
  const std::vector<Case> cases = {
      {"Connections of one client", {Count(config::kMaxPerClient)}, ""},
      {"Connections of all clients", {Count(config::kMaxConnections)}, ""},
      {"Request line on a connection", {Seconds(config::kIdleSeconds)}, ""},
      {"Headers of a request", {Seconds(config::kHeaderSeconds), Size(config::kConnectionMemory) + " of the library's memory"}, ""},
      {"Body on open routes", {Size(config::kMaxAnonymousBody), "within " + Seconds(config::kBodyGraceSeconds)}, ""},
      {"JSON body of a logged-in caller",
       {Size(config::kMaxJsonBody), Count(config::kMaxJsonDepth) + " levels deep",
        "within " + Seconds(config::kBodyGraceSeconds)},
       ""},
      {"Multipart upload",
       {Size(config::kMaxUpload),
        Size(config::kMinUploadRate) + "/s on average after " + Seconds(config::kBodyGraceSeconds),
        "every " + Seconds(config::kBodyIdleSeconds)},
       ""},
      {"A request body with `Content-Encoding`", {"none taken"}, ""},
      {"Part headers of a multipart form", {Size(config::kMaxPartHeader) + " a line"}, ""},
      {"An outside answer's body",
       {Size(config::kDefaultMaxBody), "larger than " + Size(config::kDefaultMaxBody)},
       "VENNICK_MAX_BODY"},
      {"A user's log file", {Size(config::kDefaultMaxLog)}, "VENNICK_MAX_LOG"},
      {"The log text sent to DingTalk", {Count(config::kDingTalkMaxBytes) + " bytes"}, ""},
      {"Entries of one user's schedule",
       {Count(config::kMaxCronEntries), "最多 " + std::to_string(config::kMaxCronEntries) + " 条"},
       ""},
      {"Event loops", {"one per core"}, ""},
      {"Request workers", {Count(config::kMaxWorkers)}, ""},
      {"Login workers", {Count(config::kMaxPasswordWorkers) + ", apart from the request workers"}, ""},
      {"Scheduled runs going on at once",
       {Count(config::kMaxScheduledRuns), "after " + Seconds(config::kRunIdleTimeout.count() / 1000) + " without work"},
       ""},
      {"Runs kept in one user's run history", {Count(config::kDefaultMaxRuns)}, "VENNICK_MAX_RUNS"},
      {"Log text kept with one run", {Size(config::kDefaultMaxRunLog)}, "VENNICK_MAX_RUN_LOG"},
      {"Run history of the whole store", {Size(config::kDefaultMaxHistory)}, "VENNICK_MAX_HISTORY"},
      {"Part of a page parsed as HTML", {Size(config::kDefaultMaxHtml)}, "VENNICK_MAX_HTML"},
      {"Memory of one parsed page",
       {std::to_string(config::kHtmlTreeFactor) + " × the part above (" + Size(tree) + ")",
        Count(config::kMaxHtmlDepth) + " levels", "needs more than " + Size(tree),
        "nested deeper than " + std::to_string(config::kMaxHtmlDepth)},
       ""},
      {"Push deliveries kept per user", {Count(config::kKeptDeliveries)}, ""},
      {"One task of a run",
       {Seconds(config::kDefaultTaskTimeout), "超过 " + std::to_string(config::kDefaultTaskTimeout) + " 秒"},
       "VENNICK_TASK_TIMEOUT"},
      {"A whole run",
       {Seconds(config::kDefaultRunTimeout), "超过 " + std::to_string(config::kDefaultRunTimeout) + " 秒"},
       "VENNICK_RUN_TIMEOUT"},
      {"Cookie checks going at once", {Count(config::kMaxCookieChecks)}, ""},
      {"Driver text a cookie check keeps",
       {"first " + Size(config::kCookieCheckHeadBytes), "last " + Size(config::kCookieCheckTailBytes)},
       ""},
      {"Entries of a restored archive",
       {Count(config::kMaxBackupEntries), "more than " + std::to_string(config::kMaxBackupEntries) + " entries"},
       ""},
      {"Content of a restored archive",
       {Size(config::kMaxBackupBytes), "larger than " + std::to_string(config::kMaxBackupBytes) + " bytes"},
       ""},
      {"Free space a restore leaves", {Size(config::kRestoreSpareSpace)}, ""},
      // One lock, not a count: a second backup finds it taken.
      {"Backups and restores going on at once", {"1"}, ""},
  };

  const std::vector<TableRow> rows = ReadmeLimits();
  // Stops here when nothing was read, since otherwise each case would fail for the same cause.
  ASSERT_FALSE(rows.empty()) << "no limits table in README.md";
  std::vector<bool> listed(rows.size(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    size_t found = rows.size();
    // Looks through all rows without stopping, so if two rows began with the same words the last
    // one would be taken. The starts given in the cases have to be long enough to tell rows apart,
    // as with "A user's log file" and "A whole run".
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].limit.rfind(c.limit, 0) == 0) found = i;
    }
    // found still equals rows.size() when no row matched. The assertion has to end the test,
    // because that value is used as an index just below.
    ASSERT_LT(found, rows.size()) << "README has no row starting \"" << c.limit << "\"";
    listed[found] = true;
    const TableRow& row = rows[found];
    for (const std::string& figure : c.figures) {
      // A figure may stand in either column, but each one listed must appear. The default column
      // usually has the grouped number, while the other text may quote a message that prints the
      // number without commas, which is why some cases list both forms.
      EXPECT_TRUE(HasFigure(row.fallback, figure) || HasFigure(row.past, figure))
          << "\"" << figure << "\" is in neither \"" << row.fallback << "\" nor \"" << row.past << "\"";
    }
    // An empty variable means the limit can't be set from the environment, and README must then
    // show exactly a dash. Otherwise the cell must begin with the name in backticks, and more text
    // may follow it.
    if (*c.variable) {
      EXPECT_EQ(row.variable.rfind(std::string("`") + c.variable + "`", 0), 0u) << row.variable;
    } else {
      EXPECT_EQ(row.variable, "—");
    }
  }
  // The other direction: a row that no case claimed is a limit README states without a constant to
  // hold it to.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(listed[i]) << "README's limit \"" << rows[i].limit << "\" has no constant listed here";
  }
}

// The home page's warning judges the year, the device page the instant:
// both must name the same first moment.
TEST(Limits, EarliestPlausibleClockIsOneInstant) {
  // The instant must be the very first second of the year in service time: the conversion gives it
  // exactly, and one second less already falls in the year before.
  EXPECT_EQ(base::FromServiceTime(config::kEarliestPlausibleYear, 1, 1, 0, 0, 0), config::kEarliestPlausibleUnix);
  EXPECT_EQ(base::ToServiceTime(config::kEarliestPlausibleUnix - 1).year, config::kEarliestPlausibleYear - 1);
}

}  // namespace
